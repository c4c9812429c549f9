// Chained hash table; see chash.h.  The growth and move-back rules below are
// what make a failed allocation harmless: entries move between bucket arrays
// by relinking their nodes, so the only allocations during a move are nodes
// for heads that land in an occupied bucket, and moving back the overflow
// entries first frees enough nodes for the heads.
#include "chash.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Bits the default hasher rotates away: the low bits of heap addresses are
// always zero.
constexpr unsigned kAddressRotateBits = 3;
constexpr unsigned kRot9Bits = 9;
constexpr size_t kSmallestCandidate = 10;
constexpr size_t kStringHashMultiplier = 31;
// Margin kept between the tuning's thresholds and the bounds they must keep.
constexpr float kTuningEpsilon = 0.1f;

void* default_allocate(size_t size) {
    return malloc(size);
}
void default_release(void* block) {
    free(block);
}

const ChainHashAllocator kDefaultAllocator = {default_allocate, default_release};
const ChainHashAllocator* current_allocator = &kDefaultAllocator;

void* table_allocate(size_t size) {
    return current_allocator->allocate(size);
}
void table_release(void* block) {
    current_allocator->release(block);
}

bool pointers_equal(const void* a, const void* b) {
    return a == b;
}

// Trial division by odd divisors while their square stays below the number.
bool is_prime(size_t candidate) {
    size_t divisor = 3;
    size_t square = divisor * divisor;
    while (square < candidate && candidate % divisor != 0) {
        ++divisor;
        square += 4 * divisor;
        ++divisor;
    }
    return candidate % divisor != 0;
}

// The tuning is taken back to the default when it breaks a bound; false then.
bool check_tuning(ChainHashTable* table) {
    const ChainHashTuning* t = table->tuning;
    if (t == &chash_default_tuning) {
        return true;
    }
    if (kTuningEpsilon < t->growth_threshold && t->growth_threshold < 1 - kTuningEpsilon &&
        1 + kTuningEpsilon < t->growth_factor && 0 <= t->shrink_threshold &&
        t->shrink_threshold + kTuningEpsilon < t->shrink_factor && t->shrink_factor <= 1 &&
        t->shrink_threshold + kTuningEpsilon < t->growth_threshold) {
        return true;
    }
    table->tuning = &chash_default_tuning;
    return false;
}

// The bucket count for `candidate`, or 0 when it cannot be had.
size_t compute_bucket_size(size_t candidate, const ChainHashTuning* tuning) {
    if (!tuning->is_n_buckets) {
        float scaled = static_cast<float>(candidate) / tuning->growth_threshold;
        if (static_cast<float>(SIZE_MAX) <= scaled) {
            return 0;
        }
        candidate = static_cast<size_t>(scaled);
    }
    candidate = chash_next_prime(candidate);
    if (candidate == 0 || SIZE_MAX / sizeof(ChainHashNode*) < candidate) {
        return 0;
    }
    return candidate;
}

ChainHashNode* safe_hasher(const ChainHashTable* table, const void* entry) {
    size_t index = table->hasher(entry, table->n_buckets);
    if (index >= table->n_buckets) {
        abort();
    }
    return table->bucket + index;
}

ChainHashNode* allocate_node(ChainHashTable* table) {
    ChainHashNode* node = table->free_entry_list;
    if (node != nullptr) {
        table->free_entry_list = node->next;
        return node;
    }
    return static_cast<ChainHashNode*>(table_allocate(sizeof(ChainHashNode)));
}

void recycle_node(ChainHashTable* table, ChainHashNode* node) {
    node->entry = nullptr;
    node->next = table->free_entry_list;
    table->free_entry_list = node;
}

bool matches(const ChainHashTable* table, const void* key, const void* stored) {
    return key == stored || table->comparator(key, stored);
}

// Finds the entry equal to `key`; `*head` receives its bucket.  With
// `detach`, the entry is taken out of the table (its node recycled).
void* find_entry(ChainHashTable* table, const void* key, ChainHashNode** head, bool detach) {
    ChainHashNode* bucket = safe_hasher(table, key);
    *head = bucket;
    if (bucket->entry == nullptr) {
        return nullptr;
    }
    if (matches(table, key, bucket->entry)) {
        void* found = bucket->entry;
        if (detach) {
            if (bucket->next != nullptr) {
                ChainHashNode* next = bucket->next;
                *bucket = *next;
                recycle_node(table, next);
            } else {
                bucket->entry = nullptr;
            }
        }
        return found;
    }
    for (ChainHashNode* cursor = bucket; cursor->next != nullptr; cursor = cursor->next) {
        if (matches(table, key, cursor->next->entry)) {
            void* found = cursor->next->entry;
            if (detach) {
                ChainHashNode* next = cursor->next;
                cursor->next = next->next;
                recycle_node(table, next);
            }
            return found;
        }
    }
    return nullptr;
}

// Moves the entries of `src` into `dst`.  Overflow nodes are relinked, never
// allocated; only a head landing in an occupied bucket needs a node, and a
// failure to get one ends the move with false.  With `overflow_only`, heads
// stay where they are.
bool move_entries(ChainHashTable* dst, ChainHashTable* src, bool overflow_only) {
    for (ChainHashNode* bucket = src->bucket; bucket < src->bucket_limit; ++bucket) {
        if (bucket->entry == nullptr) {
            continue;
        }
        ChainHashNode* next;
        for (ChainHashNode* cursor = bucket->next; cursor != nullptr; cursor = next) {
            void* entry = cursor->entry;
            ChainHashNode* target = safe_hasher(dst, entry);
            next = cursor->next;
            if (target->entry != nullptr) {
                cursor->next = target->next;
                target->next = cursor;
            } else {
                target->entry = entry;
                ++dst->n_buckets_used;
                recycle_node(dst, cursor);
            }
        }
        bucket->next = nullptr;
        if (overflow_only) {
            continue;
        }
        void* entry = bucket->entry;
        ChainHashNode* target = safe_hasher(dst, entry);
        if (target->entry != nullptr) {
            ChainHashNode* node = allocate_node(dst);
            if (node == nullptr) {
                return false;
            }
            node->entry = entry;
            node->next = target->next;
            target->next = node;
        } else {
            target->entry = entry;
            ++dst->n_buckets_used;
        }
        bucket->entry = nullptr;
        --src->n_buckets_used;
    }
    return true;
}

void free_chain(ChainHashNode* node) {
    while (node != nullptr) {
        ChainHashNode* next = node->next;
        table_release(node);
        node = next;
    }
}

// The candidate size of a growth or shrink by `factor`, as a float so that
// its overflow can be seen.
float scaled_candidate(const ChainHashTable* table, float factor) {
    const ChainHashTuning* t = table->tuning;
    float candidate = static_cast<float>(table->n_buckets) * factor;
    // Creation divides an entry count by the growth threshold; multiplying
    // here cancels that so the bucket count moves by exactly the factor.
    if (!t->is_n_buckets) {
        candidate *= t->growth_threshold;
    }
    return candidate;
}

bool needs_growth(const ChainHashTable* table) {
    return static_cast<float>(table->n_buckets_used) >
           table->tuning->growth_threshold * static_cast<float>(table->n_buckets);
}

bool needs_shrink(const ChainHashTable* table) {
    return static_cast<float>(table->n_buckets_used) <
           table->tuning->shrink_threshold * static_cast<float>(table->n_buckets);
}

}  // namespace

const ChainHashTuning chash_default_tuning = {0.0f, 1.0f, 0.8f, 1.414f, false};

const ChainHashAllocator* chash_set_allocator(const ChainHashAllocator* allocator) {
    const ChainHashAllocator* previous = current_allocator;
    current_allocator = allocator != nullptr ? allocator : &kDefaultAllocator;
    return previous;
}

void chash_tuning_default(ChainHashTuning* tuning) {
    *tuning = chash_default_tuning;
}

size_t chash_next_prime(size_t candidate) {
    if (candidate < kSmallestCandidate) {
        candidate = kSmallestCandidate;
    }
    candidate |= 1;
    while (candidate != SIZE_MAX && !is_prime(candidate)) {
        candidate += 2;
    }
    return candidate;
}

ChainHashTable* chash_create(size_t candidate, const ChainHashTuning* tuning, ChainHasher hasher,
                             ChainComparator comparator, ChainDataFreer data_freer) {
    auto* table = static_cast<ChainHashTable*>(table_allocate(sizeof(ChainHashTable)));
    if (table == nullptr) {
        return nullptr;
    }
    table->tuning = tuning != nullptr ? tuning : &chash_default_tuning;
    if (!check_tuning(table)) {
        table_release(table);
        return nullptr;
    }
    table->n_buckets = compute_bucket_size(candidate, table->tuning);
    if (table->n_buckets == 0) {
        table_release(table);
        return nullptr;
    }
    size_t bytes = table->n_buckets * sizeof(ChainHashNode);
    table->bucket = static_cast<ChainHashNode*>(table_allocate(bytes));
    if (table->bucket == nullptr) {
        table_release(table);
        return nullptr;
    }
    memset(table->bucket, 0, bytes);
    table->bucket_limit = table->bucket + table->n_buckets;
    table->n_buckets_used = 0;
    table->n_entries = 0;
    table->hasher = hasher != nullptr ? hasher : chash_default_hasher;
    table->comparator = comparator != nullptr ? comparator : pointers_equal;
    table->data_freer = data_freer;
    table->free_entry_list = nullptr;
    return table;
}

void chash_clear(ChainHashTable* table) {
    for (ChainHashNode* bucket = table->bucket; bucket < table->bucket_limit; ++bucket) {
        if (bucket->entry == nullptr) {
            continue;
        }
        ChainHashNode* next;
        for (ChainHashNode* cursor = bucket->next; cursor != nullptr; cursor = next) {
            next = cursor->next;
            if (table->data_freer != nullptr) {
                table->data_freer(cursor->entry);
            }
            recycle_node(table, cursor);
        }
        if (table->data_freer != nullptr) {
            table->data_freer(bucket->entry);
        }
        bucket->entry = nullptr;
        bucket->next = nullptr;
    }
    table->n_buckets_used = 0;
    table->n_entries = 0;
}

void chash_destroy(ChainHashTable* table) {
    if (table->data_freer != nullptr && table->n_entries != 0) {
        for (ChainHashNode* bucket = table->bucket; bucket < table->bucket_limit; ++bucket) {
            if (bucket->entry == nullptr) {
                continue;
            }
            for (ChainHashNode* cursor = bucket; cursor != nullptr; cursor = cursor->next) {
                table->data_freer(cursor->entry);
            }
        }
    }
    for (ChainHashNode* bucket = table->bucket; bucket < table->bucket_limit; ++bucket) {
        free_chain(bucket->next);
    }
    free_chain(table->free_entry_list);
    table_release(table->bucket);
    table_release(table);
}

void* chash_lookup(const ChainHashTable* table, const void* key) {
    const ChainHashNode* bucket = safe_hasher(table, key);
    if (bucket->entry == nullptr) {
        return nullptr;
    }
    for (const ChainHashNode* cursor = bucket; cursor != nullptr; cursor = cursor->next) {
        if (matches(table, key, cursor->entry)) {
            return cursor->entry;
        }
    }
    return nullptr;
}

int chash_insert_unique(ChainHashTable* table, const void* entry, const void** matched) {
    if (entry == nullptr) {
        abort();
    }
    ChainHashNode* bucket;
    void* found = find_entry(table, entry, &bucket, false);
    if (found != nullptr) {
        if (matched != nullptr) {
            *matched = found;
        }
        return 0;
    }
    if (needs_growth(table)) {
        check_tuning(table);
        if (needs_growth(table)) {
            float candidate = scaled_candidate(table, table->tuning->growth_factor);
            if (static_cast<float>(SIZE_MAX) <= candidate) {
                return -1;
            }
            if (!chash_resize(table, static_cast<size_t>(candidate))) {
                return -1;
            }
            if (find_entry(table, entry, &bucket, false) != nullptr) {
                abort();
            }
        }
    }
    if (bucket->entry != nullptr) {
        ChainHashNode* node = allocate_node(table);
        if (node == nullptr) {
            return -1;
        }
        node->entry = const_cast<void*>(entry);
        node->next = bucket->next;
        bucket->next = node;
        ++table->n_entries;
        return 1;
    }
    bucket->entry = const_cast<void*>(entry);
    ++table->n_entries;
    ++table->n_buckets_used;
    return 1;
}

void* chash_insert(ChainHashTable* table, const void* entry) {
    const void* matched;
    int result = chash_insert_unique(table, entry, &matched);
    if (result == -1) {
        return nullptr;
    }
    return const_cast<void*>(result == 0 ? matched : entry);
}

void* chash_remove(ChainHashTable* table, const void* key) {
    ChainHashNode* bucket;
    void* found = find_entry(table, key, &bucket, true);
    if (found == nullptr) {
        return nullptr;
    }
    --table->n_entries;
    if (bucket->entry == nullptr) {
        --table->n_buckets_used;
        if (needs_shrink(table)) {
            check_tuning(table);
            if (needs_shrink(table)) {
                float candidate = scaled_candidate(table, table->tuning->shrink_factor);
                if (!chash_resize(table, static_cast<size_t>(candidate))) {
                    // A failed shrink is not worth reporting, but the memory
                    // kept for spare nodes is worth giving back.
                    free_chain(table->free_entry_list);
                    table->free_entry_list = nullptr;
                }
            }
        }
    }
    return found;
}

bool chash_resize(ChainHashTable* table, size_t candidate) {
    size_t new_size = compute_bucket_size(candidate, table->tuning);
    if (new_size == 0) {
        return false;
    }
    if (new_size == table->n_buckets) {
        return true;
    }
    size_t bytes = new_size * sizeof(ChainHashNode);
    ChainHashTable fresh = *table;
    fresh.bucket = static_cast<ChainHashNode*>(table_allocate(bytes));
    if (fresh.bucket == nullptr) {
        return false;
    }
    memset(fresh.bucket, 0, bytes);
    fresh.n_buckets = new_size;
    fresh.bucket_limit = fresh.bucket + new_size;
    fresh.n_buckets_used = 0;
    fresh.free_entry_list = table->free_entry_list;
    if (move_entries(&fresh, table, false)) {
        table_release(table->bucket);
        table->bucket = fresh.bucket;
        table->bucket_limit = fresh.bucket_limit;
        table->n_buckets = fresh.n_buckets;
        table->n_buckets_used = fresh.n_buckets_used;
        table->free_entry_list = fresh.free_entry_list;
        return true;
    }
    // Moving the overflow entries back first recycles nodes, so the heads
    // that follow always find one: the move back cannot fail.
    table->free_entry_list = fresh.free_entry_list;
    if (!(move_entries(table, &fresh, true) && move_entries(table, &fresh, false))) {
        abort();
    }
    table_release(fresh.bucket);
    return false;
}

void* chash_first(const ChainHashTable* table) {
    if (table->n_entries == 0) {
        return nullptr;
    }
    for (const ChainHashNode* bucket = table->bucket; bucket < table->bucket_limit; ++bucket) {
        if (bucket->entry != nullptr) {
            return bucket->entry;
        }
    }
    abort();
}

void* chash_next(const ChainHashTable* table, const void* entry) {
    const ChainHashNode* bucket = safe_hasher(table, entry);
    for (const ChainHashNode* cursor = bucket; cursor != nullptr; cursor = cursor->next) {
        if (cursor->entry == entry && cursor->next != nullptr) {
            return cursor->next->entry;
        }
    }
    while (++bucket < table->bucket_limit) {
        if (bucket->entry != nullptr) {
            return bucket->entry;
        }
    }
    return nullptr;
}

size_t chash_copy_entries(const ChainHashTable* table, void** array, size_t capacity) {
    size_t count = 0;
    for (const ChainHashNode* bucket = table->bucket; bucket < table->bucket_limit; ++bucket) {
        if (bucket->entry == nullptr) {
            continue;
        }
        for (const ChainHashNode* cursor = bucket; cursor != nullptr; cursor = cursor->next) {
            if (count >= capacity) {
                return count;
            }
            array[count++] = cursor->entry;
        }
    }
    return count;
}

size_t chash_for_each(const ChainHashTable* table, bool (*function)(void* entry, void* data),
                      void* data) {
    size_t count = 0;
    for (const ChainHashNode* bucket = table->bucket; bucket < table->bucket_limit; ++bucket) {
        if (bucket->entry == nullptr) {
            continue;
        }
        for (const ChainHashNode* cursor = bucket; cursor != nullptr; cursor = cursor->next) {
            if (!function(cursor->entry, data)) {
                return count;
            }
            ++count;
        }
    }
    return count;
}

size_t chash_bucket_count(const ChainHashTable* table) {
    return table->n_buckets;
}
size_t chash_buckets_used(const ChainHashTable* table) {
    return table->n_buckets_used;
}
size_t chash_entry_count(const ChainHashTable* table) {
    return table->n_entries;
}

size_t chash_longest_chain(const ChainHashTable* table) {
    size_t longest = 0;
    for (const ChainHashNode* bucket = table->bucket; bucket < table->bucket_limit; ++bucket) {
        if (bucket->entry == nullptr) {
            continue;
        }
        size_t length = 0;
        for (const ChainHashNode* cursor = bucket; cursor != nullptr; cursor = cursor->next) {
            ++length;
        }
        if (length > longest) {
            longest = length;
        }
    }
    return longest;
}

bool chash_self_check(const ChainHashTable* table) {
    size_t used = 0;
    size_t entries = 0;
    for (const ChainHashNode* bucket = table->bucket; bucket < table->bucket_limit; ++bucket) {
        if (bucket->entry == nullptr) {
            continue;
        }
        ++used;
        for (const ChainHashNode* cursor = bucket; cursor != nullptr; cursor = cursor->next) {
            ++entries;
        }
    }
    return used == table->n_buckets_used && entries == table->n_entries;
}

void chash_print_stats(const ChainHashTable* table, FILE* stream) {
    constexpr double kPercent = 100.0;
    fprintf(stream, "# entries:         %lu\n", static_cast<unsigned long>(table->n_entries));
    fprintf(stream, "# buckets:         %lu\n", static_cast<unsigned long>(table->n_buckets));
    fprintf(stream, "# buckets used:    %lu (%.2f%%)\n",
            static_cast<unsigned long>(table->n_buckets_used),
            kPercent * static_cast<double>(table->n_buckets_used) /
                static_cast<double>(table->n_buckets));
    fprintf(stream, "max bucket length: %lu\n",
            static_cast<unsigned long>(chash_longest_chain(table)));
}

size_t chash_default_hasher(const void* entry, size_t bucket_count) {
    auto address = reinterpret_cast<uintptr_t>(entry);
    uintptr_t rotated =
        (address >> kAddressRotateBits) | (address << (sizeof(uintptr_t) * 8 - kAddressRotateBits));
    return rotated % bucket_count;
}

size_t chash_string_hash31(const char* text, size_t bucket_count) {
    size_t value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        value = (value * kStringHashMultiplier + static_cast<unsigned char>(*p)) % bucket_count;
    }
    return value;
}

size_t chash_string_hash_rot9(const char* text, size_t bucket_count) {
    uint64_t h = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        // Bytes of 128 and above count as negative: the hash is defined over
        // signed chars, and tables built with it depend on that.
        auto byte = static_cast<int64_t>(static_cast<signed char>(*p));
        h = static_cast<uint64_t>(byte) + ((h << kRot9Bits) | (h >> (64 - kRot9Bits)));
    }
    return h % bucket_count;
}
