// Stand-in for the detection settings record and the search-method setter,
// the part of the detection engine the command line reaches.  Replaced by
// the detection settings when the detection engine lands.
#pragma once

struct DetectionSettings {
    int inspect_stream_inserts;
    int search_method;
    int search_optimize;
    int debug;
    int max_queue_events;
    int bleedover_port_limit;
    int configured;
    int flags;
    int split_any_any;
    int max_pattern_len;
    int num_patterns_truncated;
    int num_patterns_trimmed;
    int debug_print_fast_pattern;
};

// New settings with the defaults; can't fail.  Release with
// DetectionSettingsFree, which accepts nullptr.
DetectionSettings* DetectionSettingsNew();
void DetectionSettingsFree(DetectionSettings* settings);

// Sets the search method named by `keyword` (reports "Detection:" and the
// method chosen): 0, or -1 for an unknown keyword with nothing changed.
int fpConfigSetSearchMethod(DetectionSettings* settings, const char* keyword);

struct Packet;

// Detection settings flags (DetectionSettings::flags).
inline constexpr int FP_FLAG_BLEEDOVER_WARNINGS = 0x1;
inline constexpr int FP_FLAG_PRINT_NOCONTENT_TESTS = 0x2;
inline constexpr int FP_FLAG_PRINT_GROUP_BUILD_DETAILS = 0x4;
inline constexpr int FP_FLAG_PRINT_RULE_GROUPS_UNCOMPILED = 0x8;
inline constexpr int FP_FLAG_PRINT_RULE_GROUPS_COMPILED = 0x10;
inline constexpr int FP_FLAG_SINGLE_RULE_GROUP = 0x20;

// The header tests and the ip_proto rule check are per-packet detection's.
#include "detect.h"

// The end of a rule's option list.  Stand-in: always matches.
int OptListEnd(void* option_data, Packet* packet);

// One rule of a port group's rule list.
struct PortGroupRuleNode {
    PortGroupRuleNode* next;
    void* rule;  // the detection engine's record of the rule
    int id;      // position among every rule added to the group
};

// One of a port group's three rule lists.
struct PortGroupRuleList {
    PortGroupRuleNode* first;
    PortGroupRuleNode* last;
    PortGroupRuleNode* cursor;
    int count;
};

// The compiled rule group of a set of ports: the fields the port rule maps
// use (the matchers come with fast-pattern compilation).
struct PortGroup {
    PortGroupRuleList content_rules;
    PortGroupRuleList no_content_rules;
    PortGroupRuleList uri_rules;
    int total_rules;
    int nq_events;  // events that did not qualify
    int q_events;   // events that qualified
};

// 1 when the any-any rules form a group of their own that packets with a
// port group also search.
int fpConfigSplitAnyAny(const DetectionSettings* settings);
