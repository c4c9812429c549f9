// The rule lines of the configuration reader (kRuleReader, rules.h): the
// built-in rule keywords, rules of declared rule types, `ruletype` blocks
// and their outputs, detection's other top-level keywords (the filters and
// rule_state), and the rule records' life around a parse.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "event_filter.h"
#include "kvutil/policy.h"
#include "kvutil/str_search.h"
#include "messages_alloc.h"
#include "parse_report.h"
#include "parser.h"
#include "parser_declarations.h"
#include "rate_filter.h"
#include "rules.h"
#include "signature.h"
#include "velto_config.h"

namespace {

void OnKeywordActivate(VeltoConfig* config, uint32_t, const char* argument);
void OnKeywordAlert(VeltoConfig* config, uint32_t, const char* argument);
void OnKeywordDrop(VeltoConfig* config, uint32_t, const char* argument);
void OnKeywordDynamic(VeltoConfig* config, uint32_t, const char* argument);
void OnKeywordLog(VeltoConfig* config, uint32_t, const char* argument);
void OnKeywordPass(VeltoConfig* config, uint32_t, const char* argument);

// clang-format off
const TopLevelKeyword kRuleKeywords[] = {
    {.name = "activate", .pass = PASS_RULES, .expand = 0, .default_only = 0, .handler = OnKeywordActivate},
    {.name = "alert", .pass = PASS_RULES, .expand = 0, .default_only = 0, .handler = OnKeywordAlert},
    {.name = "drop", .pass = PASS_RULES, .expand = 0, .default_only = 0, .handler = OnKeywordDrop},
    {.name = "dynamic", .pass = PASS_RULES, .expand = 0, .default_only = 0, .handler = OnKeywordDynamic},
    {.name = "log", .pass = PASS_RULES, .expand = 0, .default_only = 0, .handler = OnKeywordLog},
    {.name = "pass", .pass = PASS_RULES, .expand = 0, .default_only = 0, .handler = OnKeywordPass},
    {.name = "event_filter", .pass = PASS_CONFIGURATION, .expand = 1, .default_only = 0, .handler = EventFilterKeyword},
    {.name = "rate_filter", .pass = PASS_CONFIGURATION, .expand = 0, .default_only = 0, .handler = RateFilterKeyword},
    {.name = "rule_state", .pass = PASS_CONFIGURATION, .expand = 1, .default_only = 0, .handler = OnKeywordRuleState},
    {.name = "suppress", .pass = PASS_CONFIGURATION, .expand = 0, .default_only = 0, .handler = SuppressKeyword},
    {.name = "threshold", .pass = PASS_CONFIGURATION, .expand = 1, .default_only = 0, .handler = ThresholdKeyword},
    {.name = nullptr},
};
// clang-format on

const char* SkipBlanks(const char* text) {
    return text + strspn(text, " \t\r\n\v\f");
}

// Splits `line` into at most two tokens; returns the count.
int SplitTwo(const char* line, char*** tokens) {
    int count = 0;
    *tokens = str_split(line, " \t", 2, &count, 0);
    return count;
}

PolicyConfig* DefaultPolicy(VeltoConfig* config) {
    uint32_t id = config->policy_map != nullptr ? config->policy_map->default_policy_id : 0;
    return id < config->num_policies ? config->policies[id] : nullptr;
}

// Built-in `drop`: an alert with treat-drop-as-alert, a drop rule in inline
// operation, nothing otherwise.
void OnKeywordDrop(VeltoConfig* config, uint32_t, const char* argument) {
    uint32_t flags = current_config != nullptr ? current_config->run_flags : config->run_flags;
    if (flags & RUN_FLAG_TREAT_DROP_AS_ALERT) {
        BuildRuleFromText(config, argument, RULE_TYPE_ALERT, config->alert_outputs);
    } else if (flags & RUN_FLAG_INLINE) {
        BuildRuleFromText(config, argument, RULE_TYPE_DROP, config->drop_outputs);
    }
}
void OnKeywordActivate(VeltoConfig* config, uint32_t, const char* argument) {
    BuildRuleFromText(config, argument, RULE_TYPE_ACTIVATE, config->activation_outputs);
}
void OnKeywordAlert(VeltoConfig* config, uint32_t, const char* argument) {
    BuildRuleFromText(config, argument, RULE_TYPE_ALERT, config->alert_outputs);
}
void OnKeywordDynamic(VeltoConfig* config, uint32_t, const char* argument) {
    BuildRuleFromText(config, argument, RULE_TYPE_DYNAMIC, config->dynamic_outputs);
}
void OnKeywordLog(VeltoConfig* config, uint32_t, const char* argument) {
    BuildRuleFromText(config, argument, RULE_TYPE_LOG, config->log_outputs);
}
void OnKeywordPass(VeltoConfig* config, uint32_t, const char* argument) {
    BuildRuleFromText(config, argument, RULE_TYPE_PASS, config->pass_outputs);
}

// A keyword of the rules pass that is not in the table: a rule type name.
void BuildRuleOfDeclaredType(VeltoConfig* config, const char* keyword, const char* argument) {
    RuleListNode* type = FindRuleType(config, keyword);
    if (type == nullptr) {
        ReportParseFatal("Unknown rule type: %s.", keyword);
    }
    if (type->mode != RULE_TYPE_DROP) {
        BuildRuleFromText(config, argument, type->mode, type->outputs);
        return;
    }
    uint32_t flags = current_config != nullptr ? current_config->run_flags : config->run_flags;
    PolicyConfig* policy = DefaultPolicy(config);
    if (flags & RUN_FLAG_TREAT_DROP_AS_ALERT) {
        BuildRuleFromText(config, argument, RULE_TYPE_ALERT, type->outputs);
    } else if (policy != nullptr && policy->policy_mode == POLICY_MODE_INLINE) {
        BuildRuleFromText(config, argument, RULE_TYPE_DROP, type->outputs);
    }
}

// The output keyword ends at the first ':' that no '\' protects.
void AddRuleTypeOutput(VeltoConfig* config, const char* text, RuleTypeOutputs* outputs) {
    auto* declaration = static_cast<OutputDeclaration*>(ZeroAlloc(sizeof(OutputDeclaration)));
    size_t length = strlen(text);
    char* keyword = static_cast<char*>(ZeroAlloc(length + 1));
    size_t used = 0;
    const char* cursor = text;
    for (; *cursor != '\0'; cursor++) {
        if (*cursor == '\\' && cursor[1] == ':') {
            keyword[used++] = ':';
            cursor++;
            continue;
        }
        if (*cursor == ':') {
            break;
        }
        keyword[used++] = *cursor;
    }
    declaration->keyword = keyword;
    if (*cursor == ':') {
        const char* rest = SkipBlanks(cursor + 1);
        if (*rest != '\0') {
            declaration->arguments = DupStringOrDie(rest);
        }
    }
    if (parse_file_name != nullptr) {
        declaration->file_name = DupStringOrDie(parse_file_name);
    }
    declaration->file_line = static_cast<uint32_t>(parse_file_line);
    declaration->rule_type_outputs = outputs;
    OutputDeclaration** tail = &config->rule_type_output_declarations;
    while (*tail != nullptr) {
        tail = &(*tail)->next;
    }
    *tail = declaration;
}

void ParseRuleTypeBody(VeltoConfig* config, FILE* file, const char* argument,
                       RuleTypeOutputs* outputs) {
    int output_count = 0;
    for (;;) {
        char* line = ReadNextConfigLine(file);
        if (line == nullptr) {
            ReportParseFatal("Rule type declaration syntax error: %s.", argument);
        }
        char** tokens = nullptr;
        int count = SplitTwo(line, &tokens);
        free(line);
        if (count == 2 && strcasecmp(tokens[0], "output") == 0) {
            AddRuleTypeOutput(config, tokens[1], outputs);
            output_count++;
            str_split_free(&tokens, count);
            continue;
        }
        bool closed = count == 1 && strcmp(tokens[0], "}") == 0;
        if (!closed) {
            char first[REPORT_BUFFER_SIZE];
            BoundedStrcpy(first, count > 0 ? tokens[0] : "", sizeof first);
            str_split_free(&tokens, count);
            ReportParseFatal(
                "Rule type declaration syntax error: %s.  This line should contain an output declaration.",
                first);
        }
        str_split_free(&tokens, count);
        break;
    }
    if (output_count == 0) {
        ReportParseFatal("Rule type declaration requires an output configuration.");
    }
}

void ParseRuleTypeBlock(VeltoConfig* config, FILE* file, const char* argument) {
    char** words = nullptr;
    int count = SplitTwo(argument, &words);
    const char* name = count > 0 ? words[0] : "";
    if (RuleTypeByName(name) != RULE_TYPE_NONE || FindRuleType(config, name) != nullptr) {
        ReportParseFatal("Duplicate rule type declaration found: %s.", name);
    }
    bool brace = false;
    if (count == 2) {
        brace = strcmp(words[1], "{") == 0;
    } else {
        char* line = ReadNextConfigLine(file);
        brace = line != nullptr && strcmp(SkipBlanks(line), "{") == 0;
        free(line);
    }
    if (!brace) {
        ReportParseFatal("Rule type declaration syntax error: %s.", argument);
    }
    char* line = ReadNextConfigLine(file);
    char** type_words = nullptr;
    int type_count = line != nullptr ? SplitTwo(line, &type_words) : 0;
    free(line);
    if (type_count != 2 || strcasecmp(type_words[0], "type") != 0) {
        ReportParseFatal("Rule type declaration syntax error: %s.", argument);
    }
    int mode = RuleTypeByName(type_words[1]);
    if (mode == RULE_TYPE_NONE) {
        ReportParseFatal("Invalid type for rule type declaration: %s.", type_words[1]);
    }
    str_split_free(&type_words, type_count);
    RuleTypeOutputs* outputs = AddRuleTypeList(config, name, mode, nullptr);
    str_split_free(&words, count);
    ParseRuleTypeBody(config, file, argument, outputs);
}

void CreateBuiltInRuleTypes(VeltoConfig* config) {
    struct BuiltIn {
        const char* name;
        int mode;
        RuleTypeOutputs** outputs;
    } built_in[] = {
        {"activation", RULE_TYPE_ACTIVATE, &config->activation_outputs},
        {"dynamic", RULE_TYPE_DYNAMIC, &config->dynamic_outputs},
        {"pass", RULE_TYPE_PASS, &config->pass_outputs},
        {"drop", RULE_TYPE_DROP, &config->drop_outputs},
        {"alert", RULE_TYPE_ALERT, &config->alert_outputs},
        {"log", RULE_TYPE_LOG, &config->log_outputs},
    };
    for (const BuiltIn& type : built_in) {
        *type.outputs = AddRuleTypeList(config, type.name, type.mode, nullptr);
    }
}

void PrepareRules(VeltoConfig* config) {
    PrepareRuleRecords(config);
    CreateBuiltInRuleTypes(config);
}

void ReleaseRules(VeltoConfig* config) {
    FreeRuleRecords(config);
    FreeClassifications(config);
    FreeReferenceSystems(config);
}

}  // namespace

const RuleReader kRuleReader = {
    .keywords = kRuleKeywords,
    .declared_type_rule = BuildRuleOfDeclaredType,
    .rule_type_block = ParseRuleTypeBlock,
    .prepare = PrepareRules,
    .finish = FinishRuleChains,
    .release = ReleaseRules,
};
