// The port-list language and port variables.
//
// A port text is a sequence of items separated by blanks and commas: a port
// "80", a range "1:1024" (":80" from 0, "80:" to 65535), a variable "$NAME",
// a bracketed list "[...]", each optionally negated with "!".  The parser
// builds a PortObject and brings it into canonical form (see port_object.h);
// errors come back as a code and a position in the PortParseState, which the
// configuration parser shows with a caret under the failing character.
// Port variables live in a PortVarTable, one per policy, which always holds
// "any".
#pragma once

#include "kvghash.h"
#include "port_object.h"

using PortVarTable = GHashTable;

inline constexpr int PORT_PARSE_TOKEN_SIZE = 256;
// Nested bracket lists allowed in one port text; deeper is "no end of list".
inline constexpr int PORT_PARSE_MAX_DEPTH = 64;

// Parser error codes (PortParseErrorText gives their texts).
inline constexpr int POPERR_NO_NAME = 1;
inline constexpr int POPERR_NO_ENDLIST_BRACKET = 2;
inline constexpr int POPERR_NOT_A_NUMBER = 3;
inline constexpr int POPERR_EXTRA_BRACKET = 4;
inline constexpr int POPERR_NO_DATA = 5;         // not raised by the parser
inline constexpr int POPERR_ADDITEM_FAILED = 6;  // not raised by the parser
inline constexpr int POPERR_MALLOC_FAILED = 7;
inline constexpr int POPERR_INVALID_RANGE = 8;
inline constexpr int POPERR_DUPLICATE_ENTRY = 9;
inline constexpr int POPERR_BOUNDS = 10;
inline constexpr int POPERR_BAD_VARIABLE = 11;

// One parse of one text; the caller owns it and reads errflag and position.
struct PortParseState {
    const char* cursor;
    int remaining;  // characters left at the cursor
    int position;   // characters consumed so far
    char token[PORT_PARSE_TOKEN_SIZE + 1];
    int errflag;
    PortVarTable* table;  // resolves "$" references
    int depth;            // bracket nesting of this state
};

// New canonical object parsed from `text`, named `name` ("noname" when
// absent) or, with name_from_text set, by a variable name read from the
// start of the text.  nullptr on failure with the code and position in state.
PortObject* PortObjectFromText(PortVarTable* table, PortParseState* state, const char* name,
                               const char* text, int name_from_text);

// Clears the state and points it at `text`.
void PortParseInit(PortParseState* state, const char* text, PortVarTable* table);
// Parses a list from the cursor: a new, not yet canonical, unnamed object, or
// nullptr with errflag set.
PortObject* PortParseList(PortParseState* state);
// Skips blanks and commas and consumes the next character; 0 at the end.
char PortParseNextChar(PortParseState* state);
// Reads a decimal port number (empty reads 0); errflag 3 or 10 and 0 on failure.
unsigned PortParsePortNumber(PortParseState* state);
// Reads a variable name (letters, digits, '-', '.', '_'; first a letter or
// digit): a new string the caller frees, or nullptr.
char* PortParseVarName(PortParseState* state);
// Text of the state's error code; "unknown POParse error" for others.
const char* PortParseErrorText(const PortParseState* state);

// New table holding "any"; nullptr when it cannot be made.
PortVarTable* PortVarTableNew();
// Adds `object` under its name (the table takes it): 0, 1 when the name is
// defined already (table unchanged, the object stays the caller's), -1 else.
int PortVarTableAdd(PortVarTable* table, PortObject* object);
// The object named `name`, or nullptr.
PortObject* PortVarTableLookup(PortVarTable* table, const char* name);
// Deletes the table and its objects; returns 0.
int PortVarTableDelete(PortVarTable* table);
