// What the foundation library's configuration-text parsers need of the
// configuration reader: the position being read (for their fatal messages)
// and the values of plain variables, as hooks.  The reader installs its
// hooks when the program starts (parser_vars.cc); without them there is no
// position and no variable.  The foundation library reads no engine state
// of its own.
#pragma once

struct ParseHooks {
    // The value of the plain variable `name` of the policy being parsed;
    // nullptr when nothing is being parsed.  An unknown name is fatal.
    const char* (*variable_value)(const char* name);
    // The file being read ("" outside a file) and the last line read from it.
    const char* (*file_name)();
    int (*file_line)();
};

// Installs `hooks` (kept, not copied); nullptr removes them.
void SetParseHooks(const ParseHooks* hooks);

// Through the hooks in force: nullptr, "" and 0 without them.
const char* ParseVariableValue(const char* name);
const char* ParseFileName();
int ParseFileLine();
