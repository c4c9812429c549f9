// Mode expressions: an octal mode or chmod-style symbolic clauses (u+x,
// go-w, a=rX,u+s) compiled once into an array of ModeChange operations and
// applied to a file's or a directory's mode; plus the ten-letter mode text
// (-rwxr-xr-x) shown in questions to the user.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

// Operation kinds; an array of operations ends with kind MODE_END.
enum ModeChangeKind : unsigned char {
    MODE_END = 0,
    MODE_ORDINARY = 1,       // set, add or remove the given bits
    MODE_X_IF_ANY_X = 2,     // the given bits, plus execute for all on directories or executables
    MODE_COPY_EXISTING = 3,  // copy the current user, group or other bits
};

struct ModeChange {
    char op;             // '=', '+' or '-'
    unsigned char kind;  // ModeChangeKind
    uint32_t affected;   // bits the clause's who-letters select (0: none given)
    uint32_t value;      // bits the operation uses
    uint32_t mentioned;  // bits the text names explicitly
};

// Compiles `text`; a new array (caller frees), or nullptr when the text is
// invalid (nothing is left allocated then).  Running out of memory ends the
// program.
ModeChange* modechange_compile(const char* text);
// One operation setting the mode of `ref_file`; nullptr with errno when stat fails.
ModeChange* modechange_from_ref(const char* ref_file);
// The mode (permission bits only) after applying `changes` to `old_mode`;
// `*changed_bits`, when given, receives the bits set or cleared explicitly.
mode_t modechange_apply(mode_t old_mode, bool is_directory, mode_t umask_value,
                        const ModeChange* changes, mode_t* changed_bits);

// Writes the type letter, nine permission letters, a space and a NUL (12 bytes).
void mode_string(mode_t mode, char* out);
void mode_string_of_stat(const struct stat* st, char* out);
