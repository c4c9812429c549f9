// The rule builder: rule headers (action, protocol, addresses, ports,
// direction), the built-in rule options, duplicate resolution by gid, sid
// and revision, placement of each rule's index into the rule port tables,
// rule types and their application order, activate/dynamic linking,
// `rule_state`, and what the rules pass reports when the rules are read.
//
// The reader hands each rule line of the rules pass to BuildRuleFromText
// with the rule type it named; headers equal in rule type, protocol,
// addresses, port objects and flags are shared (reference counted) within a
// policy.  Every error is fatal through ReportParseFatal with the rule's file
// and line, or through ReportFatal where the message carries a source
// location.  Nothing here is reentrant: the counters below are process-wide
// and reset by every configuration pass.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugbase.h"  // RuleTypeOutputs
#include "signature.h"

struct RuleReader;

struct GHashTable;
struct IpAddrList;
struct IpAddrListNode;
struct OutputCallbackNode;
struct PortObject;
struct PortTable;
struct VeltoConfig;
struct DetectionSettings;

// Rule actions of the rule types (RuleListNode::mode, RuleHeaderNode::type).
enum RuleAction : int {
    RULE_TYPE_NONE = 0,
    RULE_TYPE_ACTIVATE = 1,
    RULE_TYPE_ALERT = 2,
    RULE_TYPE_DROP = 3,
    RULE_TYPE_DYNAMIC = 4,
    RULE_TYPE_LOG = 5,
    RULE_TYPE_PASS = 6,
    RULE_TYPE_COUNT = 7,
};

struct RuleListNode;

// One rule type, built-in or declared by `ruletype`; the list order is the
// evaluation order.
struct RuleListNode {
    RuleTypeOutputs* outputs;
    int mode;  // base RuleAction
    uint32_t evaluation_order;
    char* name;
    int owns_outputs;  // 1 when the outputs record was made for this type
    RuleListNode* next;
};

// One `rule_state` line (list in the configuration, newest first).
struct RuleStateEntry {
    uint32_t sid;
    uint32_t gid;
    uint32_t state;  // RULE_STATE_ENABLED or RULE_STATE_DISABLED
    RuleStateEntry* next;
};

// Per-protocol port tables of a configuration, made by the configuration
// pass; port objects hold rule indices.
struct RulePortTables {
    PortTable* tcp_src;
    PortTable* tcp_dst;
    PortTable* udp_src;
    PortTable* udp_dst;
    PortTable* icmp_src;
    PortTable* icmp_dst;
    PortTable* ip_src;
    PortTable* ip_dst;
    PortObject* tcp_anyany;
    PortObject* udp_anyany;
    PortObject* icmp_anyany;
    PortObject* ip_anyany;
    PortObject* tcp_nocontent;
    PortObject* udp_nocontent;
    PortObject* icmp_nocontent;
    PortObject* ip_nocontent;
};

// Placement counters of one protocol.
struct RulePortCounts {
    uint32_t src;
    uint32_t dst;
    uint32_t any;
    uint32_t sd;  // both ports specific
    uint32_t nc;  // no content
};

// Indices of RulePortCountsOf.
enum RuleProtoIndex : int {
    RULE_PROTO_INDEX_TCP = 0,
    RULE_PROTO_INDEX_UDP = 1,
    RULE_PROTO_INDEX_ICMP = 2,
    RULE_PROTO_INDEX_IP = 3,
    RULE_PROTO_INDEX_COUNT = 4,
};

struct RuleCounters {
    uint32_t rules_read;
    uint32_t detect_rules;
    uint32_t decode_rules;
    uint32_t preproc_rules;
    uint32_t option_chains;
    uint32_t chain_headers;
    uint32_t dynamic_rules;
};

extern RuleCounters rule_counters;
extern RulePortCounts rule_port_counts[RULE_PROTO_INDEX_COUNT];

// The longest `msg` text plus its terminator.
inline constexpr size_t RULE_MESSAGE_SIZE = 2048;

// Reads `text` as a 32-bit strtoul in base 0 would on a 32-bit machine:
// leading blanks, an optional sign (a '-' negates in 32 bits, so -1 gives
// 4294967295), no characters left over, and a magnitude above 4294967295 is
// a range error.  False on any error.
bool ParseUnsigned32(const char* text, uint32_t* value);

// ---- Configuration pass ----

// Resets the counters and gives the configuration its rule maps, port
// tables and (when it has none) detection settings.  Can't fail.
void PrepareRuleRecords(VeltoConfig* config);
// Releases everything PrepareRuleRecords made and every rule; accepts
// nullptr.
void FreeRuleRecords(VeltoConfig* config);

// ---- Rule header parsing and the rule builder ----

// Builds and enters one rule of type `mode` for the policy being parsed
// (parse_policy_id); errors are fatal.
void BuildRuleFromText(VeltoConfig* config, const char* text, int mode, RuleTypeOutputs* outputs);
// 6, 17, 1 or 2048; fatal for any other name.
uint32_t ParseRuleProtocol(const char* text);
// Fills the header's address list of `side` (0 source, 1 destination).
void ParseRuleIpSpec(VeltoConfig* config, const char* text, RuleHeaderNode* header, int side);
void ParseIpList(VeltoConfig* config, const char* text, RuleHeaderNode* header, int side,
                 int negate);
void CheckRuleIpList(const IpAddrList* list, const char* text);
// -1 without a list, 1 when a negated entry covers an included one, else 0.
int NegatedIpCoversIncluded(const IpAddrList* list);
int IpSetsEqual(const IpAddrList* a, const IpAddrList* b);
int IpListsEqual(const IpAddrListNode* a, const IpAddrListNode* b);
void ParseRulePorts(RuleHeaderNode* header, GHashTable* port_var_table, GHashTable* unnamed_table,
                    const char* text, uint32_t protocol, int side);
PortObject* LookupPortVarObject(GHashTable* port_var_table, GHashTable* unnamed_table,
                                const char* text);
int OtnSetRuleHeader(OptTreeNode* rule, uint32_t policy_id, RuleHeaderNode* header);
RuleHeaderNode* OtnTakeRuleHeader(OptTreeNode* rule, uint32_t policy_id);
void ReleaseRuleHeader(RuleHeaderNode* header);
void FreeRuleHeaderContents(RuleHeaderNode* header);

// ---- Rule types, chains and states ----

// Appends a rule type and returns its outputs; nullptr (and no change) when
// a type of that name exists or there is no configuration.  `outputs`
// nullptr makes a new record owned by the type.
RuleTypeOutputs* AddRuleTypeList(VeltoConfig* config, const char* name, int mode,
                                 RuleTypeOutputs* outputs);
// The rule type named `name` (any case), or nullptr.
RuleListNode* FindRuleType(VeltoConfig* config, const char* name);
int RuleTypeByName(const char* text);
// Moves the named types (case-sensitive) to the front in that order; fatal
// for an unknown or repeated name.
void ReorderRuleLists(VeltoConfig* config, const char* names);
// The `order` directive.
void ApplyConfigOrder(VeltoConfig* config, const char* value);
void PrintRuleTypeOrder(const RuleListNode* first);
void PrintRuleApplicationOrder(const RuleListNode* first);
void OnKeywordRuleState(VeltoConfig* config, uint32_t policy_id, const char* argument);
// Applies the `rule_state` lines (the first line for a rule wins); an
// unknown rule is fatal.  Then disables unregistered library stubs.
void ApplyRuleStates(VeltoConfig* config);
int DisableUnregisteredSoRules(VeltoConfig* config);
void LinkActivateDynamicRules(VeltoConfig* config, uint32_t protocol);
OptTreeNode* OtnFindFirstByTypeProto(VeltoConfig* config, uint32_t protocol, int type,
                                     uint32_t* policy);
OptTreeNode* OtnFindNextByTypeProto(VeltoConfig* config, uint32_t protocol, int type,
                                    uint32_t* policy);
void CompileRulePortTable(const DetectionSettings* settings, const char* label, PortTable* table);
// Appends "%u:%u " for the rule index (nothing for one beyond the map).
void FormatRuleIndex(int rule_index, char* buffer, int size);
// What the rules pass does once every rule is read: the counters, linking,
// the option list check, the port table compilation and the port counts.
void FinishRuleChains(VeltoConfig* config);

// The rule lines of the configuration reader, as it calls them (installed by
// the driver as rule_reader; see parser.h).
extern const RuleReader kRuleReader;
void PrintRuleCounters();
void PrintRulePortCounts();
void FreeRuleTypeLists(VeltoConfig* config);
void FreeRuleTypeOutputs(RuleTypeOutputs* outputs);
void FreeRulePortTables(RulePortTables* tables);
void FreeRuleIndexMap();
