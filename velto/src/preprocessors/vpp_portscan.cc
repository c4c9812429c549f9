// The port-scan preprocessor (see vpp_portscan.h): the keyword and its
// settings, the per-packet function, the reports through the alert packet,
// the open-port events and the log file.
//
// The alert packet is one process-wide record with one buffer behind it:
// the capture header, a 4-byte VLAN tag area and the frame (14 bytes of
// Ethernet, then room for a whole IPv4 datagram).  Every report rewrites
// it: the triggering packet's IPv4 header, protocol 255, TTL 0, the text
// report as payload, the lengths and the header checksum.  Nothing is
// allocated per packet.
#include "preprocessors/vpp_portscan.h"

#include <arpa/inet.h>
#include <pcap/pcap.h>
#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "alert_file.h"
#include "decode.h"
#include "detect.h"
#include "engine_util.h"
#include "event_filter.h"
#include "event_queue.h"
#include "kvutil/ipset.h"
#include "kvutil/policy.h"
#include "kvutil/util_net.h"
#include "messages_alloc.h"
#include "parse_report.h"
#include "parser_declarations.h"
#include "plugbase.h"
#include "preprocessors/portscan.h"
#include "velto_config.h"
#include "wire.h"

namespace {

constexpr uint32_t kRevision = 0;
constexpr uint32_t kClassification = 0;
constexpr uint32_t kEventPriority = 3;
constexpr const char* kOpenPortMessage = "(portscan) Open Port";

// The alert packet's buffer: capture header, VLAN tag area, frame.
constexpr size_t kVlanTagSize = 4;
constexpr size_t kEthernetSize = 14;
constexpr size_t kEthernetTypeOffset = 12;
constexpr size_t kMaxDatagram = 65535;
constexpr size_t kVlanAreaOffset = sizeof(pcap_pkthdr);
constexpr size_t kFrameOffset = kVlanAreaOffset + kVlanTagSize;
constexpr size_t kAlertBufferSize = kFrameOffset + kEthernetSize + kMaxDatagram;
constexpr uint8_t kAlertMac[] = {0x4D, 0x41, 0x43, 0x44, 0x41, 0x44};
constexpr uint16_t kEthernetTypeIpv4 = 0x0800;
constexpr size_t kIpv4HeaderSize = 20;
constexpr size_t kIpv4ChecksumOffset = 10;
constexpr uint8_t kAlertProtocol = 255;
constexpr uint8_t kAlertTtl = 0;
constexpr uint32_t kMicrosecondsPerSecond = 1000000;

// Token separators of the argument text.
constexpr const char* kSeparators = " \t\n\r";

struct ScanEvent {
    uint32_t signature;  // 0: no event
    const char* message;
};

// Events by class and alert state (PS_ALERT_PORTSCAN .. PS_ALERT_PORTSWEEP_FILTERED).
constexpr int kReportedStates = 8;
constexpr ScanEvent kTcpEvents[kReportedStates] = {
    {.signature = 1, .message = "(portscan) TCP Portscan"},
    {.signature = 2, .message = "(portscan) TCP Decoy Portscan"},
    {.signature = 3, .message = "(portscan) TCP Portsweep"},
    {.signature = 4, .message = "(portscan) TCP Distributed Portscan"},
    {.signature = 5, .message = "(portscan) TCP Filtered Portscan"},
    {.signature = 6, .message = "(portscan) TCP Filtered Decoy Portscan"},
    {.signature = 8, .message = "(portscan) TCP Filtered Distributed Portscan"},
    {.signature = 7, .message = "(portscan) TCP Filtered Portsweep"},
};
constexpr ScanEvent kUdpEvents[kReportedStates] = {
    {.signature = 17, .message = "(portscan) UDP Portscan"},
    {.signature = 18, .message = "(portscan) UDP Decoy Portscan"},
    {.signature = 19, .message = "(portscan) UDP Portsweep"},
    {.signature = 20, .message = "(portscan) UDP Distributed Portscan"},
    {.signature = 21, .message = "(portscan) UDP Filtered Portscan"},
    {.signature = 22, .message = "(portscan) UDP Filtered Decoy Portscan"},
    {.signature = 24, .message = "(portscan) UDP Filtered Distributed Portscan"},
    {.signature = 23, .message = "(portscan) UDP Filtered Portsweep"},
};
constexpr ScanEvent kIpEvents[kReportedStates] = {
    {.signature = 9, .message = "(portscan) IP Protocol Scan"},
    {.signature = 10, .message = "(portscan) IP Decoy Protocol Scan"},
    {.signature = 11, .message = "(portscan) IP Protocol Sweep"},
    {.signature = 12, .message = "(portscan) IP Distributed Protocol Scan"},
    {.signature = 13, .message = "(portscan) IP Filtered Protocol Scan"},
    {.signature = 14, .message = "(portscan) IP Filtered Decoy Protocol Scan"},
    {.signature = 16, .message = "(portscan) IP Filtered Distributed Protocol Scan"},
    {.signature = 15, .message = "(portscan) IP Filtered Protocol Sweep"},
};
// ICMP has sweeps only.
constexpr ScanEvent kIcmpEvents[kReportedStates] = {
    {},  // port scan
    {},  // decoy
    {.signature = 25, .message = "(portscan) ICMP Sweep"},
    {},  // distributed
    {},  // filtered port scan
    {},  // filtered decoy
    {},  // filtered distributed
    {.signature = 26, .message = "(portscan) ICMP Filtered Sweep"},
};

class Arguments;
using OptionParser = void (*)(Arguments& arguments, const char* keyword, PortscanConfig* config);
void ParseProtocols(Arguments& arguments, const char* keyword, PortscanConfig* config);
void ParseScanTypes(Arguments& arguments, const char* keyword, PortscanConfig* config);
void ParseSenseLevel(Arguments& arguments, const char* keyword, PortscanConfig* config);
void ParseIgnoreScanners(Arguments& arguments, const char* keyword, PortscanConfig* config);
void ParseIgnoreScanned(Arguments& arguments, const char* keyword, PortscanConfig* config);
void ParseWatchIp(Arguments& arguments, const char* keyword, PortscanConfig* config);
void ParseMemcap(Arguments& arguments, const char* keyword, PortscanConfig* config);
void ParseLogFile(Arguments& arguments, const char* keyword, PortscanConfig* config);
void SetIncludeMidstream(Arguments& arguments, const char* keyword, PortscanConfig* config);
void SetPrintTracker(Arguments& arguments, const char* keyword, PortscanConfig* config);
void SetDisabled(Arguments& arguments, const char* keyword, PortscanConfig* config);

// The options of `kvportscan`, compared without regard to case.
struct Option {
    const char* keyword;
    OptionParser parse;
};
constexpr Option kOptions[] = {
    {.keyword = "proto", .parse = ParseProtocols},
    {.keyword = "scan_type", .parse = ParseScanTypes},
    {.keyword = "sense_level", .parse = ParseSenseLevel},
    {.keyword = "ignore_scanners", .parse = ParseIgnoreScanners},
    {.keyword = "ignore_scanned", .parse = ParseIgnoreScanned},
    {.keyword = "watch_ip", .parse = ParseWatchIp},
    {.keyword = "memcap", .parse = ParseMemcap},
    {.keyword = "logfile", .parse = ParseLogFile},
    {.keyword = "include_midstream", .parse = SetIncludeMidstream},
    {.keyword = "detect_ack_scans", .parse = SetIncludeMidstream},
    {.keyword = "print_tracker", .parse = SetPrintTracker},
    {.keyword = "disabled", .parse = SetDisabled},
};

// The words of the list options, with their bits.
struct Word {
    const char* word;
    int32_t value;
};
constexpr Word kProtocolWords[] = {
    {.word = "tcp", .value = PS_PROTO_TCP},   {.word = "udp", .value = PS_PROTO_UDP},
    {.word = "icmp", .value = PS_PROTO_ICMP}, {.word = "ip", .value = PS_PROTO_IP},
    {.word = "all", .value = PS_PROTO_ALL},
};
constexpr Word kScanTypeWords[] = {
    {.word = "portscan", .value = PS_TYPE_PORTSCAN},
    {.word = "portsweep", .value = PS_TYPE_PORTSWEEP},
    {.word = "decoy_portscan", .value = PS_TYPE_DECOYSCAN},
    {.word = "distributed_portscan", .value = PS_TYPE_DISTPORTSCAN},
    {.word = "all", .value = PS_TYPE_ALL},
};
constexpr Word kSenseWords[] = {
    {.word = "low", .value = PS_SENSE_LOW},
    {.word = "medium", .value = PS_SENSE_MEDIUM},
    {.word = "high", .value = PS_SENSE_HIGH},
};

// The printed names of the bits, in bit order.
constexpr const char* kProtocolNames[] = {"TCP ", "UDP ", "ICMP ", "IP"};
constexpr const char* kScanTypeNames[] = {"portscan ", "portsweep ", "decoy_portscan ",
                                          "distributed_portscan"};
constexpr const char* kSenseNames[] = {"", "High/Experimental", "Medium", "Low"};

Packet* alert_packet = nullptr;
uint8_t* alert_buffer = nullptr;
FILE* log_file = nullptr;

const char* ParseFileName() {
    return parse_file_name != nullptr ? parse_file_name : "";
}

PortscanConfig* ConfigOf(uint32_t policy_id) {
    return static_cast<PortscanConfig*>(PolicyStoreSlot(portscan_config_store, policy_id));
}

// ---- the argument text ----

// Tokens of the argument text, read in order; address lists are taken from
// the text itself (they hold blanks).
class Arguments {
  public:
    explicit Arguments(const char* text) : at_(text != nullptr ? text : "") {}

    // The next token in `token` (cut to its size); false at the end.
    bool Next(char* token, size_t size) {
        at_ += strspn(at_, kSeparators);
        size_t length = strcspn(at_, kSeparators);
        if (length == 0) {
            return false;
        }
        size_t kept = length < size ? length : size - 1;
        memcpy(token, at_, kept);
        token[kept] = '\0';
        at_ += length;
        return true;
    }
    // The text of an address list after its "{", up to the next "}", and
    // the reading goes on behind that.  nullptr with `ended` false for an
    // empty list ("{ }"), with `ended` true when the text has no "}".
    char* AddressList(bool* ended) {
        at_ += strspn(at_, kSeparators);
        const char* brace = strchr(at_, '}');
        *ended = brace == nullptr;
        if (brace == nullptr || brace == at_) {
            return nullptr;
        }
        char* list = BoundedStrdup(at_, static_cast<size_t>(brace - at_));
        at_ = brace + 1;
        return list;
    }

  private:
    const char* at_;
};

// Each token of a keyword and its values fits here; a longer one is cut and
// refused as a word.
constexpr size_t kTokenSize = 1024;

[[noreturn]] void OptionFatal(const char* format, const char* keyword) {
    char message[REPORT_BUFFER_SIZE];
    snprintf(message, sizeof message, format, ParseFileName(), parse_file_line, keyword);
    ReportFatal("%s", message);
}

[[noreturn]] void NoArgument(const char* keyword) {
    OptionFatal("%s(%d) => No argument to '%s' config option.\n", keyword);
}
[[noreturn]] void NoEndingBrace(const char* keyword) {
    OptionFatal("%s(%d) => No ending brace to '%s' config option.\n", keyword);
}
[[noreturn]] void InvalidArgument(const char* keyword) {
    OptionFatal("%s(%d) => Invalid argument to '%s' config option.\n", keyword);
}

void ExpectOpeningBrace(Arguments& arguments, const char* keyword) {
    char token[kTokenSize];
    if (!arguments.Next(token, sizeof token) || strcmp(token, "{") != 0) {
        NoArgument(keyword);
    }
}

// "{" words "}": the bits of the words OR-ed, or the last word's value with
// `last_wins`.
template <size_t kCount>
int32_t ParseWordList(Arguments& arguments, const char* keyword, const Word (&words)[kCount],
                      bool last_wins) {
    ExpectOpeningBrace(arguments, keyword);
    int32_t value = 0;
    char token[kTokenSize];
    while (arguments.Next(token, sizeof token)) {
        if (strcmp(token, "}") == 0) {
            return value;
        }
        const Word* found = nullptr;
        for (const Word& word : words) {
            if (strcasecmp(token, word.word) == 0) {
                found = &word;
            }
        }
        if (found == nullptr) {
            InvalidArgument(keyword);
        }
        value = last_wins ? found->value : value | found->value;
    }
    NoEndingBrace(keyword);
}

// "{" value "}", where the value is the next token.
void ParseBracedValue(Arguments& arguments, const char* keyword, char* value, size_t size) {
    ExpectOpeningBrace(arguments, keyword);
    char token[kTokenSize];
    if (!arguments.Next(value, size) || !arguments.Next(token, sizeof token)) {
        NoEndingBrace(keyword);
    }
    if (strcmp(token, "}") != 0) {
        InvalidArgument(keyword);
    }
}

void ParseMemcap(Arguments& arguments, const char* keyword, PortscanConfig* config) {
    char value[kTokenSize];
    ParseBracedValue(arguments, keyword, value, sizeof value);
    char* end = nullptr;
    errno = 0;
    long long bytes = strtoll(value, &end, 10);
    if (end == value || *end != '\0' || errno != 0 || bytes <= 0 || bytes > INT32_MAX) {
        InvalidArgument(keyword);
    }
    config->memcap = static_cast<int32_t>(bytes);
}

IPSET* ParseAddressList(Arguments& arguments, const char* keyword) {
    ExpectOpeningBrace(arguments, keyword);
    bool ended = false;
    char* text = arguments.AddressList(&ended);
    if (ended) {
        NoEndingBrace(keyword);
    }
    if (text == nullptr) {
        InvalidArgument(keyword);
    }
    IPSET* set = IpSetNew(IPSET_FAMILY_IPV4);
    if (set == nullptr) {
        ReportFatal("Failed to initialize ip_list in portscan preprocessor.\n");
    }
    int status = IpSetParse(set, text);
    free(text);
    if (status != IPSET_OK) {
        OptionFatal("%s(%d) => Invalid ip_list to '%s' option.\n", keyword);
    }
    return set;
}

void ParseLogFile(Arguments& arguments, const char* keyword, PortscanConfig* config) {
    char name[kTokenSize];
    ParseBracedValue(arguments, keyword, name, sizeof name);
    free(config->log_file);
    free(config->log_file_name);
    config->log_file = ResolveLogFilePath(parse_config, name);
    // A relative name is joined again to the log directory as it stands
    // when the file is opened, after a chroot has rewritten it.
    config->log_file_name = name[0] != '/' ? DupStringOrDie(name) : nullptr;
}

void ReplaceSet(IPSET** slot, IPSET* set) {
    IpSetFree(*slot);
    *slot = set;
}

void ParseProtocols(Arguments& arguments, const char* keyword, PortscanConfig* config) {
    config->protocols = ParseWordList(arguments, keyword, kProtocolWords, false);
}
void ParseScanTypes(Arguments& arguments, const char* keyword, PortscanConfig* config) {
    config->scan_types = ParseWordList(arguments, keyword, kScanTypeWords, false);
}
void ParseSenseLevel(Arguments& arguments, const char* keyword, PortscanConfig* config) {
    config->sense_level = ParseWordList(arguments, keyword, kSenseWords, true);
}
void ParseIgnoreScanners(Arguments& arguments, const char* keyword, PortscanConfig* config) {
    ReplaceSet(&config->ignore_scanners, ParseAddressList(arguments, keyword));
}
void ParseIgnoreScanned(Arguments& arguments, const char* keyword, PortscanConfig* config) {
    ReplaceSet(&config->ignore_scanned, ParseAddressList(arguments, keyword));
}
void ParseWatchIp(Arguments& arguments, const char* keyword, PortscanConfig* config) {
    ReplaceSet(&config->watch_ip, ParseAddressList(arguments, keyword));
}
void SetIncludeMidstream(Arguments&, const char*, PortscanConfig* config) {
    config->include_midstream = 1;
}
void SetPrintTracker(Arguments&, const char*, PortscanConfig* config) {
    config->print_tracker = 1;
}
void SetDisabled(Arguments&, const char*, PortscanConfig* config) {
    config->disabled = 1;
}

void ParseOptions(PortscanConfig* config, const char* args) {
    Arguments arguments(args);
    char keyword[kTokenSize];
    while (arguments.Next(keyword, sizeof keyword)) {
        const Option* option = nullptr;
        for (const Option& candidate : kOptions) {
            if (strcasecmp(keyword, candidate.keyword) == 0) {
                option = &candidate;
            }
        }
        if (option == nullptr) {
            OptionFatal("%s(%d) => Invalid option '%s' to portscan preprocessor.\n", keyword);
        }
        option->parse(arguments, keyword, config);
    }
}

// The default policy needs only a memory cap the table can live in; the
// others need one known bit of each set and a known sense level.
void CheckSettings(const PortscanConfig* config, uint32_t policy_id) {
    if (policy_id == 0) {
        if (config->memcap < PORTSCAN_MINIMUM_MEMCAP) {
            ReportFatal(
                "%s(%d) => 'memcap' limit not sufficient to run kvportscan preprocessor.  Please increase this value or keep the default memory usage.\n",
                ParseFileName(), parse_file_line);
        }
        return;
    }
    if (!(config->protocols & PS_PROTO_ALL) || !(config->scan_types & PS_TYPE_ALL) ||
        config->sense_level < PS_SENSE_HIGH || config->sense_level > PS_SENSE_LOW) {
        ReportFatal(
            "Failed to initialize the kvportscan detection module.  Please check your configuration before submitting a bug.\n");
    }
}

// ---- the print-out ----

template <size_t kCount>
void PrintBits(const char* title, int32_t bits, const char* const (&names)[kCount]) {
    char line[REPORT_BUFFER_SIZE];
    BoundedPrintf(line, sizeof line, "%s", title);
    for (size_t i = 0; i < kCount; i++) {
        if (bits & (1 << i)) {
            BoundedAppendf(line, sizeof line, "%s", names[i]);
        }
    }
    ReportInfo("%s\n", line);
}

void PrintAddressSet(const char* title, IPSET* set) {
    if (set == nullptr) {
        return;
    }
    ReportInfo("%s", title);
    for (auto* block = static_cast<IpSetCidr*>(ptrlist_first(&set->blocks)); block != nullptr;
         block = static_cast<IpSetCidr*>(ptrlist_next(&set->blocks))) {
        char address[INET_ADDRSTRLEN];
        char mask[INET_ADDRSTRLEN];
        IpSetFormatIPv4(address, sizeof address, block->address);
        IpSetFormatIPv4(mask, sizeof mask, block->mask);
        char line[REPORT_BUFFER_SIZE];
        BoundedPrintf(line, sizeof line, "        %s%s / %s", block->negated ? "!" : "", address,
                      mask);
        if (ptrlist_count(&block->ports) != 0) {
            BoundedAppendf(line, sizeof line, " : ");
            for (auto* range = static_cast<IpSetPortRange*>(ptrlist_first(&block->ports));
                 range != nullptr;
                 range = static_cast<IpSetPortRange*>(ptrlist_next(&block->ports))) {
                if (range->low == 0) {
                    continue;  // any port
                }
                BoundedAppendf(line, sizeof line, "%u", range->low);
                if (range->high > range->low) {
                    BoundedAppendf(line, sizeof line, "-%u", range->high);
                }
                BoundedAppendf(line, sizeof line, " ");
            }
        }
        ReportInfo("%s\n", line);
    }
}

// The configured protocols as the printed "Number of Nodes" estimate has it.
uint64_t NodeEstimate(const PortscanConfig* config) {
    uint64_t protocols =
        static_cast<uint64_t>(__builtin_popcount(config->protocols & PS_PROTO_ALL));
    if (protocols == 0) {
        return 0;
    }
    return static_cast<uint64_t>(static_cast<uint32_t>(config->memcap)) / (80 * protocols - 1);
}

void PrintConfig(const PortscanConfig* config) {
    ReportInfo("Portscan Detection Config:\n");
    PrintBits("    Detect Protocols:  ", config->protocols, kProtocolNames);
    PrintBits("    Detect Scan Type:  ", config->scan_types, kScanTypeNames);
    int sense = config->sense_level;
    ReportInfo("    Sensitivity Level: %s\n",
               sense >= PS_SENSE_HIGH && sense <= PS_SENSE_LOW ? kSenseNames[sense] : "");
    ReportInfo("    Memcap (in bytes): %d\n", config->memcap);
    ReportInfo("    Number of Nodes:   %d\n", static_cast<int>(NodeEstimate(config)));
    if (config->log_file != nullptr) {
        ReportInfo("    Logfile:           %s\n", config->log_file);
    }
    PrintAddressSet("    Ignore Scanner IP List:\n", config->ignore_scanners);
    PrintAddressSet("    Ignore Scanned IP List:\n", config->ignore_scanned);
    PrintAddressSet("    Watch IP List:\n", config->watch_ip);
}

// ---- the alert packet ----

pcap_pkthdr* AlertHeader() {
    return reinterpret_cast<pcap_pkthdr*>(alert_buffer);
}

void BuildAlertPacket() {
    alert_buffer = static_cast<uint8_t*>(ZeroAlloc(kAlertBufferSize));
    alert_packet = static_cast<Packet*>(ZeroAlloc(sizeof(Packet)));
    uint8_t* frame = alert_buffer + kFrameOffset;
    memcpy(frame, kAlertMac, sizeof kAlertMac);
    memcpy(frame + sizeof kAlertMac, kAlertMac, sizeof kAlertMac);
    frame[kEthernetTypeOffset] = kEthernetTypeIpv4 >> 8;
    frame[kEthernetTypeOffset + 1] = kEthernetTypeIpv4 & 0xff;
    alert_packet->capture_header = AlertHeader();
    alert_packet->frame = frame;
    alert_packet->ethernet_header = frame;
    alert_packet->ip_header = frame + kEthernetSize;
    alert_packet->payload = alert_packet->ip_header + kIpv4HeaderSize;
}

void FreeAlertPacket() {
    free(alert_packet);
    free(alert_buffer);
    alert_packet = nullptr;
    alert_buffer = nullptr;
}

size_t HeaderLength(const uint8_t* ip_header) {
    return (ip_header[0] & 0x0f) * 4u;
}

void SetIpv4Checksum(uint8_t* ip_header, size_t length) {
    ip_header[kIpv4ChecksumOffset] = 0;
    ip_header[kIpv4ChecksumOffset + 1] = 0;
    uint64_t sum = ChecksumAdd(0, ip_header, length);
    while (sum >> 16) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    auto checksum = static_cast<uint16_t>(~sum);
    memcpy(ip_header + kIpv4ChecksumOffset, &checksum, sizeof checksum);
}

// The link and network parts of the alert frame from the record's packet.
// The alert frame holds no VLAN tag or PPPoE header of its own, so it keeps
// announcing IPv4 rather than take over an encapsulation's type.
void CopyHeaders(const PortscanPacket* record) {
    const Packet* packet = record->packet;
    alert_packet->vlan_tag = nullptr;
    if (packet->vlan_tag != nullptr) {
        memcpy(alert_buffer + kVlanAreaOffset, packet->vlan_tag, kVlanTagSize);
        alert_packet->vlan_tag = alert_buffer + kVlanAreaOffset;
    }
    if (packet->ethernet_header != nullptr && packet->vlan_tag == nullptr &&
        packet->pppoe_header == nullptr) {
        memcpy(alert_packet->ethernet_header + kEthernetTypeOffset,
               packet->ethernet_header + kEthernetTypeOffset, 2);
    }
    uint8_t* ip = alert_packet->ip_header;
    memcpy(ip, packet->ip_header, HeaderLength(packet->ip_header));
    if (record->reversed) {
        memcpy(ip + IPV4_SOURCE_OFFSET, packet->ip_header + IPV4_DESTINATION_OFFSET, 4);
        memcpy(ip + IPV4_DESTINATION_OFFSET, packet->ip_header + IPV4_SOURCE_OFFSET, 4);
    }
    AlertHeader()->ts = packet->capture_header->ts;
}

const char* HostOrderText(uint32_t address) {
    return ipv4_to_str(htonl(address));
}

bool WriteReport(char* text, const PortscanProto* proto, int kind, const uint16_t* port) {
    if (kind == PORTSCAN_OPEN_PORT_KIND) {
        BoundedPrintf(text, PORTSCAN_PAYLOAD_SIZE, "Open Port: %u\n", port != nullptr ? *port : 0u);
        return true;
    }
    if (kind != PS_PROTO_TCP && kind != PS_PROTO_UDP && kind != PS_PROTO_ICMP &&
        kind != PS_PROTO_IP) {
        return false;
    }
    const char* lowest = HostOrderText(proto->lowest_ip);
    if (proto->alert_state == PS_ALERT_PORTSWEEP ||
        proto->alert_state == PS_ALERT_PORTSWEEP_FILTERED) {
        BoundedPrintf(
            text, PORTSCAN_PAYLOAD_SIZE,
            "Priority Count: %d\nConnection Count: %d\nIP Count: %d\nScanned IP Range: %s:",
            proto->priority_count, proto->connection_count, proto->unique_ip_count, lowest);
    } else {
        BoundedPrintf(
            text, PORTSCAN_PAYLOAD_SIZE,
            "Priority Count: %d\nConnection Count: %d\nIP Count: %d\nScanner IP Range: %s:",
            proto->priority_count, proto->connection_count, proto->unique_ip_count, lowest);
    }
    BoundedAppendf(text, PORTSCAN_PAYLOAD_SIZE,
                   "%s\nPort/Proto Count: %d\nPort/Proto Range: %d:%d\n",
                   HostOrderText(proto->highest_ip), proto->unique_port_count, proto->lowest_port,
                   proto->highest_port);
    return true;
}

void AdvanceOneMicrosecond() {
    timeval& time = AlertHeader()->ts;
    if (++time.tv_usec >= kMicrosecondsPerSecond) {
        time.tv_usec -= kMicrosecondsPerSecond;
        time.tv_sec++;
    }
}

// ---- events and the log file ----

const ScanEvent* EventOf(int protocol, uint8_t state) {
    if (state < PS_ALERT_PORTSCAN || state > PS_ALERT_PORTSWEEP_FILTERED) {
        return nullptr;
    }
    const ScanEvent* table = nullptr;
    switch (protocol) {
        case PS_PROTO_TCP:
            table = kTcpEvents;
            break;
        case PS_PROTO_UDP:
            table = kUdpEvents;
            break;
        case PS_PROTO_IP:
            table = kIpEvents;
            break;
        case PS_PROTO_ICMP:
            table = kIcmpEvents;
            break;
        default:
            return nullptr;
    }
    const ScanEvent* event = &table[state - PS_ALERT_PORTSCAN];
    return event->signature != 0 ? event : nullptr;
}

uint32_t SourceOf(const Packet* packet) {
    return PacketIpv4Address(packet, IPV4_SOURCE_OFFSET);
}
uint32_t DestinationOf(const Packet* packet) {
    return PacketIpv4Address(packet, IPV4_DESTINATION_OFFSET);
}

int FilterAnswer(const Packet* packet, uint32_t signature) {
    return EventFilterTest(GENERATOR_PSNG, signature, SourceOf(packet), DestinationOf(packet),
                           static_cast<uint64_t>(packet->capture_header->ts.tv_sec));
}

void WriteLogEntry(const Packet* packet, const char* message, uint32_t event_id,
                   uint32_t reference) {
    char time[TIMESTAMP_BUFFER_SIZE];
    FormatPacketTimestamp(&packet->capture_header->ts, time);
    fprintf(log_file, "Time: %s\n", time);
    if (event_id != 0) {
        fprintf(log_file, "event_id: %u\n", event_id);
    } else {
        fprintf(log_file, "event_ref: %u\n", reference);
    }
    fprintf(log_file, "%s ", ipv4_to_str(SourceOf(packet)));
    fprintf(log_file, "-> %s %s\n", ipv4_to_str(DestinationOf(packet)), message);
    fprintf(log_file, "%.*s\n", static_cast<int>(packet->payload_size),
            reinterpret_cast<const char*>(packet->payload));
    fflush(log_file);
}

// The open-port events after a TCP scan report, one microsecond apart.
void ReportOpenPorts(PortscanProto* proto) {
    PortscanPacket itself{alert_packet, PS_PROTO_TCP, 0, nullptr, nullptr};
    for (int i = 0; i < proto->open_port_count; i++) {
        if (PortscanMakePayload(&itself, proto, PORTSCAN_OPEN_PORT_KIND, &proto->open_ports[i]) !=
            0) {
            break;
        }
        AdvanceOneMicrosecond();
        PortscanOpenPortEvent(alert_packet, proto->event_reference, proto->event_seconds,
                              proto->event_microseconds);
    }
}

void RememberReport(PortscanProto* proto, uint32_t event_id) {
    proto->event_reference = event_id;
    proto->event_seconds = static_cast<uint64_t>(AlertHeader()->ts.tv_sec);
    proto->event_microseconds = static_cast<uint64_t>(AlertHeader()->ts.tv_usec);
}

void ReportScan(PortscanProto* proto, int protocol) {
    const ScanEvent* event = EventOf(protocol, proto->alert_state);
    if (event == nullptr) {
        return;
    }
    uint32_t event_id = PortscanRaiseEvent(alert_packet, event->signature, event->message);
    if (protocol != PS_PROTO_TCP || proto->alert_state == PS_ALERT_PORTSWEEP_FILTERED) {
        return;
    }
    RememberReport(proto, event_id);
    if (proto->alert_state != PS_ALERT_PORTSWEEP) {
        ReportOpenPorts(proto);
    }
}

int FreePolicyConfig(PolicyStore* store, uint32_t policy_id, void* data) {
    PolicyStoreClear(store, policy_id);
    auto* config = static_cast<PortscanConfig*>(data);
    free(config->log_file);
    free(config->log_file_name);
    IpSetFree(config->ignore_scanners);
    IpSetFree(config->ignore_scanned);
    IpSetFree(config->watch_ip);
    free(config);
    return 0;
}

// What the per-packet function runs for: the configured protocols, and
// ICMP with TCP or UDP, whose negative answers are unreachables.
uint32_t ProtocolMask(const PortscanConfig* config) {
    uint32_t mask = 0;
    if (config->protocols & PS_PROTO_TCP) {
        mask |= PROTO_BIT_TCP | PROTO_BIT_ICMP;
    }
    if (config->protocols & PS_PROTO_UDP) {
        mask |= PROTO_BIT_UDP | PROTO_BIT_ICMP;
    }
    if (config->protocols & PS_PROTO_ICMP) {
        mask |= PROTO_BIT_ICMP;
    }
    if (config->protocols & PS_PROTO_IP) {
        mask |= PROTO_BIT_IP;
    }
    return mask;
}

void FirstConfiguration() {
    portscan_config_store = PolicyStoreNew();
    if (portscan_config_store == nullptr) {
        ReportParseFatal("KVPORTSCAN preprocessor: memory allocate failed.");
    }
    BuildAlertPacket();
    AddPreprocCleanExitFunc(PortscanCleanExit, nullptr, PORTSCAN_PRIORITY,
                            PORTSCAN_PREPROCESSOR_ID);
    AddPreprocRestartFunc(PortscanRestart, nullptr, PORTSCAN_PRIORITY, PORTSCAN_PREPROCESSOR_ID);
    AddPreprocResetFunc(PortscanReset, nullptr, PORTSCAN_PRIORITY, PORTSCAN_PREPROCESSOR_ID);
    AddPreprocResetStatsFunc(PortscanResetStats, nullptr, PORTSCAN_PRIORITY,
                             PORTSCAN_PREPROCESSOR_ID);
    AddPostConfigInitFunc(PortscanPostConfigInit, nullptr);
}

}  // namespace

void PortscanRegister() {
    RegisterPreprocKeyword("kvportscan", PortscanConfigure);
}

void PortscanConfigure(char* args) {
    if (portscan_config_store == nullptr) {
        FirstConfiguration();
    }
    uint32_t policy_id = parse_policy_id;
    portscan_config_store->current_policy_id = policy_id;
    if (policy_id != 0 && ConfigOf(0) == nullptr) {
        ReportParseFatal(
            "Portscan: Must configure default policy if other policies are going to be configured.");
    }
    if (ConfigOf(policy_id) != nullptr) {
        ReportParseFatal("Can only configure kvportscan once.");
    }
    auto* config = static_cast<PortscanConfig*>(ZeroAlloc(sizeof(PortscanConfig)));
    if (PolicyStoreSet(portscan_config_store, policy_id, config) != 0) {
        free(config);
        ReportParseFatal("KVPORTSCAN preprocessor: memory allocate failed.");
    }
    config->memcap = static_cast<int32_t>(PS_DEFAULT_MEMCAP);
    config->protocols = PS_PROTO_TCP | PS_PROTO_UDP;
    config->scan_types = PS_TYPE_ALL;
    config->sense_level = PS_SENSE_LOW;
    ParseOptions(config, args);
    CheckSettings(config, policy_id);
    PrintConfig(config);
    if (policy_id != 0) {
        config->memcap = ConfigOf(0)->memcap;
        if (config->log_file != nullptr) {
            ReportParseFatal("Portscan:  logfile can only be configured in default policy.");
        }
    } else {
        PortscanInitHash(static_cast<uint32_t>(config->memcap));
    }
    if (!config->disabled) {
        AddPreprocEvalFunc(PortscanProcess, PORTSCAN_PRIORITY, PORTSCAN_PREPROCESSOR_ID,
                           ProtocolMask(config));
    }
}

void PortscanProcess(Packet* packet, void*) {
    if (portscan_config_store == nullptr) {
        return;
    }
    portscan_config_store->current_policy_id = runtime_policy_id;
    PortscanConfig* config = ConfigOf(runtime_policy_id);
    if (config == nullptr) {
        return;
    }
    portscan_config = config;
    if (packet->ip_header == nullptr || (packet->flags & PKT_REBUILT_STREAM)) {
        return;
    }
    PortscanPacket record{packet, 0, 0, nullptr, nullptr};
    PortscanDetect(&record);
    for (PortscanTracker* tracker : {record.scanner, record.scanned}) {
        if (tracker != nullptr && tracker->proto.alert_state != PS_ALERT_NONE &&
            tracker->proto.alert_state != PS_ALERT_GENERATED) {
            PortscanAlert(&record, &tracker->proto, record.protocol);
        }
    }
}

int PortscanAlert(PortscanPacket* record, PortscanProto* proto, int protocol) {
    if (record == nullptr || record->packet == nullptr || alert_packet == nullptr) {
        return -1;
    }
    int result = 0;
    if (proto->alert_state == PS_ALERT_OPEN_PORT) {
        if (PortscanMakePayload(record, proto, PORTSCAN_OPEN_PORT_KIND,
                                &record->packet->source_port) != 0) {
            result = -1;
        } else {
            PortscanOpenPortEvent(alert_packet, proto->event_reference, proto->event_seconds,
                                  proto->event_microseconds);
        }
    } else if (PortscanMakePayload(record, proto, protocol, nullptr) != 0) {
        result = -1;
    } else {
        ReportScan(proto, protocol);
    }
    EventFilterClearMemo();
    return result;
}

int PortscanMakePayload(PortscanPacket* record, const PortscanProto* proto, int kind,
                        const uint16_t* port) {
    if (record == nullptr || record->packet == nullptr || alert_packet == nullptr) {
        return -1;
    }
    if (record->packet != alert_packet) {
        CopyHeaders(record);
    }
    uint8_t* ip = alert_packet->ip_header;
    ip[IPV4_PROTOCOL_OFFSET] = kAlertProtocol;
    ip[IPV4_TTL_OFFSET] = kAlertTtl;
    size_t header_length = HeaderLength(ip);
    alert_packet->payload = ip + header_length;
    char* text = reinterpret_cast<char*>(alert_packet->payload);
    if (!WriteReport(text, proto, kind, port)) {
        return -1;
    }
    auto payload_size = static_cast<uint16_t>(BoundedStrlen(text, PORTSCAN_PAYLOAD_SIZE));
    alert_packet->payload_size = payload_size;
    auto total = static_cast<uint16_t>(header_length + payload_size);
    ip[IPV4_TOTAL_LENGTH_OFFSET] = static_cast<uint8_t>(total >> 8);
    ip[IPV4_TOTAL_LENGTH_OFFSET + 1] = static_cast<uint8_t>(total & 0xff);
    alert_packet->ip_total_length = total;
    SetIpv4Checksum(ip, header_length);
    AlertHeader()->caplen = AlertHeader()->len = static_cast<uint32_t>(total + kEthernetSize);
    return 0;
}

uint32_t PortscanRaiseEvent(Packet* alert, uint32_t signature, const char* message) {
    uint32_t event_id = GenerateAndLogEvent(alert, GENERATOR_PSNG, signature, kRevision,
                                            kClassification, kEventPriority, message);
    // The event filter has already let the event through: the entry is not
    // filtered, and so not counted, a second time.
    if (log_file != nullptr && event_id != 0) {
        WriteLogEntry(alert, message, event_id, 0);
    }
    return event_id;
}

int PortscanOpenPortEvent(Packet* alert, uint32_t reference, uint64_t seconds,
                          uint64_t microseconds) {
    if (alert == nullptr) {
        return -1;
    }
    if (reference == 0) {
        return 0;
    }
    EventFilterClearMemo();
    AlertEvent event{};
    InitEvent(&event, GENERATOR_PSNG, PORTSCAN_OPEN_PORT_SIGNATURE, kRevision, kClassification,
              kEventPriority, reference);
    event.ref_time_sec = static_cast<uint32_t>(seconds);
    event.ref_time_usec = static_cast<uint32_t>(microseconds);
    if (FilterAnswer(alert, PORTSCAN_OPEN_PORT_SIGNATURE) != 0) {
        return 0;
    }
    DispatchLogEvent(alert, kOpenPortMessage, nullptr, &event);
    if (log_file != nullptr) {
        PortscanLogAlert(alert, kOpenPortMessage, 0, reference, PORTSCAN_OPEN_PORT_SIGNATURE);
    }
    return static_cast<int>(event.event_id);
}

int PortscanLogAlert(Packet* alert, const char* message, uint32_t event_id, uint32_t reference,
                     uint32_t signature) {
    if (alert == nullptr || alert->ip_header == nullptr) {
        return -1;
    }
    if (log_file == nullptr || FilterAnswer(alert, signature) != 0) {
        return 0;
    }
    WriteLogEntry(alert, message, event_id, reference);
    return 0;
}

void PortscanPostConfigInit(void*) {
    const PortscanConfig* config = ConfigOf(0);
    if (config == nullptr || config->log_file == nullptr || log_file != nullptr) {
        return;
    }
    char* path = config->log_file_name != nullptr
                     ? ResolveLogFilePath(current_config, config->log_file_name)
                     : DupStringOrDie(config->log_file);
    log_file = fopen(path, "a+");
    if (log_file == nullptr) {
        ReportFatal("Portscan log file '%s' could not be opened: %s.\n", path, strerror(errno));
    }
    free(path);
}

void PortscanReset(int, void*) {
    PortscanResetTrackers();
}

void PortscanResetStats(int, void*) {}

void PortscanCleanExit(int, void*) {
    PortscanFreeHash();
    FreeAlertPacket();
    if (log_file != nullptr) {
        fclose(log_file);
        log_file = nullptr;
    }
    if (portscan_config_store != nullptr) {
        PolicyStoreIterate(portscan_config_store, FreePolicyConfig);
        PolicyStoreFree(portscan_config_store);
        portscan_config_store = nullptr;
    }
    portscan_config = nullptr;
}

void PortscanRestart(int signal, void* data) {
    PortscanCleanExit(signal, data);
}

Packet* PortscanAlertPacket() {
    return alert_packet;
}
