// The session rule option (see vp_session.h).
#include "detection-plugins/vp_session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "capture.h"
#include "decode.h"
#include "detection-plugins/rule_option.h"
#include "detection-plugins/vp_option_hash.h"
#include "detection-plugins/vp_option_parse.h"
#include "detection-plugins/vp_option_share.h"
#include "engine_util.h"
#include "messages_alloc.h"
#include "parse_report.h"
#include "velto_config.h"
#include "wire.h"

// The records never enter the option table; the kind operations serve its
// dispatch all the same.
constexpr RuleOptionDescriptor kSessionOption = {
    .keyword = "session",
    .option_class = RULE_OPTION_CLASS_SESSION,
    .init = SessionOptionInit,
    .kind = RULE_OPTION_TYPE_SESSION,
    .kind_ops = {.hash = SessionOptionHash, .compare = SessionOptionCompare},
};

namespace {

struct ModeWord {
    const char* word;
    uint32_t mode;
};
// Only the start of the argument counts: "printable," is printable.
constexpr ModeWord kModes[] = {
    {.word = "printable", .mode = SESSION_PRINTABLE},
    {.word = "binary", .mode = SESSION_BINARY},
    {.word = "all", .mode = SESSION_ALL},
};

constexpr size_t kPathMax = 1024;  // 1023 characters and the terminator
constexpr mode_t kDirectoryMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr int64_t kReportInterval = 60;  // seconds of packet time
constexpr uint8_t kFirstPrintable = 0x20;
constexpr uint8_t kLastPrintable = 0x7E;

// Packet time of the last failure reported; failures in between are only
// skipped, so traffic cannot flood the log.
int64_t last_failure_report = 0;
bool failure_reported = false;

void ReportFailure(const char* format, const char* path, int error) {
    const int64_t now = LatestPacketTime();
    if (failure_reported && now - last_failure_report < kReportInterval) {
        return;
    }
    failure_reported = true;
    last_failure_report = now;
    ReportError(format, path, strerror(error));
}

bool IsPlain(uint8_t byte) {
    return byte == '\n' || byte == '\r' || (byte >= kFirstPrintable && byte <= kLastPrintable);
}

bool HasPayload(const Packet* packet) {
    return packet->payload != nullptr && packet->payload_size != 0;
}

}  // namespace

void SessionOptionSetup() {
    RegisterRuleOptionDescriptor(kSessionOption);
}

void SessionOptionInit(char* args, OptTreeNode* rule, int) {
    void** slot = RuleOptionSlot(rule, PLUGIN_SESSION);
    if (*slot != nullptr) {
        ReportParseFatal(PositionLayout::kParenColon, "Multiple session options in rule\n");
    }
    auto* data = static_cast<SessionOptionData*>(ZeroAlloc(sizeof(SessionOptionData)));
    *slot = data;
    SessionOptionParse(args, data);
    OptionCheckNode* node = AddOptionCheckFunc(SessionOptionEval, RuleOptionListHead(rule));
    node->type = RULE_OPTION_TYPE_SESSION;
    node->option_data = data;
}

void SessionOptionParse(const char* args, SessionOptionData* data) {
    const char* text = SkipSpace(args);
    for (const ModeWord& mode : kModes) {
        if (text != nullptr && strncasecmp(text, mode.word, strlen(mode.word)) == 0) {
            data->mode = mode.mode;
            return;
        }
    }
    ReportParseFatal(PositionLayout::kParenColon, "invalid session modifier: %s\n",
                     args != nullptr ? args : "");
}

int SessionOptionEval(void* option_data, Packet* packet) {
    const auto* data = static_cast<const SessionOptionData*>(option_data);
    if (data == nullptr || packet == nullptr) {
        return 1;
    }
    if (packet->is_fragment != 0 && !HasPayload(packet)) {
        return 1;
    }
    FILE* file = OpenSessionFile(packet);
    if (file != nullptr) {
        SessionWritePayload(file, packet, data->mode);
        fclose(file);
    }
    return 1;
}

FILE* OpenSessionFile(Packet* packet) {
    if (packet->is_fragment != 0 || packet->ip_header == nullptr) {
        return nullptr;
    }
    in_addr remote{};
    remote.s_addr = ConversationHost(packet);
    char address[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &remote, address, sizeof address);
    const char* log_dir = current_config->log_dir != nullptr ? current_config->log_dir : "";
    char directory[kPathMax];
    if (BoundedPrintf(directory, sizeof directory, "%s/%s", log_dir, address) != 0) {
        ReportFailure("Problem creating directory %s: %s\n", directory, ENAMETOOLONG);
        return nullptr;
    }
    if (mkdir(directory, kDirectoryMode) != 0 && errno != EEXIST) {
        ReportFailure("Problem creating directory %s: %s\n", directory, errno);
        return nullptr;
    }
    const uint16_t high = packet->source_port > packet->destination_port ? packet->source_port
                                                                         : packet->destination_port;
    const uint16_t low = packet->source_port > packet->destination_port ? packet->destination_port
                                                                        : packet->source_port;
    char name[kPathMax];
    if (BoundedPrintf(name, sizeof name, "%s/SESSION:%d-%d", directory, high, low) != 0) {
        ReportFailure("OpenSessionFile() => fopen(%s) session file: %s\n", name, ENAMETOOLONG);
        return nullptr;
    }
    const int fd = open(name, O_WRONLY | O_CREAT | O_APPEND, kFileMode);
    FILE* file = fd >= 0 ? fdopen(fd, "a") : nullptr;
    if (file == nullptr) {
        const int error = errno;
        if (fd >= 0) {
            close(fd);
        }
        ReportFailure("OpenSessionFile() => fopen(%s) session file: %s\n", name, error);
    }
    return file;
}

void SessionWritePayload(FILE* file, const Packet* packet, uint32_t mode) {
    if (file == nullptr || packet->is_fragment != 0 || !HasPayload(packet)) {
        return;
    }
    const uint8_t* bytes = packet->payload;
    const size_t size = packet->payload_size;
    if (mode == SESSION_BINARY) {
        fwrite(bytes, 1, size, file);
        return;
    }
    for (size_t i = 0; i < size; i++) {
        const uint8_t byte = bytes[i];
        if (mode == SESSION_PRINTABLE) {
            if (IsPlain(byte)) {
                fputc(byte, file);
            }
        } else if (byte == '\\') {
            fputs("\\\\", file);
        } else if (IsPlain(byte)) {
            fputc(byte, file);
        } else {
            fprintf(file, "\\%02X", byte);
        }
    }
}

uint32_t SessionOptionHash(const void* option_data) {
    const auto* data = static_cast<const SessionOptionData*>(option_data);
    const uint32_t words[] = {data->mode, RULE_OPTION_TYPE_SESSION};
    return OptionDataHash(words, 2);
}

int SessionOptionCompare(const void* a, const void* b) {
    const auto* left = static_cast<const SessionOptionData*>(a);
    const auto* right = static_cast<const SessionOptionData*>(b);
    return left != nullptr && right != nullptr && left->mode == right->mode ? 0 : 1;
}
