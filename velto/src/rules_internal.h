// What the three files of the rule builder share: the built-in option table
// (rule_keywords.cc), the threshold a rule's options left pending, and the
// 32-bit number readers of the option and rule_state arguments.
#pragma once

#include <cstdint>

#include "rules.h"

struct PendingThreshold;

using BuiltinRuleOptionHandler = void (*)(VeltoConfig* config, RuleHeaderNode* header,
                                          OptTreeNode* rule, int rule_type, const char* argument);

struct BuiltinRuleOption {
    const char* name;
    int arguments_required;
    int once;
    BuiltinRuleOptionHandler handler;
};

// The row of `keyword` (any case) and its position, or nullptr.
const BuiltinRuleOption* FindBuiltinRuleOption(const char* keyword, int* position);
inline constexpr int BUILTIN_RULE_OPTION_COUNT = 15;

// The `threshold` option of the rule being built, waiting for the rule's
// identity; the builder owns it and clears it before it returns.
extern PendingThreshold* rule_pending_threshold;
