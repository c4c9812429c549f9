// The rolling text file of the fast and full alert outputs: a TextLog whose
// rolling by size this unit does itself, so that a roll cannot end the
// engine in mid-run.
//
// A file rolls before a flush would take it past its size limit (a device
// such as /dev/null is reopened where it is: RenameAside never moves one
// aside, which would take it from everyone else): it is
// renamed to "<path>.<seconds>" of `alert_file_clock` (with a sequence number
// after a roll in the same second, RenameAside) and a new file is opened
// under the path.  The path is
// the one the file was opened at; after a chroot it is rewritten to the same
// file seen from inside (TextAlertLogEnterChroot).  When the rename fails
// while the engine runs with lowered privileges, the failure is reported
// once and the log keeps appending to its current file; otherwise a failed
// rename is fatal, as for every alert file.
//
// Also the size-limit argument of both outputs.
#pragma once

#include <cstdint>

struct TextLog;

struct TextAlertLog {
    TextLog* log;
    unsigned int limit;   // bytes a file may hold before it rolls
    int rolling_stopped;  // 1 once a roll failed and was reported, or for a device
    char* chroot_path;    // the path as seen after the chroot; nullptr: no chroot or not inside
};

// Opens the log (see TextLogNew: "stdout" in any case, a resolved path, or
// nullptr for the default alert file).  Fatal when the file cannot be opened.
TextAlertLog* TextAlertLogNew(const char* name, unsigned int buffer_size, unsigned int limit);
// Rolls when due, then flushes the log and its stream: the result of
// TextLogFlush.
int TextAlertLogFlush(TextAlertLog* log);
// Flushes, closes (not standard output) and frees; accepts nullptr.
void TextAlertLogFree(TextAlertLog* log);

// Before the chroot (while the path outside still resolves): works out the
// path of the file as it will be seen inside `root`.  After the chroot:
// TextAlertLogEnterChroot makes that the path rolls use; a file outside the
// jail cannot roll any more and is reported once.
void TextAlertLogPrepareChroot(TextAlertLog* log, const char* root);
void TextAlertLogEnterChroot(TextAlertLog* log);
// With a chroot configured: prepares the log now and makes it roll under its
// name inside the jail once the engine is there (a post-configuration
// function of the configuration being parsed).
void TextAlertLogFollowChroot(TextAlertLog* log);

// Parses a size limit: decimal digits, optionally followed by K, M or G (any
// case; the first character after the digits) for KiB, MiB or GiB.  Returns
// false for text without digits, a sign, or a value that does not fit the
// log's 32-bit size limit.
bool ParseTextLogLimit(const char* text, unsigned int* limit);

// Buffer sizes of the text alert outputs: every alert is flushed whole, and
// a fast alert with its packet dump needs room for a 65535-byte hex dump.
inline constexpr unsigned int TEXT_ALERT_BUFFER_SIZE = 4096;
inline constexpr unsigned int TEXT_ALERT_PACKET_BUFFER_SIZE = 262140;
inline constexpr unsigned int TEXT_ALERT_DEFAULT_LIMIT = 128u << 20;

// Opens the log of an `alert_fast` (`packet_word`: the word "packet" may
// follow the file) or `alert_full` declaration from its argument text:
// "[file [packet] [limit]]" split on blanks, a backslash escaping.  No
// argument opens the configured alert file, else the default one; a file
// other than "stdout" is resolved under the log directory.  *packet_mode
// tells whether "packet" was given.  A bad limit or an extra word is fatal
// with the declaration's file and line.  With a chroot configured, the log
// is made to roll under its name inside the jail once the engine is there.
TextAlertLog* OpenTextAlertLog(const char* keyword, const char* args, bool packet_word,
                               int* packet_mode);
