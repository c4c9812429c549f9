// Stand-ins for what the configuration reader hands to later subsystems
// (see parser.h).  Declarations are recorded as their owners will record
// them; the other keywords are accepted and not acted on.
#include "standins/parser.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "kvutil/parse_services.h"
#include "velto_config.h"

int standin_rules_built[RULE_TYPE_COUNT] = {};
char* standin_last_rule_text = nullptr;
RuleTypeOutputs* standin_last_rule_outputs = nullptr;

void OnKeywordOutput(VeltoConfig* config, uint32_t policy_id, const char* argument) {
    (void)policy_id;
    auto* declaration = static_cast<OutputDeclaration*>(ZeroAlloc(sizeof(OutputDeclaration)));
    const char* colon = strchr(argument, ':');
    if (colon == nullptr) {
        declaration->keyword = DupStringOrDie(argument);
    } else {
        declaration->keyword = BoundedStrdup(argument, static_cast<size_t>(colon - argument));
        const char* rest = colon + 1;
        while (*rest == ' ' || *rest == '\t') {
            rest++;
        }
        if (*rest != '\0') {
            declaration->arguments = DupStringOrDie(rest);
        }
    }
    if (parse_file_name != nullptr) {
        declaration->file_name = DupStringOrDie(parse_file_name);
        declaration->file_line = static_cast<uint32_t>(parse_file_line);
    }
    OutputDeclaration** tail = &config->output_declarations;
    while (*tail != nullptr) {
        tail = &(*tail)->next;
    }
    *tail = declaration;
}

void FreeOutputDeclarations(OutputDeclaration* list) {
    while (list != nullptr) {
        OutputDeclaration* next = list->next;
        free(list->keyword);
        free(list->arguments);
        free(list->file_name);
        free(list);
        list = next;
    }
}

// Without the output registry the types of the declarations are unknown,
// so nothing is removed by type and no default is added; what the command
// line declared and switched off still reaches the parsed configuration.
void AddDefaultOutputs(VeltoConfig* command_line, VeltoConfig* parsed) {
    if (parsed == nullptr) {
        return;
    }
    for (const OutputDeclaration* d = command_line->output_declarations; d != nullptr;
         d = d->next) {
        auto* copy = static_cast<OutputDeclaration*>(ZeroAlloc(sizeof(OutputDeclaration)));
        copy->keyword = DupStringOrDie(d->keyword);
        copy->arguments = d->arguments != nullptr ? DupStringOrDie(d->arguments) : nullptr;
        copy->file_name = d->file_name != nullptr ? DupStringOrDie(d->file_name) : nullptr;
        copy->file_line = d->file_line;
        copy->rule_type_outputs = d->rule_type_outputs;
        copy->next = parsed->output_declarations;
        parsed->output_declarations = copy;
    }
    if (command_line->no_log) {
        parsed->no_log = command_line->no_log;
    }
    if (command_line->no_alert) {
        parsed->no_alert = command_line->no_alert;
    }
}

RuleListNode* CreateRuleType(VeltoConfig* config, const char* name, int mode,
                             RuleTypeOutputs* outputs) {
    auto* node = static_cast<RuleListNode*>(ZeroAlloc(sizeof(RuleListNode)));
    node->name = DupStringOrDie(name);
    node->mode = mode;
    node->outputs = outputs;
    if (outputs == nullptr) {
        node->outputs = static_cast<RuleTypeOutputs*>(ZeroAlloc(sizeof(RuleTypeOutputs)));
        node->owns_outputs = 1;
    }
    RuleListNode** tail = &config->rule_lists;
    while (*tail != nullptr) {
        tail = &(*tail)->next;
    }
    *tail = node;
    config->num_rule_types++;
    return node;
}

RuleListNode* FindRuleType(VeltoConfig* config, const char* name) {
    for (RuleListNode* node = config->rule_lists; node != nullptr; node = node->next) {
        if (strcasecmp(node->name, name) == 0) {
            return node;
        }
    }
    return nullptr;
}

void FreeRuleTypes(VeltoConfig* config) {
    RuleListNode* node = config->rule_lists;
    while (node != nullptr) {
        RuleListNode* next = node->next;
        if (node->owns_outputs) {
            free(node->outputs);
        }
        free(node->name);
        free(node);
        node = next;
    }
    config->rule_lists = nullptr;
    config->num_rule_types = 0;
}

void BuildRuleFromText(VeltoConfig*, const char* text, int mode, RuleTypeOutputs* outputs) {
    if (mode > RULE_TYPE_NONE && mode < RULE_TYPE_COUNT) {
        standin_rules_built[mode]++;
    }
    free(standin_last_rule_text);
    standin_last_rule_text = DupStringOrDie(text);
    standin_last_rule_outputs = outputs;
}

void OnKeywordPreprocessor(VeltoConfig*, uint32_t, const char*) {}
void OnKeywordEventFilter(VeltoConfig*, uint32_t, const char*) {}
void OnKeywordRateFilter(VeltoConfig*, uint32_t, const char*) {}
void OnKeywordRuleState(VeltoConfig*, uint32_t, const char*) {}
void OnKeywordSuppress(VeltoConfig*, uint32_t, const char*) {}
void OnKeywordThreshold(VeltoConfig*, uint32_t, const char*) {}

void ApplyConfigDetection(VeltoConfig*, const char*) {}
void ApplyConfigDetectionFilter(VeltoConfig*, const char*) {}
void ApplyConfigEventFilter(VeltoConfig*, const char*) {}
void ApplyConfigEventQueue(VeltoConfig*, const char*) {}
void ApplyConfigOrder(VeltoConfig*, const char*) {}
void ApplyConfigRateFilter(VeltoConfig*, const char*) {}
void ApplyConfigThreshold(VeltoConfig*, const char*) {}

void ReferenceSystemAdd(VeltoConfig* config, const char* name, const char* url) {
    auto* node = static_cast<ReferenceSystemNode*>(ZeroAlloc(sizeof(ReferenceSystemNode)));
    node->name = DupStringOrDie(name);
    node->url = url != nullptr ? DupStringOrDie(url) : nullptr;
    node->next = config->references;
    config->references = node;
}

void FreeClassifications(VeltoConfig* config) {
    ClassificationEntry* entry = config->classifications;
    while (entry != nullptr) {
        ClassificationEntry* next = entry->next;
        free(entry->type);
        free(entry->name);
        free(entry);
        entry = next;
    }
    config->classifications = nullptr;
}

void FreeReferenceSystems(VeltoConfig* config) {
    ReferenceSystemNode* node = config->references;
    while (node != nullptr) {
        ReferenceSystemNode* next = node->next;
        free(node->name);
        free(node->url);
        free(node);
        node = next;
    }
    config->references = nullptr;
}
