// Stand-ins for what the configuration reader hands to later subsystems:
// output and preprocessor declarations, rule types, the rule builder, the
// filters and rule states, the detection, event queue and filter settings
// of the `config` directives, and the classification and reference lists.
// Each keeps the interface its owner will provide and does the least the
// reader and its tests need; the owners replace them.
#pragma once

#include <cstdint>

#include "util.h"

struct VeltoConfig;

// Where the outputs of one rule type go (filled by the output registry).
struct RuleTypeOutputs {
    int output_count;
};

// One `output` declaration: recorded while the configuration is read and
// instantiated later by the output registry.
struct OutputDeclaration {
    char* keyword;
    char* arguments;  // nullptr for none
    char* file_name;  // nullptr for declarations of the command line
    uint32_t file_line;
    RuleTypeOutputs* rule_type_outputs;
    OutputDeclaration* next;
};

// Rule actions of the rule types.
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

// One rule type of a configuration (built-in or declared by `ruletype`).
struct RuleListNode {
    char* name;
    int mode;  // RuleAction
    RuleTypeOutputs* outputs;
    int owns_outputs;
    RuleListNode* next;
};

// A classification of the `config classification` directive.
struct ClassificationEntry {
    char* type;  // short name
    char* name;  // description
    int id;
    int priority;
    ClassificationEntry* next;
};

// A reference system of the `config reference` directive.
struct ReferenceSystemNode {
    char* name;
    char* url;  // nullptr for none
    ReferenceSystemNode* next;
};

// Records "keyword[: arguments]" as an output declaration of the
// configuration, at the end of its plain list.
void OnKeywordOutput(VeltoConfig* config, uint32_t policy_id, const char* argument);
// Releases a declaration list; accepts nullptr.
void FreeOutputDeclarations(OutputDeclaration* list);
// Completes the output declarations of the configurations being merged.
void AddDefaultOutputs(VeltoConfig* command_line, VeltoConfig* parsed);

// Appends a rule type to the configuration's list; the node keeps a copy of
// the name.  `outputs` nullptr makes a new, owned output record.
RuleListNode* CreateRuleType(VeltoConfig* config, const char* name, int mode,
                             RuleTypeOutputs* outputs);
// The rule type named `name` (any case), or nullptr.
RuleListNode* FindRuleType(VeltoConfig* config, const char* name);
void FreeRuleTypes(VeltoConfig* config);

// The rule builder: counts the rules it was given per rule action and keeps
// the last text and output lists, so the reader's choice of rule type can be
// seen until rules are really built.
void BuildRuleFromText(VeltoConfig* config, const char* text, int mode, RuleTypeOutputs* outputs);
extern int standin_rules_built[RULE_TYPE_COUNT];
extern char* standin_last_rule_text;
extern RuleTypeOutputs* standin_last_rule_outputs;

// Keyword handlers of later subsystems: accepted and not yet acted on.
void OnKeywordPreprocessor(VeltoConfig* config, uint32_t policy_id, const char* argument);
void OnKeywordEventFilter(VeltoConfig* config, uint32_t policy_id, const char* argument);
void OnKeywordRateFilter(VeltoConfig* config, uint32_t policy_id, const char* argument);
void OnKeywordRuleState(VeltoConfig* config, uint32_t policy_id, const char* argument);
void OnKeywordSuppress(VeltoConfig* config, uint32_t policy_id, const char* argument);
void OnKeywordThreshold(VeltoConfig* config, uint32_t policy_id, const char* argument);

// `config` directives whose values belong to later subsystems.
void ApplyConfigDetection(VeltoConfig* config, const char* value);
void ApplyConfigDetectionFilter(VeltoConfig* config, const char* value);
void ApplyConfigEventFilter(VeltoConfig* config, const char* value);
void ApplyConfigEventQueue(VeltoConfig* config, const char* value);
void ApplyConfigOrder(VeltoConfig* config, const char* value);
void ApplyConfigRateFilter(VeltoConfig* config, const char* value);
void ApplyConfigThreshold(VeltoConfig* config, const char* value);

// Adds a reference system (name, optional URL prefix) at the front of the
// configuration's list.
void ReferenceSystemAdd(VeltoConfig* config, const char* name, const char* url);
void FreeClassifications(VeltoConfig* config);
void FreeReferenceSystems(VeltoConfig* config);
