// The legacy unified outputs (see vpo_unified.h).
//
// The three files differ in their header, their open mode and the messages
// of their failures: one row each in kFileKinds.  Records are written with
// stdio straight from the packet (a record and the frame bytes behind it;
// nothing is copied but a masked frame) and flushed once per alert or
// logged packet; a failed write or flush is fatal, as a file with a missing
// record could not be read past it.
#include "output-plugins/vpo_unified.h"

#include <pcap/pcap.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "capture.h"
#include "decode.h"
#include "kvutil/str_search.h"
#include "messages_alloc.h"
#include "output-plugins/binary_log_file.h"
#include "parse_report.h"
#include "plugbase.h"
#include "stream_api.h"
#include "velto_config.h"
#include "wire.h"

namespace {

struct FileKind {
    const char* keyword;
    uint32_t output_type;
    OutputInitFunc init;
    const char* default_name;
    const char* open_mode;
    // Fatal messages: the path does not fit, the open failed (path and
    // system error text), the header could not be written (error text).
    const char* path_too_long;
    const char* open_failed;
    const char* header_failed;
    void (*write_header)(UnifiedData* data);
};

void WriteLogFileHeader(UnifiedData* data);
void WriteAlertFileHeader(UnifiedData* data);
void WriteCombinedFileHeader(UnifiedData* data);

constexpr FileKind kFileKinds[] = {
    {.keyword = "log_unified",
     .output_type = OUTPUT_TYPE_FLAG_LOG,
     .init = LogUnifiedInit,
     .default_name = "velto-unified.log",
     .open_mode = "wb",
     .path_too_long = "unified log file logging path and file name are too long, aborting!\n",
     .open_failed = "UnifiedInitLogFile(%s): %s\n",
     .header_failed = "UnifiedLogInitFinalize(): %s",
     .write_header = WriteLogFileHeader},
    {.keyword = "alert_unified",
     .output_type = OUTPUT_TYPE_FLAG_ALERT,
     .init = AlertUnifiedInit,
     .default_name = "velto-unified.alert",
     .open_mode = "wb+",
     .path_too_long = "unified log file logging path and file name are too long, aborting!\n",
     .open_failed = "UnifiedInitAlertFile(%s): %s\n",
     .header_failed = "UnifiedAlertInit(): %s\n",
     .write_header = WriteAlertFileHeader},
    {.keyword = "unified",
     .output_type = OUTPUT_TYPE_FLAG_ALERT | OUTPUT_TYPE_FLAG_LOG,
     .init = UnifiedInit,
     .default_name = "velto-unified",
     .open_mode = "wb",
     .path_too_long = "VpoUnified: filepath too long\n",
     .open_failed = "UnifiedInitLogFile(%s): %s\n",
     .header_failed = "VpoUnified: InitOutputFile(): %s",
     .write_header = WriteCombinedFileHeader},
};

constexpr int kMaxItems = 31;
constexpr uint16_t kLogVersionMajor = 1;
constexpr uint16_t kLogVersionMinor = 2;
constexpr uint32_t kAlertVersionMajor = 1;
constexpr uint32_t kAlertVersionMinor = 81;
// The event of every segment record after the first of a rebuilt stream
// packet: generator 2, signature 1, revision 1, classification 0.
constexpr uint32_t kSegmentGenerator = 2;
constexpr uint32_t kSegmentSignature = 1;
constexpr uint32_t kSegmentRevision = 1;

const FileKind& KindOf(const UnifiedData* data) {
    return kFileKinds[data->kind];
}

const char* ParseFileName() {
    return parse_file_name != nullptr ? parse_file_name : "";
}

int32_t TimeZoneSeconds() {
    return current_config != nullptr ? current_config->local_time_zone_seconds : 0;
}

void WriteHeaderBytes(UnifiedData* data, const void* header, size_t size) {
    if (fwrite(header, size, 1, data->stream) != 1 || fflush(data->stream) != 0) {
        ReportFatal(KindOf(data).header_failed, strerror(errno));
    }
}

void WriteLogFileHeader(UnifiedData* data) {
    UnifiedLogFileHeader header{UNIFIED_LOG_MAGIC,
                                kLogVersionMajor,
                                kLogVersionMinor,
                                TimeZoneSeconds(),
                                0,
                                static_cast<uint32_t>(capture_snaplen),
                                static_cast<uint32_t>(capture_datalink)};
    WriteHeaderBytes(data, &header, sizeof header);
}

void WriteAlertFileHeader(UnifiedData* data) {
    UnifiedAlertFileHeader header{UNIFIED_ALERT_MAGIC, kAlertVersionMajor, kAlertVersionMinor,
                                  TimeZoneSeconds()};
    WriteHeaderBytes(data, &header, sizeof header);
}

void WriteCombinedFileHeader(UnifiedData* data) {
    UnifiedFileHeader header{UNIFIED_MAGIC, 0};
    WriteHeaderBytes(data, &header, sizeof header);
}

// Opens the current file under the name the context holds now; the header
// goes in at once unless `with_header` is false (the log file's first
// header waits for the capture).
void OpenFile(UnifiedData* data, bool with_header) {
    const FileKind& kind = KindOf(data);
    data->open_time = alert_file_clock(nullptr);
    char path[LOG_FILE_PATH_SIZE];
    if (!FormatLogFilePath(path, sizeof path, data->filename, data->nostamp == 0,
                           static_cast<unsigned long>(data->open_time))) {
        ReportFatal("%s", kind.path_too_long);
    }
    data->stream = fopen(path, kind.open_mode);
    if (data->stream == nullptr) {
        ReportFatal(kind.open_failed, path, strerror(errno));
    }
    data->current = 0;
    if (with_header) {
        kind.write_header(data);
    }
}

// Before a record of `size` bytes: a new file when the record would pass
// the limit.  A time-stamped name is never used twice, so within the
// second of the last open the record goes into the current file.
void RollIfDue(UnifiedData* data, uint64_t size) {
    if (uint64_t{data->current} + size <= data->limit) {
        return;
    }
    if (data->nostamp == 0 && alert_file_clock(nullptr) <= data->open_time) {
        return;
    }
    fclose(data->stream);
    OpenFile(data, true);
}

void Write(UnifiedData* data, const void* bytes, size_t size) {
    if (size != 0 && fwrite(bytes, size, 1, data->stream) != 1) {
        ReportFatal("VpoUnified: write failed: %s\n", strerror(errno));
    }
    data->current += static_cast<uint32_t>(size);
}

void Flush(UnifiedData* data) {
    if (fflush(data->stream) != 0) {
        ReportFatal("VpoUnified: write failed: %s\n", strerror(errno));
    }
}

// The name a path beginning with "/" has inside the chroot `root` (its
// directory resolved; the file need not exist yet): empty when it lies
// outside the jail or cannot be resolved.
std::string NameInsideJail(const char* name, const char* root) {
    char resolved_root[PATH_MAX];
    char resolved_directory[PATH_MAX];
    std::string directory(name, strrchr(name, '/') - name);
    const char* base = strrchr(name, '/') + 1;
    if (realpath(root, resolved_root) == nullptr ||
        realpath(directory.empty() ? "/" : directory.c_str(), resolved_directory) == nullptr) {
        return "";
    }
    std::string inside = resolved_directory;
    size_t root_length = strlen(resolved_root);
    if (strcmp(resolved_root, "/") != 0) {
        if (inside.compare(0, root_length, resolved_root) != 0 ||
            (inside.size() > root_length && inside[root_length] != '/')) {
            return "";
        }
        inside.erase(0, root_length);
    }
    if (inside.empty() || inside.back() != '/') {
        inside += '/';
    }
    return inside + base;
}

// With a chroot configured, a name beginning with "/" is the file's path as
// seen now; after the chroot, rolls open it under its name inside the jail.
void PrepareChroot(UnifiedData* data) {
    const char* root = current_config != nullptr ? current_config->chroot_dir : nullptr;
    if (root == nullptr || data->filename[0] != '/') {
        return;
    }
    std::string inside = NameInsideJail(data->filename, root);
    if (inside.empty()) {
        ReportFatal("%s: %s lies outside the chroot directory %s\n", KindOf(data).keyword,
                    data->filename, root);
    }
    data->jail_name = DupStringOrDie(inside.c_str());
}

void EnterChroot(UnifiedData* data) {
    if (data->jail_name != nullptr) {
        free(data->filename);
        data->filename = data->jail_name;
        data->jail_name = nullptr;
    }
}

// Post-configuration: the log file's header (now that the capture's
// snapshot length and data-link type are known) and the name inside the
// jail.
void UnifiedLogInitFinalize(int, void* context) {
    auto* data = static_cast<UnifiedData*>(context);
    WriteLogFileHeader(data);
    EnterChroot(data);
}

void UnifiedEnterChroot(int, void* context) {
    EnterChroot(static_cast<UnifiedData*>(context));
}

UnifiedData* InitKind(char* args, UnifiedFileKind kind_id) {
    const FileKind& kind = kFileKinds[kind_id];
    UnifiedData* data = UnifiedParseArgs(args, kind.default_name);
    data->kind = kind_id;
    PrepareChroot(data);
    OpenFile(data, kind_id != UNIFIED_LOG_FILE);
    if (kind_id == UNIFIED_LOG_FILE) {
        AddOutputPostConfigFunc(UnifiedLogInitFinalize, data);
    } else if (data->jail_name != nullptr) {
        AddOutputPostConfigFunc(UnifiedEnterChroot, data);
    }
    AddPluginCleanExitFunc(UnifiedCleanExit, data);
    AddPluginRestartFunc(UnifiedRestart, data);
    return data;
}

// ---- Records ----

uint32_t Low32(long value) {
    return static_cast<uint32_t>(value);
}

// The first segment's capture time of a rebuilt stream packet; later
// segments are passed over (the walk cannot be stopped).
struct FirstSegmentTime {
    const pcap_pkthdr* header;
};

int UnifiedAlertSegmentTime(const pcap_pkthdr* header, const uint8_t*, void* user_data) {
    auto* first = static_cast<FirstSegmentTime*>(user_data);
    if (first->header == nullptr) {
        first->header = header;
    }
    return 0;
}

const pcap_pkthdr* AlertTimeHeader(Packet* packet) {
    if ((packet->flags & PKT_REBUILT_STREAM) != 0 && stream_interface != nullptr) {
        FirstSegmentTime first{nullptr};
        stream_interface->walkRebuiltPackets(packet, UnifiedAlertSegmentTime, &first);
        if (first.header != nullptr) {
            return first.header;
        }
    }
    return packet->capture_header;
}

void FillAlertRecord(UnifiedAlertRecord* record, Packet* packet, const AlertEvent* event) {
    memset(record, 0, sizeof *record);
    if (event != nullptr) {
        record->event = *event;
    }
    if (packet == nullptr) {
        return;
    }
    if (const pcap_pkthdr* header = AlertTimeHeader(packet); header != nullptr) {
        record->seconds = Low32(header->ts.tv_sec);
        record->microseconds = Low32(header->ts.tv_usec);
    }
    const uint8_t* ip = packet->ip_header;
    if (ip == nullptr) {
        return;
    }
    record->source_address = ReadBe32(ip + IPV4_SOURCE_OFFSET);
    record->destination_address = ReadBe32(ip + IPV4_DESTINATION_OFFSET);
    record->protocol = ip[IPV4_PROTOCOL_OFFSET];
    if (record->protocol == IP_PROTOCOL_ICMP) {
        if (packet->icmp_header != nullptr) {
            record->source_port = packet->icmp_header[0];
            record->destination_port = packet->icmp_header[1];
        }
    } else {
        record->source_port = packet->source_port;
        record->destination_port = packet->destination_port;
    }
    record->flags = packet->flags;
}

void WriteAlert(UnifiedData* data, Packet* packet, const AlertEvent* event, bool with_header) {
    UnifiedAlertRecord record;
    FillAlertRecord(&record, packet, event);
    RollIfDue(data, sizeof record);
    if (with_header) {
        const UnifiedRecordHeader header{UNIFIED_TYPE_ALERT, sizeof record};
        Write(data, &header, sizeof header);
    }
    Write(data, &record, sizeof record);
    Flush(data);
}

// The records of one logged packet: one, or one per segment of a rebuilt
// stream packet.  The first carries the incoming event; each later one an
// event of its own (generator 2), which in the log file also gets a new id.
struct LogRecords {
    UnifiedData* data;
    const AlertEvent* incoming;  // nullptr: none
    uint32_t flags;              // of the packet logged
    bool combined;
    int written;
    AlertEvent event;  // of the record being written
};

void NextEvent(LogRecords* records, const pcap_pkthdr* header) {
    if (records->written == 0) {
        if (records->incoming != nullptr) {
            records->event = *records->incoming;
        }
        if (!records->combined && (records->flags & PKT_REBUILT_STREAM) != 0) {
            records->event.ref_time_sec = Low32(header->ts.tv_sec);
            records->event.ref_time_usec = Low32(header->ts.tv_usec);
        }
        return;
    }
    AlertEvent& event = records->event;
    uint32_t priority = records->incoming != nullptr ? records->incoming->priority : 0;
    if (records->combined) {
        event.sig_generator = kSegmentGenerator;
        event.sig_id = kSegmentSignature;
        event.sig_rev = kSegmentRevision;
        event.classification = 0;
        event.priority = priority;
        return;
    }
    AlertEvent first = event;
    InitEvent(&event, kSegmentGenerator, kSegmentSignature, kSegmentRevision, 0, priority, 0);
    event.event_reference = first.event_reference;
    event.ref_time_sec = first.ref_time_sec;
    event.ref_time_usec = first.ref_time_usec;
}

void WriteLogRecord(LogRecords* records, const pcap_pkthdr* header, const uint8_t* bytes,
                    uint32_t caplen) {
    UnifiedData* data = records->data;
    if (records->combined) {
        RollIfDue(data, sizeof(UnifiedAlertRecord) + uint64_t{caplen});
        const UnifiedRecordHeader record_header{UNIFIED_TYPE_LOG, sizeof(UnifiedLogRecord)};
        Write(data, &record_header, sizeof record_header);
    }
    NextEvent(records, header);
    UnifiedLogRecord record{};
    record.event = records->event;
    if (header != nullptr) {
        record.flags = records->flags;
        record.seconds = Low32(header->ts.tv_sec);
        record.microseconds = Low32(header->ts.tv_usec);
        record.caplen = caplen;
        record.len = header->len;
    }
    Write(data, &record, sizeof record);
    Write(data, bytes, caplen);
    records->written++;
}

int LogSegment(const pcap_pkthdr* header, const uint8_t* bytes, void* user_data) {
    WriteLogRecord(static_cast<LogRecords*>(user_data), header, bytes, header->caplen);
    return 0;
}

int AddSegmentSize(const pcap_pkthdr* header, const uint8_t*, void* user_data) {
    *static_cast<uint64_t*>(user_data) += sizeof(UnifiedLogRecord) + uint64_t{header->caplen};
    return 0;
}

uint8_t* BeginMaskedFrame(const pcap_pkthdr* header, void*) {
    return header->caplen <= LARGEST_FRAME ? masked_frame_buffer : nullptr;
}

int EndMaskedFrame(const pcap_pkthdr* header, uint32_t length, void* data) {
    WriteLogRecord(static_cast<LogRecords*>(data), header, masked_frame_buffer, length);
    return 0;
}

bool RebuiltWithSegments(const Packet* packet) {
    return (packet->flags & PKT_REBUILT_STREAM) != 0 && stream_interface != nullptr;
}

// The record or records of a logged packet, masked when the map asks; the
// log file rolls before them (never between the segments of one packet),
// the combined file before each.
void LogPacket(UnifiedData* data, Packet* packet, const AlertEvent* event, bool combined) {
    LogRecords records{data, event, packet->flags, combined, 0, {}};
    bool segments = RebuiltWithSegments(packet);
    if (!combined) {
        uint64_t size = sizeof(UnifiedLogRecord) + uint64_t{packet->capture_header->caplen};
        if (segments) {
            size = 0;
            stream_interface->walkRebuiltPackets(packet, AddSegmentSize, &size);
        }
        RollIfDue(data, size);
    }
    if (MaskingRequired(packet)) {
        const MaskedFrameWriter writer{BeginMaskedFrame, EndMaskedFrame, &records};
        if (!WriteMaskedFrames(packet, writer)) {
            ReportError(
                "%s: the payload of a logged packet could not be masked; it is not written\n",
                KindOf(data).keyword);
        }
    } else if (segments) {
        stream_interface->walkRebuiltPackets(packet, LogSegment, &records);
    } else {
        WriteLogRecord(&records, packet->capture_header, packet->frame,
                       packet->capture_header->caplen);
    }
    Flush(data);
}

bool HasFrame(const Packet* packet) {
    return packet != nullptr && packet->capture_header != nullptr && packet->frame != nullptr;
}

void UnifiedCleanup(UnifiedData* data) {
    if (data->stream != nullptr) {
        fclose(data->stream);
    }
    free(data->filename);
    free(data->jail_name);
    free(data);
}

}  // namespace

void UnifiedSetup() {
    for (const FileKind& kind : kFileKinds) {
        RegisterOutputKeyword(kind.keyword, kind.output_type, kind.init);
    }
}

void LogUnifiedInit(char* args) {
    UnifiedData* data = InitKind(args, UNIFIED_LOG_FILE);
    AddOutputFunc(LogUnified, OUTPUT_TYPE_FLAG_LOG, data);
}

void AlertUnifiedInit(char* args) {
    UnifiedData* data = InitKind(args, UNIFIED_ALERT_FILE);
    AddOutputFunc(AlertUnified, OUTPUT_TYPE_FLAG_ALERT, data);
}

void UnifiedInit(char* args) {
    UnifiedData* data = InitKind(args, UNIFIED_COMBINED_FILE);
    AddOutputFunc(UnifiedAlert, OUTPUT_TYPE_FLAG_ALERT, data);
    AddOutputFunc(UnifiedLog, OUTPUT_TYPE_FLAG_LOG, data);
}

UnifiedData* UnifiedParseArgs(const char* args, const char* default_name) {
    auto* data = static_cast<UnifiedData*>(calloc(1, sizeof(UnifiedData)));
    if (data == nullptr) {
        ReportFatal("Unable to allocate Unified Data struct!\n");
    }
    data->nostamp =
        current_config != nullptr && (current_config->output_flags & OUTPUT_FLAG_NO_TIMESTAMP) != 0;
    constexpr char kEscape = '\\';
    int count = 0;
    char** items = str_split(args, ",", kMaxItems, &count, kEscape);
    bool limit_seen = false;
    long long limit = 0;
    for (int i = 0; i < count; i++) {
        LogFileItem item = SplitLogFileItem(items[i]);
        bool accepted = true;
        if (item.keyword == "filename") {
            accepted = item.value != nullptr && data->filename == nullptr;
            if (accepted) {
                data->filename = DupStringOrDie(item.value);
            }
        } else if (item.keyword == "limit") {
            accepted = item.value != nullptr && !limit_seen;
            if (accepted) {
                limit_seen = true;
                limit = strtoll(item.value, nullptr, 10);
            }
        } else if (item.keyword == "nostamp") {
            data->nostamp = 1;
        } else {
            accepted = false;
        }
        if (!accepted) {
            ReportInfo("Argument Error in %s(%i): %s\n", ParseFileName(), parse_file_line,
                       items[i]);
        }
    }
    str_split_free(&items, count);
    if (data->filename == nullptr) {
        data->filename = DupStringOrDie(default_name);
    }
    data->limit = UnifiedLimitBytes(limit, "vpo_unified");
    return data;
}

void LogUnified(Packet* packet, char*, void* context, AlertEvent* event) {
    auto* data = static_cast<UnifiedData*>(context);
    if (HasFrame(packet)) {
        LogPacket(data, packet, event, false);
        return;
    }
    // No packet: a record with the event alone.
    LogRecords records{data, event, 0, false, 0, {}};
    RollIfDue(data, sizeof(UnifiedLogRecord));
    WriteLogRecord(&records, nullptr, nullptr, 0);
    Flush(data);
}

void AlertUnified(Packet* packet, char*, void* context, AlertEvent* event) {
    WriteAlert(static_cast<UnifiedData*>(context), packet, event, false);
}

void UnifiedAlert(Packet* packet, char*, void* context, AlertEvent* event) {
    WriteAlert(static_cast<UnifiedData*>(context), packet, event, true);
}

void UnifiedLog(Packet* packet, char*, void* context, AlertEvent* event) {
    if (HasFrame(packet)) {
        LogPacket(static_cast<UnifiedData*>(context), packet, event, true);
    }
}

void UnifiedCleanExit(int, void* context) {
    UnifiedCleanup(static_cast<UnifiedData*>(context));
}

void UnifiedRestart(int, void* context) {
    UnifiedCleanup(static_cast<UnifiedData*>(context));
}
