// Event queue container and rule index map.
#include "kvutil/kveventq.h"

#include <gtest/gtest.h>

#include <vector>

#include "kvutil/rule_index_map.h"

namespace {

struct Event {
    int priority;  // lower goes first
    int id;
};

int HigherPriorityFirst(void* a, void* b) {
    return static_cast<Event*>(a)->priority < static_cast<Event*>(b)->priority;
}

Event* Put(EventQueue* queue, int priority, int id) {
    auto* event = static_cast<Event*>(eventq_alloc_event(queue));
    if (event != nullptr) {
        *event = Event{priority, id};
        EXPECT_EQ(eventq_add(queue, event), 0);
    }
    return event;
}

int Collect(void* event, void* user) {
    static_cast<std::vector<int>*>(user)->push_back(static_cast<Event*>(event)->id);
    return 0;
}

std::vector<int> Logged(EventQueue* queue) {
    std::vector<int> ids;
    eventq_action(queue, Collect, &ids);
    return ids;
}

TEST(EventQueue, UnsortedQueueDropsOnceFullAndHandsOutTheReserveOnce) {
    EventQueue* queue = eventq_new(2, 5, sizeof(Event), nullptr);
    ASSERT_NE(queue, nullptr);
    Put(queue, 3, 1);
    Put(queue, 1, 2);
    void* reserve = eventq_alloc_event(queue);
    ASSERT_NE(reserve, nullptr);
    EXPECT_EQ(eventq_add(queue, reserve), 0);  // not queued
    EXPECT_EQ(eventq_alloc_event(queue), nullptr);
    EXPECT_EQ(Logged(queue), (std::vector<int>{1, 2}));
    eventq_reset(queue);
    EXPECT_EQ(eventq_alloc_event(queue), queue->event_mem);
    EXPECT_EQ(eventq_add(queue, nullptr), -1);
    eventq_free(queue);
}

TEST(EventQueue, ActionVisitsTheLogCountAndStopsOnRefusal) {
    EventQueue* queue = eventq_new(8, 3, sizeof(Event), nullptr);
    std::vector<int> ids;
    EXPECT_EQ(eventq_action(queue, Collect, &ids), 0);
    EXPECT_TRUE(ids.empty());
    for (int i = 1; i <= 5; ++i) {
        Put(queue, 0, i);
    }
    EXPECT_EQ(eventq_action(queue, Collect, &ids), 1);
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(eventq_action(queue, nullptr, nullptr), -1);
    EXPECT_EQ(eventq_action(
                  queue, [](void*, void*) { return 1; }, nullptr),
              -1);
    eventq_free(queue);
}

TEST(EventQueue, SortedFullQueueReplacesItsLastWithABetterEvent) {
    EventQueue* queue = eventq_new(3, 3, sizeof(Event), HigherPriorityFirst);
    Put(queue, 2, 1);
    Put(queue, 1, 2);
    Put(queue, 2, 3);  // equal priority keeps arrival order
    EXPECT_EQ(Logged(queue), (std::vector<int>{2, 1, 3}));

    Event* last = static_cast<Event*>(queue->last->event);
    Event* better = Put(queue, 0, 4);  // the reserve slot
    ASSERT_NE(better, nullptr);
    EXPECT_EQ(Logged(queue), (std::vector<int>{4, 2, 1}));
    EXPECT_EQ(queue->reserve_event, last);  // the displaced event's slot is the reserve now

    Event* worse = Put(queue, 2, 5);  // equal to the last: dropped
    EXPECT_EQ(worse, static_cast<void*>(last));
    EXPECT_EQ(Logged(queue), (std::vector<int>{4, 2, 1}));
    EXPECT_EQ(queue->reserve_event, worse);
    eventq_free(queue);
}

TEST(EventQueue, SingleNodeSortedQueueCanReplaceItsOnlyEvent) {
    EventQueue* queue = eventq_new(1, 1, sizeof(Event), HigherPriorityFirst);
    Put(queue, 5, 1);
    Put(queue, 1, 2);
    EXPECT_EQ(Logged(queue), (std::vector<int>{2}));
    eventq_free(queue);
}

TEST(EventQueue, RefusesNonPositiveCounts) {
    EXPECT_EQ(eventq_new(0, 1, 4, nullptr), nullptr);
    EXPECT_EQ(eventq_new(1, 0, 4, nullptr), nullptr);
    EXPECT_EQ(eventq_new(1, 1, 0, nullptr), nullptr);
    EXPECT_EQ(eventq_new(-1, 1, 4, nullptr), nullptr);
    eventq_free(nullptr);
}

TEST(RuleIndexMap, NumbersInOrderAndKeepsOneSlotFree) {
    RuleIndexMap* map = RuleIndexMapNew(3);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(RuleIndexMapAdd(map, 1, 1000), 0);
    EXPECT_EQ(RuleIndexMapAdd(map, 3, 2000), 1);
    EXPECT_EQ(RuleIndexMapAdd(map, 1, 3000), -1);
    EXPECT_EQ(RuleIndexMapGid(map, 1), 3u);
    EXPECT_EQ(RuleIndexMapSid(map, 1), 2000u);
    for (int index : {-1, 2, 3}) {
        EXPECT_EQ(RuleIndexMapGid(map, index), 0u) << index;
        EXPECT_EQ(RuleIndexMapSid(map, index), 0u) << index;
    }
    EXPECT_EQ(RuleIndexMapAdd(nullptr, 1, 1), -1);
    EXPECT_EQ(RuleIndexMapGid(nullptr, 0), 0u);
    RuleIndexMapFree(&map);
    EXPECT_EQ(map, nullptr);
    RuleIndexMapFree(&map);
    RuleIndexMapFree(nullptr);
    EXPECT_EQ(RuleIndexMapNew(0), nullptr);
    // A one-slot map holds nothing rather than writing past its array.
    RuleIndexMap* tiny = RuleIndexMapNew(1);
    EXPECT_EQ(RuleIndexMapAdd(tiny, 1, 1), -1);
    RuleIndexMapFree(&tiny);
}

}  // namespace
