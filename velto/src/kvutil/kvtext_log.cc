// Buffered text output of the text alert outputs.
#include "kvtext_log.h"

#include <strings.h>
#include <sys/stat.h>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "alert_file.h"

namespace {

// An opening quote or escape must leave room for the closing quote and the NUL.
constexpr unsigned int QUOTE_MIN_ROOM = 3;

bool IsStdoutName(const char* name) {
    return name != nullptr && strcasecmp(name, "stdout") == 0;
}

unsigned int FileSize(FILE* file) {
    struct stat st;
    if (fstat(fileno(file), &st) != 0 || st.st_size < 0) {
        return 0;
    }
    return st.st_size > UINT32_MAX ? UINT32_MAX : static_cast<unsigned int>(st.st_size);
}

// Bytes a write of `length` may take at the position, the NUL left out.
int Room(const TextLog* log) {
    return static_cast<int>(log->maxBuf) - static_cast<int>(log->pos) - 1;
}

// Every flush that would pass the limit rolls first, however often: once a
// second let a flood pass the limit many times over.
bool RollDue(const TextLog* log) {
    return log->file != stdout && uint64_t{log->size} + log->pos > uint64_t{log->maxFile};
}

void Roll(TextLog* log, time_t now) {
    fclose(log->file);
    // The resolved path, not the name: an unnamed log writes the configured
    // alert file, which a roll of "no name" would miss.
    RollAlertFile(log->path);
    log->file = OpenAlertFile(log->path);
    log->size = 0;
    log->last = now;
}

// Drops the first `written` bytes of the buffer.
void Consume(TextLog* log, size_t written) {
    memmove(log->buf, log->buf + written, log->pos - written);
    log->pos -= static_cast<unsigned int>(written);
    log->buf[log->pos] = '\0';
}

}  // namespace

FILE* TextLogOpenFile(const char* name) {
    if (IsStdoutName(name)) {
        return stdout;
    }
    return OpenAlertFile(name);
}

TextLog* TextLogNew(const char* name, unsigned int maxBuf, unsigned int maxFile) {
    if (maxBuf < TEXT_LOG_MIN_SIZE) {
        maxBuf = TEXT_LOG_MIN_SIZE;
    }
    if (maxFile < TEXT_LOG_MIN_SIZE) {
        maxFile = TEXT_LOG_MIN_SIZE;
    }
    if (maxFile < maxBuf) {
        maxFile = maxBuf;
    }
    auto* log = static_cast<TextLog*>(calloc(1, sizeof(TextLog) + maxBuf));
    if (log == nullptr) {
        ReportFatal("Unable to allocate a TextLog(%u)!\n", maxBuf);
    }
    log->buf = reinterpret_cast<char*>(log + 1);
    log->maxBuf = maxBuf;
    log->maxFile = maxFile;
    if (name != nullptr) {
        log->name = DupStringOrDie(name);
    }
    if (IsStdoutName(name)) {
        log->file = stdout;
    } else {
        char path[ALERT_PATH_SIZE];
        ResolveAlertFilePath(name, path, sizeof path);
        log->path = DupStringOrDie(path);
        log->file = OpenAlertFile(log->path);
        log->size = FileSize(log->file);
    }
    log->last = alert_file_clock(nullptr);
    return log;
}

int TextLogFlush(TextLog* log) {
    if (log->pos == 0) {
        return 0;
    }
    if (RollDue(log)) {
        Roll(log, alert_file_clock(nullptr));
    }
    size_t written = fwrite(log->buf, 1, log->pos, log->file);
    log->size += static_cast<unsigned int>(written);
    if (written < log->pos) {
        clearerr(log->file);
        Consume(log, written);
        return 0;
    }
    log->pos = 0;
    log->buf[0] = '\0';
    return 1;
}

namespace {

// Formats at the position into all the bytes left; the length, or -1.
int FormatAtPosition(TextLog* log, const char* format, va_list ap) {
    return vsnprintf(log->buf + log->pos, log->maxBuf - log->pos, format, ap);
}

}  // namespace

int TextLogPrint(TextLog* log, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int length = FormatAtPosition(log, format, ap);
    va_end(ap);
    if (length < 0) {
        return 0;
    }
    if (length > Room(log)) {
        TextLogFlush(log);
        va_start(ap, format);
        length = FormatAtPosition(log, format, ap);
        va_end(ap);
        if (length < 0) {
            return 0;
        }
        if (length > Room(log)) {
            log->pos = log->maxBuf - 1;
            log->buf[log->pos] = '\0';
            return 0;
        }
    }
    log->pos += static_cast<unsigned int>(length);
    return 1;
}

int TextLogWrite(TextLog* log, const char* text, int length) {
    if (length >= Room(log)) {
        TextLogFlush(log);
    }
    int cut = BoundedStrcpy(log->buf + log->pos, text, log->maxBuf - log->pos);
    if (cut != 0) {
        if (cut > 0) {
            log->pos = log->maxBuf - 1;
        }
        return 0;
    }
    log->pos += static_cast<unsigned int>(strlen(log->buf + log->pos));
    return 1;
}

int TextLogAppendWithFlush(TextLog* log, const char* bytes, size_t length) {
    if (length >= static_cast<size_t>(Room(log))) {
        TextLogFlush(log);
    }
    size_t room = log->maxBuf - log->pos - 1;
    size_t copied = length < room ? length : room;
    memcpy(log->buf + log->pos, bytes, copied);
    log->pos += static_cast<unsigned int>(copied);
    log->buf[log->pos] = '\0';
    return copied == length ? 1 : 0;
}

int TextLogPutc(TextLog* log, char c) {
    if (Room(log) <= 0) {
        TextLogFlush(log);
        if (Room(log) <= 0) {
            return 0;
        }
    }
    log->buf[log->pos++] = c;
    log->buf[log->pos] = '\0';
    return 1;
}

int TextLogQuote(TextLog* log, const char* text) {
    if (Room(log) <= 2) {
        TextLogFlush(log);
    }
    unsigned int at = log->pos;
    auto put = [&](char c) {
        if (log->maxBuf - at < QUOTE_MIN_ROOM) {
            return false;
        }
        log->buf[at++] = c;
        return true;
    };
    bool fits = put('"');
    for (const char* p = text; fits && *p != '\0'; ++p) {
        if (*p == '"' || *p == '\\') {
            fits = put('\\');
        }
        fits = fits && put(*p);
    }
    if (!fits) {
        log->buf[log->pos] = '\0';
        return 0;
    }
    log->buf[at++] = '"';
    log->buf[at] = '\0';
    log->pos = at;
    return 1;
}

void TextLogFree(TextLog* log) {
    if (log == nullptr) {
        return;
    }
    TextLogFlush(log);
    if (log->file != stdout) {
        fclose(log->file);
    }
    free(log->name);
    free(log->path);
    free(log);
}
