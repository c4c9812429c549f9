// The counting engine behind event filters, thresholds, suppressions and
// detection filters.
//
// Filters are kept per configuration in an `EventFilterTable`: per-signature
// filters in one hash table per generator, keyed by {policy, sig_id};
// generator-wide (sig_id 0) and global (gen_id 0, sig_id 0) filters in one
// slot per generator of a per-policy array.  Counting state lives apart, in
// process-wide LRU tables under a memory cap (`EventFilterTracker`), so a
// flood of distinct addresses reuses the oldest entries instead of growing.
//
// Addresses are IPv4 addresses as they stand in the packet (network byte
// order).  `now` is always packet time in seconds.  Definitions use the
// parse policy (`parse_policy_id`), tests the runtime policy
// (`runtime_policy_id`).  Per event: hash lookups and at most one tracking
// entry taken from the table; nothing is allocated once the table is full.
#pragma once

#include <cstdint>

#include "kvghash.h"
#include "kvlist.h"
#include "kvxhash.h"

struct IpAddrList;

// Generator ids 0 .. 8128 have a slot; larger ones cannot be filtered.
inline constexpr uint32_t THD_MAX_GENID = 8129;
inline constexpr uint32_t THD_MAX_GENID_VALUE = THD_MAX_GENID - 1;
// Rows of a generator's table: rule events (gen_id 1) are the many.
inline constexpr int THD_RULE_GENERATOR_ROWS = 4096;
inline constexpr int THD_OTHER_GENERATOR_ROWS = 512;
// Suppressions are tried before any counting filter of their signature.
inline constexpr int THD_PRIORITY_SUPPRESS = 1000000;
inline constexpr int THD_PRIORITY_MAX_COUNTING = 999999;
// A count of -1 lets every event through without tracking.
inline constexpr int THD_NO_LIMIT = -1;

enum ThdTracking : int { THD_TRK_NONE = 0, THD_TRK_SRC = 1, THD_TRK_DST = 2 };
enum ThdType : int {
    THD_TYPE_LIMIT = 0,
    THD_TYPE_THRESHOLD = 1,
    THD_TYPE_BOTH = 2,
    THD_TYPE_SUPPRESS = 3,
    THD_TYPE_DETECT = 4,
};

// kvthresh_create results.
inline constexpr int THD_ERR_GENID = -1;
inline constexpr int THD_ERR_GENTABLE = -2;
inline constexpr int THD_ERR_ENTRY = -3;
inline constexpr int THD_ERR_LIST = -4;
inline constexpr int THD_ERR_INSERT = -5;
inline constexpr int THD_ERR_NODE = -6;
inline constexpr int THD_ERR_EMPTY_NODE = -10;
inline constexpr int THD_ERR_NOT_UNIQUE = -15;

struct EventFilterNode {
    int id;
    uint32_t gen_id;
    uint32_t sig_id;
    int tracking;  // ThdTracking
    int type;      // ThdType
    int priority;
    int count;  // THD_NO_LIMIT: log everything
    int seconds;
    IpAddrList* ip_address;  // suppression list, owned; nullptr for none
};

// One signature's filters in test order.
struct FilterSigEntry {
    uint32_t policy_id;
    uint32_t gen_id;
    uint32_t sig_id;
    PtrList* filters;  // owned EventFilterNode (or RateFilterNode for rate filters)
};

struct EventFilterTable {
    int id_counter;
    GHashTable* sig_tables[THD_MAX_GENID];  // made on first use
    // Per policy: THD_MAX_GENID slots of generator-wide and global filters; a
    // global filter stands in every slot of its policy.
    EventFilterNode*** policy_slots;
    uint32_t policy_count;
};

// Counting state of one tracked address (24 bytes, the tracking tables' data).
struct ThdTrackingEntry {
    int count;
    int previous_count;  // detection filters: the last window's count
    uint64_t window_start;
    uint64_t last_event;
};
static_assert(sizeof(ThdTrackingEntry) == 24);

struct ThdLocalKey {
    int filter_id;
    uint32_t address;
    uint32_t policy_id;
};
static_assert(sizeof(ThdLocalKey) == 12);

struct ThdGlobalKey {
    uint32_t gen_id;
    uint32_t sig_id;
    uint32_t address;
    uint32_t policy_id;
};
static_assert(sizeof(ThdGlobalKey) == 16);

struct EventFilterTracker {
    XHashTable* local;
    XHashTable* global;  // nullptr when made with 0 global bytes
};

// Seconds from `since` to `now`, in 32 bits on purpose: a packet time before
// the window start then looks like a huge gap and restarts the window.
inline uint32_t kvthresh_elapsed(uint64_t now, uint64_t since) {
    return static_cast<uint32_t>(now) - static_cast<uint32_t>(since);
}

// New zeroed table (fatal when memory runs out).  Free with kvthresh_table_free.
EventFilterTable* kvthresh_table_new();
// Frees the generator tables with their entries and filters, the policy
// arrays (a global filter once) and the table; accepts nullptr.
void kvthresh_table_free(EventFilterTable* table);

// LRU table of `bytes` (raised to one entry when smaller) with keys of
// `key_size` and tracking entries as data, reusing its oldest entry when full
// and recycling freed ones.  Nothing when the table cannot be made.
XHashTable* kvthresh_lru_new(uint32_t bytes, int key_size, int data_size);
// The local-key table of event and detection filters.
XHashTable* kvthresh_local_lru_new(uint32_t bytes);
// The smallest memcap at which a table sized as kvthresh_lru_new sizes it
// (rows = bytes / (key + data), rounded up to a power of two) holds one
// entry; below it every event goes untracked.
uint32_t kvthresh_lru_min_bytes(int key_size, int data_size);
// That of the event filters (both tables take the one memcap) and that of
// the detection filters.
uint32_t kvthresh_event_filter_min_bytes();
uint32_t kvthresh_detection_filter_min_bytes();
// Tracker with both tables (no global table for 0 global bytes); nothing
// when a table cannot be made (what was made is freed).
EventFilterTracker* kvthresh_tracker_new(uint32_t local_bytes, uint32_t global_bytes);
// Deletes both tables and the tracker; accepts nullptr.
void kvthresh_tracker_free(EventFilterTracker* tracker);

// Defines a filter in the parse policy.  Returns 0 or a THD_ERR_ code; the
// table owns `ip_address` from the call on, also when it fails.
int kvthresh_create(EventFilterTable* table, uint32_t gen_id, uint32_t sig_id, int tracking,
                    int type, int priority, int count, int seconds, IpAddrList* ip_address);

// Removes a per-signature filter from the table and frees it: 0, or -1 when
// the table does not hold it (nothing freed).  O(filters of its signature).
int kvthresh_remove(EventFilterTable* table, EventFilterNode* filter);

// -1 suppressed, 0 log, 1 filtered, for one event in the runtime policy.
int kvthresh_test(EventFilterTable* table, EventFilterTracker* tracker, uint32_t gen_id,
                  uint32_t sig_id, uint32_t source, uint32_t destination, uint64_t now);
// 0 log, -1 suppressed, -2 filtered, 1 not applicable (or no tracking entry).
int kvthresh_test_node(XHashTable* local, EventFilterNode* filter, uint32_t source,
                       uint32_t destination, uint64_t now);
// A detection filter's verdict: 0 the match stands, 1 held back (also when
// no tracking entry can be had).
int kvthresh_test_detection(XHashTable* local, EventFilterNode* filter, uint32_t source,
                            uint32_t destination, uint64_t now);
// New filter without ids or address list (fatal when memory runs out).
EventFilterNode* kvthresh_node_new(int id, int tracking, int type, int count, int seconds);
// Frees a filter and its address list; accepts nullptr.
void kvthresh_node_free(EventFilterNode* filter);

// The generator's table of per-signature entries, made on first use with
// the free function `free_entry`; nothing when it cannot be made.
GHashTable* kvthresh_sig_table(GHashTable** tables, uint32_t gen_id, GHashFreeFn free_entry);
// The entry {policy, sig_id} of a generator table, made with an empty list
// when missing.  Returns 0 and sets *entry, or THD_ERR_ENTRY / THD_ERR_LIST /
// THD_ERR_INSERT.
int kvthresh_sig_entry(GHashTable* sig_table, uint32_t policy_id, uint32_t gen_id, uint32_t sig_id,
                       FilterSigEntry** entry);
