// Lists, queues, the memory pool and the action queue.
#include <gtest/gtest.h>

#include <vector>

#include "kvutil/kvActionQueue.h"
#include "kvutil/kvlist.h"
#include "kvutil/mempool.h"
#include "velto_config.h"

namespace {

int values[8] = {0, 1, 2, 3, 4, 5, 6, 7};

std::vector<int> Walk(PtrList* list) {
    std::vector<int> seen;
    for (void* data = ptrlist_first(list); data != nullptr; data = ptrlist_next(list)) {
        seen.push_back(*static_cast<int*>(data));
    }
    return seen;
}

// Both directions agree and every neighbour points back.
void ExpectLinked(const PtrList* list) {
    int forward = 0;
    const PtrListNode* previous = nullptr;
    for (const PtrListNode* node = list->head; node != nullptr; node = node->next) {
        EXPECT_EQ(node->prev, previous);
        previous = node;
        ++forward;
    }
    EXPECT_EQ(list->tail, previous);
    EXPECT_EQ(forward, list->count);
}

TEST(PtrList, AddsAtBothEndsAndBeforeANode) {
    PtrList* list = ptrlist_new();
    ASSERT_EQ(ptrlist_add_tail(list, &values[2]), 0);
    ASSERT_EQ(ptrlist_add_head(list, &values[1]), 0);
    ASSERT_EQ(ptrlist_add_tail(list, &values[4]), 0);
    EXPECT_EQ(ptrlist_add_before(list, list->tail, &values[3]), 0);
    EXPECT_EQ(ptrlist_add_before(list, list->head, &values[0]), 0);  // acts as add_head
    EXPECT_EQ(ptrlist_add_before(list, nullptr, &values[7]), 0);     // adds nothing
    EXPECT_EQ(Walk(list), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(ptrlist_count(list), 5);
    ExpectLinked(list);
    ptrlist_free(list);
}

TEST(PtrList, RemovingEndsClearsTheNewEndsLinks) {
    PtrList* list = ptrlist_new();
    ptrlist_add_tail(list, &values[1]);
    ptrlist_add_tail(list, &values[2]);
    EXPECT_EQ(ptrlist_remove_head(list), &values[1]);
    EXPECT_EQ(list->head->prev, nullptr);
    EXPECT_EQ(list->head, list->tail);
    EXPECT_EQ(ptrlist_remove_tail(list), &values[2]);
    EXPECT_EQ(list->head, nullptr);
    EXPECT_EQ(list->tail, nullptr);
    EXPECT_EQ(ptrlist_remove_tail(list), nullptr);
    EXPECT_EQ(ptrlist_remove_head(list), nullptr);
    ptrlist_add_tail(list, &values[3]);
    ptrlist_add_tail(list, &values[4]);
    EXPECT_EQ(ptrlist_remove_tail(list), &values[4]);
    EXPECT_EQ(list->tail->next, nullptr);
    ExpectLinked(list);
    ptrlist_free(list);
}

TEST(PtrList, CallerCursorsNest) {
    PtrList* list = ptrlist_new();
    for (int i = 0; i < 3; ++i) {
        ptrlist_add_tail(list, &values[i]);
    }
    int pairs = 0;
    PtrListNode* outer = nullptr;
    for (void* a = ptrlist_cursor_first(list, &outer); a != nullptr;
         a = ptrlist_cursor_next(list, &outer)) {
        PtrListNode* inner = nullptr;
        for (void* b = ptrlist_cursor_first(list, &inner); b != nullptr;
             b = ptrlist_cursor_next(list, &inner)) {
            ++pairs;
        }
    }
    EXPECT_EQ(pairs, 9);
    ptrlist_free(list);
}

int freed = 0;
void CountFree(void*) {
    ++freed;
}

TEST(PtrList, FreeCallbacksSeeOnlyPresentData) {
    PtrList* list = ptrlist_new();
    ptrlist_add_tail(list, &values[0]);
    ptrlist_add_tail(list, nullptr);
    ptrlist_add_tail(list, &values[1]);
    freed = 0;
    ptrlist_clear_with(list, CountFree);
    EXPECT_EQ(freed, 2);
    EXPECT_EQ(ptrlist_count(list), 0);
    ptrlist_add_tail(list, &values[2]);
    ptrlist_free_all(list, CountFree);
    EXPECT_EQ(freed, 3);
}

TEST(PtrList, AbsentListDoesNothing) {
    EXPECT_EQ(ptrlist_count(nullptr), 0);
    EXPECT_EQ(ptrlist_first(nullptr), nullptr);
    EXPECT_EQ(ptrlist_remove_head(nullptr), nullptr);
    EXPECT_EQ(ptrlist_add_tail(nullptr, &values[0]), 0);
    ptrlist_free(nullptr);
}

TEST(PtrQueue, ReturnsDataInTheOrderAdded) {
    PtrQueue* queue = ptrqueue_new();
    for (int i = 0; i < 4; ++i) {
        ptrqueue_add(queue, &values[i]);
    }
    EXPECT_EQ(ptrqueue_count(queue), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ptrqueue_remove(queue), &values[i]);
    }
    EXPECT_EQ(ptrqueue_remove(queue), nullptr);
    ptrqueue_free_all(queue, nullptr);
}

int ObjectIndex(const MemPool& pool, const MemPoolBucket* bucket) {
    return static_cast<int>((static_cast<char*>(bucket->data) - static_cast<char*>(pool.datapool)) /
                            static_cast<long>(pool.obj_size));
}

TEST(MemPool, HandsOutInArrayOrderAndReusesFirstFreedFirst) {
    MemPool pool;
    ASSERT_EQ(mempool_init(&pool, 3, 16), 0);
    MemPoolBucket* b[3];
    for (int i = 0; i < 3; ++i) {
        b[i] = mempool_alloc(&pool);
        ASSERT_NE(b[i], nullptr);
        EXPECT_EQ(ObjectIndex(pool, b[i]), i);
        static_cast<char*>(b[i]->data)[0] = 'x';
    }
    EXPECT_EQ(mempool_alloc(&pool), nullptr);
    EXPECT_EQ(pool.used, 3u);
    mempool_free(&pool, b[1]);
    mempool_free(&pool, b[0]);
    MemPoolBucket* again = mempool_alloc(&pool);
    EXPECT_EQ(ObjectIndex(pool, again), 1);
    EXPECT_EQ(static_cast<char*>(again->data)[0], 0);  // cleared on the way out
    EXPECT_EQ(ObjectIndex(pool, mempool_alloc(&pool)), 0);
    EXPECT_EQ(pool.free, 0u);

    EXPECT_EQ(mempool_clean(&pool), 0);
    EXPECT_EQ(pool.free, 3u);
    EXPECT_EQ(pool.used, 0u);
    EXPECT_EQ(ObjectIndex(pool, mempool_alloc(&pool)), 0);
    EXPECT_EQ(mempool_destroy(&pool), 0);
    EXPECT_EQ(pool.datapool, nullptr);
}

TEST(MemPool, RefusesBadArguments) {
    MemPool pool;
    EXPECT_EQ(mempool_init(nullptr, 3, 16), 1);
    EXPECT_EQ(mempool_init(&pool, 0, 16), 1);
    EXPECT_EQ(mempool_init(&pool, 3, 0), 1);
    EXPECT_EQ(mempool_destroy(nullptr), 1);
}

struct ActionLog {
    std::vector<int> order;
    ActionQueue* queue = nullptr;
};
ActionLog action_log;

void RecordAction(void* data) {
    action_log.order.push_back(*static_cast<int*>(data));
}

void QueueAnother(void* data) {
    RecordAction(data);
    kvActionQueueAdd(action_log.queue, RecordAction, &values[7]);
}

TEST(ActionQueue, RunsInOrderAndRejectsWhenFull) {
    VeltoConfig config{};
    VeltoConfig* saved = current_config;
    current_config = &config;
    ActionQueue* queue = kvActionQueueNew(2);
    action_log = {};
    EXPECT_EQ(kvActionQueueAdd(queue, RecordAction, &values[1]), 0);
    EXPECT_EQ(kvActionQueueAdd(queue, RecordAction, &values[2]), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(kvActionQueueAdd(queue, RecordAction, &values[3]), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not queue decoder action\n");
    kvActionQueueExecAll(queue);
    EXPECT_EQ(action_log.order, (std::vector<int>{1, 2}));
    EXPECT_EQ(queue->pool.used, 0u);
    kvActionQueueFree(queue);
    current_config = saved;
}

TEST(ActionQueue, ActionsQueuedWhileRunningRunInTheSameCall) {
    // The running action's entry stays taken while it runs, so its own
    // addition needs the third entry.
    ActionQueue* queue = kvActionQueueNew(3);
    action_log = {};
    action_log.queue = queue;
    kvActionQueueAdd(queue, QueueAnother, &values[1]);
    kvActionQueueAdd(queue, RecordAction, &values[2]);
    kvActionQueueExecAll(queue);
    EXPECT_EQ(action_log.order, (std::vector<int>{1, 2, 7}));
    EXPECT_EQ(queue->pool.used, 0u);
    kvActionQueueFree(queue);
}

}  // namespace
