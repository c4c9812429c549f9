// The dynamic option (kind RULE_OPTION_TYPE_DYNAMIC): the stub of a rule an
// outside detection library evaluates itself carries one such option, run
// after every other option of the stub, which calls the library's check
// function on the library's rule.  Its record also carries what the
// fast-pattern selection asks of a library rule (the library's fast-pattern
// flags and functions), and lets stream tracking ask which options the
// library rule has.
//
// One record serves every stub of a generator and signature id, and equal
// registrations share one through the option table, which frees it.
#pragma once

#include <cstdint>

#include "dynamic-plugins/velto_dynamic.h"

struct ContentOptionData;
struct OptTreeNode;
struct Packet;

struct DynamicOptionData {
    DynamicRule* rule;
    DynamicRuleCheckFunc check;
    DynamicRuleHasOptionFunc has_option;
    uint32_t fast_pattern_flags;  // DYNAMIC_FAST_PATTERN_*
    DynamicRuleFastPatternFunc fast_pattern;
    DynamicRulePatternGetter pattern_getter;  // not hashed or compared
    // Candidates the fast-pattern selection took from the library, kept with
    // the record and freed with it.
    ContentOptionData* fast_pattern_contents;
};

// Registers the kind's hash, compare and free with the option table.
void DynamicOptionSetup();

// 1 when the library's check answers non-zero, else 0; a missing record is
// reported ("Dynamic Rule with no context data available") and answers 0.
int DynamicOptionEval(void* option_data, Packet* packet);
uint32_t DynamicOptionHash(const void* data);
// 0 when rule, check, has-option, fast-pattern function and flags are
// equal; 1 otherwise or when either is nullptr.
int DynamicOptionCompare(const void* a, const void* b);

// The library rule's record of `rule` (its dynamic slot), or nullptr.
DynamicOptionData* DynamicOptionOf(const OptTreeNode* rule);

// Whether the library rule behind a stub has an option of the kind (0 for
// a rule without library record).
int DynamicRuleHasContent(OptTreeNode* rule);
int DynamicRuleHasPcre(OptTreeNode* rule);
int DynamicRuleHasFlowbits(OptTreeNode* rule);
int DynamicRuleHasFlow(OptTreeNode* rule);
int DynamicRuleHasByteTest(OptTreeNode* rule);
