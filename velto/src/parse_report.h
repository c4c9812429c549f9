// The configuration reader's position and its fatal report, for every part
// of the engine that refuses configuration or rule text.
#pragma once

#include <cstdint>

struct VeltoConfig;

// The file being read and the number of the last line read from it; the file
// name is empty (or absent) when no file is being read.
extern const char* parse_file_name;
extern int parse_file_line;

// Formats the message (cut at 1024 bytes), reports it after "%s(%d) " with
// the file and line (without them when no file is being read) and ends the
// program through ReportFatal.
[[noreturn]] void ReportParseFatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The value of the plain variable `name` (any case) of the policy being
// parsed; nullptr when no configuration is being parsed.  An unknown name or
// a variable without value is fatal.
const char* LookupVarValue(const char* name);

// Defines a plain variable of the policy being parsed (names holding "_PORT"
// or "PORT_" are port variables).
void DefineVariableByName(VeltoConfig* config, const char* name, const char* value);
