// The rolling text file of the fast and full alert outputs (see
// text_alert_log.h).
//
// The TextLog's own roll (fatal when the rename fails) is switched off by
// giving it no size limit; this unit keeps the limit and rolls before each
// flush of a whole alert.  A flush that the log makes by itself in mid-alert
// (an alert longer than the buffer) never rolls, so an alert is split across
// two files only when it is longer than the buffer.
#include "output-plugins/text_alert_log.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <strings.h>

#include "alert_file.h"
#include "kvutil/kvtext_log.h"
#include "kvutil/str_search.h"
#include "messages_alloc.h"
#include "parse_report.h"
#include "parser_declarations.h"
#include "plugbase.h"
#include "velto_config.h"

namespace {

constexpr int kKiloShift = 10;
constexpr int kMegaShift = 20;
constexpr int kGigaShift = 30;

// The alert file opens line-buffered, which turns the one write of an alert
// block into a system call per line.  The log's own buffer holds the whole
// block, so the stream keeps none: unbuffered, the block goes out in the one
// write of its flush, without a copy into a second buffer.
void UseWholeWrites(FILE* file) {
    if (file != stdout) {
        setvbuf(file, nullptr, _IONBF, 0);
    }
}

bool RollDue(const TextAlertLog* alert_log) {
    const TextLog* log = alert_log->log;
    return log->file != stdout && !alert_log->rolling_stopped &&
           uint64_t{log->size} + log->pos > uint64_t{alert_log->limit};
}

bool PrivilegesLowered() {
    return current_config != nullptr &&
           (current_config->user_id != -1 || current_config->group_id != -1);
}

void Roll(TextAlertLog* alert_log, time_t now) {
    TextLog* log = alert_log->log;
    char rolled[ALERT_PATH_SIZE];
    if (RenameAside(log->path, static_cast<unsigned long>(now), rolled, sizeof rolled) != 0) {
        if (!PrivilegesLowered()) {
            ReportFatal("RollAlertFile() => rename(%s, %s) = %s\n", log->path, rolled,
                        strerror(errno));
        }
        // The directory may not be writable by the lowered user: losing the
        // roll is better than losing the engine.
        ReportError("RollAlertFile() => rename(%s, %s) = %s; alerts keep going to %s\n", log->path,
                    rolled, strerror(errno), log->path);
        alert_log->rolling_stopped = 1;
        return;
    }
    fclose(log->file);
    log->file = OpenAlertFile(log->path);
    UseWholeWrites(log->file);
    log->size = 0;
    log->last = now;
}

}  // namespace

TextAlertLog* TextAlertLogNew(const char* name, unsigned int buffer_size, unsigned int limit) {
    auto* alert_log = static_cast<TextAlertLog*>(ZeroAlloc(sizeof(TextAlertLog)));
    alert_log->log = TextLogNew(name, buffer_size, limit);
    alert_log->limit = alert_log->log->maxFile;  // as TextLogNew raised it
    alert_log->log->maxFile = std::numeric_limits<unsigned int>::max();
    UseWholeWrites(alert_log->log->file);
    return alert_log;
}

int TextAlertLogFlush(TextAlertLog* alert_log) {
    if (RollDue(alert_log)) {
        Roll(alert_log, alert_file_clock(nullptr));
    }
    int written = TextLogFlush(alert_log->log);
    fflush(alert_log->log->file);
    return written;
}

void TextAlertLogFree(TextAlertLog* alert_log) {
    if (alert_log == nullptr) {
        return;
    }
    TextLogFree(alert_log->log);
    free(alert_log->chroot_path);
    free(alert_log);
}

void TextAlertLogPrepareChroot(TextAlertLog* alert_log, const char* root) {
    const char* path = alert_log->log->path;
    if (path == nullptr || root == nullptr) {
        return;
    }
    char resolved_root[PATH_MAX];
    char resolved_path[PATH_MAX];
    if (realpath(root, resolved_root) == nullptr || realpath(path, resolved_path) == nullptr) {
        return;
    }
    size_t length = strlen(resolved_root);
    if (strcmp(resolved_root, "/") == 0) {
        alert_log->chroot_path = DupStringOrDie(resolved_path);
    } else if (strncmp(resolved_path, resolved_root, length) == 0 && resolved_path[length] == '/') {
        alert_log->chroot_path = DupStringOrDie(resolved_path + length);
    }
}

void TextAlertLogEnterChroot(TextAlertLog* alert_log) {
    TextLog* log = alert_log->log;
    if (log->path == nullptr) {
        return;
    }
    if (alert_log->chroot_path == nullptr) {
        ReportError("alert file %s lies outside the chroot directory: it will not roll\n",
                    log->path);
        alert_log->rolling_stopped = 1;
        return;
    }
    free(log->path);
    log->path = alert_log->chroot_path;
    alert_log->chroot_path = nullptr;
}

bool ParseTextLogLimit(const char* text, unsigned int* limit) {
    if (text == nullptr || text[0] < '0' || text[0] > '9') {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    unsigned long long value = strtoull(text, &end, 10);
    if (errno == ERANGE) {
        return false;
    }
    int shift = 0;
    switch (*end) {
        case 'k':
        case 'K':
            shift = kKiloShift;
            break;
        case 'm':
        case 'M':
            shift = kMegaShift;
            break;
        case 'g':
        case 'G':
            shift = kGigaShift;
            break;
        default:
            break;
    }
    if (value > (uint64_t{UINT_MAX} >> shift)) {
        return false;
    }
    *limit = static_cast<unsigned int>(value << shift);
    return true;
}

namespace {

const char* ParseFileName() {
    return parse_file_name != nullptr ? parse_file_name : "";
}

void EnterChrootAfterStartup(int, void* data) {
    TextAlertLogEnterChroot(static_cast<TextAlertLog*>(data));
}

struct TextAlertArgs {
    char* file = nullptr;  // resolved, or "stdout"; nullptr: the alert file
    int packet = 0;
    unsigned int limit = TEXT_ALERT_DEFAULT_LIMIT;
};

void ParseTextAlertArgs(const char* keyword, const char* args, bool packet_word,
                        TextAlertArgs* parsed) {
    constexpr char kEscape = '\\';
    int count = 0;
    char** tokens = str_split(args, " \t", 0, &count, kEscape);
    int next = 0;
    if (next < count) {
        const char* file = tokens[next++];
        parsed->file = strcasecmp(file, "stdout") == 0 ? DupStringOrDie(file)
                                                       : ResolveLogFilePath(nullptr, file);
    }
    if (packet_word && next < count && strcasecmp(tokens[next], "packet") == 0) {
        parsed->packet = 1;
        next++;
    }
    if (next < count) {
        const char* limit = tokens[next++];
        if (!ParseTextLogLimit(limit, &parsed->limit)) {
            ReportFatal("%s error in %s(%i): %s\n", keyword, ParseFileName(), parse_file_line,
                        limit);
        }
    }
    if (next < count) {
        ReportFatal("%s: error in %s(%i): %s\n", keyword, ParseFileName(), parse_file_line,
                    tokens[next]);
    }
    str_split_free(&tokens, count);
}

}  // namespace

TextAlertLog* OpenTextAlertLog(const char* keyword, const char* args, bool packet_word,
                               int* packet_mode) {
    TextAlertArgs parsed;
    ParseTextAlertArgs(keyword, args, packet_word, &parsed);
    const char* name = parsed.file;
    if (args == nullptr && current_config != nullptr) {
        name = current_config->alert_file;
    }
    unsigned int buffer = parsed.packet ? TEXT_ALERT_PACKET_BUFFER_SIZE : TEXT_ALERT_BUFFER_SIZE;
    TextAlertLog* alert_log = TextAlertLogNew(name, buffer, parsed.limit);
    free(parsed.file);
    *packet_mode = parsed.packet;
    TextAlertLogFollowChroot(alert_log);
    return alert_log;
}

void TextAlertLogFollowChroot(TextAlertLog* alert_log) {
    if (current_config != nullptr && current_config->chroot_dir != nullptr) {
        TextAlertLogPrepareChroot(alert_log, current_config->chroot_dir);
        AddOutputPostConfigFunc(EnterChrootAfterStartup, alert_log);
    }
}
