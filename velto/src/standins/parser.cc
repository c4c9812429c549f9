// Stand-in for the configuration reader, its plain variables and the output
// declarations (see parser.h).  Declarations are recorded as the reader
// records them, and reading a configuration file is refused until the reader
// exists.
#include "standins/parser.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "velto_config.h"

const char* parse_file_name = nullptr;
int parse_file_line = 0;

namespace {

// Room for the file name and line in front of a cut message.
constexpr size_t kPositionRoom = 4096;

// "file(line) text\n" while a file is read, else "text\n"; the text itself is
// cut to REPORT_BUFFER_SIZE - 1 characters first.
void ComposeParseMessage(char* out, size_t size, const char* format, va_list ap) {
    char text[REPORT_BUFFER_SIZE];
    vsnprintf(text, sizeof text, format, ap);
    if (parse_file_name != nullptr) {
        snprintf(out, size, "%s(%d) %s\n", parse_file_name, parse_file_line, text);
    } else {
        snprintf(out, size, "%s\n", text);
    }
}

}  // namespace

void ReportParseWarning(const char* format, ...) {
    char message[REPORT_BUFFER_SIZE + kPositionRoom];
    va_list ap;
    va_start(ap, format);
    ComposeParseMessage(message, sizeof message, format, ap);
    va_end(ap);
    ReportInfo("%s", message);
}

void ReportParseFatal(const char* format, ...) {
    char message[REPORT_BUFFER_SIZE + kPositionRoom];
    va_list ap;
    va_start(ap, format);
    ComposeParseMessage(message, sizeof message, format, ap);
    va_end(ap);
    ReportFatal("%s", message);
}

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

VeltoConfig* ParseRulesFile(const char* path) {
    if (path != nullptr) {
        ReportFatal("%s(%d) Reading configuration files is not supported by this build: %s\n",
                    __FILE__, __LINE__, path);
    }
    VeltoConfig* config = VeltoConfigNew();
    VeltoConfigAddPolicy(config, PolicyConfigNew());
    return config;
}

// Plain variables: one process-wide list, kept as given, whatever the
// configuration; port variables are not kept.
namespace {

struct StandinVar {
    char* name;
    char* value;
    StandinVar* next;
};

StandinVar* standin_vars = nullptr;

bool IsPortVariableName(const char* name) {
    return strstr(name, "_PORT") != nullptr || strstr(name, "PORT_") != nullptr;
}

}  // namespace

const char* LookupVarValue(const char* name) {
    if (parse_config == nullptr) {
        return nullptr;
    }
    for (StandinVar* var = standin_vars; var != nullptr; var = var->next) {
        if (name != nullptr && strcasecmp(var->name, name) == 0 && var->value[0] != '\0') {
            return var->value;
        }
    }
    ReportParseFatal("Undefined variable name: %s.", name == nullptr ? "" : name);
}

void DefineVariableByName(VeltoConfig* config, const char* name, const char* value) {
    if (IsPortVariableName(name)) {
        return;
    }
    if (value == nullptr) {
        ReportParseFatal(
            "Bad value in variable definition!  Make sure you don't have a \"$\" in the var name.");
    }
    for (StandinVar* var = standin_vars; var != nullptr; var = var->next) {
        if (strcasecmp(var->name, name) == 0) {
            free(var->value);
            var->value = DupStringOrDie(value);
            return;
        }
    }
    auto* var = static_cast<StandinVar*>(ZeroAlloc(sizeof(StandinVar)));
    var->name = DupStringOrDie(name);
    var->value = DupStringOrDie(value);
    var->next = standin_vars;
    standin_vars = var;
}
