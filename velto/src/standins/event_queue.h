// Stand-in for detection's event queue: the one call the decoder events
// make.  Until the event queue exists, queued events are kept in arrival
// order in a fixed array that is emptied with EventQueueReset, so the
// engine and its tests can see which (generator:signature) pairs reached
// it.  Replaced by the event queue.
#pragma once

#include <cstddef>
#include <cstdint>

struct StandinQueuedEvent {
    uint32_t generator;
    uint32_t signature;
    uint32_t revision;
    uint32_t classification;
    uint32_t priority;
    const char* message;
    void* rule_reference;
};

// Room of the stand-in's array; further events are refused (-1).
inline constexpr size_t STANDIN_EVENT_QUEUE_SLOTS = 64;

// Queues one event: 0, or -1 when no slot is left.
int EventQueueAdd(uint32_t generator, uint32_t signature, uint32_t revision,
                  uint32_t classification, uint32_t priority, const char* message,
                  void* rule_reference);
// Empties the queue.
void EventQueueReset();

// What was queued since the last reset.
extern StandinQueuedEvent standin_queued_events[STANDIN_EVENT_QUEUE_SLOTS];
extern size_t standin_queued_event_count;
