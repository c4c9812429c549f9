// Messages, failure reporting, allocation and bounded string helpers.
//
// Routing of messages (message_routing): "syslog routing" means a
// configuration is in force and it runs as a daemon or with -M.  Quiet mode silences ReportInfo
// only while its text would go to standard error.  Text written to standard error is never cut; the
// system-log and fatal paths format into a REPORT_BUFFER_SIZE buffer.
#include "messages_alloc.h"

#include <syslog.h>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

uint32_t (*message_routing)() = nullptr;

namespace {

// Set by the fuzz targets only (SetFatalHandler).
FatalHandler fatal_handler = nullptr;

void WriteSystemLog(int priority, const char* text) {
    syslog(priority, "%s", text);
}

SyslogSink syslog_sink = WriteSystemLog;

uint32_t RoutingInForce() {
    return message_routing != nullptr ? message_routing() : 0;
}

bool SyslogRouting() {
    return (RoutingInForce() & MESSAGE_ROUTING_SYSLOG) != 0;
}

}  // namespace

SyslogSink SetSyslogSink(SyslogSink sink) {
    SyslogSink previous = syslog_sink;
    syslog_sink = sink != nullptr ? sink : WriteSystemLog;
    return previous;
}

void ReportInfo(const char* format, ...) {
    uint32_t routing = RoutingInForce();
    if (!(routing & MESSAGE_ROUTING_CONFIGURED)) {
        return;
    }
    bool to_syslog = (routing & MESSAGE_ROUTING_SYSLOG) != 0;
    if (!to_syslog && (routing & MESSAGE_ROUTING_QUIET)) {
        return;
    }
    va_list ap;
    va_start(ap, format);
    if (to_syslog) {
        char buffer[REPORT_BUFFER_SIZE];
        vsnprintf(buffer, sizeof buffer, format, ap);
        syslog_sink(LOG_DAEMON | LOG_NOTICE, buffer);
    } else {
        vfprintf(stderr, format, ap);
    }
    va_end(ap);
}

void ReportError(const char* format, ...) {
    uint32_t routing = RoutingInForce();
    if (!(routing & MESSAGE_ROUTING_CONFIGURED)) {
        return;
    }
    va_list ap;
    va_start(ap, format);
    if (routing & MESSAGE_ROUTING_SYSLOG) {
        char buffer[REPORT_BUFFER_SIZE];
        vsnprintf(buffer, sizeof buffer, format, ap);
        syslog_sink(LOG_DAEMON | LOG_ERR, buffer);
    } else {
        vfprintf(stderr, format, ap);
    }
    va_end(ap);
}

void SetFatalHandler(FatalHandler handler) {
    fatal_handler = handler;
}

void ReportFatal(const char* format, ...) {
    char buffer[REPORT_BUFFER_SIZE];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    if (fatal_handler != nullptr) {
        fatal_handler(buffer);
    }
    if (SyslogRouting()) {
        char line[REPORT_BUFFER_SIZE + sizeof "FATAL ERROR: "];
        snprintf(line, sizeof line, "FATAL ERROR: %s", buffer);
        syslog_sink(LOG_DAEMON | LOG_ERR, line);
    } else {
        fprintf(stderr, "ERROR: %s", buffer);
        fprintf(stderr, "Fatal Error, Quitting..\n");
    }
    exit(1);
}

void* ZeroAlloc(size_t size) {
    void* block = calloc(1, size);
    if (block == nullptr) {
        ReportFatal("Unable to allocate memory!  (%lu requested)\n",
                    static_cast<unsigned long>(size));
    }
    return block;
}

void* ZeroAllocLines(size_t size) {
    constexpr size_t kCacheLine = 64;
    const size_t lines = (size + kCacheLine - 1) / kCacheLine * kCacheLine;
    void* block = aligned_alloc(kCacheLine, lines);
    if (block == nullptr) {
        ReportFatal("Unable to allocate memory!  (%lu requested)\n",
                    static_cast<unsigned long>(lines));
    }
    memset(block, 0, lines);
    return block;
}

char* DupStringOrDie(const char* text) {
    if (text == nullptr) {
        ReportFatal("Unable to duplicate string: NULL!\n");
    }
    char* copy = strdup(text);
    if (copy == nullptr) {
        ReportFatal("Unable to duplicate string: %s!\n", text);
    }
    return copy;
}

char* BoundedStrdup(const char* text, size_t n) {
    if (text == nullptr) {
        return nullptr;
    }
    char* copy = static_cast<char*>(ZeroAlloc(n + 1));
    if (BoundedStrcpy(copy, text, n + 1) == -1) {
        free(copy);
        return nullptr;
    }
    return copy;
}

int BoundedStrcpy(char* destination, const char* source, size_t size) {
    if (destination == nullptr || source == nullptr || size == 0) {
        return -1;
    }
    size_t length = strnlen(source, size);
    if (length < size) {
        memcpy(destination, source, length + 1);
        return 0;
    }
    memcpy(destination, source, size - 1);
    destination[size - 1] = '\0';
    return 1;
}

namespace {

int BoundedVprintf(char* buffer, size_t size, const char* format, va_list ap) {
    if (buffer == nullptr || size == 0 || format == nullptr) {
        return -1;
    }
    buffer[size - 1] = '\0';
    int written = vsnprintf(buffer, size, format, ap);
    if (written < 0) {
        buffer[0] = '\0';
        return -1;
    }
    return static_cast<size_t>(written) >= size ? 1 : 0;
}

}  // namespace

int BoundedPrintf(char* buffer, size_t size, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int result = BoundedVprintf(buffer, size, format, ap);
    va_end(ap);
    return result;
}

int BoundedAppendf(char* buffer, size_t size, const char* format, ...) {
    if (buffer == nullptr || size == 0 || format == nullptr) {
        return -1;
    }
    size_t length = strnlen(buffer, size);
    if (length == size) {
        // No terminator within the buffer: treat it as empty.
        length = 0;
        buffer[0] = '\0';
    }
    va_list ap;
    va_start(ap, format);
    int result = BoundedVprintf(buffer + length, size - length, format, ap);
    va_end(ap);
    return result;
}

int BoundedStrlen(const char* text, int n) {
    if (text == nullptr || n <= 0) {
        return -1;
    }
    const void* end = memchr(text, '\0', static_cast<size_t>(n));
    return end == nullptr ? -1 : static_cast<int>(static_cast<const char*>(end) - text);
}

namespace {

// Steps common to both parsers: an absent or empty text is fatal, leading
// white space is skipped.  Returns the text after the white space.
const char* StartNumber(const char* text, const char* name) {
    if (text == nullptr) {
        ReportFatal("%s: String is NULL\n", name);
    }
    while (isspace(static_cast<unsigned char>(*text))) {
        text++;
    }
    if (*text == '\0') {
        ReportFatal("%s: String is empty\n", name);
    }
    return text;
}

}  // namespace

unsigned long xatou(const char* text, const char* name) {
    if (name == nullptr) {
        name = "xatou() error\n";
    }
    const char* start = StartNumber(text, name);
    if (*start == '-') {
        ReportFatal("%s: Invalid unsigned integer - negative sign found, input: %s\n", name, text);
    }
    errno = 0;
    char* end = nullptr;
    unsigned long value = strtoul(start, &end, 0);
    if (errno == ERANGE || end == start || *end != '\0') {
        ReportFatal("%s: Invalid integer input: %s\n", name, text);
    }
    return value;
}

unsigned long xatou_nonzero(const char* text, const char* name) {
    unsigned long value = xatou(text, name);
    if (value == 0) {
        ReportFatal("%s: must be > 0\n", name);
    }
    return value;
}

long xatol(const char* text, const char* name) {
    if (name == nullptr) {
        name = "xatol() error\n";
    }
    const char* start = StartNumber(text, name);
    errno = 0;
    char* end = nullptr;
    long value = strtol(start, &end, 0);
    if (errno == ERANGE || end == start || *end != '\0') {
        ReportFatal("%s: Invalid integer input: %s\n", name, text);
    }
    return value;
}
