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

// How a message lays out the configuration file (FILE) and line (LINE) in
// front of its own text.  The rule options' messages keep the layouts users
// know from them; each message names its layout and the report supplies the
// position, so that no option formats file and line itself.
enum class PositionLayout : uint8_t {
    kParenColon,               // "FILE(LINE): "
    kParenSpacedColon,         // "FILE(LINE) : "
    kSpacedParenColon,         // "FILE (LINE): "
    kParenArrow,               // "FILE(LINE) => "
    kWarningSpacedParenArrow,  // "Warning: FILE (LINE) => "
    kColons,                   // "FILE:LINE: "
    kLineArrow,                // "FILE Line LINE => "
    kLineFirst,                // "Line FILE (LINE): "
    kMarkedLineFirst,          // "[!] Line FILE (LINE): "
    kIndentedLineFirst,        // " Line FILE (LINE): "
};

// Reports the position laid out as `layout` (the file is empty when none is
// being read) followed by the formatted message exactly as given, with its
// own line end if it has one, cut at 1024 bytes in all; ends the program
// through ReportFatal.
[[noreturn]] void ReportParseFatal(PositionLayout layout, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// The same text through ReportInfo (with room for a whole file path besides
// the 1024 bytes); the parse goes on.
void ReportParseInfo(PositionLayout layout, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The value of the plain variable `name` (any case) of the policy being
// parsed; nullptr when no configuration is being parsed.  An unknown name or
// a variable without value is fatal.
const char* LookupVarValue(const char* name);

// Defines a plain variable of the policy being parsed (names holding "_PORT"
// or "PORT_" are port variables).
void DefineVariableByName(VeltoConfig* config, const char* name, const char* value);
