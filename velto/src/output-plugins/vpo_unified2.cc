// The unified2 outputs (see vpo_unified2.h).
//
// Records are built in two static buffers (events in one, packet records
// with their bytes in the other) and handed whole to Unified2Write, which
// writes them on the file's descriptor: one write per record unless the
// system takes fewer bytes, and then the rest from where it stopped.
// Every message but the argument errors begins with the source file and
// line that reports it.
#include "output-plugins/vpo_unified2.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "alert_file.h"
#include "capture.h"
#include "decode.h"
#include "kvutil/str_search.h"
#include "messages_alloc.h"
#include "parse_report.h"
#include "plugbase.h"
#include "stream_api.h"
#include "velto_config.h"
#include "wire.h"

ssize_t (*unified2_write)(int fd, const void* buffer, size_t length) = write;

namespace {

struct OutputKind {
    const char* keyword;
    uint32_t output_type;
    OutputInitFunc init;
    const char* default_name;
};

constexpr OutputKind kOutputKinds[] = {
    {.keyword = "log_unified2",
     .output_type = OUTPUT_TYPE_FLAG_LOG,
     .init = LogUnified2Init,
     .default_name = "velto-unified.log"},
    {.keyword = "alert_unified2",
     .output_type = OUTPUT_TYPE_FLAG_ALERT,
     .init = AlertUnified2Init,
     .default_name = "velto-unified.alert"},
    {.keyword = "unified2",
     .output_type = OUTPUT_TYPE_FLAG_ALERT | OUTPUT_TYPE_FLAG_LOG,
     .init = Unified2Init,
     .default_name = "velto-unified"},
};

constexpr int kMaxItems = 31;
constexpr int kInterruptBudget = 3;
constexpr mode_t kFileMode = 0666;  // less the umask, as fopen makes files
constexpr uint16_t kVlanIdMask = 0x0FFF;
constexpr uint8_t kNoPortsProtocol = 255;
constexpr size_t kPacketRecordStart = sizeof(Unified2RecordHeader) + sizeof(Unified2Packet);

uint8_t record_buffer[UNIFIED2_RECORD_BUFFER_SIZE];
uint8_t event_buffer[sizeof(Unified2RecordHeader) + sizeof(Unified2VlanEvent)];

const char* ParseFileName() {
    return parse_file_name != nullptr ? parse_file_name : "";
}

bool ConfigurationTest() {
    return current_config != nullptr && current_config->run_mode == RUN_MODE_TEST;
}

// Copies only when there is something to copy and the whole destination
// range lies inside the buffer: true when copied.
bool Unified2BoundedCopy(uint8_t* destination, const void* source, size_t length,
                         const uint8_t* start, const uint8_t* end) {
    if (length == 0 || source == nullptr || destination < start || destination > end ||
        length > static_cast<size_t>(end - destination)) {
        return false;
    }
    memcpy(destination, source, length);
    return true;
}

// ---- Files ----

void ReportWriteFailure(const Unified2Config* config, int error) {
    if (config->nostamp) {
        ReportError("%s(%d) Failed to write to unified2 file (%s): %s\n", __FILE__, __LINE__,
                    config->filepath, strerror(error));
    } else {
        ReportError("%s(%d) Failed to write to unified2 file (%s.%u): %s\n", __FILE__, __LINE__,
                    config->filepath, config->timestamp, strerror(error));
    }
}

// Writes from *done on until the record is complete: 0, or the errno of the
// write that failed (*done then counts what went through).
int WriteFrom(int fd, const uint8_t* buffer, size_t length, size_t* done) {
    while (*done < length) {
        errno = 0;
        ssize_t written = unified2_write(fd, buffer + *done, length - *done);
        if (written < 0) {
            return errno != 0 ? errno : EIO;
        }
        if (written == 0) {
            return ENOSPC;
        }
        *done += static_cast<size_t>(written);
    }
    return 0;
}

void CloseFile(Unified2Config* config) {
    if (config->fd >= 0) {
        close(config->fd);
        config->fd = -1;
    }
}

void RollIfDue(Unified2Config* config, size_t size) {
    if (uint64_t{config->current} + size > config->limit) {
        CloseFile(config);
        config->current = 0;
        Unified2OpenFile(config);
    }
}

// ---- Event records ----

// The address, port, protocol, VLAN and policy fields of an IPv4 packet.
void FillPacketFields(Unified2VlanEvent* record, const Packet* packet) {
    const uint8_t* ip = packet->ip_header;
    Unified2Event& event = record->event;
    memcpy(&event.ip_source, ip + IPV4_SOURCE_OFFSET, sizeof event.ip_source);
    memcpy(&event.ip_destination, ip + IPV4_DESTINATION_OFFSET, sizeof event.ip_destination);
    event.protocol = ip[IPV4_PROTOCOL_OFFSET];
    if (event.protocol == IP_PROTOCOL_ICMP && packet->icmp_header != nullptr) {
        event.sport_itype = htons(packet->icmp_header[0]);
        event.dport_icode = htons(packet->icmp_header[1]);
    } else if (event.protocol != kNoPortsProtocol) {
        event.sport_itype = htons(packet->source_port);
        event.dport_icode = htons(packet->destination_port);
    }
    if (packet->vlan_tag != nullptr) {
        record->vlan_id = htons(ReadBe16(packet->vlan_tag) & kVlanIdMask);
    }
    record->policy_id = htons(packet->policy_id);
}

void FillEvent(Unified2VlanEvent* record, const Packet* packet, const AlertEvent* event) {
    memset(record, 0, sizeof *record);
    Unified2Event& fields = record->event;
    fields.event_id = htonl(event->event_id);
    fields.event_second = htonl(event->ref_time_sec);
    fields.event_microsecond = htonl(event->ref_time_usec);
    fields.signature_id = htonl(event->sig_id);
    fields.generator_id = htonl(event->sig_generator);
    fields.signature_revision = htonl(event->sig_rev);
    fields.classification_id = htonl(event->classification);
    fields.priority_id = htonl(event->priority);
    if (packet == nullptr) {
        return;
    }
    if ((packet->flags & PKT_INLINE_DROP) != 0) {
        fields.impact_flag = UNIFIED2_IMPACT_DROPPED;
    }
    if (packet->ip_header != nullptr) {
        FillPacketFields(record, packet);
    }
}

// ---- Packet records ----

// One packet record being made: the parts its packets share.
struct PacketRecords {
    Unified2Config* config;
    Unified2Packet packet;  // template: event fields and link type set
    bool stopped;           // a copy failed: nothing more for this packet
    bool reported;          // ... and that was reported
};

// Header and template for a record of `caplen` packet bytes captured at
// `header`'s time, at the start of the record buffer.
void PutRecordStart(PacketRecords* records, const pcap_pkthdr* header, uint32_t caplen) {
    const Unified2RecordHeader record_header{htonl(UNIFIED2_PACKET),
                                             htonl(sizeof(Unified2Packet) + caplen)};
    Unified2Packet& packet = records->packet;
    packet.packet_second = header != nullptr ? htonl(static_cast<uint32_t>(header->ts.tv_sec)) : 0;
    packet.packet_microsecond =
        header != nullptr ? htonl(static_cast<uint32_t>(header->ts.tv_usec)) : 0;
    packet.packet_length = htonl(caplen);
    memcpy(record_buffer, &record_header, sizeof record_header);
    memcpy(record_buffer + sizeof record_header, &packet, sizeof packet);
}

// The record of one frame (a packet's own or a segment's), copied whole
// into the record buffer and written.
void WriteFrameRecord(PacketRecords* records, const pcap_pkthdr* header, const uint8_t* bytes,
                      uint32_t caplen) {
    const uint8_t* end = record_buffer + sizeof record_buffer;
    if (caplen != 0 && !Unified2BoundedCopy(record_buffer + kPacketRecordStart, bytes, caplen,
                                            record_buffer, end)) {
        ReportError("%s(%d) Failed to copy packet data. Not writing unified2 event.\n", __FILE__,
                    __LINE__);
        records->stopped = true;
        return;
    }
    RollIfDue(records->config, kPacketRecordStart + caplen);
    PutRecordStart(records, header, caplen);
    Unified2Write(record_buffer, kPacketRecordStart + caplen, records->config);
}

int Unified2LogSegment(const pcap_pkthdr* header, const uint8_t* bytes, void* user_data) {
    auto* records = static_cast<PacketRecords*>(user_data);
    if (!records->stopped) {
        WriteFrameRecord(records, header, bytes, header->caplen);
    }
    return 0;
}

// The masked frames go straight into the record buffer behind their header
// and template.
uint8_t* BeginMaskedRecord(const pcap_pkthdr* header, void* data) {
    auto* records = static_cast<PacketRecords*>(data);
    if (kPacketRecordStart + uint64_t{header->caplen} > UNIFIED2_RECORD_BUFFER_SIZE) {
        ReportError("%s(%d) Too much data. Not writing unified2 event.\n", __FILE__, __LINE__);
        records->reported = true;
        return nullptr;
    }
    RollIfDue(records->config, kPacketRecordStart + header->caplen);
    return record_buffer + kPacketRecordStart;
}

int EndMaskedRecord(const pcap_pkthdr* header, uint32_t length, void* data) {
    auto* records = static_cast<PacketRecords*>(data);
    PutRecordStart(records, header, length);
    Unified2Write(record_buffer, kPacketRecordStart + length, records->config);
    return 0;
}

void WriteMaskedRecords(PacketRecords* records, Packet* packet) {
    const MaskedFrameWriter writer{BeginMaskedRecord, EndMaskedRecord, records};
    if (!WriteMaskedFrames(packet, writer) && !records->reported) {
        ReportError("%s(%d) Failed to obfuscate packet data Not writing unified2 event.\n",
                    __FILE__, __LINE__);
    }
}

Unified2Config* InitKind(char* args, const OutputKind& kind) {
    Unified2Config* config = Unified2ParseArgs(args, kind.default_name);
    if ((kind.output_type & OUTPUT_TYPE_FLAG_ALERT) != 0) {
        AddOutputFunc(Unified2Alert, OUTPUT_TYPE_FLAG_ALERT, config);
    }
    if ((kind.output_type & OUTPUT_TYPE_FLAG_LOG) != 0) {
        AddOutputFunc(Unified2Log, OUTPUT_TYPE_FLAG_LOG, config);
    }
    AddPluginCleanExitFunc(Unified2CleanExit, config);
    AddPluginRestartFunc(Unified2Restart, config);
    AddOutputPostConfigFunc(Unified2PostConfig, config);
    return config;
}

// The value of a `limit` item: decimal digits only, in range.
bool ParseLimit(const char* value, unsigned long* limit) {
    if (value == nullptr || value[0] < '0' || value[0] > '9') {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    *limit = strtoul(value, &end, 10);
    return errno != ERANGE && end != value;
}

void Unified2Cleanup(Unified2Config* config) {
    CloseFile(config);
    free(config->base_filename);
    free(config);
}

}  // namespace

void Unified2Setup() {
    for (const OutputKind& kind : kOutputKinds) {
        RegisterOutputKeyword(kind.keyword, kind.output_type, kind.init);
    }
}

void LogUnified2Init(char* args) {
    InitKind(args, kOutputKinds[0]);
}

void AlertUnified2Init(char* args) {
    InitKind(args, kOutputKinds[1]);
}

void Unified2Init(char* args) {
    InitKind(args, kOutputKinds[2]);
}

Unified2Config* Unified2ParseArgs(const char* args, const char* default_name) {
    auto* config = static_cast<Unified2Config*>(ZeroAlloc(sizeof(Unified2Config)));
    config->fd = -1;
    config->nostamp =
        current_config != nullptr && (current_config->output_flags & OUTPUT_FLAG_NO_TIMESTAMP) != 0;
    constexpr char kEscape = '\\';
    int count = 0;
    char** items = str_split(args, ",", kMaxItems, &count, kEscape);
    bool limit_seen = false;
    unsigned long limit = 0;
    for (int i = 0; i < count; i++) {
        LogFileItem item = SplitLogFileItem(items[i]);
        bool accepted = true;
        if (item.keyword == "filename") {
            accepted = item.value != nullptr && config->base_filename == nullptr;
            if (accepted) {
                config->base_filename = DupStringOrDie(item.value);
            }
        } else if (item.keyword == "limit") {
            accepted = !limit_seen && ParseLimit(item.value, &limit);
            limit_seen = true;
        } else if (item.keyword == "nostamp") {
            config->nostamp = 1;
        } else if (item.keyword == "vlan_event_types") {
            config->vlan_event_types = 1;
        } else {
            accepted = false;
        }
        if (!accepted) {
            ReportFatal("Argument Error in %s(%i): %s\n", ParseFileName(), parse_file_line,
                        items[i]);
        }
    }
    str_split_free(&items, count);
    if (config->base_filename == nullptr) {
        config->base_filename = DupStringOrDie(default_name);
    }
    config->limit = UnifiedLimitBytes(
        static_cast<long long>(std::min<unsigned long>(limit, INT64_MAX)), "vpo_unified2");
    return config;
}

void Unified2PostConfig(int, void* context) {
    auto* config = static_cast<Unified2Config*>(context);
    if (config == nullptr || config->base_filename == nullptr) {
        ReportFatal(
            "%s(%d) Could not initialize unified2 file: Unified2 configuration data or file name is NULL.\n",
            __FILE__, __LINE__);
    }
    if (!FormatLogFilePath(config->filepath, sizeof config->filepath, config->base_filename, false,
                           0)) {
        ReportFatal("%s(%d) Failed to copy unified2 file name\n", __FILE__, __LINE__);
    }
    Unified2OpenFile(config);
}

void Unified2OpenFile(Unified2Config* config) {
    if (config == nullptr) {
        ReportFatal(
            "%s(%d) Could not initialize unified2 file: Unified2 configuration data is NULL.\n",
            __FILE__, __LINE__);
    }
    // A second already in a name of this run would reopen, and empty, the
    // file written under it: the next one is taken instead.
    auto now = static_cast<uint32_t>(alert_file_clock(nullptr));
    config->timestamp = config->opened && now <= config->timestamp ? config->timestamp + 1 : now;
    config->opened = 1;
    char path[LOG_FILE_PATH_SIZE];
    int result = config->nostamp ? BoundedPrintf(path, sizeof path, "%s", config->filepath)
                                 : BoundedPrintf(path, sizeof path, "%s.%u", config->filepath,
                                                 config->timestamp);
    if (result != 0) {
        ReportFatal("%s(%d) Failed to copy unified2 file path.\n", __FILE__, __LINE__);
    }
    if (ConfigurationTest()) {
        int unlink_error = 0;
        if (int error = ProbeLogFile(path, &unlink_error); error != 0) {
            ReportFatal("%s(%d) Could not open %s: %s\n", __FILE__, __LINE__, path,
                        strerror(error));
        }
        if (unlink_error != 0) {
            ReportError(
                "%s(%d) Running in test mode so we want to remove test unified2 file. Could not unlink file \"%s\": %s\n",
                __FILE__, __LINE__, path, strerror(unlink_error));
        }
        return;
    }
    config->fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, kFileMode);
    if (config->fd < 0) {
        ReportFatal("%s(%d) Could not open %s: %s\n", __FILE__, __LINE__, path, strerror(errno));
    }
}

void Unified2Write(const uint8_t* buffer, size_t length, Unified2Config* config) {
    if (config == nullptr || buffer == nullptr || config->fd < 0) {
        return;
    }
    size_t done = 0;
    int error = WriteFrom(config->fd, buffer, length, &done);
    if (error == 0) {
        config->current += static_cast<uint32_t>(length);
        return;
    }
    ReportWriteFailure(config, error);
    int budget = kInterruptBudget;
    for (;;) {
        while (error == EINTR && budget > 0) {
            ReportError("%s(%d) Got interrupt. Retry write to unified2 file.\n", __FILE__,
                        __LINE__);
            budget--;
            error = WriteFrom(config->fd, buffer, length, &done);
            if (error == 0) {
                ReportError("%s(%d) Write to unified2 file succeeded!\n", __FILE__, __LINE__);
                config->current += static_cast<uint32_t>(length);
                return;
            }
            ReportError("%s(%d) Retrying write to unified2 file failed.\n", __FILE__, __LINE__);
        }
        if (error == EINTR) {
            ReportFatal("%s(%d) Maximum number of interrupts exceeded. Cannot write to device.\n",
                        __FILE__, __LINE__);
        }
        if (error != EIO) {
            ReportFatal("%s(%d) Cannot write to device.\n", __FILE__, __LINE__);
        }
        ReportError(
            "%s(%d) Unified2 file is possibly corrupt. Closing this unified2 file and creating a new one.\n",
            __FILE__, __LINE__);
        CloseFile(config);
        config->current = 0;
        Unified2OpenFile(config);
        if (config->nostamp) {
            ReportError("%s(%d) New unified2 file: %s\n", __FILE__, __LINE__, config->filepath);
        } else {
            ReportError("%s(%d) New unified2 file: %s.%u\n", __FILE__, __LINE__, config->filepath,
                        config->timestamp);
        }
        // The whole record again, into the new file.
        done = 0;
        error = WriteFrom(config->fd, buffer, length, &done);
        if (error == 0) {
            ReportError("%s(%d) Write to unified2 file succeeded!\n", __FILE__, __LINE__);
            config->current += static_cast<uint32_t>(length);
            return;
        }
        if (error != EINTR) {
            ReportWriteFailure(config, error);
            ReportFatal("%s(%d) Cannot write to device.\n", __FILE__, __LINE__);
        }
    }
}

void Unified2Alert(Packet* packet, char*, void* context, AlertEvent* event) {
    auto* config = static_cast<Unified2Config*>(context);
    if (config == nullptr || event == nullptr) {
        return;
    }
    Unified2VlanEvent record;
    FillEvent(&record, packet, event);
    uint32_t type = config->vlan_event_types ? UNIFIED2_IDS_EVENT_VLAN : UNIFIED2_IDS_EVENT;
    size_t length = config->vlan_event_types ? sizeof(Unified2VlanEvent) : sizeof(Unified2Event);
    const Unified2RecordHeader header{htonl(type), htonl(static_cast<uint32_t>(length))};
    memcpy(event_buffer, &header, sizeof header);
    memcpy(event_buffer + sizeof header, &record, length);
    RollIfDue(config, sizeof header + length);
    Unified2Write(event_buffer, sizeof header + length, config);
}

void Unified2Log(Packet* packet, char*, void* context, AlertEvent* event) {
    auto* config = static_cast<Unified2Config*>(context);
    if (config == nullptr || packet == nullptr) {
        return;
    }
    PacketRecords records{config, {}, false, false};
    records.packet.linktype = htonl(static_cast<uint32_t>(capture_datalink));
    if (event != nullptr) {
        records.packet.event_id = htonl(event->event_reference);
        records.packet.event_second = htonl(event->ref_time_sec);
    }
    bool has_frame = packet->frame != nullptr && packet->capture_header != nullptr;
    if (has_frame && MaskingRequired(packet)) {
        WriteMaskedRecords(&records, packet);
    } else if ((packet->flags & PKT_REBUILT_STREAM) != 0 && stream_interface != nullptr) {
        stream_interface->walkRebuiltPackets(packet, Unified2LogSegment, &records);
    } else if (has_frame) {
        WriteFrameRecord(&records, packet->capture_header, packet->frame,
                         packet->capture_header->caplen);
    } else {
        WriteFrameRecord(&records, nullptr, nullptr, 0);
    }
}

void Unified2CleanExit(int, void* context) {
    Unified2Cleanup(static_cast<Unified2Config*>(context));
}

void Unified2Restart(int, void* context) {
    Unified2Cleanup(static_cast<Unified2Config*>(context));
}
