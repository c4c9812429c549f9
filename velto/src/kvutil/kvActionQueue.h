// Queue of deferred actions (callback and data) in a fixed pool.
//
// The decoder queues its event and drop actions here while a packet is being
// decoded and runs them once decoding is done.  Entries come from a
// `MemPool` made at creation, so queuing never allocates; actions run oldest
// first.
#pragma once

#include "mempool.h"

using ActionCallback = void (*)(void* data);

struct QueuedAction {
    ActionCallback callback;
    void* data;
};

struct ActionQueue {
    MemPool pool;
};

// New queue of at most `max_entries` pending actions; the program ends when
// its pool cannot be made.  Free with kvActionQueueFree.
ActionQueue* kvActionQueueNew(unsigned int max_entries);
// Queues callback(data); 0, or -1 (after ReportError) when every entry is taken.
int kvActionQueueAdd(ActionQueue* queue, ActionCallback callback, void* data);
// Runs the oldest queued action, then returns its entry; nothing when empty.
void kvActionQueueExecOne(ActionQueue* queue);
// Runs queued actions oldest first until none is left, including actions that
// running actions queue.
void kvActionQueueExecAll(ActionQueue* queue);
// Frees the pool and the queue; accepts an absent queue.
void kvActionQueueFree(ActionQueue* queue);
