// The performance monitor (see vpp_perfmonitor.h): the `PerfMonitor`
// keyword, the per-packet function, the sampling schedule, and the opening,
// archiving and rolling of the statistics and flow-ip files.
//
// Per packet: a counter and, every `pktcnt` packets, one comparison of the
// packet's second with the sample's start; the statistics of perf_base.h,
// perf_flow.h and perf_event.h do the counting.  Nothing is allocated per
// packet.  A sample's statistics are written and cleared when the interval
// has passed; rates and shares are those of the sample.
#include "preprocessors/vpp_perfmonitor.h"

#include <pcap/pcap.h>
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "decode.h"
#include "kvutil/str_search.h"
#include "messages_alloc.h"
#include "parse_report.h"
#include "parser_declarations.h"
#include "plugbase.h"
#include "preprocessors/Stream5/velto_stream5_tcp.h"
#include "preprocessors/perf_base.h"
#include "preprocessors/perf_event.h"
#include "preprocessors/perf_flow.h"
#include "stats.h"
#include "velto_config.h"
#include "wire.h"

PerfMonitorConfig* perfmon_config = nullptr;
time_t (*perfmon_clock)(time_t*) = time;

namespace {

struct PerfSettings;

// How a keyword takes the next word.
enum class PerfValue {
    kNone,
    kRequired,
    kNumberIfGiven,  // the next word when it is a whole number
};

struct PerfKeyword {
    const char* word;
    PerfValue value;
    bool exact_case;      // else compared without regard to case
    const char* missing;  // the refusal of a required value that is not there
    void (*apply)(PerfSettings* settings, const char* value);
};

// What the keyword's words set, with their defaults.
struct PerfSettings {
    int32_t interval = PERF_DEFAULT_INTERVAL;
    bool flow = false;
    bool flow_ip = false;
    bool events = false;
    bool console = false;
    bool max = false;
    bool at_exit_only = false;
    int32_t reset_mode = PERF_MODE_RESET;
    int32_t port_limit = PERF_DEFAULT_FLOW_PORT_LIMIT;
    uint32_t packet_count = PERF_DEFAULT_PACKET_COUNT;
    uint32_t max_file_size = PERF_DEFAULT_MAX_FILE_SIZE;
    char* file = nullptr;        // `file`, used as written
    char* velto_file = nullptr;  // `veltofile`, joined to the log directory
    char* flow_ip_file = nullptr;
    uint32_t flow_ip_memcap = PERF_DEFAULT_FLOW_IP_MEMCAP;
};

void SetTime(PerfSettings* settings, const char* value);
void SetFlowPorts(PerfSettings* settings, const char* value);
void SetPacketCount(PerfSettings* settings, const char* value);
void SetMaxFileSize(PerfSettings* settings, const char* value);
void SetFile(PerfSettings* settings, const char* value);
void SetVeltoFile(PerfSettings* settings, const char* value);
void SetFlowIpFile(PerfSettings* settings, const char* value);
void SetFlowIpMemcap(PerfSettings* settings, const char* value);

constexpr const char* kInvalidMemcap =
    "Invalid Flow-IP memcap.  The value must be in bytes described by a positive integer.";

// The words of `preprocessor PerfMonitor:`.
constexpr PerfKeyword kKeywords[] = {
    {.word = "time",
     .value = PerfValue::kRequired,
     .missing = "Missing Time.  The value must be a positive integer number.",
     .apply = SetTime},
    {.word = "flow-ports", .value = PerfValue::kNumberIfGiven, .apply = SetFlowPorts},
    {.word = "flow", .apply = [](PerfSettings* s, const char*) { s->flow = true; }},
    {.word = "accumulate",
     .apply = [](PerfSettings* s, const char*) { s->reset_mode = PERF_MODE_ACCUMULATE; }},
    {.word = "reset",
     .apply = [](PerfSettings* s, const char*) { s->reset_mode = PERF_MODE_RESET; }},
    {.word = "events", .apply = [](PerfSettings* s, const char*) { s->events = true; }},
    {.word = "max", .apply = [](PerfSettings* s, const char*) { s->max = true; }},
    {.word = "console", .apply = [](PerfSettings* s, const char*) { s->console = true; }},
    {.word = "file",
     .value = PerfValue::kRequired,
     .missing = "Missing 'file' argument.  This value is the file that save stats.",
     .apply = SetFile},
    {.word = "veltofile",
     .value = PerfValue::kRequired,
     .missing = "Missing 'veltofile' argument.  This value is the file that save stats.",
     .apply = SetVeltoFile},
    {.word = "pktcnt",
     .value = PerfValue::kRequired,
     .missing = "Missing 'pktcnt' argument.  This value should be a positive integer or zero.",
     .apply = SetPacketCount},
    {.word = "max_file_size",
     .value = PerfValue::kRequired,
     .exact_case = true,
     .missing = "Missing 'max_file_size' argument.  This value should be a positive integer.",
     .apply = SetMaxFileSize},
    {.word = "atexitonly", .apply = [](PerfSettings* s, const char*) { s->at_exit_only = true; }},
    {.word = "flow-ip", .apply = [](PerfSettings* s, const char*) { s->flow_ip = true; }},
    {.word = "flow-ip-file",
     .value = PerfValue::kRequired,
     .missing =
         "Missing 'flow-ip-file' argument.  This value is the file to save flow-ip stats to.",
     .apply = SetFlowIpFile},
    {.word = "flow-ip-memcap",
     .value = PerfValue::kRequired,
     .missing = kInvalidMemcap,
     .apply = SetFlowIpMemcap},
};

// Registration of the per-packet function and the callbacks.
constexpr uint16_t kProcessPriority = 272;
constexpr uint16_t kCallbackPriority = 65535;
constexpr uint32_t kPreprocessorId = 6;

constexpr mode_t kLogFileMask = 022;
constexpr time_t kSecondsPerDay = 86400;
// Lines of a file copied into its archive, with the terminating NUL.
constexpr int kArchiveLine = 1024;
// An archive name is the dated one, or the dated one with this number or above.
constexpr int kUndatedArchive = -1;

int CountQualifiedEvent() {
    return PerfEventCountQualified(&perf_event_stats);
}

int CountNonQualifiedEvent() {
    return PerfEventCountNonQualified(&perf_event_stats);
}

// What the capture loop and detection call.
constexpr PerfMonitorInterface kPerfMonitorInterface = {
    .rollLog = PerfRollLog,
    .countQualifiedEvent = CountQualifiedEvent,
    .countNonQualifiedEvent = CountNonQualifiedEvent,
};

// Process-wide state beside the configuration.
bool capture_baseline_needed = true;
uint32_t packets_since_check = 0;
// The first opening of each file appends; later ones truncate, unless the
// archive step before them did not complete.
bool statistics_file_appends = true;
bool flow_ip_file_appends = true;

const char* OnOff(bool on) {
    return on ? "ACTIVE" : "INACTIVE";
}

bool ReadingCaptureFiles() {
    return current_config != nullptr &&
           (current_config->run_flags & RUN_FLAG_READ_CAPTURE_FILES) != 0;
}

// ---- The keyword's values ----

// A whole number, optionally signed, with nothing after it.
bool ParseWhole(const char* text, long* value) {
    char* end = nullptr;
    errno = 0;
    *value = strtol(text, &end, 10);
    return end != text && *end == '\0' && errno == 0;
}

// An unsigned whole number with nothing after it (no sign).
bool ParseUnsigned(const char* text, unsigned long* value) {
    char* end = nullptr;
    errno = 0;
    *value = strtoul(text, &end, 10);
    return end != text && *end == '\0' && errno == 0 && text[0] != '-';
}

void SetTime(PerfSettings* settings, const char* value) {
    long seconds = 0;
    if (!ParseWhole(value, &seconds) || seconds < 1 || seconds > INT32_MAX) {
        ReportParseFatal("Invalid Time.  The value must be a positive integer number.");
    }
    settings->interval = static_cast<int32_t>(seconds);
}

void SetFlowPorts(PerfSettings* settings, const char* value) {
    settings->flow = true;
    long ports = 0;
    if (value != nullptr && ParseWhole(value, &ports)) {
        ports = ports < 0 ? 0 : ports;
        settings->port_limit = static_cast<int32_t>(
            ports > PERF_MAX_FLOW_PORT_LIMIT ? PERF_MAX_FLOW_PORT_LIMIT : ports);
    }
}

void SetPacketCount(PerfSettings* settings, const char* value) {
    long count = 0;
    if (!ParseWhole(value, &count) || count > static_cast<long>(UINT32_MAX)) {
        ReportParseFatal(
            "Invalid 'pktcnt' argument.  This value should be a positive integer or zero.");
    }
    settings->packet_count = count < 0 ? PERF_NEGATIVE_PACKET_COUNT : static_cast<uint32_t>(count);
}

void SetMaxFileSize(PerfSettings* settings, const char* value) {
    unsigned long size = 0;
    if (!ParseUnsigned(value, &size)) {
        ReportParseFatal("Invalid max_file_size.  The value must be a positive integer.");
    }
    if (size > PERF_DEFAULT_MAX_FILE_SIZE) {
        ReportParseFatal("'max_file_size' specified as %lu, but it cannot exceed %u", size,
                         PERF_DEFAULT_MAX_FILE_SIZE);
    }
    if (size < PERF_MIN_FILE_SIZE) {
        ReportParseFatal("'max_file_size' specified as %lu, but it cannot be less than %u", size,
                         PERF_MIN_FILE_SIZE);
    }
    settings->max_file_size = static_cast<uint32_t>(size) - PERF_FILE_SIZE_MARGIN;
}

void ReplaceName(char** slot, char* name) {
    free(*slot);
    *slot = name;
}

void SetFile(PerfSettings* settings, const char* value) {
    ReplaceName(&settings->file, DupStringOrDie(value));
}

void SetVeltoFile(PerfSettings* settings, const char* value) {
    ReplaceName(&settings->velto_file, ResolveLogFilePath(parse_config, value));
}

void SetFlowIpFile(PerfSettings* settings, const char* value) {
    settings->flow_ip = true;
    ReplaceName(&settings->flow_ip_file, ResolveLogFilePath(parse_config, value));
}

void SetFlowIpMemcap(PerfSettings* settings, const char* value) {
    unsigned long memcap = 0;
    if (!ParseUnsigned(value, &memcap) || memcap < 1 || memcap > UINT32_MAX) {
        ReportParseFatal("%s", kInvalidMemcap);
    }
    settings->flow_ip = true;
    settings->flow_ip_memcap = static_cast<uint32_t>(memcap);
}

const PerfKeyword* FindKeyword(const char* word) {
    for (const PerfKeyword& keyword : kKeywords) {
        if (keyword.exact_case ? strcmp(word, keyword.word) == 0
                               : strcasecmp(word, keyword.word) == 0) {
            return &keyword;
        }
    }
    return nullptr;
}

void ParseWords(PerfSettings* settings, const char* args) {
    int count = 0;
    char** words = args != nullptr ? str_split(args, " \t", 0, &count, 0) : nullptr;
    for (int i = 0; i < count; i++) {
        const PerfKeyword* keyword = FindKeyword(words[i]);
        if (keyword == nullptr) {
            ReportParseFatal("Invalid parameter '%s' to preprocessor PerfMonitor.", words[i]);
        }
        const char* next = i + 1 < count ? words[i + 1] : nullptr;
        long number = 0;
        const char* value = nullptr;
        if (keyword->value == PerfValue::kRequired) {
            if (next == nullptr) {
                ReportParseFatal("%s", keyword->missing);
            }
            value = next;
        } else if (keyword->value == PerfValue::kNumberIfGiven && next != nullptr &&
                   ParseWhole(next, &number)) {
            value = next;
        }
        keyword->apply(settings, value);
        i += value != nullptr ? 1 : 0;
    }
    str_split_free(&words, count);
}

void PrintSettings(const PerfMonitorConfig* config, const PerfSettings* settings,
                   const char* file_mode) {
    ReportInfo("PerfMonitor config:\n");
    ReportInfo("    Time:           %d seconds\n", config->sample_interval);
    ReportInfo("    Flow Stats:     %s\n", OnOff(settings->flow));
    ReportInfo("    Flow IP Stats:  %s\n", OnOff(settings->flow_ip));
    if (settings->flow_ip) {
        ReportInfo("       Flow IP Memcap:  %u\n", config->flow_ip_memcap);
        ReportInfo("       Flow IP File:    %s\n",
                   config->flow_ip_file_name != nullptr ? config->flow_ip_file_name : "INACTIVE");
    }
    ReportInfo("    Event Stats:    %s\n", OnOff(settings->events));
    ReportInfo("    Max Perf Stats: %s\n", OnOff(settings->max));
    ReportInfo("    Console Mode:   %s\n", OnOff(settings->console));
    ReportInfo("    File Mode:      %s\n", file_mode != nullptr ? file_mode : "INACTIVE");
    ReportInfo("    VeltoFile Mode: %s\n",
               settings->velto_file != nullptr ? settings->velto_file : "INACTIVE");
    ReportInfo("    Packet Count:   %d\n", static_cast<int>(settings->packet_count));
    ReportInfo("    Dump Summary:   %s\n", settings->at_exit_only ? "Yes" : "No");
    ReportInfo("    Max file size:  %u\n", config->max_file_size);
}

// A memory cap that cannot hold the table's rows and one address pair
// would leave every pair uncounted.
void CheckFlowIpMemcap(uint32_t memcap) {
    uint64_t least = PERF_FLOW_IP_TABLE_BYTES + PERF_FLOW_IP_BYTES_PER_PAIR;
    if (memcap < least) {
        ReportParseFatal(
            "Invalid Flow-IP memcap.  %u bytes cannot hold the flow-ip table, which needs at least %lu bytes.",
            memcap, static_cast<unsigned long>(least));
    }
}

// The configuration of the settings (steps in the order the words are
// applied); the names move into it.
void ApplySettings(PerfMonitorConfig* config, PerfSettings* settings) {
    PerfInit(config);
    PerfSetMaxFileSize(config, settings->max_file_size);
    PerfSetSampleInterval(config, settings->interval);
    PerfSetFlags(config, PERF_BASE);
    PerfSetResetMode(config, settings->reset_mode);
    if (settings->flow) {
        PerfSetFlags(config, PERF_FLOW);
        config->flow_port_limit = settings->port_limit;
    }
    if (settings->flow_ip) {
        CheckFlowIpMemcap(settings->flow_ip_memcap);
        PerfSetFlags(config, PERF_FLOW_IP);
        config->flow_ip_file_name = settings->flow_ip_file;
        settings->flow_ip_file = nullptr;
        config->flow_ip_memcap = settings->flow_ip_memcap;
    }
    if (settings->events) {
        PerfSetFlags(config, PERF_EVENT);
    }
    if (settings->console) {
        PerfSetFlags(config, PERF_CONSOLE);
    }
}

void FreeConfig(PerfMonitorConfig* config) {
    free(config->file_name);
    free(config->flow_ip_file_name);
    free(config);
    // A later monitor in this process (a test's) starts as the first does.
    capture_baseline_needed = true;
    packets_since_check = 0;
    statistics_file_appends = true;
    flow_ip_file_appends = true;
}

// ---- Files ----

FILE* OpenLog(const char* name, bool append) {
    mode_t saved = umask(kLogFileMask);
    FILE* file = fopen(name, append ? "a" : "w");
    umask(saved);
    return file;
}

uint64_t SizeOf(FILE* file) {
    struct stat status {};
    return fstat(fileno(file), &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

uint32_t MaxFileSize() {
    return perfmon_config != nullptr ? perfmon_config->max_file_size : PERF_DEFAULT_MAX_FILE_SIZE;
}

// The file's directory (everything up to its last "/") and yesterday's
// local date.
std::string DatedArchiveName(const char* name) {
    const char* slash = strrchr(name, '/');
    int directory = slash != nullptr ? static_cast<int>(slash - name + 1) : 0;
    time_t yesterday = perfmon_clock(nullptr) - kSecondsPerDay;
    tm date{};
    localtime_r(&yesterday, &date);
    char text[PATH_MAX];
    snprintf(text, sizeof text, "%.*s%d-%02d-%02d", directory, name, date.tm_year + 1900,
             date.tm_mon + 1, date.tm_mday);
    return text;
}

// The first archive from `*number` on (kUndatedArchive: the dated name
// itself) that is not over the size limit, opened for appending; nullptr
// (reported) when one cannot be opened.
FILE* OpenArchive(const std::string& dated, int* number) {
    for (;;) {
        std::string path =
            *number == kUndatedArchive ? dated : dated + "." + std::to_string(*number);
        FILE* archive = OpenLog(path.c_str(), true);
        if (archive == nullptr) {
            ReportInfo("Cannot open performance log archive file '%s' for writing: %s\n",
                       path.c_str(), strerror(errno));
            return nullptr;
        }
        if (SizeOf(archive) <= MaxFileSize()) {
            return archive;
        }
        fclose(archive);
        (*number)++;
    }
}

// Appends the file's lines to the dated archive and those after it, each
// flushed; an archive that outgrows the limit hands over to the next.
int AppendToArchive(const char* name, const std::string& dated) {
    int number = kUndatedArchive;
    FILE* archive = OpenArchive(dated, &number);
    if (archive == nullptr) {
        return PERF_ARCHIVE_INCOMPLETE;
    }
    FILE* source = fopen(name, "r");
    if (source == nullptr) {
        ReportInfo("Cannot open performance log file '%s' for reading: %s\n", name,
                   strerror(errno));
        fclose(archive);
        return PERF_ARCHIVE_INCOMPLETE;
    }
    int result = PERF_ARCHIVED;
    char line[kArchiveLine];
    while (fgets(line, sizeof line, source) != nullptr) {
        size_t length = strlen(line);
        if (length == 0) {
            continue;
        }
        if (archive == nullptr) {
            number++;
            if ((archive = OpenArchive(dated, &number)) == nullptr) {
                result = PERF_ARCHIVE_INCOMPLETE;
                break;
            }
        }
        if (fwrite(line, 1, length, archive) != length || fflush(archive) != 0) {
            ReportInfo("Error writing to performance log archive file '%s': %s\n", dated.c_str(),
                       strerror(errno));
            result = PERF_ARCHIVE_INCOMPLETE;
            break;
        }
        if (SizeOf(archive) > MaxFileSize()) {
            fclose(archive);
            archive = nullptr;
        }
    }
    if (result == PERF_ARCHIVED && ferror(source)) {
        ReportInfo("Error reading performance log file '%s': %s\n", name, strerror(errno));
        result = PERF_ARCHIVE_INCOMPLETE;
    }
    fclose(source);
    if (archive != nullptr) {
        fclose(archive);
    }
    return result;
}

}  // namespace

// ---- Registration and configuration ----

void PerfMonitorRegister() {
    RegisterPreprocKeyword("PerfMonitor", PerfMonitorConfigure);
}

void PerfMonitorConfigure(char* args) {
    if (parse_policy_id != 0) {
        return;
    }
    if (perfmon_config != nullptr) {
        ReportParseFatal("Permonitor can only be configured once.\n");
    }
    if (parse_config == nullptr) {
        ReportFatal("%s(%d) Velto config for parsing is NULL.\n", __FILE__, __LINE__);
    }
    PerfSettings settings;
    ParseWords(&settings, args);
    auto* config = static_cast<PerfMonitorConfig*>(ZeroAlloc(sizeof(PerfMonitorConfig)));
    ApplySettings(config, &settings);
    if (settings.file != nullptr && settings.velto_file != nullptr) {
        free(settings.file);
        free(settings.velto_file);
        FreeConfig(config);
        ReportParseFatal("Cannot log to both 'file' and 'veltofile'.");
    }
    // -Z wins over both words.
    const char* file_mode = nullptr;
    if (parse_config->perfmon_file != nullptr) {
        config->file_name = DupStringOrDie(parse_config->perfmon_file);
        file_mode = config->file_name;
    } else if (settings.file != nullptr) {
        config->file_name = DupStringOrDie(settings.file);
        file_mode = config->file_name;
    } else if (settings.velto_file != nullptr) {
        config->file_name = DupStringOrDie(settings.velto_file);
    }
    perfmon_config = config;
    perfmon_interface = &kPerfMonitorInterface;
    if (settings.packet_count != 0) {
        PerfApplyFlag(config, PERF_PACKET_COUNT, &settings.packet_count);
    }
    if (settings.at_exit_only) {
        PerfApplyFlag(config, PERF_SUMMARY, nullptr);
    }
    PrintSettings(config, &settings, file_mode);
    free(settings.file);
    free(settings.velto_file);
    if ((config->flags & PERF_SUMMARY) != 0) {
        PerfCheckInterval(nullptr, config);
    }
    if (config->file_name != nullptr && PerfApplyFlag(config, PERF_FILE, nullptr) != 0) {
        ReportParseFatal("Cannot open performance log file '%s'.", config->file_name);
    }
    if (config->flow_ip_file_name != nullptr && PerfOpenFlowIpLog(config) != 0) {
        ReportParseFatal("Cannot open Flow-IP log file '%s'.", config->flow_ip_file_name);
    }
    AddPreprocEvalFunc(PerfMonitorProcess, kProcessPriority, kPreprocessorId, PROTO_BIT_ALL);
    AddPreprocCleanExitFunc(PerfMonitorCleanExit, nullptr, kCallbackPriority, kPreprocessorId);
    AddPreprocRestartFunc(PerfMonitorRestart, nullptr, kCallbackPriority, kPreprocessorId);
    AddPreprocResetFunc(PerfMonitorReset, nullptr, kCallbackPriority, kPreprocessorId);
    AddPreprocResetStatsFunc(PerfMonitorResetStats, nullptr, kCallbackPriority, kPreprocessorId);
}

// ---- Per packet ----

void PerfMonitorProcess(Packet* packet, void*) {
    PerfMonitorConfig* config = perfmon_config;
    if (config == nullptr) {
        return;
    }
    if (capture_baseline_needed) {
        if (RefreshCaptureStats() == 0) {
            perf_base_stats.received_baseline = TotalPacketsReceived();
            perf_base_stats.dropped_baseline = TotalPacketsDropped();
        }
        capture_baseline_needed = false;
    }
    if (packet == nullptr) {
        return;
    }
    if (perfmon_rotate_request != 0) {
        PerfRollLog();
        perfmon_rotate_request = 0;
    }
    const pcap_pkthdr* header = packet->capture_header;
    int rebuilt = (packet->flags & PKT_REBUILT_STREAM) != 0 ? 1 : 0;
    if (config->sample_interval > 0 && header != nullptr) {
        PerfSample(config, packet, rebuilt);
    }
    const uint8_t* tcp = packet->tcp_header;
    if (tcp != nullptr) {
        uint8_t handshake = tcp[TCP_FLAGS_OFFSET] & (TCP_FLAG_SYN | TCP_FLAG_ACK);
        if (handshake == TCP_FLAG_SYN) {
            perf_base_stats.syns++;
        } else if (handshake == (TCP_FLAG_SYN | TCP_FLAG_ACK)) {
            perf_base_stats.syn_acks++;
        }
    }
    if (header == nullptr) {
        return;
    }
    uint32_t length = header->caplen;
    if ((config->flags & PERF_FLOW) != 0) {
        if (tcp != nullptr && rebuilt == 0) {
            PerfFlowUpdateTcp(&perf_flow_stats, packet->source_port, packet->destination_port,
                              length);
        } else if (packet->udp_header != nullptr) {
            PerfFlowUpdateUdp(&perf_flow_stats, packet->source_port, packet->destination_port,
                              length);
        } else if (packet->icmp_header != nullptr) {
            PerfFlowUpdateIcmp(&perf_flow_stats, packet->icmp_header[0], length);
        }
    }
    if ((config->flags & PERF_FLOW_IP) != 0 && packet->ip_header != nullptr) {
        int kind = tcp != nullptr && rebuilt == 0  ? PERF_FLOW_IP_TCP
                   : packet->udp_header != nullptr ? PERF_FLOW_IP_UDP
                                                   : PERF_FLOW_IP_OTHER;
        PerfFlowIpUpdate(&perf_flow_stats, PacketIpv4Address(packet, IPV4_SOURCE_OFFSET),
                         PacketIpv4Address(packet, IPV4_DESTINATION_OFFSET), length, kind);
    }
}

// ---- Life cycle ----

void PerfMonitorCleanExit(int, void*) {
    PerfMonitorConfig* config = perfmon_config;
    if (config == nullptr) {
        return;
    }
    if ((config->flags & PERF_SUMMARY) != 0) {
        PerfDumpFinal(config);
    }
    PerfApplyFlag(config, PERF_FILE_CLOSE, nullptr);
    PerfCloseFlowIpLog(config);
    PerfFlowFree(&perf_flow_stats);
    ProcStatFree(&perf_base_stats.cpus);
    perfmon_config = nullptr;
    perfmon_interface = nullptr;
    FreeConfig(config);
}

void PerfMonitorRestart(int, void*) {
    PerfMonitorConfig* config = perfmon_config;
    if (config == nullptr) {
        return;
    }
    PerfApplyFlag(config, PERF_FILE_CLOSE, nullptr);
    PerfCloseFlowIpLog(config);
    perfmon_config = nullptr;
    perfmon_interface = nullptr;
    FreeConfig(config);
}

void PerfMonitorReset(int, void*) {}

void PerfMonitorResetStats(int, void*) {
    if (perfmon_config != nullptr) {
        PerfReset(perfmon_config);
    }
}

// ---- Files ----

int PerfRollLog() {
    PerfMonitorConfig* config = perfmon_config;
    if (config == nullptr) {
        return 1;
    }
    int archived = PerfArchiveLog(config->file_name, config->file);
    if (archived == PERF_ARCHIVE_NOTHING) {
        return 1;
    }
    config->file = nullptr;
    config->flags &= ~PERF_FILE;
    statistics_file_appends = archived == PERF_ARCHIVE_INCOMPLETE;
    if (PerfApplyFlag(config, PERF_FILE, nullptr) != 0) {
        ReportFatal("Cannot open performance log file '%s': %s\n", config->file_name,
                    strerror(errno));
    }
    return 0;
}

int PerfRollFlowIpLog() {
    PerfMonitorConfig* config = perfmon_config;
    if (config == nullptr) {
        return 1;
    }
    int archived = PerfArchiveLog(config->flow_ip_file_name, config->flow_ip_file);
    if (archived == PERF_ARCHIVE_NOTHING) {
        return 1;
    }
    config->flow_ip_file = nullptr;
    flow_ip_file_appends = archived == PERF_ARCHIVE_INCOMPLETE;
    if (PerfOpenFlowIpLog(config) != 0) {
        ReportFatal("Cannot open performance log file '%s': %s\n", config->flow_ip_file_name,
                    strerror(errno));
    }
    return 0;
}

int PerfArchiveLog(const char* name, FILE* stream) {
    if (name == nullptr) {
        return PERF_ARCHIVE_NOTHING;
    }
    if (stream == nullptr) {
        ReportInfo("Performance log file '%s' not open", name);
        return PERF_ARCHIVE_NOTHING;
    }
    if (fclose(stream) != 0) {
        ReportFatal("Cannot close performance log file '%s': %s\n", name, strerror(errno));
    }
    std::string dated = DatedArchiveName(name);
    struct stat status {};
    if (stat(dated.c_str(), &status) == 0) {
        return AppendToArchive(name, dated);
    }
    if (rename(name, dated.c_str()) != 0) {
        ReportInfo("Cannot move performance log file '%s' to '%s': %s\n", name, dated.c_str(),
                   strerror(errno));
        return PERF_ARCHIVE_INCOMPLETE;
    }
    return PERF_ARCHIVED;
}

int PerfOpenFlowIpLog(PerfMonitorConfig* config) {
    FILE* file = OpenLog(config->flow_ip_file_name, flow_ip_file_appends);
    if (file == nullptr) {
        return -1;
    }
    flow_ip_file_appends = false;
    config->flow_ip_file = file;
    return 0;
}

void PerfCloseFlowIpLog(PerfMonitorConfig* config) {
    if (config->flow_ip_file != nullptr) {
        fclose(config->flow_ip_file);
        config->flow_ip_file = nullptr;
    }
}

// ---- Setters ----

int PerfInit(PerfMonitorConfig* config) {
    *config = {};
    return 0;
}

int PerfSetMaxFileSize(PerfMonitorConfig* config, uint32_t size) {
    config->max_file_size = size;
    return 0;
}

int PerfSetSampleInterval(PerfMonitorConfig* config, int32_t seconds) {
    config->sample_interval = seconds < 0 ? 0 : seconds;
    config->sample_start = 0;
    return 0;
}

int PerfSetResetMode(PerfMonitorConfig* config, int32_t mode) {
    config->reset_mode = mode;
    return 0;
}

int PerfSetFlags(PerfMonitorConfig* config, uint32_t bits) {
    config->flags |= bits & (PERF_BASE | PERF_FLOW | PERF_EVENT | PERF_CONSOLE | PERF_FLOW_IP);
    return 0;
}

int PerfApplyFlag(PerfMonitorConfig* config, uint32_t which, const uint32_t* value) {
    switch (which) {
        case PERF_FILE: {
            FILE* file = OpenLog(config->file_name, statistics_file_appends);
            if (file == nullptr) {
                return -1;
            }
            statistics_file_appends = false;
            config->file = file;
            config->flags |= PERF_FILE;
            break;
        }
        case PERF_FILE_CLOSE:
            if (config->file != nullptr) {
                fclose(config->file);
                config->file = nullptr;
            }
            config->flags &= ~PERF_FILE;
            break;
        case PERF_PACKET_COUNT:
            config->packet_count = *value;
            break;
        case PERF_SUMMARY:
            config->flags |= PERF_SUMMARY;
            break;
        default:
            break;
    }
    return 0;
}

// ---- Sampling ----

void PerfSample(PerfMonitorConfig* config, Packet* packet, int rebuilt) {
    if ((packets_since_check == 0 || packets_since_check >= config->packet_count) &&
        (config->flags & PERF_SUMMARY) == 0) {
        packets_since_check = 1;
        PerfCheckInterval(packet, config);
    }
    packets_since_check++;
    PerfUpdatePacket(config, packet->frame, packet->capture_header->caplen, rebuilt);
}

namespace {

// A new sample from now (or the packet's capture seconds): every kind of
// statistics that is on starts afresh; the address-pair table is made if
// need be and emptied only with `empty_pairs`.
void StartSample(PerfMonitorConfig* config, Packet* packet, bool empty_pairs) {
    if (!ReadingCaptureFiles()) {
        config->sample_start = perfmon_clock(nullptr);
    } else {
        bool timed = packet != nullptr && packet->capture_header != nullptr;
        config->sample_start = timed ? packet->capture_header->ts.tv_sec : 0;
    }
    if ((config->flags & PERF_BASE) != 0) {
        PerfBaseReset(&perf_base_stats);
    }
    if ((config->flags & PERF_FLOW) != 0) {
        PerfFlowReset(&perf_flow_stats);
    }
    if ((config->flags & PERF_FLOW_IP) != 0 &&
        (empty_pairs || perf_flow_stats.flow_ip_table == nullptr)) {
        PerfFlowIpReset(&perf_flow_stats);
    }
    if ((config->flags & PERF_EVENT) != 0) {
        PerfEventReset(&perf_event_stats);
    }
}

}  // namespace

void PerfCheckInterval(Packet* packet, PerfMonitorConfig* config) {
    auto now = static_cast<int64_t>(perfmon_clock(nullptr));
    if (ReadingCaptureFiles()) {
        if (packet != nullptr && packet->capture_header != nullptr) {
            now = packet->capture_header->ts.tv_sec;
        }
        perf_base_stats.sample_time = static_cast<uint64_t>(now);
    }
    if (config->sample_start == 0) {
        // Stream tracking has already seen this packet and may have counted
        // the session it made on its address pair: the first sample keeps
        // that count.
        StartSample(config, packet, false);
        if ((config->flags & PERF_BASE) != 0 && (config->flags & PERF_FILE) != 0) {
            fprintf(
                config->file,
                "################################### New Log File: %lu###################################\n",
                static_cast<unsigned long>(now));
            fflush(config->file);
        }
    } else if (now - config->sample_start >= config->sample_interval) {
        PerfDumpSample(config);
        PerfResetAll(config, packet);
    }
}

void PerfUpdatePacket(PerfMonitorConfig* config, const uint8_t* frame, uint32_t length,
                      int rebuilt) {
    if ((config->flags & PERF_BASE) != 0) {
        PerfBaseUpdatePacket(&perf_base_stats, length, rebuilt);
    }
    if ((config->flags & PERF_FLOW) != 0) {
        PerfFlowUpdatePacketLength(&perf_flow_stats, frame, length, rebuilt);
    }
}

void PerfResetAll(PerfMonitorConfig* config, Packet* packet) {
    StartSample(config, packet, true);
}

void PerfReset(PerfMonitorConfig* config) {
    PerfResetAll(config, nullptr);
}

void PerfDumpSample(PerfMonitorConfig* config) {
    bool console = (config->flags & PERF_CONSOLE) != 0;
    if ((config->flags & PERF_BASE) != 0) {
        bool file = (config->flags & PERF_FILE) != 0;
        PerfBaseDump(&perf_base_stats, console ? 1 : 0, file ? 1 : 0, config->file,
                     config->reset_mode);
        // Sizes in 64 bits: a file past 4 GiB still rolls.
        if (file && config->max_file_size < SizeOf(config->file)) {
            PerfRollLog();
        }
    }
    if ((config->flags & PERF_FLOW) != 0 && console) {
        PerfFlowDump(&perf_flow_stats);
    }
    if ((config->flags & PERF_FLOW_IP) != 0) {
        PerfFlowIpDump(&perf_flow_stats, config->flow_ip_file);
        if (config->flow_ip_file_name != nullptr && config->flow_ip_file != nullptr &&
            config->max_file_size < SizeOf(config->flow_ip_file)) {
            PerfRollFlowIpLog();
        }
    }
    if ((config->flags & PERF_EVENT) != 0 && console) {
        PerfEventDump(&perf_event_stats);
    }
}

void PerfDumpFinal(PerfMonitorConfig* config) {
    PerfDumpSample(config);
}
