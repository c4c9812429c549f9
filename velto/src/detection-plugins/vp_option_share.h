// What every header and payload option shares of the rule records and the
// option table: the rule protocols an option may demand, the rule's slot and
// option list, and the sharing of equal option data.
#pragma once

#include <cstdint>

#include "detection-plugins/detection_options.h"
#include "plugbase.h"
#include "signature.h"

inline constexpr int RULE_PROTOCOL_ICMP = RULE_PROTO_ICMP;
inline constexpr int RULE_PROTOCOL_TCP = RULE_PROTO_TCP;
inline constexpr int RULE_PROTOCOL_UDP = RULE_PROTO_UDP;
inline constexpr int RULE_PROTOCOL_IP = RULE_PROTO_IP;

// The slot `slot` of the rule (never nullptr for a rule).
inline void** RuleOptionSlot(OptTreeNode* rule, int slot) {
    return &rule->ds_list[slot];
}
// Head of the rule's option list, for AddOptionCheckFunc.
inline OptionCheckNode** RuleOptionListHead(OptTreeNode* rule) {
    return &rule->opt_func;
}

// Shares `data` of `kind`: the stored equal record (after freeing `data`
// with the kind's free function) or `data` itself.
void* ShareOptionData(uint32_t kind, void* data);
