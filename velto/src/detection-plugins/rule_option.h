// The descriptor every rule option declares at the top of its file, and the
// one call that registers it.
//
// A descriptor says everything the engine must know of an option: its
// keyword and option class with the init the parser calls, the extension
// registrar and finish hook of the keyword registry (plugbase.h), the kind
// of its records with the option table's operations on them (hash, compare,
// free, and for searching kinds copy, next search and buffer start:
// detection_options.h), and the life-cycle hooks it needs (clean exit,
// post-rule-build).  Built-in options, preprocessor-defined options and the
// options of outside libraries all register this record.
#pragma once

#include <cstdint>

#include "detection-plugins/detection_options.h"
#include "plugbase.h"

// Option classes of the keyword registry (RuleOptionEntry::option_type).
inline constexpr int RULE_OPTION_CLASS_SESSION = 1;
inline constexpr int RULE_OPTION_CLASS_DETECTION = 2;

// Kind of a descriptor whose records the option table never sees.
inline constexpr uint32_t RULE_OPTION_NO_KIND = UINT32_MAX;

struct RuleOptionDescriptor {
    const char* keyword;
    int option_class;  // RULE_OPTION_CLASS_*
    RuleOptionParseFunc init;
    RuleOptionOverrideFunc override_registrar;  // extension words; nullptr: none
    RuleOptionFinishFunc finish;                // after the rule's options; nullptr: none
    uint32_t kind = RULE_OPTION_NO_KIND;        // RuleOptionType
    DetectOptKindOps kind_ops;                  // free_data nullptr: plain free
    SignalFunc clean_exit;                      // nullptr: none
    PlainFunc post_rule_build;                  // nullptr: none
};

// Registers the keyword (fatal when taken; none for a nullptr keyword: a
// kind whose keywords others register), the kind's operations (unless
// RULE_OPTION_NO_KIND) and the hooks, in that order.
void RegisterRuleOptionDescriptor(const RuleOptionDescriptor& option);
