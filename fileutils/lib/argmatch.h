// Argument matching: recognises an option argument among a list of words,
// accepting exact words and unambiguous abbreviations (words with equal values
// are synonyms, so an abbreviation of several of them is not ambiguous), and
// prints the standard diagnostics for invalid and ambiguous arguments.
#pragma once

#include <cstddef>

// A failure action: shows what to do and ends the program.
using ArgpickFailureAction = void (*)();

// The program's failure action (install: argpick_usage_exit); nullptr until set.
extern ArgpickFailureAction argpick_failure_action;

// The index in `words` (ended by nullptr) of `arg`: an exact word, or the one
// word (or synonyms, by the `value_size`-byte entries of `values`) it
// abbreviates.  -1 when nothing matches, -2 when ambiguous.
ptrdiff_t argpick_find(const char* arg, const char* const* words, const void* values,
                       size_t value_size);
// argpick_find; on no match reports it, lists the valid words and runs
// `failure`; -1 if that returns.
ptrdiff_t argpick_or_die(const char* context, const char* arg, const char* const* words,
                         const void* values, size_t value_size, ArgpickFailureAction failure);
// "invalid argument %s for %s" (problem -1) or "ambiguous argument %s for %s"
// (-2) on standard error.
void argpick_report_bad(const char* context, const char* arg, ptrdiff_t problem);
// "Valid arguments are:" and the words on standard error, synonyms on one line.
void argpick_list_valid(const char* const* words, const void* values, size_t value_size);
// The first word whose value equals `value`, or nullptr.
const char* argpick_name_of_value(const void* value, const char* const* words, const void* values,
                                  size_t value_size);
// install's failure action: the usage hint and exit status 1 (defined by the program).
[[noreturn]] void argpick_usage_exit();
