// Preprocessor and output declarations (see parser_declarations.h).
#include "parser_declarations.h"

#include <cstdlib>
#include <cstring>

#include "alert_file.h"
#include "kvutil/str_search.h"
#include "messages_alloc.h"
#include "parse_report.h"
#include "parser.h"
#include "plugbase.h"
#include "velto_config.h"

namespace {

// Splits "keyword[: arguments]" at the first ':' that no '\' protects.
void SplitDeclaration(const char* argument, char** keyword, char** arguments) {
    int count = 0;
    char** tokens = str_split(argument, ":", 2, &count, '\\');
    *keyword = DupStringOrDie(count > 0 ? tokens[0] : "");
    *arguments = count == 2 ? DupStringOrDie(tokens[1]) : nullptr;
    str_split_free(&tokens, count);
}

void FreeOutputDeclaration(OutputDeclaration* declaration) {
    free(declaration->keyword);
    free(declaration->arguments);
    free(declaration->file_name);
    free(declaration);
}

bool ListHasType(const OutputDeclaration* list, uint32_t type) {
    for (; list != nullptr; list = list->next) {
        if (OutputKeywordType(list->keyword) & type) {
            return true;
        }
    }
    return false;
}

void AppendDeclaration(OutputDeclaration** head, OutputDeclaration* declaration) {
    while (*head != nullptr) {
        head = &(*head)->next;
    }
    *head = declaration;
}

OutputDeclaration* DefaultDeclaration(const char* keyword) {
    auto* declaration = static_cast<OutputDeclaration*>(ZeroAlloc(sizeof(OutputDeclaration)));
    declaration->keyword = DupStringOrDie(keyword);
    return declaration;
}

void RemoveFromParsed(VeltoConfig* parsed, uint32_t mask) {
    RemoveOutputDeclarations(&parsed->output_declarations, mask);
    RemoveOutputDeclarations(&parsed->rule_type_output_declarations, mask);
}

void InstantiateList(const OutputDeclaration* list, bool rule_type) {
    for (const OutputDeclaration* d = list; d != nullptr; d = d->next) {
        parse_file_name = d->file_name;
        parse_file_line = static_cast<int>(d->file_line);
        OutputInitFunc init = OutputKeywordInit(d->keyword);
        if (init == nullptr) {
            if (rule_type) {
                ReportParseFatal("Unknown output plugin \"%s\"", d->keyword);
            }
            ReportParseFatal("Unknown output plugin: \"%s\"", d->keyword);
        }
        if (rule_type && d->rule_type_outputs != nullptr) {
            SetOutputFuncTarget(&d->rule_type_outputs->alert_list, &d->rule_type_outputs->log_list);
        }
        init(d->arguments);
        SetOutputFuncTarget(nullptr, nullptr);
    }
}

}  // namespace

void OnKeywordPreprocessor(VeltoConfig* config, uint32_t policy_id, const char* argument) {
    if (policy_id >= config->num_policies) {
        return;
    }
    auto* declaration = static_cast<PreprocDeclaration*>(ZeroAlloc(sizeof(PreprocDeclaration)));
    SplitDeclaration(argument, &declaration->keyword, &declaration->arguments);
    declaration->file_name = DupStringOrDie(parse_file_name != nullptr ? parse_file_name : "");
    declaration->file_line = static_cast<uint32_t>(parse_file_line);
    PreprocDeclaration** tail = &config->policies[policy_id]->preproc_declarations;
    while (*tail != nullptr) {
        tail = &(*tail)->next;
    }
    *tail = declaration;
}

void OnKeywordOutput(VeltoConfig* config, uint32_t, const char* argument) {
    auto* declaration = static_cast<OutputDeclaration*>(ZeroAlloc(sizeof(OutputDeclaration)));
    SplitDeclaration(argument, &declaration->keyword, &declaration->arguments);
    if (parse_file_name != nullptr) {
        declaration->file_name = DupStringOrDie(parse_file_name);
        declaration->file_line = static_cast<uint32_t>(parse_file_line);
    }
    AppendDeclaration(&config->output_declarations, declaration);
}

OutputDeclaration* CopyOutputDeclaration(const OutputDeclaration* declaration) {
    auto* copy = static_cast<OutputDeclaration*>(ZeroAlloc(sizeof(OutputDeclaration)));
    copy->keyword = DupStringOrDie(declaration->keyword);
    copy->arguments =
        declaration->arguments != nullptr ? DupStringOrDie(declaration->arguments) : nullptr;
    copy->file_name =
        declaration->file_name != nullptr ? DupStringOrDie(declaration->file_name) : nullptr;
    copy->file_line = declaration->file_line;
    copy->rule_type_outputs = declaration->rule_type_outputs;
    return copy;
}

void RemoveOutputDeclarations(OutputDeclaration** head, uint32_t type_mask) {
    while (*head != nullptr) {
        OutputDeclaration* declaration = *head;
        if (OutputKeywordType(declaration->keyword) & type_mask) {
            *head = declaration->next;
            FreeOutputDeclaration(declaration);
        } else {
            head = &declaration->next;
        }
    }
}

void AddDefaultOutputs(VeltoConfig* command_line, VeltoConfig* parsed) {
    const uint32_t masks[] = {OUTPUT_TYPE_FLAG_LOG, OUTPUT_TYPE_FLAG_ALERT};
    const bool command_line_off[] = {command_line->no_log != 0, command_line->no_alert != 0};
    for (int i = 0; i < 2; i++) {
        bool parsed_off = parsed != nullptr && (i == 0 ? parsed->no_log : parsed->no_alert) != 0;
        if (command_line_off[i]) {
            RemoveOutputDeclarations(&command_line->output_declarations, masks[i]);
            if (parsed != nullptr) {
                RemoveFromParsed(parsed, masks[i]);
            }
        } else if (parsed_off) {
            RemoveFromParsed(parsed, masks[i]);
        }
    }
    if (parsed != nullptr) {
        for (const OutputDeclaration* d = command_line->output_declarations; d != nullptr;
             d = d->next) {
            RemoveFromParsed(parsed, OutputKeywordType(d->keyword));
        }
        for (const OutputDeclaration* d = command_line->output_declarations; d != nullptr;
             d = d->next) {
            OutputDeclaration* copy = CopyOutputDeclaration(d);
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
    VeltoConfig* in_force = current_config != nullptr ? current_config : command_line;
    if (in_force->run_mode == RUN_MODE_TEST) {
        return;
    }
    VeltoConfig* target = parsed != nullptr ? parsed : command_line;
    if (!target->no_log && !ListHasType(target->output_declarations, OUTPUT_TYPE_FLAG_LOG)) {
        AppendDeclaration(&target->output_declarations, DefaultDeclaration("log_tcpdump"));
    }
    if (!target->no_alert && !ListHasType(target->output_declarations, OUTPUT_TYPE_FLAG_ALERT)) {
        AppendDeclaration(&target->output_declarations, DefaultDeclaration("alert_full"));
    }
}

void InstantiateOutputs(VeltoConfig* config) {
    const char* saved_name = parse_file_name;
    int saved_line = parse_file_line;
    parse_config = config;
    InstantiateList(config->output_declarations, false);
    InstantiateList(config->rule_type_output_declarations, true);
    parse_file_name = saved_name;
    parse_file_line = saved_line;
    parse_config = nullptr;
}

void InstantiatePreprocessors(VeltoConfig* config, int refuse_unknown) {
    const char* saved_name = parse_file_name;
    int saved_line = parse_file_line;
    parse_config = config;
    for (uint32_t id = 0; id < config->num_policies; id++) {
        parse_policy_id = id;
        for (PreprocDeclaration* d = config->policies[id]->preproc_declarations; d != nullptr;
             d = d->next) {
            if (d->initialized) {
                continue;
            }
            parse_file_name = d->file_name;
            parse_file_line = static_cast<int>(d->file_line);
            PreprocKeywordEntry* entry = FindPreprocKeyword(d->keyword);
            if (entry == nullptr) {
                if (refuse_unknown) {
                    ReportParseFatal("Unknown preprocessor: \"%s\".", d->keyword);
                }
                continue;
            }
            if (entry->init != nullptr) {
                entry->init(d->arguments);
            }
            d->initialized = 1;
        }
    }
    parse_file_name = saved_name;
    parse_file_line = saved_line;
    parse_config = nullptr;
}

char* ResolveLogFilePath(VeltoConfig* config, const char* name) {
    if (config == nullptr) {
        config = current_config;
    }
    // With the declaration's file and line when an output or preprocessor
    // declaration asks.
    if (name == nullptr) {
        ReportParseFatal(
            "no arguement in this file option, remove extra ':' at the end of the alert option");
    }
    if (strstr(name, "..") != nullptr) {
        ReportParseFatal("file definition contains \"..\".  Do not do that!");
    }
    if (name[0] == '/') {
        return DupStringOrDie(name);
    }
    const char* directory =
        config != nullptr && config->log_dir != nullptr ? config->log_dir : DEFAULT_LOG_DIR;
    char path[LOG_FILE_PATH_SIZE];
    int length = snprintf(path, sizeof path, "%s/%s", directory, name);
    // A cut path would name some other file.
    if (length < 0 || length >= LOG_FILE_PATH_SIZE) {
        ReportParseFatal("Log file path is longer than %d characters: %s/%s",
                         LOG_FILE_PATH_SIZE - 1, directory, name);
    }
    return DupStringOrDie(path);
}

void FreeOutputDeclarations(OutputDeclaration* list) {
    while (list != nullptr) {
        OutputDeclaration* next = list->next;
        FreeOutputDeclaration(list);
        list = next;
    }
}

void FreePreprocDeclarations(VeltoConfig* config) {
    for (uint32_t id = 0; id < config->num_policies; id++) {
        PreprocDeclaration* d = config->policies[id]->preproc_declarations;
        while (d != nullptr) {
            PreprocDeclaration* next = d->next;
            free(d->keyword);
            free(d->arguments);
            free(d->file_name);
            free(d);
            d = next;
        }
        config->policies[id]->preproc_declarations = nullptr;
    }
}
