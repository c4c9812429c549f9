// A chained hash table of opaque entry pointers, the one container behind the
// copy engine's sets and maps (hard-link sources, files already handled,
// per-device timestamp resolutions).  Hashing, comparison and freeing are the
// caller's; bucket counts are primes; the table grows (and, with a tuning that
// asks for it, shrinks) by thresholds on the share of buckets in use; chain
// nodes of removed entries are kept on a free list and reused.
//
// Memory: a failed allocation never loses an entry.  Creation gives nullptr,
// an insertion reports -1 with the table unchanged, and a failed growth keeps
// the old bucket array and every entry in it.
#pragma once

#include <cstddef>
#include <cstdio>

// One bucket head (held in place in the bucket array) or one overflow node
// chained behind a head.  A head with an empty entry is an empty bucket.
struct ChainHashNode {
    void* entry;
    ChainHashNode* next;
};

// Growth and shrink policy.  Thresholds are shares of the bucket count that
// are in use; factors multiply the bucket count.  With `is_n_buckets` set,
// sizes given to creation and resizing are bucket counts, not entry counts.
struct ChainHashTuning {
    float shrink_threshold;
    float shrink_factor;
    float growth_threshold;
    float growth_factor;
    bool is_n_buckets;
};

// Gives the bucket index of `entry`; must be below `bucket_count`.
using ChainHasher = size_t (*)(const void* entry, size_t bucket_count);
// True when the two entries are equal.
using ChainComparator = bool (*)(const void* a, const void* b);
// Releases an entry the table owns.
using ChainDataFreer = void (*)(void* entry);

struct ChainHashTable {
    ChainHashNode* bucket;
    const ChainHashNode* bucket_limit;
    size_t n_buckets;
    size_t n_buckets_used;
    size_t n_entries;
    const ChainHashTuning* tuning;  // not owned
    ChainHasher hasher;
    ChainComparator comparator;
    ChainDataFreer data_freer;  // optional
    ChainHashNode* free_entry_list;
};

// The allocator behind every allocation of the tables (the table record, the
// bucket arrays and the overflow nodes).  Tests replace it to make chosen
// allocations fail; the default is malloc/free.
struct ChainHashAllocator {
    void* (*allocate)(size_t size);
    void (*release)(void* block);
};
// Installs `allocator` (nullptr restores the default) and gives the previous.
const ChainHashAllocator* chash_set_allocator(const ChainHashAllocator* allocator);

// The process-wide default tuning {0.0, 1.0, 0.8, 1.414, false}: grow by 1.414
// once more than 80% of the buckets are in use, never shrink.
extern const ChainHashTuning chash_default_tuning;

// Fills `tuning` with the default values.
void chash_tuning_default(ChainHashTuning* tuning);

// The smallest prime of at least `candidate` (and at least 11), or SIZE_MAX.
size_t chash_next_prime(size_t candidate);

// A new table sized for `candidate` entries (or buckets, by the tuning), or
// nullptr when the tuning is invalid, the size overflows or memory runs out.
// Null hasher, comparator: address hash and pointer equality.  The tuning is
// not copied and must outlive the table.
ChainHashTable* chash_create(size_t candidate, const ChainHashTuning* tuning, ChainHasher hasher,
                             ChainComparator comparator, ChainDataFreer data_freer);

// Calls the data freer on every entry (when there is one), then frees every
// node, the buckets and the table.
void chash_destroy(ChainHashTable* table);

// Calls the data freer on every entry and empties every bucket; the nodes go
// to the free list.
void chash_clear(ChainHashTable* table);

// The stored entry equal to `key`, or nullptr.
void* chash_lookup(const ChainHashTable* table, const void* key);

// Stores `entry` (never nullptr: that aborts).  1 inserted; 0 an equal entry
// is stored already (given back through `matched` when not nullptr; nothing
// changed); -1 no memory (nothing changed).
int chash_insert_unique(ChainHashTable* table, const void* entry, const void** matched);

// The entry now stored for the key of `entry`: `entry` itself or the equal
// one stored before; nullptr when memory ran out.
void* chash_insert(ChainHashTable* table, const void* entry);

// Takes out and gives back the stored entry equal to `key`, or nullptr when
// absent.  The data freer is not called.
void* chash_remove(ChainHashTable* table, const void* key);

// Rebuilds the table with the bucket count for `candidate`.  True when done
// or when the count would not change; false on failure, the table as it was.
bool chash_resize(ChainHashTable* table, size_t candidate);

// Iteration in bucket order: the first entry, and the one after `entry`
// (the rest of its chain, then the following buckets); nullptr at the end.
void* chash_first(const ChainHashTable* table);
void* chash_next(const ChainHashTable* table, const void* entry);

// Copies up to `capacity` entries in bucket order into `array`; the count.
size_t chash_copy_entries(const ChainHashTable* table, void** array, size_t capacity);

// Calls `function` on entries in bucket order until it returns false; the
// number of calls that returned true.
size_t chash_for_each(const ChainHashTable* table, bool (*function)(void* entry, void* data),
                      void* data);

size_t chash_bucket_count(const ChainHashTable* table);
size_t chash_buckets_used(const ChainHashTable* table);
size_t chash_entry_count(const ChainHashTable* table);
// The longest chain: a non-empty bucket counts 1 plus its overflow nodes.
size_t chash_longest_chain(const ChainHashTable* table);

// Recounts the used buckets and the entries; true when both match the
// counters.  O(buckets + entries).
bool chash_self_check(const ChainHashTable* table);

// Writes the four statistics lines (entries, buckets, buckets used with their
// share, longest chain) to `stream`.
void chash_print_stats(const ChainHashTable* table, FILE* stream);

// The entry's address rotated right by 3 bits, modulo the bucket count.
size_t chash_default_hasher(const void* entry, size_t bucket_count);
// h = h * 31 + byte (bytes unsigned), modulo the bucket count at every step.
size_t chash_string_hash31(const char* text, size_t bucket_count);
// h = rotl(h, 9) + byte, bytes taken as signed chars; h modulo the bucket
// count.
size_t chash_string_hash_rot9(const char* text, size_t bucket_count);
