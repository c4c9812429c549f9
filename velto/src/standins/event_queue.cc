// Stand-in for detection's event queue (see event_queue.h).
#include "standins/event_queue.h"

StandinQueuedEvent standin_queued_events[STANDIN_EVENT_QUEUE_SLOTS];
size_t standin_queued_event_count = 0;

int EventQueueAdd(uint32_t generator, uint32_t signature, uint32_t revision,
                  uint32_t classification, uint32_t priority, const char* message,
                  void* rule_reference) {
    if (standin_queued_event_count == STANDIN_EVENT_QUEUE_SLOTS) {
        return -1;
    }
    standin_queued_events[standin_queued_event_count++] = {
        generator, signature, revision, classification, priority, message, rule_reference};
    return 0;
}

void EventQueueReset() {
    standin_queued_event_count = 0;
}
