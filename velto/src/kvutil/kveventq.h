// Bounded queue of fixed-size event records.
//
// All memory is taken at creation: a node array of max-nodes entries and an
// event buffer of max-nodes + 1 slots, the last one held back as the reserve,
// so a caller that has filled every regular slot still has somewhere to build
// one more event and let `eventq_add` decide whether it displaces the last
// queued one.  Without a sort callback the queue is first-in-first-out and
// drops events once full; with one, equal events keep arrival order.
#pragma once

#include <cstddef>

// Nonzero when event a goes before event b.
using EventQueueSortFn = int (*)(void* a, void* b);
// Called on each logged event; nonzero stops the walk.
using EventQueueActionFn = int (*)(void* event, void* user);

struct EventQueueNode {
    void* event;
    EventQueueNode* prev;
    EventQueueNode* next;
};

struct EventQueue {
    EventQueueNode* head;
    EventQueueNode* last;
    EventQueueNode* node_mem;  // max_nodes nodes
    char* event_mem;           // max_nodes + 1 event slots
    void* reserve_event;       // the spare slot, empty once handed out
    int max_nodes;
    int log_nodes;  // events eventq_action visits
    int event_size;
    EventQueueSortFn sort;
    int cur_nodes;
    int cur_events;  // regular slots handed out
};

// New queue; nothing when a count is 0 or negative or the buffer size would
// overflow.  Fatal when memory runs out.  Free with eventq_free.
EventQueue* eventq_new(int max_nodes, int log_nodes, int event_size, EventQueueSortFn sort);
// The next regular slot, then the reserve (once), then nothing.
void* eventq_alloc_event(EventQueue* queue);
// Queues `event` (a slot of this queue); 0, also when a full queue drops it
// (its slot then becomes the reserve when a sort callback decided), -1 for an
// absent event.
int eventq_add(EventQueue* queue, void* event);
// Calls fn on the first log-nodes events in queue order: 1, 0 for an empty
// queue, -1 when fn is absent or answers nonzero.
int eventq_action(EventQueue* queue, EventQueueActionFn fn, void* user);
// Empties the queue and restores the reserve slot (the one after the
// regular ones).  Inline: the packet loop empties the queue twice a packet.
inline void eventq_reset(EventQueue* queue) {
    queue->head = nullptr;
    queue->last = nullptr;
    queue->cur_nodes = 0;
    queue->cur_events = 0;
    queue->reserve_event =
        queue->event_mem + static_cast<size_t>(queue->max_nodes) * queue->event_size;
}
// Accepts an absent queue.
void eventq_free(EventQueue* queue);
