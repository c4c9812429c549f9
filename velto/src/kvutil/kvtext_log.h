// Buffered text output of the text alert outputs.
//
// Text is formatted into one in-memory buffer per log and written to the
// file in one write when the buffer is flushed.  A file that would grow past
// its size limit is closed, moved aside with RollAlertFile and reopened
// empty before the flush writes (RenameAside leaves a device such as
// /dev/null where it is), so no file passes its limit by more than
// one flush; rolls within one second get sequence numbers.  "stdout" (any
// case) writes to standard output and never rolls.  Appending never
// allocates.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "messages_alloc.h"

// Smallest buffer and file-size limit a log accepts.
inline constexpr unsigned int TEXT_LOG_MIN_SIZE = 1024;

struct TextLog {
    FILE* file;            // the open file, or stdout
    char* name;            // owned copy; absent: the default alert file
    char* path;            // owned: the path the file was opened at (absent for stdout)
    unsigned int size;     // bytes in the current file
    unsigned int maxFile;  // roll limit in bytes
    time_t last;           // wall-clock second of the last open or roll
    unsigned int pos;      // bytes in the buffer
    unsigned int maxBuf;   // buffer size
    char* buf;             // maxBuf bytes, allocated with the record
};

// New log writing to `name` (absent: the default alert file); the buffer is at
// least 1024 bytes and the file limit at least 1024 and at least the buffer.
// Fatal when memory runs out or the file cannot be opened.  Free with TextLogFree.
TextLog* TextLogNew(const char* name, unsigned int maxBuf, unsigned int maxFile);
// stdout for "stdout" in any case, else OpenAlertFile(name) (fatal on failure).
FILE* TextLogOpenFile(const char* name);
// Writes the buffer (rolling the file first when due): 1 written, 0 when the
// buffer was empty or the write failed.  After a failed or short write the
// unwritten bytes stay buffered for the next flush; written bytes are dropped.
int TextLogFlush(TextLog* log);
// Appends formatted text, flushing once when it does not fit: 1, or 0 when it
// still did not fit (the buffer then holds as much as fits) or formatting failed.
int TextLogPrint(TextLog* log, const char* format, ...) VELTO_PRINTF(2, 3);
// Appends the NUL-terminated text, flushing first when `length` leaves no
// room: 1, or 0 when cut.
int TextLogWrite(TextLog* log, const char* text, int length);
// Appends `length` bytes (no NUL needed) as TextLogWrite appends text of
// that length: 1, or 0 when cut.  The text builders of the alert lines
// append through this, without measuring or formatting again; what fits
// is copied inline (a constant length becomes a few stores), the rest goes
// to TextLogAppendWithFlush, the same append for text that may not fit.
int TextLogAppendWithFlush(TextLog* log, const char* bytes, size_t length);
inline int TextLogAppend(TextLog* log, const char* bytes, size_t length) {
    if (length + 1 >= log->maxBuf - log->pos) {
        return TextLogAppendWithFlush(log, bytes, length);
    }
    memcpy(log->buf + log->pos, bytes, length);
    log->pos += static_cast<unsigned int>(length);
    log->buf[log->pos] = '\0';
    return 1;
}
// Appends one character, flushing first when the buffer is full: 1, or 0
// when the flush failed and the character was not stored.
int TextLogPutc(TextLog* log, char c);
// Appends text in double quotes with a backslash before every backslash and
// double quote: 1, or 0 when it did not fit (none of it stays buffered).
int TextLogQuote(TextLog* log, const char* text);
// Flushes, closes the file unless it is stdout, frees everything; accepts nothing.
void TextLogFree(TextLog* log);
