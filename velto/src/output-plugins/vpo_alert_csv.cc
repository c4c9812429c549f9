// The `alert_CSV` output (see vpo_alert_csv.h).
//
// The field names are resolved against the table below once, at init; per
// alert each field is one table call appending its value to the log's
// buffer, and the whole line is flushed once.  Nothing is allocated per
// alert.  Values that are not there (no event, no such header, too few
// captured bytes) leave the field empty; multi-byte wire fields are read
// in network order.
#include "output-plugins/vpo_alert_csv.h"

#include <pcap/pcap.h>
#include <strings.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "alert_file.h"
#include "decode.h"
#include "kvutil/kvtext_log.h"
#include "kvutil/str_search.h"
#include "kvutil/util_net.h"
#include "messages_alloc.h"
#include "output-plugins/log_text.h"
#include "output-plugins/text_alert_log.h"
#include "packet_display.h"
#include "parse_report.h"
#include "parser_declarations.h"
#include "plugbase.h"
#include "wire.h"

namespace {

struct CsvAlert {
    TextLog* log;
    const Packet* packet;
    const char* message;
    const AlertEvent* event;
};

using CsvFieldWriter = void (*)(const CsvAlert& alert);

struct CsvField {
    const char* name;
    CsvFieldWriter write;
};

constexpr size_t kEthernetDestinationOffset = 0;
constexpr size_t kEthernetSourceOffset = 6;
constexpr size_t kEthernetTypeOffset = 12;
constexpr size_t kIpTosOffset = 1;
constexpr size_t kTcpAckOffset = 8;
constexpr size_t kTcpWindowOffset = 14;
constexpr size_t kIcmpIdOffset = 4;
constexpr size_t kIcmpSequenceOffset = 6;
constexpr uint32_t kIcmpEchoFieldsSize = 8;  // type, code, checksum, id, sequence

// How a number is written: "%lu", "0x%lX", or "%X" (the bytes of a hardware
// address).  Formatted by hand: a line is mostly small numbers, and one
// printf call per field would cost more than the rest of the line.
enum class Form { kDecimal, kHex, kHexDigits };

void Print(const CsvAlert& alert, Form form, unsigned long value) {
    char text[3 + 2 * sizeof value];  // "0x", the digits and the terminator TextLogWrite needs
    char* start = text;
    if (form == Form::kHex) {
        *start++ = '0';
        *start++ = 'x';
    }
    int base = form == Form::kDecimal ? 10 : 16;
    char* end = std::to_chars(start, text + sizeof text - 1, value, base).ptr;
    *end = '\0';
    for (char* p = start; p < end; p++) {
        if (*p >= 'a') {
            *p = static_cast<char>(*p - 'a' + 'A');
        }
    }
    TextLogWrite(alert.log, text, static_cast<int>(end - text));
}

void PrintMac(const CsvAlert& alert, const uint8_t* mac) {
    for (int i = 0; i < 6; i++) {
        if (i != 0) {
            TextLogPutc(alert.log, ':');
        }
        Print(alert, Form::kHexDigits, mac[i]);
    }
}

void WriteEventField(const CsvAlert& alert, uint32_t AlertEvent::*member) {
    if (alert.event != nullptr) {
        Print(alert, Form::kDecimal, alert.event->*member);
    }
}

// The message in double quotes, a backslash before each backslash and
// double quote; a message that does not fit the room left goes after a
// flush rather than being dropped.
void WriteMessage(const CsvAlert& alert) {
    if (alert.message != nullptr && !TextLogQuote(alert.log, alert.message)) {
        TextLogFlush(alert.log);
        TextLogQuote(alert.log, alert.message);
    }
}

void WriteProtocol(const CsvAlert& alert) {
    const uint8_t* ip = alert.packet->ip_header;
    if (ip == nullptr) {
        return;
    }
    switch (ip[IPV4_PROTOCOL_OFFSET]) {
        case IP_PROTOCOL_TCP:
            LogPutString(alert.log, "TCP");
            break;
        case IP_PROTOCOL_UDP:
            LogPutString(alert.log, "UDP");
            break;
        case IP_PROTOCOL_ICMP:
            LogPutString(alert.log, "ICMP");
            break;
        default:
            break;
    }
}

void WriteEthernetAddress(const CsvAlert& alert, size_t offset) {
    if (alert.packet->ethernet_header != nullptr) {
        PrintMac(alert, alert.packet->ethernet_header + offset);
    }
}

void WriteEthernetType(const CsvAlert& alert) {
    if (alert.packet->ethernet_header != nullptr) {
        Print(alert, Form::kHex, ReadBe16(alert.packet->ethernet_header + kEthernetTypeOffset));
    }
}

void WriteEthernetLength(const CsvAlert& alert) {
    if (alert.packet->ethernet_header != nullptr) {
        Print(alert, Form::kHex, alert.packet->capture_header->len);
    }
}

bool HasPorts(const Packet* packet) {
    return packet->tcp_header != nullptr || packet->udp_header != nullptr;
}

void WritePort(const CsvAlert& alert, uint16_t Packet::*member) {
    if (HasPorts(alert.packet)) {
        Print(alert, Form::kDecimal, alert.packet->*member);
    }
}

void WriteAddress(const CsvAlert& alert, size_t offset) {
    if (alert.packet->ip_header != nullptr) {
        uint32_t address = 0;
        memcpy(&address, alert.packet->ip_header + offset, sizeof address);
        LogPutString(alert.log, ipv4_to_str(address));
    }
}

// Bytes of the frame captured from `header` on (0 without the header).
uint32_t CapturedFrom(const Packet* packet, const uint8_t* header) {
    if (header == nullptr) {
        return 0;
    }
    auto offset = static_cast<uint32_t>(header - packet->frame);
    uint32_t captured = packet->capture_header->caplen;
    return offset < captured ? captured - offset : 0;
}

void WriteIcmpByte(const CsvAlert& alert, size_t offset) {
    if (const uint8_t* icmp = alert.packet->icmp_header; icmp != nullptr) {
        Print(alert, Form::kDecimal, icmp[offset]);
    }
}

void WriteIcmpWord(const CsvAlert& alert, size_t offset) {
    const uint8_t* icmp = alert.packet->icmp_header;
    if (CapturedFrom(alert.packet, icmp) >= kIcmpEchoFieldsSize) {
        Print(alert, Form::kDecimal, ReadBe16(icmp + offset));
    }
}

// An IPv4 header field; `read` gets the header.
template <typename Read>
void WriteIpField(const CsvAlert& alert, Form form, Read read) {
    if (const uint8_t* ip = alert.packet->ip_header; ip != nullptr) {
        Print(alert, form, read(ip));
    }
}

template <typename Read>
void WriteTcpField(const CsvAlert& alert, Form form, Read read) {
    if (const uint8_t* tcp = alert.packet->tcp_header; tcp != nullptr) {
        Print(alert, form, read(tcp));
    }
}

void WriteTcpFlags(const CsvAlert& alert) {
    if (alert.packet->tcp_header != nullptr) {
        char flags[TCP_FLAG_STRING_SIZE];
        TcpFlagString(alert.packet, flags);
        LogPutString(alert.log, flags);
    }
}

constexpr CsvField kFields[] = {
    {.name = "timestamp", .write = [](const CsvAlert& a) { LogTimestamp(a.log, a.packet); }},
    {.name = "sig_generator",
     .write = [](const CsvAlert& a) { WriteEventField(a, &AlertEvent::sig_generator); }},
    {.name = "sig_id", .write = [](const CsvAlert& a) { WriteEventField(a, &AlertEvent::sig_id); }},
    {.name = "sig_rev",
     .write = [](const CsvAlert& a) { WriteEventField(a, &AlertEvent::sig_rev); }},
    {.name = "msg", .write = WriteMessage},
    {.name = "proto", .write = WriteProtocol},
    {.name = "ethsrc",
     .write = [](const CsvAlert& a) { WriteEthernetAddress(a, kEthernetSourceOffset); }},
    {.name = "ethdst",
     .write = [](const CsvAlert& a) { WriteEthernetAddress(a, kEthernetDestinationOffset); }},
    {.name = "ethtype", .write = WriteEthernetType},
    {.name = "ethlen", .write = WriteEthernetLength},
    {.name = "udplength",
     .write =
         [](const CsvAlert& a) {
             if (const uint8_t* udp = a.packet->udp_header; udp != nullptr) {
                 Print(a, Form::kDecimal, ReadBe16(udp + UDP_LENGTH_OFFSET));
             }
         }},
    {.name = "trheader", .write = [](const CsvAlert& a) { LogTokenRingHeader(a.log, a.packet); }},
    {.name = "srcport", .write = [](const CsvAlert& a) { WritePort(a, &Packet::source_port); }},
    {.name = "dstport",
     .write = [](const CsvAlert& a) { WritePort(a, &Packet::destination_port); }},
    {.name = "src", .write = [](const CsvAlert& a) { WriteAddress(a, IPV4_SOURCE_OFFSET); }},
    {.name = "dst", .write = [](const CsvAlert& a) { WriteAddress(a, IPV4_DESTINATION_OFFSET); }},
    {.name = "icmptype", .write = [](const CsvAlert& a) { WriteIcmpByte(a, 0); }},
    {.name = "icmpcode", .write = [](const CsvAlert& a) { WriteIcmpByte(a, 1); }},
    {.name = "icmpid", .write = [](const CsvAlert& a) { WriteIcmpWord(a, kIcmpIdOffset); }},
    {.name = "icmpseq", .write = [](const CsvAlert& a) { WriteIcmpWord(a, kIcmpSequenceOffset); }},
    {.name = "ttl",
     .write =
         [](const CsvAlert& a) {
             WriteIpField(a, Form::kDecimal, [](const uint8_t* ip) { return ip[IPV4_TTL_OFFSET]; });
         }},
    {.name = "tos",
     .write =
         [](const CsvAlert& a) {
             WriteIpField(a, Form::kDecimal, [](const uint8_t* ip) { return ip[kIpTosOffset]; });
         }},
    {.name = "id",
     .write =
         [](const CsvAlert& a) {
             WriteIpField(a, Form::kDecimal,
                          [](const uint8_t* ip) { return ReadBe16(ip + IPV4_ID_OFFSET); });
         }},
    {.name = "iplen",
     .write =
         [](const CsvAlert& a) {
             WriteIpField(a, Form::kDecimal, [](const uint8_t* ip) { return (ip[0] & 0x0F) * 4u; });
         }},
    {.name = "dgmlen",
     .write =
         [](const CsvAlert& a) {
             WriteIpField(a, Form::kDecimal, [](const uint8_t* ip) {
                 return ReadBe16(ip + IPV4_TOTAL_LENGTH_OFFSET);
             });
         }},
    {.name = "tcpseq",
     .write =
         [](const CsvAlert& a) {
             WriteTcpField(a, Form::kHex,
                           [](const uint8_t* tcp) { return ReadBe32(tcp + TCP_SEQUENCE_OFFSET); });
         }},
    {.name = "tcpack",
     .write =
         [](const CsvAlert& a) {
             WriteTcpField(a, Form::kHex,
                           [](const uint8_t* tcp) { return ReadBe32(tcp + kTcpAckOffset); });
         }},
    {.name = "tcplen",
     .write =
         [](const CsvAlert& a) {
             WriteTcpField(a, Form::kDecimal, [](const uint8_t* tcp) {
                 return (tcp[TCP_DATA_OFFSET_OFFSET] >> 4) * 4u;
             });
         }},
    {.name = "tcpwindow",
     .write =
         [](const CsvAlert& a) {
             WriteTcpField(a, Form::kHex,
                           [](const uint8_t* tcp) { return ReadBe16(tcp + kTcpWindowOffset); });
         }},
    {.name = "tcpflags", .write = WriteTcpFlags},
};
constexpr uint8_t kUnknownField = sizeof kFields / sizeof kFields[0];
static_assert(kUnknownField < UINT8_MAX);

uint8_t FieldId(const char* name) {
    for (uint8_t id = 0; id < kUnknownField; id++) {
        if (strcasecmp(kFields[id].name, name) == 0) {
            return id;
        }
    }
    return kUnknownField;
}

const char* ParseFileName() {
    return parse_file_name != nullptr ? parse_file_name : "";
}

constexpr char kDefaultFile[] = "alert.csv";
constexpr int kMaxArgumentTokens = 4;

// The log from the file and limit arguments (the first and third tokens).
TextAlertLog* OpenLog(char** tokens, int count) {
    char* file = nullptr;
    if (count == 0 || strcasecmp(tokens[0], "stdout") != 0) {
        file = ResolveLogFilePath(nullptr, count > 0 ? tokens[0] : kDefaultFile);
    }
    unsigned int limit = TEXT_ALERT_DEFAULT_LIMIT;
    if (count > 2 && !ParseTextLogLimit(tokens[2], &limit)) {
        ReportFatal("alert_csv error in %s(%i): %s\n", ParseFileName(), parse_file_line, tokens[2]);
    }
    TextAlertLog* log =
        TextAlertLogNew(file != nullptr ? file : tokens[0], TEXT_ALERT_BUFFER_SIZE, limit);
    free(file);
    TextAlertLogFollowChroot(log);
    return log;
}

void SetFields(AlertCsvContext* context, const char* list) {
    context->field_list = DupStringOrDie(list);
    context->fields = str_split(context->field_list, ",", 0, &context->field_count, 0);
    context->field_ids = static_cast<uint8_t*>(ZeroAlloc(context->field_count + 1u));
    for (int i = 0; i < context->field_count; i++) {
        context->field_ids[i] = FieldId(context->fields[i]);
    }
}

}  // namespace

void AlertCSVSetup() {
    RegisterOutputKeyword("alert_CSV", OUTPUT_TYPE_FLAG_ALERT, AlertCSVInit);
}

void AlertCSVInit(char* args) {
    AlertCsvContext* context = AlertCSVParseArgs(args);
    AddOutputFunc(AlertCSV, OUTPUT_TYPE_FLAG_ALERT, context);
    AddPluginCleanExitFunc(AlertCSVCleanExit, context);
    AddPluginRestartFunc(AlertCSVRestart, context);
}

AlertCsvContext* AlertCSVParseArgs(const char* args) {
    constexpr char kEscape = '\\';
    int count = 0;
    char** tokens = str_split(args, " \t", kMaxArgumentTokens, &count, kEscape);
    if (count > 3) {
        ReportFatal("alert_csv: error in %s(%i): %s\n", ParseFileName(), parse_file_line,
                    tokens[3]);
    }
    auto* context = static_cast<AlertCsvContext*>(ZeroAlloc(sizeof(AlertCsvContext)));
    bool default_fields = count < 2 || strcasecmp(tokens[1], "default") == 0;
    SetFields(context, default_fields ? ALERT_CSV_DEFAULT_FIELDS : tokens[1]);
    context->log = OpenLog(tokens, count);
    str_split_free(&tokens, count);
    return context;
}

void AlertCSV(Packet* packet, char* message, void* data, AlertEvent* event) {
    if (packet == nullptr) {
        return;
    }
    auto* context = static_cast<AlertCsvContext*>(data);
    CsvAlert alert{context->log->log, packet, message, event};
    for (int i = 0; i < context->field_count; i++) {
        if (i != 0) {
            TextLogPutc(alert.log, ',');
        }
        uint8_t id = context->field_ids[i];
        if (id != kUnknownField) {
            kFields[id].write(alert);
        }
    }
    TextLogPutc(alert.log, '\n');
    TextAlertLogFlush(context->log);
}

void AlertCSVCleanExit(int, void* data) {
    auto* context = static_cast<AlertCsvContext*>(data);
    str_split_free(&context->fields, context->field_count);
    TextAlertLogFree(context->log);
    free(context->field_list);
    free(context->field_ids);
    free(context);
}

void AlertCSVRestart(int signal, void* data) {
    AlertCSVCleanExit(signal, data);
}
