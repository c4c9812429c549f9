// What the rule options need of the rule records and of the option table,
// which are being built elsewhere: the option kind numbers, the rule's
// option-data slots and option list, and the sharing of equal option data.
// Kept to these few calls so that the real records replace this file alone.
#pragma once

#include <cstdint>

#include "plugbase.h"
#include "standins/rule_options.h"

struct OptTreeNode;

// Option kinds (the option table's key, the kind of every option node).
enum RuleOptionType : uint32_t {
    RULE_OPTION_TYPE_LEAF_NODE = 0,
    RULE_OPTION_TYPE_BYTE_TEST = 2,
    RULE_OPTION_TYPE_BYTE_JUMP = 3,
    RULE_OPTION_TYPE_DSIZE = 6,
    RULE_OPTION_TYPE_ICMP_CODE = 9,
    RULE_OPTION_TYPE_ICMP_ID = 10,
    RULE_OPTION_TYPE_ICMP_SEQ = 11,
    RULE_OPTION_TYPE_ICMP_TYPE = 12,
    RULE_OPTION_TYPE_IP_FRAGBITS = 13,
    RULE_OPTION_TYPE_IP_FRAG_OFFSET = 14,
    RULE_OPTION_TYPE_IP_ID = 15,
    RULE_OPTION_TYPE_IP_OPTION = 16,
    RULE_OPTION_TYPE_IP_PROTO = 17,
    RULE_OPTION_TYPE_IP_SAME = 18,
    RULE_OPTION_TYPE_IP_TOS = 19,
    RULE_OPTION_TYPE_IS_DATA_AT = 20,
    RULE_OPTION_TYPE_FILE_DATA = 21,
    RULE_OPTION_TYPE_PCRE = 24,
    RULE_OPTION_TYPE_TCP_ACK = 27,
    RULE_OPTION_TYPE_TCP_FLAG = 28,
    RULE_OPTION_TYPE_TCP_SEQ = 29,
    RULE_OPTION_TYPE_TCP_WIN = 30,
    RULE_OPTION_TYPE_TTL = 31,
    RULE_OPTION_TYPE_URILEN = 32,
};

// Indices of the rule's option-data slots.
enum RuleOptionSlotIndex : int {
    PLUGIN_DSIZE_CHECK = 1,
    PLUGIN_FRAG_BITS = 2,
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
    PLUGIN_TCP_ACK_CHECK = 19,
    PLUGIN_TCP_FLAG_CHECK = 20,
    PLUGIN_TCP_SEQ_CHECK = 21,
    PLUGIN_TCP_WIN_CHECK = 22,
    PLUGIN_TTL_CHECK = 23,
    PLUGIN_PCRE = 25,
    PLUGIN_URILEN_CHECK = 26,
    RULE_OPTION_SLOT_COUNT = 29,
};

// Rule protocols an option may demand.
inline constexpr int RULE_PROTOCOL_ICMP = 1;
inline constexpr int RULE_PROTOCOL_TCP = 6;
inline constexpr int RULE_PROTOCOL_UDP = 17;
inline constexpr int RULE_PROTOCOL_IP = 2048;

// The slot `slot` of the rule (never nullptr for a rule).
void** RuleOptionSlot(OptTreeNode* rule, int slot);
// Head of the rule's option list, for AddOptionCheckFunc.
OptionCheckNode** RuleOptionListHead(OptTreeNode* rule);

// Offers option data to the table of the configuration being parsed: 1 when
// it was added, 0 when an equal record of the kind is stored (its address in
// *existing; the caller frees its own and uses the stored one).
int DetectOptTableAdd(uint32_t kind, void* data, void** existing);

// Hash and compare of one kind, as the option table calls them.
using OptionHashFunc = uint32_t (*)(const void* data);
using OptionCompareFunc = int (*)(const void* a, const void* b);
using OptionFreeFunc = void (*)(void* data);
// Tells the table how to hash, compare and free the data of `kind`.
void RegisterOptionKind(uint32_t kind, OptionHashFunc hash, OptionCompareFunc compare,
                        OptionFreeFunc free_data);

// Shares `data` of `kind`: the stored equal record (after freeing `data`
// with the kind's free function) or `data` itself.
void* ShareOptionData(uint32_t kind, void* data);

// Until the rule records land: a bare rule (option list and slots only),
// and the release of the rule and of every record the table holds.
OptTreeNode* NewSeamRule();
// Frees the rule's option nodes and the rule (not the option data).
void FreeSeamRule(OptTreeNode* rule);
// Frees every stored record with its kind's free function and empties the
// table.
void FreeSeamOptionTable();
