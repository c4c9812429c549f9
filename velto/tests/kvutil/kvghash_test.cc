// Prime tables, the seeded hash function and the chained hash table.
#include "kvutil/kvghash.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "kvutil/kvprimetable.h"
#include "velto_config.h"

namespace {

bool IsPrime(int64_t n) {
    if (n < 2) {
        return false;
    }
    for (int64_t d = 2; d * d <= n; ++d) {
        if (n % d == 0) {
            return false;
        }
    }
    return true;
}

// The largest prime not above n and the smallest not below it.
int64_t PrimeAtOrBelow(int64_t n) {
    while (!IsPrime(n)) {
        --n;
    }
    return n;
}
int64_t PrimeAtOrAbove(int64_t n) {
    while (!IsPrime(n)) {
        ++n;
    }
    return n;
}

TEST(PrimeTables, EveryEntryIsAPrimeWhereItBelongs) {
    for (int k = 0; k < PRIME_TABLE_ENTRIES; ++k) {
        SCOPED_TRACE(k);
        for (auto [table, step] : {std::pair{kPrimeTable8, 8}, std::pair{kPrimeTable64, 64}}) {
            int64_t entry = table[k];
            ASSERT_TRUE(IsPrime(entry));
            if (k > 0 && (step == 8 || k >= 128)) {
                int64_t at = int64_t{k} * step;
                EXPECT_TRUE(entry == PrimeAtOrBelow(at) || entry == PrimeAtOrAbove(at));
            }
        }
        EXPECT_EQ(kPrimeTable1024[k], PrimeAtOrBelow((k + 1) * int64_t{1024} - 1));
        EXPECT_EQ(kPrimeTable131072[k], PrimeAtOrBelow((k + 1) * int64_t{131072} - 1));
    }
}

TEST(PrimeTables, BindingEntries) {
    const int first8[] = {3, 7, 17, 23, 31, 41, 47, 53};
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(kPrimeTable8[k], first8[k]);
    }
    const int last8[] = {8161, 8167, 8171, 8179};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(kPrimeTable8[1020 + k], last8[k]);
    }
    const int from128[] = {8191, 8243, 8317, 8377};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(kPrimeTable64[128 + k], from128[k]);
    }
    EXPECT_EQ(kPrimeTable64[1023], 65449);
    EXPECT_EQ(kPrimeTable1024[64], 66553);
    EXPECT_EQ(kPrimeTable131072[8], 1179641);
    EXPECT_EQ(kPrimeTable131072[128], 16908263);
    EXPECT_EQ(kPrimeTable131072[1022], 134086639);
}

TEST(NearestPrime, PicksTheTableByMagnitude) {
    const struct {
        int n;
        int expected;
    } cases[] = {
        {100, 97},
        {-100, 97},
        {8191, 8179},
        {8192, 8191},
        {65536, 66553},
        {1 << 20, 1179641},
        {(1 << 27) + 5, 16908263},  // about n / 8 between 2^27 and 2^30
        {1 << 30, 134086639},
        {INT_MAX, 134086639},
        {INT_MIN, 134086639},  // magnitude beyond int, no overflow
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nearest_prime(c.n), c.expected) << c.n;
    }
}

// Makes hash objects with fixed seeds, as the driver asks for under -H.
class DeterministicHashing : public testing::Test {
  protected:
    void SetUp() override { hashfunc_use_fixed_seeds(true); }
    void TearDown() override { hashfunc_use_fixed_seeds(false); }
};

TEST_F(DeterministicHashing, FixedSeedsGiveAKnownHash) {
    HashFunc* object = hashfunc_new(97);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->seed, 3193u);
    EXPECT_EQ(object->scale, 719u);
    EXPECT_EQ(object->hardener, 0x7f9fff7u);
    const uint8_t one[] = {0x41};
    EXPECT_EQ(hashfunc_hash(object, one, 1), (3193u * 719u + 0x41u) ^ 0x7f9fff7u);
    // Four bytes wrap in 32 bits: computed here step by step.
    const uint8_t four[] = {0xff, 0x00, 0x80, 0x7f};
    uint32_t h = 3193;
    for (uint8_t b : four) {
        h = h * 719u + b;
    }
    EXPECT_EQ(hashfunc_hash(object, four, 4), h ^ 0x7f9fff7u);
    hashfunc_free(object);
}

std::vector<std::string> IterationOrder(GHashTable* table) {
    std::vector<std::string> keys;
    for (GHashNode* node = kvghash_findfirst(table); node != nullptr;
         node = kvghash_findnext(table)) {
        keys.emplace_back(static_cast<const char*>(node->key));
    }
    return keys;
}

TEST_F(DeterministicHashing, TablesOfOneSizeIterateInOneOrder) {
    GHashTable* a = kvghash_new(16, 0, 0, nullptr);
    GHashTable* b = kvghash_new(16, 0, 0, nullptr);
    for (int i = 0; i < 50; ++i) {
        std::string key = "key" + std::to_string(i);
        kvghash_add(a, key.c_str(), nullptr);
        kvghash_add(b, key.c_str(), nullptr);
    }
    EXPECT_EQ(IterationOrder(a), IterationOrder(b));
    kvghash_delete(a);
    kvghash_delete(b);
}

// The hash is computed four bytes at a time; it must equal the byte loop.
TEST(HashFunc, EqualsTheBytewiseDefinitionForEveryLength) {
    HashFunc* object = hashfunc_new(65536);
    uint8_t key[41];
    for (int i = 0; i < 41; ++i) {
        key[i] = static_cast<uint8_t>(i * 37 + 201);
    }
    for (int length = 0; length <= 41; ++length) {
        uint32_t h = object->seed;
        for (int i = 0; i < length; ++i) {
            h = h * object->scale + key[i];
        }
        EXPECT_EQ(hashfunc_hash(object, key, length), h ^ object->hardener) << length;
    }
    hashfunc_free(object);
}

TEST(HashFunc, RandomSeedsAndBadArguments) {
    HashFunc* object = hashfunc_new(1000);
    ASSERT_NE(object, nullptr);
    EXPECT_TRUE(IsPrime(object->seed));
    EXPECT_TRUE(IsPrime(object->scale));
    EXPECT_EQ(hashfunc_set_keyops(object, nullptr, nullptr), -1);
    EXPECT_EQ(hashfunc_set_keyops(nullptr, hashfunc_hash, nullptr), -1);
    hashfunc_free(object);
    EXPECT_EQ(hashfunc_new(0), nullptr);
    hashfunc_free(nullptr);
}

TEST(GHashTable, RowCounts) {
    const struct {
        int requested;
        int rows;
    } cases[] = {{-5, 5}, {100, 97}, {1, 3}, {-1, 1}};
    for (const auto& c : cases) {
        GHashTable* table = kvghash_new(c.requested, 4, 0, nullptr);
        ASSERT_NE(table, nullptr) << c.requested;
        EXPECT_EQ(table->nrows, c.rows) << c.requested;
        kvghash_delete(table);
    }
    EXPECT_EQ(kvghash_new(0, 4, 0, nullptr), nullptr);
    EXPECT_EQ(kvghash_new(INT_MIN, 4, 0, nullptr), nullptr);
}

struct GidSid {
    uint32_t gid;
    uint32_t sid;
};

TEST(GHashTable, AddingAPresentKeyKeepsTheFirstDataAndPointsAtIt) {
    GHashTable* table = kvghash_new(31, sizeof(GidSid), 0, nullptr);
    int first = 1;
    int second = 2;
    GidSid key{1, 1000};
    EXPECT_EQ(kvghash_add(table, &key, &first), 0);
    EXPECT_EQ(kvghash_add(table, &key, &second), 1);
    ASSERT_NE(table->cnode, nullptr);
    EXPECT_EQ(table->cnode->data, &first);
    EXPECT_EQ(kvghash_find(table, &key), &first);
    EXPECT_EQ(table->count, 1);
    GidSid other{1, 1001};
    EXPECT_EQ(kvghash_find(table, &other), nullptr);
    EXPECT_EQ(kvghash_remove(table, &other), -1);
    EXPECT_EQ(kvghash_remove(table, &key), 0);
    EXPECT_EQ(table->count, 0);
    kvghash_delete(table);
    EXPECT_EQ(kvghash_add(nullptr, &key, &first), -1);
    EXPECT_EQ(kvghash_find(nullptr, &key), nullptr);
}

TEST(GHashTable, StringKeysStoreTheirNulAndStopThere) {
    GHashTable* table = kvghash_new(31, 0, 0, nullptr);
    char key[] = "abc";
    int data = 7;
    ASSERT_EQ(kvghash_add(table, key, &data), 0);
    GHashNode* node = kvghash_findfirst(table);
    ASSERT_NE(node, nullptr);
    EXPECT_NE(node->key, key);  // a copy
    EXPECT_EQ(memcmp(node->key, "abc", 4), 0);
    const char longer[] = "abc\0xyz";
    EXPECT_EQ(kvghash_find(table, longer), &data);
    EXPECT_EQ(kvghash_add(table, longer, &data), 1);
    key[0] = 'z';  // the table's copy is unaffected
    EXPECT_EQ(kvghash_find(table, "abc"), &data);
    kvghash_delete(table);
}

TEST(GHashTable, UserKeysAreStoredAsGiven) {
    GHashTable* table = kvghash_new(31, 0, 1, nullptr);
    static const char key[] = "rule";
    kvghash_add(table, key, nullptr);
    EXPECT_EQ(kvghash_findfirst(table)->key, key);
    kvghash_delete(table);
}

int freed_count = 0;
void CountFree(void* data) {
    ++freed_count;
    delete static_cast<int*>(data);
}

TEST(GHashTable, RemovingWhileIteratingVisitsEveryEntryOnce) {
    freed_count = 0;
    GHashTable* table = kvghash_new(7, sizeof(uint32_t), 0, CountFree);  // few rows: long chains
    for (uint32_t i = 0; i < 100; ++i) {
        ASSERT_EQ(kvghash_add(table, &i, new int(static_cast<int>(i))), 0);
    }
    kvghash_add(table, "\0\0\0\0\0", nullptr);  // key 0 present: nothing added, no free
    std::set<uint32_t> seen;
    for (GHashNode* node = kvghash_findfirst(table); node != nullptr;
         node = kvghash_findnext(table)) {
        uint32_t key;
        memcpy(&key, node->key, sizeof key);
        EXPECT_TRUE(seen.insert(key).second);
        if (key % 2 == 0) {
            ASSERT_EQ(kvghash_remove(table, &key), 0);
        }
    }
    EXPECT_EQ(seen.size(), 100u);
    EXPECT_EQ(table->count, 50);
    EXPECT_EQ(freed_count, 50);
    kvghash_delete(table);
    EXPECT_EQ(freed_count, 100);
}

TEST(GHashTable, RemovingTheNextEntryOfAnIterationSkipsIt) {
    GHashTable* table = kvghash_new(-1, sizeof(uint32_t), 0, nullptr);  // one row
    for (uint32_t i = 0; i < 3; ++i) {
        kvghash_add(table, &i, nullptr);
    }
    std::vector<uint32_t> seen;
    for (GHashNode* node = kvghash_findfirst(table); node != nullptr;
         node = kvghash_findnext(table)) {
        uint32_t key;
        memcpy(&key, node->key, sizeof key);
        seen.push_back(key);
        if (key == 2) {
            uint32_t next = 1;
            kvghash_remove(table, &next);
        }
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{2, 0}));  // most recent first in a row
    kvghash_delete(table);
}

int CaseBlindCompare(const void* a, const void* b, size_t length) {
    return strncasecmp(static_cast<const char*>(a), static_cast<const char*>(b), length);
}
uint32_t CaseBlindHash(HashFunc*, const uint8_t* key, int length) {
    uint32_t h = 0;
    for (int i = 0; i < length; ++i) {
        h = h * 31 + static_cast<uint32_t>(toupper(key[i]));
    }
    return h;
}

TEST(GHashTable, KeyOpsReplaceHashAndCompare) {
    GHashTable* table = kvghash_new(31, 4, 0, nullptr);
    EXPECT_EQ(kvghash_set_keyops(table, CaseBlindHash, nullptr), -1);
    ASSERT_EQ(kvghash_set_keyops(table, CaseBlindHash, CaseBlindCompare), 0);
    int data = 1;
    kvghash_add(table, "abcd", &data);
    EXPECT_EQ(kvghash_find(table, "ABCD"), &data);
    kvghash_delete(table);
}

}  // namespace
