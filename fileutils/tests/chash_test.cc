// The chained hash table: bucket counts, tuning, counters, statistics text,
// and a model test against std::unordered_set with and without allocation
// failures (a failed growth or insertion must never lose or change entries).
#include "chash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unordered_set>

namespace {

// Entries of the model tests are small integers disguised as pointers; the
// value 0 is never used because an empty entry means an empty bucket.
void* as_entry(uint64_t key) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(key));
}
uint64_t as_key(const void* entry) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(entry));
}
size_t key_hasher(const void* entry, size_t buckets) {
    return as_key(entry) % buckets;
}

size_t text_hasher(const void* entry, size_t buckets) {
    return chash_string_hash31(static_cast<const char*>(entry), buckets);
}
bool text_equal(const void* a, const void* b) {
    return strcmp(static_cast<const char*>(a), static_cast<const char*>(b)) == 0;
}

bool is_prime_by_division(size_t n) {
    if (n < 2) {
        return false;
    }
    for (size_t d = 2; d * d <= n; ++d) {
        if (n % d == 0) {
            return false;
        }
    }
    return true;
}

TEST(ChashTest, BucketCountsArePrimesForTheCandidateOverTheGrowthThreshold) {
    struct Row {
        size_t candidate;
        size_t buckets;
    };
    const Row rows[] = {{61, 79}, {16, 23}, {103, 131}, {0, 11}, {1, 11}, {7, 11}};
    for (const Row& row : rows) {
        ChainHashTable* table = chash_create(row.candidate, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(chash_bucket_count(table), row.buckets) << "candidate " << row.candidate;
        EXPECT_TRUE(is_prime_by_division(chash_bucket_count(table)));
        chash_destroy(table);
    }
    for (size_t candidate = 0; candidate < 5000; ++candidate) {
        size_t prime = chash_next_prime(candidate);
        ASSERT_TRUE(is_prime_by_division(prime)) << candidate;
        ASSERT_GE(prime, candidate);
        for (size_t between = candidate < 11 ? 11 : candidate; between < prime; ++between) {
            ASSERT_FALSE(is_prime_by_division(between)) << "skipped " << between;
        }
    }
}

TEST(ChashTest, InvalidTuningMakesCreationFail) {
    ChainHashTuning tuning;
    chash_tuning_default(&tuning);
    tuning.growth_threshold = 0.95f;
    EXPECT_EQ(chash_create(10, &tuning, nullptr, nullptr, nullptr), nullptr);

    ChainHashTuning shrinking = {0.3f, 0.5f, 0.8f, 1.5f, false};
    ChainHashTable* table = chash_create(10, &shrinking, nullptr, nullptr, nullptr);
    ASSERT_NE(table, nullptr);
    chash_destroy(table);
}

TEST(ChashTest, EqualEntryInsertGivesTheStoredOneAndChangesNothing) {
    ChainHashTable* table = chash_create(16, nullptr, text_hasher, text_equal, nullptr);
    ASSERT_NE(table, nullptr);
    char first[] = "name";
    char second[] = "name";
    EXPECT_EQ(chash_insert_unique(table, first, nullptr), 1);
    size_t entries = chash_entry_count(table);
    size_t used = chash_buckets_used(table);

    const void* matched = nullptr;
    EXPECT_EQ(chash_insert_unique(table, second, &matched), 0);
    EXPECT_EQ(matched, first);
    EXPECT_EQ(chash_insert(table, second), first);
    EXPECT_EQ(chash_entry_count(table), entries);
    EXPECT_EQ(chash_buckets_used(table), used);
    EXPECT_EQ(chash_lookup(table, second), first);
    EXPECT_EQ(chash_remove(table, second), first);
    EXPECT_EQ(chash_lookup(table, first), nullptr);
    chash_destroy(table);
}

TEST(ChashTest, DefaultTuningNeverShrinks) {
    ChainHashTable* table = chash_create(16, nullptr, key_hasher, nullptr, nullptr);
    ASSERT_NE(table, nullptr);
    for (uint64_t key = 1; key <= 1000; ++key) {
        ASSERT_EQ(chash_insert_unique(table, as_entry(key), nullptr), 1);
    }
    size_t grown = chash_bucket_count(table);
    EXPECT_GT(grown, 23u);
    for (uint64_t key = 1; key <= 1000; ++key) {
        ASSERT_EQ(chash_remove(table, as_entry(key)), as_entry(key));
    }
    EXPECT_EQ(chash_bucket_count(table), grown);
    EXPECT_EQ(chash_entry_count(table), 0u);
    EXPECT_EQ(chash_first(table), nullptr);
    chash_destroy(table);
}

TEST(ChashTest, ShrinkingTuningShrinksWhenEmptied) {
    ChainHashTuning shrinking = {0.3f, 0.5f, 0.8f, 1.5f, false};
    ChainHashTable* table = chash_create(16, &shrinking, key_hasher, nullptr, nullptr);
    ASSERT_NE(table, nullptr);
    for (uint64_t key = 1; key <= 1000; ++key) {
        ASSERT_EQ(chash_insert_unique(table, as_entry(key), nullptr), 1);
    }
    size_t grown = chash_bucket_count(table);
    for (uint64_t key = 1; key <= 1000; ++key) {
        ASSERT_EQ(chash_remove(table, as_entry(key)), as_entry(key));
        ASSERT_TRUE(chash_self_check(table));
    }
    EXPECT_LT(chash_bucket_count(table), grown);
    chash_destroy(table);
}

TEST(ChashTest, PrintStatsLines) {
    ChainHashTable* table = chash_create(16, nullptr, key_hasher, nullptr, nullptr);
    ASSERT_NE(table, nullptr);
    // 23 buckets: 1 and 24 share bucket 1, 2 is alone.
    for (uint64_t key : {1, 24, 2}) {
        ASSERT_EQ(chash_insert_unique(table, as_entry(key), nullptr), 1);
    }
    char* text = nullptr;
    size_t length = 0;
    FILE* stream = open_memstream(&text, &length);
    ASSERT_NE(stream, nullptr);
    chash_print_stats(table, stream);
    fclose(stream);
    EXPECT_STREQ(text,
                 "# entries:         3\n"
                 "# buckets:         23\n"
                 "# buckets used:    2 (8.70%)\n"
                 "max bucket length: 2\n");
    free(text);
    chash_destroy(table);
}

TEST(ChashTest, ClearFreesEveryEntryAndKeepsTheTableUsable) {
    ChainHashTable* table = chash_create(16, nullptr, text_hasher, text_equal, free);
    ASSERT_NE(table, nullptr);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(chash_insert_unique(table, strdup(std::to_string(i).c_str()), nullptr), 1);
    }
    chash_clear(table);
    EXPECT_EQ(chash_entry_count(table), 0u);
    EXPECT_EQ(chash_buckets_used(table), 0u);
    EXPECT_TRUE(chash_self_check(table));
    ASSERT_EQ(chash_insert_unique(table, strdup("again"), nullptr), 1);
    chash_destroy(table);  // frees "again"; the sanitizer reports any leak
}

// Allocation failures for the model test: each allocation fails with
// probability 1/kFailureOdds, decided by a fixed-seed generator.
constexpr unsigned kFailureOdds = 40;
std::minstd_rand failure_random;
bool failures_on = false;
long failures_made = 0;

void* failing_allocate(size_t size) {
    if (failures_on && failure_random() % kFailureOdds == 0) {
        ++failures_made;
        return nullptr;
    }
    return malloc(size);
}
const ChainHashAllocator kFailingAllocator = {failing_allocate, free};

struct Counters {
    size_t entries, buckets, used;
    bool operator==(const Counters&) const = default;
};

Counters counters_of(const ChainHashTable* table) {
    return {chash_entry_count(table), chash_bucket_count(table), chash_buckets_used(table)};
}

void expect_same_contents(const ChainHashTable* table, const std::unordered_set<uint64_t>& model) {
    ASSERT_TRUE(chash_self_check(table));
    ASSERT_EQ(chash_entry_count(table), model.size());
    std::unordered_set<uint64_t> seen;
    for (void* entry = chash_first(table); entry != nullptr; entry = chash_next(table, entry)) {
        ASSERT_TRUE(seen.insert(as_key(entry)).second) << "entry listed twice";
        ASSERT_EQ(model.count(as_key(entry)), 1u) << "entry not in the model";
    }
    ASSERT_EQ(seen.size(), model.size());
}

struct ModelCase {
    const char* name;
    bool shrinking;
    bool inject_failures;
};

void PrintTo(const ModelCase& model_case, std::ostream* out) {
    *out << model_case.name;
}

class ChashModelTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(ChashModelTest, MatchesUnorderedSet) {
    constexpr int kOperations = 1000000;
    constexpr int kBatch = 10000;
    constexpr int kContentsBatch = 100000;
    constexpr uint64_t kKeyRange = 60000;
    static const ChainHashTuning kShrinking = {0.3f, 0.5f, 0.8f, 1.5f, false};
    const ModelCase& param = GetParam();

    const ChainHashAllocator* previous = chash_set_allocator(&kFailingAllocator);
    failure_random.seed(12345);
    failures_made = 0;
    ChainHashTable* table =
        chash_create(16, param.shrinking ? &kShrinking : nullptr, key_hasher, nullptr, nullptr);
    ASSERT_NE(table, nullptr);
    failures_on = param.inject_failures;

    std::unordered_set<uint64_t> model;
    std::mt19937_64 random(2026);
    long failed_inserts = 0;
    for (int op = 1; op <= kOperations; ++op) {
        uint64_t key = random() % kKeyRange + 1;
        switch (random() % 3) {
            case 0: {
                Counters before = counters_of(table);
                int result = chash_insert_unique(table, as_entry(key), nullptr);
                if (result == -1) {
                    ++failed_inserts;
                    ASSERT_TRUE(param.inject_failures);
                    ASSERT_EQ(counters_of(table), before);
                    ASSERT_EQ(chash_lookup(table, as_entry(key)), nullptr);
                } else {
                    ASSERT_EQ(result, model.insert(key).second ? 1 : 0);
                }
                break;
            }
            case 1:
                ASSERT_EQ(chash_lookup(table, as_entry(key)) != nullptr, model.count(key) == 1);
                break;
            default:
                ASSERT_EQ(chash_remove(table, as_entry(key)) != nullptr, model.erase(key) == 1);
                break;
        }
        if (op % kBatch == 0) {
            ASSERT_TRUE(chash_self_check(table));
            ASSERT_EQ(chash_entry_count(table), model.size());
        }
        if (op % kContentsBatch == 0) {
            ASSERT_NO_FATAL_FAILURE(expect_same_contents(table, model));
        }
    }
    if (param.inject_failures) {
        EXPECT_GT(failed_inserts, 0);
        EXPECT_GT(failures_made, 0);
    }
    failures_on = false;
    chash_destroy(table);
    chash_set_allocator(previous);
}

INSTANTIATE_TEST_SUITE_P(Tunings, ChashModelTest,
                         ::testing::Values(ModelCase{"Default", false, false},
                                           ModelCase{"Shrinking", true, false},
                                           ModelCase{"DefaultFailing", false, true},
                                           ModelCase{"ShrinkingFailing", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Countdown failures: the allocation after `allocations_left` more fails.
long allocations_left = -1;
void* countdown_allocate(size_t size) {
    if (allocations_left == 0) {
        allocations_left = -1;
        return nullptr;
    }
    if (allocations_left > 0) {
        --allocations_left;
    }
    return malloc(size);
}
const ChainHashAllocator kCountdownAllocator = {countdown_allocate, free};

// Spreads keys over the 23 buckets of a table made for 16 entries and puts
// them all into bucket 0 of any other size, so that growing such a table
// needs a new node for every entry but the first.
constexpr size_t kSmallBuckets = 23;
size_t collapsing_hasher(const void* entry, size_t buckets) {
    return buckets == kSmallBuckets ? as_key(entry) % buckets : 0;
}

// Growth that fails part-way through moving the entries must move them back.
// The failure is placed on each allocation of the growth in turn: the bucket
// array, then every node the move needs.
TEST(ChashTest, FailedGrowthKeepsEntriesCountersAndBuckets) {
    const ChainHashAllocator* previous = chash_set_allocator(&kCountdownAllocator);
    ChainHashTable* table = chash_create(16, nullptr, collapsing_hasher, nullptr, nullptr);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(chash_bucket_count(table), kSmallBuckets);
    std::unordered_set<uint64_t> model;
    for (uint64_t key = 1; static_cast<float>(chash_buckets_used(table)) <=
                           0.8f * static_cast<float>(chash_bucket_count(table));
         ++key) {
        ASSERT_EQ(chash_insert_unique(table, as_entry(key), nullptr), 1);
        model.insert(key);
    }
    const uint64_t kNewKey = 1000;
    long failures_seen = 0;
    for (long succeed = 0;; ++succeed) {
        Counters before = counters_of(table);
        allocations_left = succeed;
        int result = chash_insert_unique(table, as_entry(kNewKey), nullptr);
        allocations_left = -1;
        if (result == 1) {
            break;
        }
        ASSERT_EQ(result, -1);
        ++failures_seen;
        ASSERT_EQ(counters_of(table), before);
        ASSERT_NO_FATAL_FAILURE(expect_same_contents(table, model));
    }
    // The bucket array, then nodes of the move (fewer than one per entry: a
    // failed move leaves the nodes it made on the free list for the next).
    EXPECT_GE(failures_seen, 2);
    EXPECT_GT(chash_bucket_count(table), kSmallBuckets);
    model.insert(kNewKey);
    ASSERT_NO_FATAL_FAILURE(expect_same_contents(table, model));
    chash_destroy(table);
    chash_set_allocator(previous);
}

TEST(ChashTest, StringHashes) {
    EXPECT_EQ(chash_string_hash31("", 11), 0u);
    EXPECT_EQ(chash_string_hash31("ab", 1000), (97u * 31 + 98) % 1000);
    EXPECT_EQ(chash_string_hash_rot9("", 11), 0u);
    // "a\x80": (97 << 9) + (-128), where an unsigned sum would add 128.
    EXPECT_EQ(chash_string_hash_rot9("a\x80", 1000003), 49536u);
    EXPECT_NE(chash_string_hash_rot9("a\x80", 1000003), 49792u);
    // "\xff" is -1: the sum wraps to the largest 64-bit value.
    EXPECT_EQ(chash_string_hash_rot9("\xff", 1000003), UINT64_MAX % 1000003);
}

}  // namespace
