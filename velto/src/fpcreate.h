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
struct DetectionConfigParts;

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

// What detection owns in a configuration, as the configuration records make,
// merge and release it (installed by the driver as detection_config_parts).
extern const DetectionConfigParts kDetectionConfigParts;
// Registers detection's `config` directives with the configuration reader
// (classification, detection, the filters' memcaps, event_queue, order,
// reference); the driver calls it at start-up.
void RegisterDetectionConfigDirectives();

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
// 1 when the any-any rules form a group of their own that packets with a
// port group also search.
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
struct DynamicOptionData;
// The fast pattern a library rule's provider (its dynamic record) offers for
// the list kind: the first candidate marked fast_pattern, else the longest
// non-negated one by length after leading zero bytes, else the longest
// all-zero one; a new record kept with the provider, or nullptr.
ContentOptionData* fpSelectSoFastPattern(DynamicOptionData* provider, int list_kind);
// The patterns the rule's options offer: the library rule's pattern getter,
// else the fast-pattern functions of its preprocessor options (asked with
// the rule's protocol and flow direction).  0 and a non-empty list of new
// records (linked through `next`, marked fast_pattern and fast_pattern_only)
// in *list, else -1.
int fpGetOptionPatterns(OptTreeNode* rule, ContentOptionData** list);
// 1 when the option patterns `list` should stand instead of the content
// fast pattern `chosen` (nullptr for none), 0 to keep `chosen`.
int fpOptionPatternsBetter(const ContentOptionData* chosen, const ContentOptionData* list);
// Frees a library rule's dynamic record with its fast-pattern list.
void fpFreeDynamicOptionData(void* data);
// Length after the leading zero bytes, *start at the first other byte; 0
// (and *start nullptr) when all bytes are zero.  `start` may be nullptr.
int fpSkipNullPrefix(const uint8_t* bytes, int length, const uint8_t** start);
// The bytes as quoted text with hex blocks, in one static 1024-byte buffer
// (overwritten by the next call); cut with " ... \" (pattern too large)".
const char* fpPatternToText(const uint8_t* bytes, int length);

// Deletes the configuration's option and tree tables, its four rule maps
// and its ip_proto rule lists; accepts a configuration without them.
void fpFreeDetectionTables(VeltoConfig* config);
// With `config detection: debug`, the event statistics of the TCP, UDP,
// ICMP and IP rule maps through ReportInfo; called at exit.
void fpPrintRuleMapEventStats(const VeltoConfig* config);

// ---- Port groups ----

struct PortObject;
struct PortObject2;
struct PortTable;

// The rule a fast pattern stands for.
struct PatternRuleRef {
    OptTreeNode* rule;
};

// One rule of a port group's rule list (appended by the list adders of
// port_rule_map.h).
struct PortGroupRuleNode {
    PortGroupRuleNode* next;
    void* rule;  // the rule's OptTreeNode
    int id;      // position among every rule added to the group
};

struct PortGroupRuleList {
    PortGroupRuleNode* first;
    PortGroupRuleNode* last;
    PortGroupRuleNode* cursor;
    int count;
};

// The user data the matcher keeps with each pattern.
struct PatternUserData {
    PatternRuleRef* ref;
    ContentOptionData* content;  // the rule's; not owned
    int32_t length;              // of the bytes the matcher was given
};

// Negated patterns of one match state, newest first.
struct NegPatternNode {
    PatternUserData* data;
    NegPatternNode* next;
};

// Matchers of a group, by the buffer they search.
enum PatternMatcherType : int {
    PM_TYPE_CONTENT = 0,
    PM_TYPE_HTTP_URI = 1,
    PM_TYPE_HTTP_HEADER = 2,
    PM_TYPE_HTTP_CLIENT_BODY = 3,
    PM_TYPE_HTTP_METHOD = 4,
    PM_TYPE_MAX = 5,  // also: a rule without pattern
};

// Group lists of fpAddRuleToGroupList.
inline constexpr int PG_LIST_NO_CONTENT = 0;
inline constexpr int PG_LIST_CONTENT = 1;
inline constexpr int PG_LIST_URI = 2;

struct PortGroup {
    PortGroupRuleList content_rules;
    PortGroupRuleList no_content_rules;
    PortGroupRuleList uri_rules;
    MultiSearch* pattern_matchers[PM_TYPE_MAX];
    DetectOptRootList* nocontent_trees;
    int total_rules;
    int nq_events;  // searches whose trees matched nothing
    int q_events;   // searches that matched at least one rule
};

// Builds every group of the configuration's port tables and prints the
// matcher summary: 0; failures are fatal.  Nothing without rules.
int fpCreatePortGroupsAndRuleMaps(VeltoConfig* config);
// Groups of every merged object of `table` that a port uses, with the rules
// of `any_any` added unless it is nullptr: 0, or -1.
int fpCreatePorTablePortGroups(VeltoConfig* config, PortTable* table, PortObject2* any_any);
// The group of one object (stored in it with PortGroupFree as its free
// function); an object whose rules all fell out gets none.  0, or -1 when a
// matcher cannot be made.
int fpCreatePortObject2PortGroup(VeltoConfig* config, PortObject2* object, PortObject2* any_any);
// Adds `rule` with its fast pattern `content` to the matcher of `type`
// (PM_TYPE_MAX: to the no-content list, `content` must be nullptr): 0, or -1.
int fpAddPatternToGroup(PortGroup* group, int type, OptTreeNode* rule, ContentOptionData* content,
                        DetectionSettings* settings);
// Appends the rule to a group list (PG_LIST_*): 0, or -1.
int fpAddRuleToGroupList(PortGroup* group, OptTreeNode* rule, int list);
// Frees the lists, the matchers, the no-content root list and the group
// (the trees belong to the tree table); accepts nullptr.
void PortGroupFree(void* group);

struct PortRuleMap;
// Points the map's indexes at the groups of the two tables' object lists
// and its generic group at the any-any object's group: 0.
int fpBuildPortRuleMap(PortRuleMap* map, PortTable* source, PortTable* destination,
                       PortObject* any_any);

// Matcher callbacks.
int fpBuildOptionTreeCallback(void* user_data, void** root_list);
int fpAddNegPattern(void* user_data, void** negated_list);
void fpFreePatternUserData(void* user_data);
void fpFreeRootList(void** root_list);
void fpFreeNegPatternList(void** negated_list);
