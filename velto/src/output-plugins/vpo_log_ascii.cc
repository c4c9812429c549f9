// The `log_ascii` output (see vpo_log_ascii.h).
//
// The file name is worked out from the decoded headers alone: the host
// address (dotted, from the IPv4 header), port numbers and the names of the
// tables below, so no byte of the packet's payload reaches a path; a rule's
// `logto` name holds neither "/" nor ".." (the rule builder refuses both).
// The packet text is the packet display's (PrintIpPacket, PrintArpPacket).
#include "output-plugins/vpo_log_ascii.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "alert_file.h"
#include "decode.h"
#include "detect.h"
#include "engine_util.h"
#include "messages_alloc.h"
#include "packet_display.h"
#include "parser_declarations.h"
#include "plugbase.h"
#include "signature.h"
#include "velto_config.h"
#include "wire.h"

namespace {

struct IcmpName {
    uint8_t type;
    const char* name;
};

constexpr uint8_t kIcmpDestinationUnreachable = 3;

// File-name parts of the ICMP types (destination unreachable by its code).
constexpr IcmpName kIcmpTypeNames[] = {
    {.type = 0, .name = "ECHO_REPLY"},  {.type = 4, .name = "SRC_QUENCH"},
    {.type = 5, .name = "REDIRECT"},    {.type = 8, .name = "ECHO"},
    {.type = 11, .name = "TTL_EXCEED"}, {.type = 12, .name = "PARAM_PROB"},
    {.type = 13, .name = "TIMESTAMP"},  {.type = 14, .name = "TIMESTAMP_RPL"},
    {.type = 15, .name = "INFO_REQ"},   {.type = 16, .name = "INFO_RPL"},
    {.type = 17, .name = "ADDR"},       {.type = 18, .name = "ADDR_RPL"},
};
// By code 0 to 15.
constexpr const char* kUnreachableNames[] = {
    "NET_UNRCH",
    "HST_UNRCH",
    "PROTO_UNRCH",
    "PORT_UNRCH",
    "UNRCH_FRAG_NEEDED",
    "UNRCH_SOURCE_ROUTE_FAILED",
    "UNRCH_NETWORK_UNKNOWN",
    "UNRCH_HOST_UNKNOWN",
    "UNRCH_HOST_ISOLATED",
    "UNRCH_PKT_FILTERED_NET",
    "UNRCH_PKT_FILTERED_HOST",
    "UNRCH_NET_UNR_TOS",
    "UNRCH_HOST_UNR_TOS",
    "UNRCH_PACKET_FILT",
    "UNRCH_PREC_VIOL",
    "UNRCH_PREC_CUTOFF",
};
constexpr char kUnknownIcmp[] = "UNKNOWN";
constexpr char kTruncatedIcmp[] = "ICMP_TRUNC";

constexpr mode_t kDirectoryMode = 0775;

// The fixed files in the log directory, by kind.
const char* FixedFileName(int kind) {
    switch (kind) {
        case LOG_ASCII_NON_IP:
            return "PACKET_NONIP";
        case LOG_ASCII_ARP:
            return "ARP";
        default:
            return "log";
    }
}

const char* IcmpFileName(const Packet* packet) {
    const uint8_t* icmp = packet->icmp_header;
    if (icmp == nullptr) {
        return kTruncatedIcmp;
    }
    if (icmp[0] == kIcmpDestinationUnreachable) {
        size_t code = icmp[1];
        return code < sizeof kUnreachableNames / sizeof kUnreachableNames[0]
                   ? kUnreachableNames[code]
                   : kUnknownIcmp;
    }
    for (const IcmpName& entry : kIcmpTypeNames) {
        if (entry.type == icmp[0]) {
            return entry.name;
        }
    }
    return kUnknownIcmp;
}

const char* LogDirectory() {
    return current_config != nullptr && current_config->log_dir != nullptr ? current_config->log_dir
                                                                           : DEFAULT_LOG_DIR;
}

// `result` of formatting `path`: a path that did not fit is fatal (a cut
// one could name another file).
void RequireWholePath(int result, const char* path) {
    if (result != 0) {
        ReportFatal("OpenLogFile() => log file path too long: %s\n", path);
    }
}

// "<log directory>/<host>/<file>" of an IPv4 packet, the host directory
// made on the way.
void HostFilePath(const Packet* packet, char* path, size_t size) {
    in_addr host{};
    host.s_addr = ConversationHost(packet);
    char address[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &host, address, sizeof address);
    char directory[LOG_FILE_PATH_SIZE];
    RequireWholePath(BoundedPrintf(directory, sizeof directory, "%s/%s", LogDirectory(), address),
                     directory);
    if (mkdir(directory, kDirectoryMode) != 0 && errno != EEXIST) {
        ReportFatal("OpenLogFile() => mkdir(%s) log directory: %s\n", directory, strerror(errno));
    }
    uint8_t protocol = packet->ip_header[IPV4_PROTOCOL_OFFSET];
    if (packet->is_fragment != 0) {
        RequireWholePath(BoundedPrintf(path, size, "%s/IP_FRAG%s", directory, ""), path);
        return;
    }
    switch (protocol) {
        case IP_PROTOCOL_TCP:
        case IP_PROTOCOL_UDP: {
            uint16_t high = packet->source_port > packet->destination_port
                                ? packet->source_port
                                : packet->destination_port;
            uint16_t low = packet->source_port > packet->destination_port ? packet->destination_port
                                                                          : packet->source_port;
            RequireWholePath(BoundedPrintf(path, size, "%s/%s:%d-%d%s", directory,
                                           protocol_names[protocol], high, low, ""),
                             path);
            return;
        }
        case IP_PROTOCOL_ICMP:
            RequireWholePath(BoundedPrintf(path, size, "%s/%s_%s%s", directory, "ICMP",
                                           IcmpFileName(packet), ""),
                             path);
            return;
        default:
            RequireWholePath(BoundedPrintf(path, size, "%s/PROTO%d%s", directory, protocol, ""),
                             path);
            return;
    }
}

}  // namespace

void LogAsciiSetup() {
    RegisterOutputKeyword("log_ascii", OUTPUT_TYPE_FLAG_LOG, LogAsciiInit);
}

void LogAsciiInit(char*) {
    AddOutputFunc(LogAscii, OUTPUT_TYPE_FLAG_LOG, nullptr);
    AddPluginCleanExitFunc(LogAsciiCleanExit, nullptr);
    AddPluginRestartFunc(LogAsciiRestart, nullptr);
}

FILE* OpenLogFile(int kind, Packet* packet) {
    char path[LOG_FILE_PATH_SIZE];
    if (kind != LOG_ASCII_IP) {
        RequireWholePath(
            BoundedPrintf(path, sizeof path, "%s/%s", LogDirectory(), FixedFileName(kind)), path);
    } else if (current_rule != nullptr && current_rule->logto != nullptr) {
        RequireWholePath(
            BoundedPrintf(path, sizeof path, "%s/%s", LogDirectory(), current_rule->logto), path);
    } else {
        HostFilePath(packet, path, sizeof path);
    }
    FILE* file = fopen(path, "a");
    if (file == nullptr) {
        ReportFatal("OpenLogFile() => fopen(%s) log file: %s\n", path, strerror(errno));
    }
    return file;
}

void LogAscii(Packet* packet, char* message, void*, AlertEvent*) {
    int kind = packet == nullptr               ? LOG_ASCII_NO_PACKET
               : packet->ip_header != nullptr  ? LOG_ASCII_IP
               : packet->arp_header != nullptr ? LOG_ASCII_ARP
                                               : LOG_ASCII_NON_IP;
    FILE* file = OpenLogFile(kind, packet);
    if (message != nullptr) {
        fputs("[**] ", file);
        if (strstr(message, "[**]") == nullptr && strchr(message, '\n') == nullptr) {
            fputs(message, file);
        }
        fputs(" [**]\n", file);
    }
    if (kind == LOG_ASCII_IP) {
        PrintIpPacket(file, packet->ip_header[IPV4_PROTOCOL_OFFSET], packet);
    } else if (kind == LOG_ASCII_ARP) {
        PrintArpPacket(file, packet);
    }
    fclose(file);
}

void LogAsciiCleanExit(int, void*) {}

void LogAsciiRestart(int, void*) {}
