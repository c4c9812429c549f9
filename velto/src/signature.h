// Rule records and the signature index.
//
// A rule is held as one OptTreeNode (its identity, message, references and
// option list) and, per policy, one RuleHeaderNode (action, protocol,
// addresses, ports and direction as a chain of header tests); headers are
// shared between rules with equal headers and reference counted by the rule
// builder (rules.h).  A configuration indexes its rules twice: `otn_map` by
// {gid, sid}, which owns them, and `so_otn_map` by the identity of rules from
// outside detection libraries, where rules sharing one key form a chain.
// Classifications and reference systems are lists of the configuration.
// Nothing here runs per packet except the lookups.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "alert_file.h"

struct GHashTable;
struct IpAddrList;
struct Packet;
struct PortObject;
struct RuleTypeOutputs;
struct OutputCallbackNode;
struct VeltoConfig;

// Option kinds: key of the option table, kind of every option node.
enum RuleOptionType : uint32_t {
    RULE_OPTION_TYPE_LEAF_NODE = 0,
    RULE_OPTION_TYPE_ASN1,
    RULE_OPTION_TYPE_BYTE_TEST,
    RULE_OPTION_TYPE_BYTE_JUMP,
    RULE_OPTION_TYPE_FLOW,
    RULE_OPTION_TYPE_CVS,
    RULE_OPTION_TYPE_DSIZE,
    RULE_OPTION_TYPE_FLOWBIT,
    RULE_OPTION_TYPE_FTPBOUNCE,
    RULE_OPTION_TYPE_ICMP_CODE,
    RULE_OPTION_TYPE_ICMP_ID,
    RULE_OPTION_TYPE_ICMP_SEQ,
    RULE_OPTION_TYPE_ICMP_TYPE,
    RULE_OPTION_TYPE_IP_FRAGBITS,
    RULE_OPTION_TYPE_IP_FRAG_OFFSET,
    RULE_OPTION_TYPE_IP_ID,
    RULE_OPTION_TYPE_IP_OPTION,
    RULE_OPTION_TYPE_IP_PROTO,
    RULE_OPTION_TYPE_IP_SAME,
    RULE_OPTION_TYPE_IP_TOS,
    RULE_OPTION_TYPE_IS_DATA_AT,
    RULE_OPTION_TYPE_FILE_DATA,
    RULE_OPTION_TYPE_CONTENT,
    RULE_OPTION_TYPE_CONTENT_URI,
    RULE_OPTION_TYPE_PCRE,
    RULE_OPTION_TYPE_RPC_CHECK,
    RULE_OPTION_TYPE_SESSION,
    RULE_OPTION_TYPE_TCP_ACK,
    RULE_OPTION_TYPE_TCP_FLAG,
    RULE_OPTION_TYPE_TCP_SEQ,
    RULE_OPTION_TYPE_TCP_WIN,
    RULE_OPTION_TYPE_TTL,
    RULE_OPTION_TYPE_URILEN,
    RULE_OPTION_TYPE_HEADER_CHECK,
    RULE_OPTION_TYPE_PREPROCESSOR,
    RULE_OPTION_TYPE_DYNAMIC,
};

// Slots of OptTreeNode::ds_list: quick access to the data of one option of
// a kind.  Slots 14, 16 and 24 stay empty.
enum OptionDataSlot : int {
    PLUGIN_CLIENTSERVER = 0,
    PLUGIN_DSIZE_CHECK = 1,
    PLUGIN_FRAGBITS = 2,
    PLUGIN_FRAG_OFFSET = 3,
    PLUGIN_ICMP_CODE = 4,
    PLUGIN_ICMP_ID_CHECK = 5,
    PLUGIN_ICMP_SEQ_CHECK = 6,
    PLUGIN_ICMP_TYPE = 7,
    PLUGIN_IPOPTION_CHECK = 8,
    PLUGIN_IP_ID_CHECK = 9,
    PLUGIN_IP_PROTO_CHECK = 10,
    PLUGIN_IP_SAME_CHECK = 11,
    PLUGIN_IP_TOS_CHECK = 12,
    PLUGIN_PATTERN_MATCH = 13,
    PLUGIN_PATTERN_MATCH_URI = 15,
    PLUGIN_RPC_CHECK = 17,
    PLUGIN_SESSION = 18,
    PLUGIN_TCP_ACK_CHECK = 19,
    PLUGIN_TCP_FLAG_CHECK = 20,
    PLUGIN_TCP_SEQ_CHECK = 21,
    PLUGIN_TCP_WIN_CHECK = 22,
    PLUGIN_TTL_CHECK = 23,
    PLUGIN_PCRE = 25,
    PLUGIN_URILEN_CHECK = 26,
    PLUGIN_DYNAMIC = 27,
    PLUGIN_FLOWBIT = 28,
    PLUGIN_MAX = 29,
};

// Rule protocols (OptTreeNode::proto, RuleHeaderNode::proto).
inline constexpr uint32_t RULE_PROTO_ICMP = 1;
inline constexpr uint32_t RULE_PROTO_TCP = 6;
inline constexpr uint32_t RULE_PROTO_UDP = 17;
inline constexpr uint32_t RULE_PROTO_IP = 2048;

// Rule classes (OptTreeNode::rule_class).
inline constexpr uint32_t RULE_CLASS_DETECT = 0;
inline constexpr uint32_t RULE_CLASS_DECODE = 1;
inline constexpr uint32_t RULE_CLASS_PREPROC = 2;

// Rule states (OptTreeNode::rule_state, RuleStateEntry::state).
inline constexpr uint32_t RULE_STATE_DISABLED = 0;
inline constexpr uint32_t RULE_STATE_ENABLED = 1;

// Header flags (RuleHeaderNode::flags).
inline constexpr uint32_t ANY_SRC_PORT = 0x4;
inline constexpr uint32_t ANY_DST_PORT = 0x8;
inline constexpr uint32_t EXCEPT_SRC_PORT = 0x20;
inline constexpr uint32_t EXCEPT_DST_PORT = 0x40;
inline constexpr uint32_t BIDIRECTIONAL = 0x80;
inline constexpr uint32_t ANY_SRC_IP = 0x100;
inline constexpr uint32_t ANY_DST_IP = 0x200;

using OptionEvalFunc = int (*)(void* option_data, Packet* packet);

// One option occurrence in a rule, in rule order; the data may be shared by
// many rules through the option table, the node is the rule's.
struct OptionCheckNode {
    void* option_data;
    OptionEvalFunc func;
    OptionCheckNode* next;
    uint8_t relative;  // evaluates relative to the detection cursor
    uint32_t type;     // RuleOptionType
};
// Appends a zeroed node with its evaluation function set to a rule's option
// list and returns it (owned by the rule); the caller fills in the rest.
OptionCheckNode* AddOptionCheckFunc(OptionEvalFunc fn, OptionCheckNode** option_list);

// The function of the node that ends every rule's option list: a rule whose
// options all matched has matched.  Answers 1.
int OptListEnd(void* option_data, Packet* packet);

struct RuleHeaderNode;
struct RuleHeaderTest;
// A header test: non-zero when the header matches; each test answers 0 or
// calls the next node's function.
using RuleHeaderTestFunc = int (*)(Packet* packet, RuleHeaderNode* header, RuleHeaderTest* node,
                                   int check_flag);
struct RuleHeaderTest {
    RuleHeaderTestFunc func;
    RuleHeaderTest* next;
};

// One activation number awaited by a dynamic header (`activated_by`).
struct ActivationEntry {
    int32_t activation_number;
    ActivationEntry* next;
};

struct RuleHeaderNode {
    RuleHeaderTest* rule_func;  // header tests, RuleHeaderListEnd last
    uint32_t head_node_number;
    uint32_t type;  // RuleAction 1..6
    IpAddrList* sip;
    IpAddrList* dip;
    uint32_t proto;
    PortObject* src_portobject;  // shared through the unnamed port table
    PortObject* dst_portobject;
    uint32_t flags;
    uint32_t active;
    int32_t active_count;
    ActivationEntry* activation_list;
    RuleTypeOutputs* list_outputs;
    int32_t ref_count;
};

// Response functions run when the rule fires.
struct ResponseNode {
    void (*func)(Packet* packet, ResponseNode* node);
    void* data;
    ResponseNode* next;
};

struct ClassificationEntry {
    char* type;  // short name
    char* name;  // description
    uint32_t id;
    uint32_t priority;
    ClassificationEntry* next;
};

struct ReferenceSystemNode {
    char* name;
    char* url;  // nullptr for none
    ReferenceSystemNode* next;
};

struct RuleReference {
    char* id;
    ReferenceSystemNode* system;
    RuleReference* next;
};

struct ContentOptionData;
struct EventFilterNode;
struct TagData;

struct OptTreeNode {
    // What a match, its selection and its alert read come first, in the
    // rule's first two cache lines; the parse-time fields follow.
    RuleHeaderNode** proto_nodes;
    uint16_t proto_node_num;
    uint8_t stateless;
    uint8_t established;
    uint8_t unestablished;
    uint8_t generated;
    uint32_t gid;
    uint32_t sid;
    uint32_t rev;
    uint32_t class_id;
    uint32_t priority;
    uint32_t rule_flushing;
    char* message;
    EventFilterNode* detection_filter;
    ResponseNode* rsp_func;
    OutputCallbackNode* outputFuncs;
    TagData* tag;
    AlertEvent event_data;
    OptionCheckNode* opt_func;
    void* ds_list[PLUGIN_MAX];
    uint32_t chain_node_number;
    uint32_t proto;
    char* logto;
    ClassificationEntry* classification;
    RuleReference* references;
    uint32_t shared;  // text stub of a rule from a loaded rule library
    uint32_t rule_class;
    uint32_t so_gid;
    uint32_t so_sid;
    uint32_t active_flag;
    uint32_t activation_counter;
    int32_t countdown;
    int32_t activates;
    OptTreeNode* activated_rule;
    RuleHeaderNode* activated_header;
    OptTreeNode* nextSoid;
    uint32_t rule_state;
    int32_t num_detection_opts;
    uint32_t rule_index;
    ContentOptionData* fast_pattern_contents;
    // The event filter entry this rule's `threshold` option created (owned
    // by the filter table), so a rule that replaces this one can remove it.
    EventFilterNode* rule_threshold;
};
static_assert(offsetof(OptTreeNode, opt_func) <= 128,
              "what a match reads fits the rule's first two cache lines");

// Frees every node of a singly linked chain of plain nodes (nothing they
// point to); accepts nullptr.
template <typename Node>
void FreeNodeChain(Node* node) {
    while (node != nullptr) {
        Node* next = node->next;
        free(node);
        node = next;
    }
}

// The header of `rule` in `policy_id`, or nullptr (the rule is not in it).
inline RuleHeaderNode* GetRuleHeader(const OptTreeNode* rule, uint32_t policy_id) {
    return rule->proto_nodes != nullptr && policy_id < rule->proto_node_num
               ? rule->proto_nodes[policy_id]
               : nullptr;
}

// The two maps; fatal when the table cannot be made.
GHashTable* OtnMapNew();
GHashTable* SoOtnMapNew();
// Delete the map (and, for otn_map, every rule); accept nullptr.
void OtnMapFree(GHashTable* map);
void SoOtnMapFree(GHashTable* map);

// Adds under {gid, sid}; a present key is a parse fatal; nothing for a
// missing map.
void OtnLookupAdd(GHashTable* otn_map, OptTreeNode* rule);
// Adds under the library key (filled from gid and sid when zero); a present
// key appends the rule to the stored rule's duplicate chain.
void SoOtnLookupAdd(GHashTable* so_otn_map, OptTreeNode* rule);
OptTreeNode* OtnLookup(GHashTable* otn_map, uint32_t gid, uint32_t sid);
// The first rule of a library key, remembered as the duplicate cursor;
// SoOtnLookupNext walks its chain.  Both answer nullptr at the end.
OptTreeNode* SoOtnLookup(GHashTable* so_otn_map, uint32_t gid, uint32_t sid);
OptTreeNode* SoOtnLookupNext();
// Unlinks the rule from the library map (only that rule: the rest of its
// duplicate chain stays indexed), then removes it from otn_map, which frees
// it.
void OtnRemove(GHashTable* otn_map, GHashTable* so_otn_map, OptTreeNode* rule);
// Frees the rule and what it owns (not option data, not parsed headers).
void OtnFree(void* rule);
// Frees the content data of the rule's content options (a discarded rule).
void OtnFreeContentOptions(OptTreeNode* rule);

// Lookups over the configuration's classifications: nullptr when none
// matches (or for an empty name).  A missing configuration is fatal.
ClassificationEntry* ClassificationLookupById(VeltoConfig* config, uint32_t id);
ClassificationEntry* ClassificationLookupByName(VeltoConfig* config, const char* name);

ReferenceSystemNode* ReferenceSystemLookup(ReferenceSystemNode* list, const char* name);
// Pushes a new system (name and URL copied) at the head; an empty name
// reports an error and adds nothing (nullptr).
ReferenceSystemNode* ReferenceSystemAdd(ReferenceSystemNode** head, const char* name,
                                        const char* url);
// Pushes a reference at the head of the rule's list, adding an unknown system
// without URL; nullptr for any empty argument.
RuleReference* RuleReferenceAdd(VeltoConfig* config, RuleReference** head, const char* system,
                                const char* id);
void PrintXrefToFile(FILE* file, const RuleReference* reference);

// `config classification: type, description, priority` (a new type gets the
// next id; a repeated type is skipped with a note) and `config reference:
// name [url]`.  Bad values are fatal.
void ApplyConfigClassification(VeltoConfig* config, const char* value);
void ApplyConfigReference(VeltoConfig* config, const char* value);

// Release of the configuration's two lists; accept empty lists.
void FreeClassifications(VeltoConfig* config);
void FreeReferenceSystems(VeltoConfig* config);
