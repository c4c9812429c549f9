// Preprocessor and output declarations: `preprocessor` and `output` lines
// (and the `output` lines of `ruletype` blocks) are recorded with the file
// and line where they stood, merged with the command line's outputs and the
// default outputs, and instantiated later through the init functions the
// plug-ins registered for their keywords.  Also the path rule plug-ins use
// for the files they write.
#pragma once

#include <cstdint>

struct VeltoConfig;
struct RuleTypeOutputs;

// One `preprocessor` line of a policy (list in PolicyConfig, file order).
struct PreprocDeclaration {
    char* keyword;
    char* arguments;  // nullptr for none
    char* file_name;
    uint32_t file_line;
    uint32_t initialized;  // 1 once its init function ran
    PreprocDeclaration* next;
};

// One `output` declaration.
struct OutputDeclaration {
    char* keyword;
    char* arguments;  // nullptr for none
    char* file_name;  // nullptr for declarations of the command line
    uint32_t file_line;
    RuleTypeOutputs* rule_type_outputs;  // set inside `ruletype` blocks
    OutputDeclaration* next;
};

// Bytes of the buffer ResolveLogFilePath builds a path in.
inline constexpr int LOG_FILE_PATH_SIZE = 1024;

void OnKeywordPreprocessor(VeltoConfig* config, uint32_t policy_id, const char* argument);
// Records "keyword[: arguments]" at the end of the plain list; the command
// line calls it too (no file then).
void OnKeywordOutput(VeltoConfig* config, uint32_t policy_id, const char* argument);
// Copy without successor; can't fail.
OutputDeclaration* CopyOutputDeclaration(const OutputDeclaration* declaration);
// Removes and frees every declaration whose output type shares a bit with
// `type_mask`.
void RemoveOutputDeclarations(OutputDeclaration** head, uint32_t type_mask);
// Merges the command line's outputs and no-log/no-alert settings into the
// parsed configuration (nullptr: none) and adds the default outputs.
void AddDefaultOutputs(VeltoConfig* command_line, VeltoConfig* parsed);
// Calls the registered init function of every output declaration; an
// unknown keyword is fatal with the declaration's file and line.
void InstantiateOutputs(VeltoConfig* config);
// Calls the init function of every declaration not yet initialised; with
// `refuse_unknown` an unregistered keyword is fatal.
void InstantiatePreprocessors(VeltoConfig* config, int refuse_unknown);
// The path of a plug-in's file `name`: absolute names as given, others in
// the log directory of `config` (the one in force when nullptr).  A missing
// name, one with "..", or a path longer than LOG_FILE_PATH_SIZE - 1 is
// fatal.  A new string the caller frees.
char* ResolveLogFilePath(VeltoConfig* config, const char* name);
// Release of a declaration list; accepts nullptr.
void FreeOutputDeclarations(OutputDeclaration* list);
void FreePreprocDeclarations(VeltoConfig* config);
