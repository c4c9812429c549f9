// Queue of deferred actions (callback and data) in a fixed pool.
#include "kvActionQueue.h"

#include <cstdlib>

#include "messages_alloc.h"

ActionQueue* kvActionQueueNew(unsigned int max_entries) {
    auto* queue = static_cast<ActionQueue*>(ZeroAlloc(sizeof(ActionQueue)));
    if (mempool_init(&queue->pool, max_entries, sizeof(QueuedAction)) != 0) {
        ReportFatal("%s(%d) Could not initialize action queue memory pool.\n", __FILE__, __LINE__);
    }
    return queue;
}

int kvActionQueueAdd(ActionQueue* queue, ActionCallback callback, void* data) {
    MemPoolBucket* bucket = mempool_alloc(&queue->pool);
    if (bucket == nullptr) {
        ReportError("Could not queue decoder action\n");
        return -1;
    }
    auto* action = static_cast<QueuedAction*>(bucket->data);
    action->callback = callback;
    action->data = data;
    return 0;
}

void kvActionQueueExecOne(ActionQueue* queue) {
    SdListNode* oldest = queue->pool.used_list.head;
    if (oldest == nullptr) {
        return;
    }
    auto* bucket = static_cast<MemPoolBucket*>(oldest->data);
    auto* action = static_cast<QueuedAction*>(bucket->data);
    // The entry stays on the used list while its callback runs, so actions it
    // queues land behind it and run in the same ExecAll.
    if (action->callback != nullptr) {
        action->callback(action->data);
    }
    mempool_free(&queue->pool, bucket);
}

void kvActionQueueExecAll(ActionQueue* queue) {
    while (queue->pool.used_list.head != nullptr) {
        kvActionQueueExecOne(queue);
    }
}

void kvActionQueueFree(ActionQueue* queue) {
    if (queue == nullptr) {
        return;
    }
    mempool_destroy(&queue->pool);
    free(queue);
}
