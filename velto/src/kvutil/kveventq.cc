// Bounded queue of fixed-size event records.
#include "kveventq.h"

#include <cstdint>
#include <cstdlib>

#include "kvlink.h"
#include "messages_alloc.h"

namespace {

using Links = kvlink::DoublyLinked<EventQueueNode, &EventQueueNode::next, &EventQueueNode::prev>;

// Takes the node that a new event goes into, or nothing when it is dropped.
EventQueueNode* NodeForEvent(EventQueue* queue, void* event) {
    if (queue->cur_nodes < queue->max_nodes) {
        return &queue->node_mem[queue->cur_nodes++];
    }
    if (queue->sort == nullptr) {
        return nullptr;
    }
    EventQueueNode* last = queue->last;
    if (!queue->sort(event, last->event)) {
        queue->reserve_event = event;
        return nullptr;
    }
    // The new event displaces the last one, whose slot becomes the reserve.
    queue->reserve_event = last->event;
    Links::Unlink(queue->head, queue->last, last);
    return last;
}

}  // namespace

EventQueue* eventq_new(int max_nodes, int log_nodes, int event_size, EventQueueSortFn sort) {
    if (max_nodes <= 0 || log_nodes <= 0 || event_size <= 0) {
        return nullptr;
    }
    uint64_t event_bytes =
        (uint64_t{static_cast<uint32_t>(max_nodes)} + 1) * static_cast<uint32_t>(event_size);
    if (event_bytes > SIZE_MAX / 2) {
        return nullptr;
    }
    auto* queue = static_cast<EventQueue*>(ZeroAlloc(sizeof(EventQueue)));
    queue->node_mem = static_cast<EventQueueNode*>(
        ZeroAlloc(static_cast<size_t>(max_nodes) * sizeof(EventQueueNode)));
    queue->event_mem = static_cast<char*>(ZeroAlloc(static_cast<size_t>(event_bytes)));
    queue->max_nodes = max_nodes;
    queue->log_nodes = log_nodes;
    queue->event_size = event_size;
    queue->sort = sort;
    eventq_reset(queue);
    return queue;
}

void* eventq_alloc_event(EventQueue* queue) {
    if (queue->cur_events < queue->max_nodes) {
        return queue->event_mem + static_cast<size_t>(queue->cur_events++) * queue->event_size;
    }
    void* reserve = queue->reserve_event;
    queue->reserve_event = nullptr;
    return reserve;
}

int eventq_add(EventQueue* queue, void* event) {
    if (event == nullptr) {
        return -1;
    }
    EventQueueNode* node = NodeForEvent(queue, event);
    if (node == nullptr) {
        return 0;
    }
    node->event = event;
    node->prev = nullptr;
    node->next = nullptr;
    if (queue->head == nullptr) {
        queue->head = node;
        queue->last = node;
        return 0;
    }
    if (queue->sort != nullptr) {
        for (EventQueueNode* at = queue->head; at != nullptr; at = at->next) {
            if (queue->sort(event, at->event)) {
                Links::LinkBefore(queue->head, at, node);
                return 0;
            }
        }
    }
    Links::LinkTail(queue->head, queue->last, node);
    return 0;
}

int eventq_action(EventQueue* queue, EventQueueActionFn fn, void* user) {
    if (fn == nullptr) {
        return -1;
    }
    if (queue->head == nullptr) {
        return 0;
    }
    int visited = 0;
    for (EventQueueNode* node = queue->head; node != nullptr && visited < queue->log_nodes;
         node = node->next, ++visited) {
        if (fn(node->event, user) != 0) {
            return -1;
        }
    }
    return 1;
}

void eventq_free(EventQueue* queue) {
    if (queue == nullptr) {
        return;
    }
    free(queue->node_mem);
    free(queue->event_mem);
    free(queue);
}
