// Detection settings and the compilation of rules into port groups.
//
// DetectionSettings is the detection engine's part of a configuration: the
// multi-pattern search method, the limits on queued matches and pattern
// lengths, how rules with many ports are placed, and debug switches.  The
// `config detection` directive and the command line fill it.
//
// After the rules are read, fpCreatePortGroupsAndRuleMaps turns every merged
// port object into a PortGroup: one fast pattern per rule in one of five
// multi-pattern matchers (payload, HTTP URI, header, client body, method),
// whose match states carry the option trees of the rules behind them, plus a
// list (and trees) of the rules without a usable pattern.
#pragma once

#include <cstdint>

struct ContentOptionData;
struct DetectOptRootList;
struct MultiSearch;
struct OptTreeNode;
struct VeltoConfig;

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

// Flag bits of DetectionSettings::flags.
inline constexpr int FP_FLAG_BLEEDOVER_WARNINGS = 0x1;
inline constexpr int FP_FLAG_PRINT_NOCONTENT_TESTS = 0x2;
inline constexpr int FP_FLAG_PRINT_GROUP_BUILD_DETAILS = 0x4;
inline constexpr int FP_FLAG_PRINT_RULE_GROUPS_UNCOMPILED = 0x8;
inline constexpr int FP_FLAG_PRINT_RULE_GROUPS_COMPILED = 0x10;
inline constexpr int FP_FLAG_SINGLE_RULE_GROUP = 0x20;

// New record with the defaults; fatal when memory runs out.  Free with
// fpConfigFree, which accepts nullptr.
DetectionSettings* fpConfigNew();
void fpConfigSetDefaults(DetectionSettings* settings);
void fpConfigFree(DetectionSettings* settings);

// Reports "Detection:" and the method chosen: 0, or -1 for an unknown
// keyword with nothing changed.
int fpConfigSetSearchMethod(DetectionSettings* settings, const char* keyword);
void fpConfigSetSearchOptimize(DetectionSettings* settings, int on);
void fpConfigSetSplitAnyAny(DetectionSettings* settings, int on);
void fpConfigSetMaxPatternLen(DetectionSettings* settings, unsigned length);
void fpConfigSetMaxQueueEvents(DetectionSettings* settings, int count);
void fpConfigSetBleedoverPortLimit(DetectionSettings* settings, int limit);
void fpConfigSetPrintFastPatterns(DetectionSettings* settings, int on);
void fpConfigEnableDebug(DetectionSettings* settings);
void fpConfigDisableStreamInserts(DetectionSettings* settings);
void fpConfigEnableBleedoverWarnings(DetectionSettings* settings);
void fpConfigEnablePrintNoContentTests(DetectionSettings* settings);
void fpConfigEnablePrintGroupBuildDetails(DetectionSettings* settings);
void fpConfigEnablePrintGroupsUncompiled(DetectionSettings* settings);
void fpConfigEnablePrintGroupsCompiled(DetectionSettings* settings);
void fpConfigEnableSingleRuleGroup(DetectionSettings* settings);

int fpConfigSingleRuleGroup(const DetectionSettings* settings);
int fpConfigBleedoverPortLimit(const DetectionSettings* settings);
int fpConfigBleedoverWarnings(const DetectionSettings* settings);
int fpConfigPrintNoContentTests(const DetectionSettings* settings);
int fpConfigPrintGroupsCompiled(const DetectionSettings* settings);
int fpConfigPrintGroupsUncompiled(const DetectionSettings* settings);
int fpConfigSplitAnyAny(const DetectionSettings* settings);

// The `config detection` directive; errors are fatal with file and line.
void ApplyConfigDetection(VeltoConfig* config, const char* text);

// ---- Fast patterns ----

// List kinds of fpSelectContentFastPattern.
inline constexpr int FP_CONTENT_LIST = 1;
inline constexpr int FP_URI_CONTENT_LIST = 30;

// The rule's fast-pattern candidate among its content (FP_CONTENT_LIST) or
// uri/http content (FP_URI_CONTENT_LIST) options, or nullptr.
ContentOptionData* fpSelectContentFastPattern(OptTreeNode* rule, int list_kind);
// Length after the leading zero bytes, *start at the first other byte; 0
// (and *start nullptr) when all bytes are zero.  `start` may be nullptr.
int fpSkipNullPrefix(const uint8_t* bytes, int length, const uint8_t** start);
// The bytes as quoted text with hex blocks, in one static 1024-byte buffer
// (overwritten by the next call); cut with " ... \" (pattern too large)".
const char* fpPatternToText(const uint8_t* bytes, int length);

// Deletes the configuration's option and tree tables; accepts a
// configuration without them.
void fpFreeDetectionTables(VeltoConfig* config);
