// Stand-in for the configuration reader, the output declarations and the
// rule-file parse: the least the driver and the command line need until the
// parser lands.  Replaced, with parser.cc, by the real reader.
#pragma once

#include <cstdint>

#include "kvutil/parse_services.h"
#include "util.h"

struct VeltoConfig;
struct RuleTypeOutputs;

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

// "%s(%d) %s\n" with the file and line being read, or "%s\n" without one,
// through ReportInfo.  Text is cut to 1023 characters.  (ReportParseFatal and
// the reader's position are declared in kvutil/parse_services.h.)
void ReportParseWarning(const char* format, ...) VELTO_PRINTF(1, 2);

// Records "keyword[: arguments]" as an output declaration of the
// configuration, at the end of its plain list.
void OnKeywordOutput(VeltoConfig* config, uint32_t policy_id, const char* argument);
// Releases a declaration list; accepts nullptr.
void FreeOutputDeclarations(OutputDeclaration* list);
// Completes the output declarations of the configurations being merged.
void AddDefaultOutputs(VeltoConfig* command_line, VeltoConfig* parsed);

// Reads the configuration file `path` into a new configuration; without a
// path the result is an empty configuration with its default policy.
VeltoConfig* ParseRulesFile(const char* path);
