// Detection filters: the `detection_filter` rule option holds a rule's match
// back until the rule has matched more than `count` times within `seconds`
// for one tracked address.  The option tree asks at the rule's leaf, before
// the match becomes an event.
//
// The filter is an event-filter record of the detection type (filter_tables.h)
// owned by its rule; the counting state lives in one process-wide LRU table
// under the memcap of `config detection_filter`, made by the first filter of
// the run and kept across capture files.
#pragma once

#include <cstdint>

#include "filter_tables.h"

struct VeltoConfig;

inline constexpr int DETECTION_FILTER_DEFAULT_MEMCAP = 1048576;

struct DetectionFilterSettings {
    int count;   // filters made so far; the next one's id is count + 1
    int memcap;  // bytes of the tracking table
};

struct DetectionFilterSpec {
    int tracking;  // THD_TRK_SRC or THD_TRK_DST
    int type;      // always THD_TYPE_DETECT
    int count;
    int seconds;
};

// Settings with the default memcap (fatal when memory runs out) / frees them
// (accepts nullptr).
DetectionFilterSettings* DetectionFilterSettingsNew();
void DetectionFilterSettingsFree(DetectionFilterSettings* settings);
// The new filter (the rule owns it: kvthresh_node_free), made after the
// tracking table on first use; nothing for absent settings or when the
// tracking table cannot be made.
EventFilterNode* DetectionFilterCreate(DetectionFilterSettings* settings,
                                       const DetectionFilterSpec* spec);
// 0 the match stands, nonzero it is held back (also when no tracking entry
// can be had); 0 for an absent filter.  Runtime policy, packet seconds.
int DetectionFilterTest(EventFilterNode* filter, uint32_t source, uint32_t destination,
                        uint64_t now);
void DetectionFilterPrintConfig(const DetectionFilterSettings* settings);
// The tracking table (nullptr before the first filter), for statistics and tests.
const XHashTable* DetectionFilterTrackingTable();
// Deletes the tracking table (shutdown).
void DetectionFilterTrackingFree();

// Rule option `detection_filter`: the new filter parsed from `argument`, for
// the rule's detection filter field (release with DetectionFilterFree).
// Parse fatals, among them a tracking table that cannot be made: a rule must
// never run without the filter it was written with.
EventFilterNode* DetectionFilterOptionParse(VeltoConfig* config, const char* argument);
// Frees a rule's detection filter; accepts nullptr.
void DetectionFilterFree(void* filter);
// `config detection_filter: memcap N`.
void ConfigDetectionFilterMemcap(VeltoConfig* config, const char* value);
