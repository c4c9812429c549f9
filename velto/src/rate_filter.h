// Rate filters: while the events of one signature come faster than `count`
// in `seconds` (per source, per destination or for the whole rule), the
// rule's action becomes the filter's new action for `timeout` seconds.
//
// A configuration owns its filter table (`RateFilterSettings`, the rate
// filter table of the configuration); the tracking table is process-wide,
// made by the first filter definition of the run under the memcap then in
// force, and reuses its least recently used entry when full.  Per event:
// one generator-table lookup and one tracking lookup per applicable filter;
// nothing is allocated once the tracking table is full.
#pragma once

#include <cstdint>

#include "filter_tables.h"

struct IpAddrList;
struct Packet;
struct VeltoConfig;

inline constexpr int RATE_FILTER_DEFAULT_MEMCAP = 1048576;
// Filters that never revert (timeout 0) are few by design.
inline constexpr int RF_MAX_NO_TIMEOUT_FILTERS = 1000;
// RateFilterTest adds this to the new action when the event activated it.
inline constexpr int RF_ACTIVATED = 7;

// Stream tracking's session events, counted by gen_id 135 rate filters.
inline constexpr uint32_t GENERATOR_INTERNAL = 135;
inline constexpr uint32_t INTERNAL_EVENT_SYN_RECEIVED = 1;
inline constexpr uint32_t INTERNAL_EVENT_SESSION_ADD = 2;
inline constexpr uint32_t INTERNAL_EVENT_SESSION_DEL = 3;

enum RfTracking : int { RF_TRACK_BY_SRC = 1, RF_TRACK_BY_DST = 2, RF_TRACK_BY_RULE = 3 };
enum RfOperation : int { RF_OP_RESET = 1, RF_OP_INCREMENT = 2, RF_OP_DECREMENT = 3 };
enum RfState : int { RF_STATE_NEW = 0, RF_STATE_INACTIVE = 1, RF_STATE_ACTIVE = 2 };

struct RateFilterNode {
    int id;
    uint32_t gen_id;
    uint32_t sig_id;
    uint32_t policy_id;
    int tracking;  // RfTracking
    uint32_t count;
    uint32_t seconds;
    int new_action;        // rule type number: 2 alert, 3 drop, 5 log, 6 pass
    uint32_t timeout;      // 0: once active, never reverts
    IpAddrList* apply_to;  // owned by the table once added; nullptr for none
};

// The configuration's rate filter table.
struct RateFilterSettings {
    GHashTable* sig_tables[THD_MAX_GENID];  // {policy, sig_id} -> FilterSigEntry of RateFilterNode
    int id_counter;
    int no_timeout_count;
    int memcap;
    uint32_t internal_event_mask;  // bit s: raise stream event 135:s
};
using RateFilterTable = RateFilterSettings;

struct RateTrackingKey {
    uint32_t policy_id;
    int filter_id;
    uint32_t address;  // 0 for by_rule
};
static_assert(sizeof(RateTrackingKey) == 12);

struct RateTrackingEntry {
    int state;  // RfState
    int over_rate;
    uint64_t last_event;
    uint32_t count;
    uint64_t window_start;
    uint64_t activation;
};
static_assert(sizeof(RateTrackingEntry) == 40);

// Zeroed table with the default memcap (fatal when memory runs out) / frees
// the generator tables with their filters and apply_to lists; accepts nullptr.
RateFilterTable* RateFilterTableNew();
void RateFilterTableFree(RateFilterTable* table);

// Adds a copy of `filter` (the copy takes its apply_to list) in the parse
// policy: 0, or a negative code of kvrf_add (then the list stays the caller's).
// For gen_id 135 it marks which session events stream tracking must raise.
int RateFilterCreate(RateFilterTable* table, const RateFilterNode* filter);
// For the event of signature {gen_id, sig_id} raised on `packet` (runtime
// policy, capture seconds): -1 no change, the new action while a filter is
// active, new action + RF_ACTIVATED when this event activated it.  -1 without
// a table in `current_config`.
int RateFilterTest(uint32_t gen_id, uint32_t sig_id, const Packet* packet);
// The tracking table (nullptr before the first filter), for statistics and tests.
const XHashTable* RateFilterTrackingTable();
// Empties / deletes the process tracking table.
void RateFilterReset();
void RateFilterCleanup();
void RateFilterPrintConfig(const RateFilterTable* table);

// 0; -1 invalid, over the no-timeout limit or no tracking table; -2 .. -5
// table, entry or list allocation failures; -6 the copy failed.
int kvrf_add(RateFilterTable* table, const RateFilterNode* filter);
int kvrf_test(RateFilterTable* table, uint32_t gen_id, uint32_t sig_id, uint32_t source,
              uint32_t destination, uint64_t now, int operation);
int kvrf_test_node(RateFilterNode* filter, uint32_t address, uint64_t now, int operation);

// `rate_filter` keyword and `config rate_filter: memcap N`; parse fatals.
// The configuration's table is made here when it has none.
void RateFilterKeyword(VeltoConfig* config, uint32_t policy_id, const char* argument);
void ConfigRateFilterMemcap(VeltoConfig* config, const char* value);
