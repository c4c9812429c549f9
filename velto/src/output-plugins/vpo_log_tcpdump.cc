// The `log_tcpdump` output (see vpo_log_tcpdump.h).
//
// Records go through libpcap's dump stream: pcap_dump appends a 16-byte
// record header and the captured bytes, and the stream is flushed after
// each logged packet unless `-f` asks for no flushing.  libpcap never
// reports a failed write, so the stream's error state is read after every
// packet: the first error of a file is reported at once, and the records
// that still went to it are counted and reported when it closes.  Masked
// frames are gathered in one static buffer; nothing is allocated per
// packet.
#include "output-plugins/vpo_log_tcpdump.h"

#include <pcap/pcap.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "alert_file.h"
#include "capture.h"
#include "decode.h"
#include "kvutil/str_search.h"
#include "messages_alloc.h"
#include "output-plugins/text_alert_log.h"
#include "parse_report.h"
#include "parser_declarations.h"
#include "plugbase.h"
#include "stats.h"
#include "stream_api.h"
#include "velto_config.h"

namespace {

constexpr char kDefaultName[] = "velto.log";
constexpr uint64_t kFileHeaderSize = 24;
constexpr uint64_t kRecordHeaderSize = 16;
constexpr unsigned int kDefaultLimit = 128u << 20;
constexpr int kArgumentTokens = 3;  // file, limit, and whatever follows them

// The tcpdump log that rolls between capture files: the last one declared.
LogTcpdumpContext* global_tcpdump_log = nullptr;

const char* ParseFileName() {
    return parse_file_name != nullptr ? parse_file_name : "";
}

uint32_t OutputFlags() {
    return current_config != nullptr ? current_config->output_flags : 0;
}

bool ConfigurationTest() {
    return current_config != nullptr && current_config->run_mode == RUN_MODE_TEST;
}

// The dump stream takes the data-link type and snapshot length of the open
// capture; without one (nothing is read yet) those the capture will use.
pcap_dumper_t* OpenDumper(const char* path) {
    pcap_t* handle = capture_handle;
    pcap_t* stand_in = nullptr;
    if (handle == nullptr) {
        stand_in = pcap_open_dead(capture_datalink, capture_snaplen);
        handle = stand_in;
    }
    errno = 0;
    pcap_dumper_t* dumper = handle != nullptr ? pcap_dump_open(handle, path) : nullptr;
    if (dumper == nullptr) {
        char reason[PCAP_ERRBUF_SIZE];
        BoundedStrcpy(reason, errno != 0 ? strerror(errno) : pcap_geterr(handle), sizeof reason);
        ReportFatal("log_tcpdump: Failed to open log file \"%s\": %s\n", path, reason);
    }
    if (stand_in != nullptr) {
        pcap_close(stand_in);
    }
    return dumper;
}

void OpenFile(LogTcpdumpContext* log, bool stamped) {
    log->open_time = alert_file_clock(nullptr);
    if (!FormatLogFilePath(log->path, sizeof log->path, log->file_name, stamped,
                           static_cast<unsigned long>(log->open_time))) {
        ReportFatal("log file logging path and file name are too long\n");
    }
    log->bytes = kFileHeaderSize;
    log->lost = 0;
    log->write_failed = 0;
    if (!ConfigurationTest()) {
        log->dumper = OpenDumper(log->path);
    }
}

// After `records` records went to the stream: flushes it (unless `-f`) and
// notes a write error, reported once per file.  `error` is errno as the
// writes left it.
void CheckStream(LogTcpdumpContext* log, uint64_t records, int error, bool flush) {
    FILE* stream = pcap_dump_file(log->dumper);
    if (flush && fflush(stream) != 0) {
        error = errno;
    }
    if (ferror(stream) == 0) {
        return;
    }
    if (!log->write_failed) {
        log->write_failed = 1;
        ReportError("log_tcpdump: Cannot write to log file \"%s\": %s\n", log->path,
                    strerror(error != 0 ? error : EIO));
    }
    log->lost += records;
}

void CloseFile(LogTcpdumpContext* log) {
    if (log->dumper == nullptr) {
        return;
    }
    errno = 0;
    CheckStream(log, 0, 0, true);
    pcap_dump_close(log->dumper);
    log->dumper = nullptr;
    if (log->lost != 0) {
        ReportError(
            "log_tcpdump: %lu records written to \"%s\" after its write error may be lost\n",
            static_cast<unsigned long>(log->lost), log->path);
    }
}

void RollIfDue(LogTcpdumpContext* log, uint64_t size) {
    if (log->limit < log->bytes + size) {
        LogTcpdumpRollFile(log);
    }
}

void Dump(LogTcpdumpContext* log, const pcap_pkthdr* header, const uint8_t* bytes) {
    pcap_dump(reinterpret_cast<u_char*>(log->dumper), header, bytes);
    log->bytes += header->caplen + kRecordHeaderSize;
}

// The segment walks of a rebuilt stream packet: their sizes, then each
// segment as a record.
int AddSegmentSize(const pcap_pkthdr* header, const uint8_t*, void* user_data) {
    *static_cast<uint64_t*>(user_data) += header->caplen + kRecordHeaderSize;
    return 0;
}

struct SegmentDump {
    LogTcpdumpContext* log;
    uint64_t records;
};

int DumpSegment(const pcap_pkthdr* header, const uint8_t* bytes, void* user_data) {
    auto* dump = static_cast<SegmentDump*>(user_data);
    Dump(dump->log, header, bytes);
    dump->records++;
    return 0;
}

// Bytes the packet's records take: its segments' for a rebuilt stream
// packet (none while stream tracking is not configured), else its own.
uint64_t RecordsSize(Packet* packet) {
    if ((packet->flags & PKT_REBUILT_STREAM) == 0) {
        return packet->capture_header->caplen + kRecordHeaderSize;
    }
    uint64_t size = 0;
    if (stream_interface != nullptr) {
        stream_interface->walkRebuiltPackets(packet, AddSegmentSize, &size);
    }
    return size;
}

uint8_t* BeginMaskedFrame(const pcap_pkthdr* header, void*) {
    return header->caplen <= LARGEST_FRAME ? masked_frame_buffer : nullptr;
}

int EndMaskedFrame(const pcap_pkthdr* header, uint32_t length, void* data) {
    auto* dump = static_cast<SegmentDump*>(data);
    pcap_pkthdr masked = *header;
    masked.caplen = length;
    Dump(dump->log, &masked, masked_frame_buffer);
    dump->records++;
    return 0;
}

uint64_t DumpPacket(LogTcpdumpContext* log, Packet* packet) {
    SegmentDump dump{log, 0};
    if (MaskingRequired(packet)) {
        const MaskedFrameWriter writer{BeginMaskedFrame, EndMaskedFrame, &dump};
        if (!WriteMaskedFrames(packet, writer)) {
            ReportError(
                "log_tcpdump: the payload of a logged packet could not be masked; it is not written to \"%s\"\n",
                log->path);
        }
    } else if ((packet->flags & PKT_REBUILT_STREAM) != 0) {
        if (stream_interface != nullptr) {
            stream_interface->walkRebuiltPackets(packet, DumpSegment, &dump);
        }
    } else {
        DumpSegment(packet->capture_header, packet->frame, &dump);
    }
    return dump.records;
}

}  // namespace

void LogTcpdumpSetup() {
    RegisterOutputKeyword("log_tcpdump", OUTPUT_TYPE_FLAG_LOG, LogTcpdumpInit);
}

void LogTcpdumpInit(char* args) {
    LogTcpdumpContext* log = LogTcpdumpParseArgs(args);
    global_tcpdump_log = log;
    AddOutputPostConfigFunc(LogTcpdumpPostConfig, log);
    if (parse_config != nullptr) {
        // The capture loop rolls the log when it moves on to the next file.
        parse_config->reopen_log_on_reset = 1;
    }
    roll_packet_log = LogTcpdumpRollGlobal;
    AddOutputFunc(LogTcpdump, OUTPUT_TYPE_FLAG_LOG, log);
    AddPluginCleanExitFunc(VpoLogTcpdumpCleanExitFunc, log);
    AddPluginRestartFunc(VpoLogTcpdumpRestartFunc, log);
}

LogTcpdumpContext* LogTcpdumpParseArgs(const char* args) {
    constexpr char kEscape = '\\';
    int count = 0;
    char** tokens = str_split(args, " \t", kArgumentTokens, &count, kEscape);
    if (count > 2) {
        ReportFatal("log_tcpdump: error in %s(%i): %s\n", ParseFileName(), parse_file_line,
                    tokens[2]);
    }
    unsigned int limit = kDefaultLimit;
    if (count > 1 && !ParseTextLogLimit(tokens[1], &limit)) {
        ReportFatal("log_tcpdump error in %s(%i): %s\n", ParseFileName(), parse_file_line,
                    tokens[1]);
    }
    auto* log = static_cast<LogTcpdumpContext*>(ZeroAlloc(sizeof(LogTcpdumpContext)));
    const char* name = count > 0 ? tokens[0] : kDefaultName;
    if (current_config != nullptr && current_config->pcap_log_file != nullptr) {
        name = current_config->pcap_log_file;
    }
    log->file_name = DupStringOrDie(name);
    log->limit = limit;
    str_split_free(&tokens, count);
    return log;
}

void LogTcpdumpPostConfig(int, void* context) {
    OpenFile(static_cast<LogTcpdumpContext*>(context),
             (OutputFlags() & OUTPUT_FLAG_NO_TIMESTAMP) == 0);
}

void LogTcpdump(Packet* packet, char*, void* context, AlertEvent*) {
    auto* log = static_cast<LogTcpdumpContext*>(context);
    if (packet == nullptr || packet->capture_header == nullptr || packet->frame == nullptr ||
        log->dumper == nullptr) {
        return;
    }
    RollIfDue(log, RecordsSize(packet));
    errno = 0;
    uint64_t records = DumpPacket(log, packet);
    CheckStream(log, records, errno, (OutputFlags() & OUTPUT_FLAG_LINE_BUFFER) == 0);
}

void LogTcpdumpRollFile(LogTcpdumpContext* log) {
    if (log == nullptr || alert_file_clock(nullptr) <= log->open_time) {
        return;
    }
    CloseFile(log);
    OpenFile(log, true);
}

void LogTcpdumpRollGlobal() {
    LogTcpdumpRollFile(global_tcpdump_log);
}

namespace {

// Only a regular file is the log's own to remove: a `nostamp` name may be
// a device such as /dev/null, or a link the user made.
bool RegularFile(const char* path) {
    struct stat status {};
    return lstat(path, &status) == 0 && S_ISREG(status.st_mode);
}

void LogTcpdumpCleanup(LogTcpdumpContext* log) {
    CloseFile(log);
    if (!ConfigurationTest() && log->path[0] != '\0' && packet_counters.alerts == 0 &&
        packet_counters.logged == 0 && RegularFile(log->path) && unlink(log->path) != 0) {
        ReportError("Could not remove tcpdump output file %s: %s\n", log->path, strerror(errno));
    }
    if (global_tcpdump_log == log) {
        global_tcpdump_log = nullptr;
    }
    free(log->file_name);
    free(log);
}

}  // namespace

void VpoLogTcpdumpCleanExitFunc(int, void* context) {
    LogTcpdumpCleanup(static_cast<LogTcpdumpContext*>(context));
}

void VpoLogTcpdumpRestartFunc(int, void* context) {
    LogTcpdumpCleanup(static_cast<LogTcpdumpContext*>(context));
}
