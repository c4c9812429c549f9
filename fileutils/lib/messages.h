// Message conventions shared by install and test: the program name taken from
// argv[0], the exit status of every fatal path of the library, messages
// formatted into a fresh string, the --version text and the yes/no answer.
// Diagnostics themselves go through the C library's error() and
// error_at_line(), which print "PROGRAM: MESSAGE[: strerror]".
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

// The program name as set by progname_set (the same text as the C library's
// program_invocation_name).
extern const char* current_program_name;

// Exit status of every fatal path of the library (memory exhaustion, the
// working-directory failures, stream-closing failures): 1 in install, 2 in
// test; each program sets it at start.
extern int exit_failure_status;

// Sets the program name from argv[0].  A run from a build directory's
// wrapper (".../.libs/NAME" or ".../.libs/lt-NAME") is named NAME; any other
// directory part is kept.  An empty or missing argv[0] is reported on standard
// error and aborts.
void progname_set(const char* argv0);

// Formats `format` with `args` into a fresh string and reports it with
// error_at_line (when `file` is given) or error.  Aborts, after reporting
// "unable to display error message", when the text cannot be formatted.
void error_text_at_line(int status, int errnum, const char* file, unsigned line, const char* format,
                        va_list args);
// error_text_at_line without a file and line.
void error_text(int status, int errnum, const char* format, va_list args);

// A fresh string (caller frees) of `format` applied to `args`, or nullptr
// with errno.  A format made only of "%s" directives is joined without
// vasprintf.  Running out of memory ends the program.
char* format_to_new_string(const char* format, va_list args);
// A fresh string (caller frees) of `count` texts from `args` joined, or
// nullptr with EOVERFLOW when the total exceeds INT_MAX bytes.
char* concat_all_strings(size_t count, va_list args);

// Writes the --version text to `stream`: the name line (program may be
// nullptr), the notice of rights and licence, and the "Written by" line for
// the authors that follow, ended by nullptr (at least one; at most ten are
// looked at).
void vertext_emit(FILE* stream, const char* program, const char* package, const char* version, ...)
    __attribute__((sentinel));
void vertext_emit_va(FILE* stream, const char* program, const char* package, const char* version,
                     va_list authors);
// The same with an author array ended by nullptr.
void vertext_emit_array(FILE* stream, const char* program, const char* package, const char* version,
                        const char* const* authors);
// The same with `count` authors; a count of 0 is an internal error (abort).
void vertext_emit_counted(FILE* stream, const char* program, const char* package,
                          const char* version, const char* const* authors, size_t count);
// Writes the bug-report footer to standard output.
void vertext_bug_footer();

// Reads one line from standard input; true when the locale's yes pattern
// accepts it.  End of file and an empty read are no.
bool read_yes_answer();
