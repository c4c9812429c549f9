// Stand-in for the configuration reader's position and plain variables,
// until the reader itself lands: the file name and line, the parse fatal
// message, and a process-wide list of plain variables.  Variables are kept
// as given (the reader expands them when they are defined) and every
// definition goes to one list, whatever the configuration; port variables
// are not kept.
#include "kvutil/parse_services.h"

#include <strings.h>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util.h"
#include "velto_config.h"

char* parse_file_name = nullptr;
uint32_t parse_file_line = 0;

namespace {

constexpr size_t PARSE_MESSAGE_SIZE = 1024;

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

void ReportParseFatal(const char* format, ...) {
    char message[PARSE_MESSAGE_SIZE];
    va_list ap;
    va_start(ap, format);
    vsnprintf(message, sizeof message, format, ap);
    va_end(ap);
    if (parse_file_name != nullptr && parse_file_name[0] != '\0') {
        ReportFatal("%s(%d) %s\n", parse_file_name, static_cast<int>(parse_file_line), message);
    }
    ReportFatal("%s\n", message);
}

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
