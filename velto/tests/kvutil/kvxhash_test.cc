// Memory cap arithmetic and the least-recently-used hash table.
#include "kvutil/kvxhash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <list>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace {

// Charges of the table's parts, as the cap sees them.
constexpr uint32_t RowArrayCharge(int rows) {
    return static_cast<uint32_t>(rows) * 8 + 8;
}
constexpr uint32_t NodeCharge(int keysize, int datasize) {
    return static_cast<uint32_t>(keysize + datasize + 64);
}

TEST(MemCap, LimitIsInclusiveAndFreeingGivesTheChargeBack) {
    MemCap cap;
    memcap_init(&cap, 100);
    void* a = memcap_alloc(&cap, 42);  // 42 + 8 = 50
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(cap.memused, 50u);
    EXPECT_EQ(memcap_alloc(&cap, 43), nullptr);  // one byte beyond
    void* b = memcap_alloc(&cap, 42);            // exactly at the limit
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(cap.memused, 100u);
    EXPECT_EQ(cap.nblocks, 2);
    EXPECT_EQ(static_cast<char*>(b)[41], 0);
    memcap_free(&cap, a);
    EXPECT_EQ(cap.memused, 50u);
    memcap_free(&cap, b);
    EXPECT_EQ(cap.memused, 0u);
    EXPECT_EQ(cap.nblocks, 0);
}

TEST(MemCap, UnlimitedUseStillFitsItsCounter) {
    MemCap cap;
    memcap_init(&cap, 0);
    cap.memused = UINT32_MAX - 100;  // as if much were in use
    EXPECT_EQ(memcap_alloc(&cap, 200), nullptr);
    void* small = memcap_alloc(&cap, 10);
    ASSERT_NE(small, nullptr);
    memcap_free(&cap, small);
    EXPECT_EQ(cap.memused, UINT32_MAX - 100);
}

TEST(NextPowerOfTwo, Cases) {
    const uint32_t cases[][2] = {
        {0, 0},       {1, 1},       {2, 2},       {3, 4},
        {1000, 1024}, {1024, 1024}, {1025, 2048}, {0x80000000u, 0x80000000u}};
    for (const auto& c : cases) {
        EXPECT_EQ(next_power_of_two(c[0]), c[1]) << c[0];
    }
}

TEST(XHashTable, RowCountsAndRefusals) {
    XHashTable* rounded = kvxhash_new(1000, 4, 0, 0, 0, nullptr, nullptr, 0);
    ASSERT_NE(rounded, nullptr);
    EXPECT_EQ(rounded->nrows, 1024);
    EXPECT_EQ(rounded->mc.memused, RowArrayCharge(1024));
    kvxhash_delete(rounded);
    XHashTable* exact = kvxhash_new(-1000, 4, 0, 0, 0, nullptr, nullptr, 0);
    ASSERT_NE(exact, nullptr);
    EXPECT_EQ(exact->nrows, 1000);
    kvxhash_delete(exact);

    EXPECT_EQ(kvxhash_new(4096, 4, 0, 1024, 0, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(kvxhash_new(0, 4, 0, 0, 0, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(kvxhash_new(INT_MIN, 4, 0, 0, 0, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(kvxhash_new(INT_MAX, 4, 0, 0, 0, nullptr, nullptr, 0), nullptr);  // 2^31 rows
    EXPECT_EQ(kvxhash_new(16, 0, 0, 0, 0, nullptr, nullptr, 0), nullptr);
    // 2^29 + 1 exact rows need more than 2^32 bytes of row array: refused, not wrapped.
    EXPECT_EQ(kvxhash_new(-(1 << 29) - 1, 4, 0, 0, 0, nullptr, nullptr, 0), nullptr);
}

struct Key12 {
    uint32_t words[3];
};
struct Data24 {
    uint64_t values[3];
};

Key12 MakeKey(uint32_t n) {
    return Key12{{n, n * 7, ~n}};
}

// A table of key size 12 and data size 24 whose cap holds exactly three nodes.
class ThreeNodeTable : public testing::Test {
  protected:
    static constexpr int ROWS = 16;
    static constexpr uint32_t LIMIT = RowArrayCharge(ROWS) + 3 * NodeCharge(12, 24);

    XHashTable* Make(int anr_flag, XHashReuseFn reuse = nullptr, int recycle = 0) {
        table_ = kvxhash_new(ROWS, sizeof(Key12), sizeof(Data24), LIMIT, anr_flag, reuse, nullptr,
                             recycle);
        return table_;
    }
    int Add(uint32_t n) {
        Key12 key = MakeKey(n);
        Data24 data{{n, n, n}};
        return kvxhash_add(table_, &key, &data);
    }
    bool Has(uint32_t n) {
        Key12 key = MakeKey(n);
        return kvxhash_find(table_, &key) != nullptr;
    }
    void TearDown() override { kvxhash_delete(table_); }

    XHashTable* table_ = nullptr;
};

TEST_F(ThreeNodeTable, FourthAddFailsWithoutReuse) {
    Make(0);
    for (uint32_t n = 1; n <= 3; ++n) {
        ASSERT_EQ(Add(n), 0);
    }
    EXPECT_EQ(table_->mc.memused, LIMIT);
    EXPECT_EQ(Add(4), -2);
    EXPECT_EQ(kvxhash_count(table_), 3);
    EXPECT_EQ(Add(2), 1);  // present keys still answer
}

TEST_F(ThreeNodeTable, FourthAddReusesTheLeastRecent) {
    Make(1);
    for (uint32_t n = 1; n <= 3; ++n) {
        ASSERT_EQ(Add(n), 0);
    }
    ASSERT_TRUE(Has(1));  // 2 is now the least recent
    ASSERT_EQ(Add(4), 0);
    EXPECT_FALSE(Has(2));
    EXPECT_TRUE(Has(1));
    EXPECT_TRUE(Has(3));
    EXPECT_TRUE(Has(4));
    EXPECT_EQ(table_->mc.memused, LIMIT);  // reuse takes nothing from the cap
    auto* data = static_cast<Data24*>(kvxhash_most_recent_data(table_));
    EXPECT_EQ(data->values[0], 4u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % alignof(Data24), 0u);
}

int RefuseAll(void*, void*) {
    return 1;
}
const void* refused_key = nullptr;
int RefuseOne(void* key, void*) {
    return memcmp(key, refused_key, sizeof(Key12)) == 0 ? 1 : 0;
}

TEST_F(ThreeNodeTable, ReuseCallbackThatRefusesEveryNodeFailsTheAdd) {
    Make(1, RefuseAll);
    for (uint32_t n = 1; n <= 3; ++n) {
        ASSERT_EQ(Add(n), 0);
    }
    EXPECT_EQ(Add(4), -2);
    EXPECT_EQ(kvxhash_count(table_), 3);
}

TEST_F(ThreeNodeTable, ReuseCallbackThatRefusesTheTailTakesTheNextOlder) {
    Make(1, RefuseOne);
    for (uint32_t n = 1; n <= 3; ++n) {
        ASSERT_EQ(Add(n), 0);
    }
    Key12 tail = MakeKey(1);
    refused_key = &tail;
    ASSERT_EQ(Add(4), 0);
    EXPECT_TRUE(Has(1));
    EXPECT_FALSE(Has(2));
}

TEST_F(ThreeNodeTable, RecyclingKeepsTheCapsUse) {
    Make(0, nullptr, 1);
    ASSERT_EQ(Add(1), 0);
    ASSERT_EQ(Add(2), 0);
    uint32_t used = table_->mc.memused;
    XHashNode* node = kvxhash_least_recent_node(table_);
    Key12 key = MakeKey(1);
    ASSERT_EQ(kvxhash_remove(table_, &key), 0);
    EXPECT_EQ(kvxhash_remove(table_, &key), -1);
    EXPECT_EQ(table_->mc.memused, used);
    ASSERT_EQ(Add(5), 0);
    EXPECT_EQ(table_->mc.memused, used);
    EXPECT_EQ(kvxhash_most_recent_node(table_), node);  // the same block again
}

TEST_F(ThreeNodeTable, RemovingWithoutRecyclingGivesTheNodeBack) {
    Make(0);
    ASSERT_EQ(Add(1), 0);
    Key12 key = MakeKey(1);
    ASSERT_EQ(kvxhash_remove(table_, &key), 0);
    EXPECT_EQ(table_->mc.memused, RowArrayCharge(ROWS));
}

TEST_F(ThreeNodeTable, NodeLimitStopsBeforeTheCap) {
    Make(0);
    kvxhash_set_max_nodes(table_, 2);
    ASSERT_EQ(Add(1), 0);
    ASSERT_EQ(Add(2), 0);
    EXPECT_EQ(Add(3), -2);
}

TEST_F(ThreeNodeTable, AddingAPresentKeyKeepsItsDataAndPointsAtIt) {
    Make(0);
    ASSERT_EQ(Add(1), 0);
    Key12 key = MakeKey(1);
    Data24 other{{9, 9, 9}};
    EXPECT_EQ(kvxhash_add(table_, &key, &other), 1);
    ASSERT_NE(table_->cnode, nullptr);
    EXPECT_EQ(static_cast<Data24*>(table_->cnode->data)->values[0], 1u);
    XHashNode* node = kvxhash_get_node(table_, &key);
    EXPECT_EQ(node, table_->cnode);
    Key12 fresh = MakeKey(2);
    XHashNode* made = kvxhash_get_node(table_, &fresh);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(memcmp(made->key, &fresh, sizeof fresh), 0);
    EXPECT_EQ(kvxhash_count(table_), 2);
}

int freed_nodes = 0;
int CountFree(void*, void*) {
    ++freed_nodes;
    return 0;
}

TEST(XHashTable, RemovingWhileIteratingVisitsEveryNodeOnce) {
    for (int recycle = 0; recycle <= 1; ++recycle) {
        freed_nodes = 0;
        XHashTable* table = kvxhash_new(8, sizeof(uint32_t), 0, 0, 0, nullptr, CountFree, recycle);
        for (uint32_t i = 0; i < 200; ++i) {
            ASSERT_EQ(kvxhash_add(table, &i, nullptr), 0);
        }
        std::set<uint32_t> seen;
        for (XHashNode* node = kvxhash_findfirst(table); node != nullptr;
             node = kvxhash_findnext(table)) {
            uint32_t key;
            memcpy(&key, node->key, sizeof key);
            EXPECT_TRUE(seen.insert(key).second);
            if (key % 3 != 0) {
                kvxhash_free_node(table, node);
            }
        }
        EXPECT_EQ(seen.size(), 200u);
        EXPECT_EQ(kvxhash_count(table), 67);
        EXPECT_EQ(freed_nodes, 133);
        EXPECT_EQ(kvxhash_make_empty(table), 0);
        EXPECT_EQ(kvxhash_count(table), 0);
        EXPECT_EQ(kvxhash_findfirst(table), nullptr);
        EXPECT_EQ(kvxhash_least_recent_node(table), nullptr);
        EXPECT_EQ(freed_nodes, 200);
        kvxhash_delete(table);
    }
    EXPECT_EQ(kvxhash_make_empty(nullptr), -1);
}

TEST(XHashTable, DeleteCallsTheFreeCallbackOnNodesInUse) {
    freed_nodes = 0;
    XHashTable* table = kvxhash_new(8, sizeof(uint32_t), 0, 0, 0, nullptr, CountFree, 1);
    for (uint32_t i = 0; i < 5; ++i) {
        kvxhash_add(table, &i, nullptr);
    }
    uint32_t gone = 0;
    kvxhash_remove(table, &gone);  // to the free list: freed once, not again
    kvxhash_delete(table);
    EXPECT_EQ(freed_nodes, 5);
}

// A scale one below the power-of-two row count makes the seeded polynomial's
// low bits an alternating byte sum; rows must still spread.
TEST(XHashTable, RowsSpreadWhateverTheSeededScale) {
    constexpr int KEYS = 100000;
    XHashTable* table = kvxhash_new(KEYS, 16, 0, 0, 0, nullptr, nullptr, 0);
    ASSERT_EQ(table->nrows, 131072);
    table->hashfcn->scale = 131071;
    for (uint32_t id = 0; id < KEYS; ++id) {
        uint32_t key[4] = {0x0a000000u | id, 0xc0a80001u, 1024u + (id % 60000u) * 65536u + 80u, 6};
        ASSERT_EQ(kvxhash_add(table, key, nullptr), 0);
    }
    int longest = 0;
    for (int row = 0; row < table->nrows; ++row) {
        int length = 0;
        for (XHashNode* node = table->table[row]; node != nullptr; node = node->next) {
            ++length;
        }
        longest = std::max(longest, length);
    }
    EXPECT_LE(longest, 12);
    kvxhash_delete(table);
}

// Session-like keys against a plain model: a recency list and a map.
struct Model {
    std::list<uint32_t> recency;  // most recent first
    std::map<uint32_t, std::list<uint32_t>::iterator> where;
    size_t capacity;

    void Touch(uint32_t k) { recency.splice(recency.begin(), recency, where[k]); }
    bool Has(uint32_t k) const { return where.count(k) != 0; }
    void Insert(uint32_t k) {
        if (recency.size() == capacity) {
            where.erase(recency.back());
            recency.pop_back();
        }
        recency.push_front(k);
        where[k] = recency.begin();
    }
    void Erase(uint32_t k) {
        recency.erase(where[k]);
        where.erase(k);
    }
};

struct SessionKey {
    uint32_t id;
    uint32_t filler[4];
};
SessionKey Session(uint32_t id) {
    return SessionKey{id, {id ^ 0x5a5a5a5a, id * 3, 80, 6}};
}
uint32_t IdOf(const XHashNode* node) {
    return static_cast<const SessionKey*>(node->key)->id;
}

void RunModel(int recycle, bool cap_by_nodes) {
    constexpr int ROWS = 256;
    constexpr size_t CAPACITY = 500;
    constexpr int DATA = sizeof(uint64_t);
    uint32_t limit =
        cap_by_nodes ? 0
                     : RowArrayCharge(ROWS) + CAPACITY * NodeCharge(sizeof(SessionKey), DATA) + 40;
    XHashTable* table =
        kvxhash_new(ROWS, sizeof(SessionKey), DATA, limit, 1, nullptr, nullptr, recycle);
    ASSERT_NE(table, nullptr);
    if (cap_by_nodes) {
        kvxhash_set_max_nodes(table, CAPACITY);
    }
    Model model{{}, {}, CAPACITY};
    std::mt19937 rng(recycle * 2 + cap_by_nodes);
    std::uniform_int_distribution<uint32_t> pick_key(0, 1500);
    std::uniform_int_distribution<int> pick_op(0, 9);
    for (int step = 0; step < 250000; ++step) {
        uint32_t k = pick_key(rng);
        SessionKey key = Session(k);
        int op = pick_op(rng);
        if (op < 4) {
            uint64_t data = k;
            int result = kvxhash_add(table, &key, &data);
            ASSERT_EQ(result, model.Has(k) ? 1 : 0) << step;
            if (model.Has(k)) {
                model.Touch(k);
            } else {
                model.Insert(k);
            }
        } else if (op < 7) {
            auto* data = static_cast<uint64_t*>(kvxhash_find(table, &key));
            ASSERT_EQ(data != nullptr, model.Has(k)) << step;
            if (data != nullptr) {
                ASSERT_EQ(*data, k);
                model.Touch(k);
            }
        } else if (op < 9) {
            ASSERT_EQ(kvxhash_remove(table, &key), model.Has(k) ? 0 : -1) << step;
            if (model.Has(k)) {
                model.Erase(k);
            }
        } else {
            XHashNode* node = kvxhash_get_node(table, &key);
            ASSERT_NE(node, nullptr);
            if (model.Has(k)) {
                ASSERT_EQ(*static_cast<uint64_t*>(node->data), k);
                model.Touch(k);
            } else {
                *static_cast<uint64_t*>(node->data) = k;  // callers fill what they get
                model.Insert(k);
            }
        }
        ASSERT_EQ(static_cast<size_t>(kvxhash_count(table)), model.recency.size());
        if (!model.recency.empty()) {
            ASSERT_EQ(IdOf(kvxhash_least_recent_node(table)), model.recency.back()) << step;
            ASSERT_EQ(IdOf(kvxhash_most_recent_node(table)), model.recency.front()) << step;
        }
        if (step % 5000 == 0) {
            std::vector<uint32_t> order;
            for (XHashNode* n = table->ghead; n != nullptr; n = n->gnext) {
                order.push_back(IdOf(n));
            }
            ASSERT_EQ(order, std::vector<uint32_t>(model.recency.begin(), model.recency.end()));
        }
    }
    kvxhash_delete(table);
}

// Four runs of 250,000 operations: recycling on and off, capped by bytes or by nodes.
TEST(XHashTable, AgreesWithAPlainLruModel) {
    for (int recycle = 0; recycle <= 1; ++recycle) {
        for (bool by_nodes : {false, true}) {
            SCOPED_TRACE(testing::Message() << "recycle " << recycle << " by nodes " << by_nodes);
            RunModel(recycle, by_nodes);
        }
    }
}

}  // namespace
