// Stand-ins for what the rule builder calls in subsystems that land later:
// the threshold rule option parser and the event filter table the rule
// thresholds go into.  Each keeps the interface its owner will provide and
// does the least the builder and its tests need; the owners replace them.
#pragma once

#include <cstdint>

#include "detection-plugins/vp_content.h"
#include "detection-plugins/vp_ip_proto.h"
#include "signature.h"

struct VeltoConfig;

// `tag` and `detection_filter` records (tag.h, detection_filter.h).
#include "detection_filter.h"
#include "tag.h"

// A threshold of the event filter table: {gid, sid}; `from_rule` marks one
// created by a rule's `threshold` option.
struct ThresholdEntry {
    uint32_t gid;
    uint32_t sid;
    int from_rule;
    ThresholdEntry* next;
};
struct EventFilterSettings {
    ThresholdEntry* thresholds;
};
// A `threshold` rule option waiting for its rule's identity.
struct PendingThreshold {
    char* argument;
};
inline constexpr int THRESHOLD_ONE_PER_SID = -15;
// Parses a rule's `threshold` argument into a pending threshold (owned by
// the caller, released with PendingThresholdFree).
PendingThreshold* ParseRuleThreshold(const char* argument);
void PendingThresholdFree(PendingThreshold* pending);
// Creates the threshold for {gid, sid} in the configuration's table and
// hands back the entry: 0, or THRESHOLD_ONE_PER_SID when the sid has one.
int ThresholdCreate(VeltoConfig* config, const PendingThreshold* pending, uint32_t gid,
                    uint32_t sid, ThresholdEntry** created);
// Adds a threshold of an `event_filter` or `threshold` line.
int ThresholdCreateFromLine(VeltoConfig* config, uint32_t gid, uint32_t sid);
// Removes one entry ThresholdCreate made; nothing when it is not there.
void ThresholdRemove(VeltoConfig* config, ThresholdEntry* entry);
void EventFilterSettingsFree(VeltoConfig* config);
