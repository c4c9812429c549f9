// Port-scan detection (see portscan.h): the tracker table, the per-packet
// analysis, the threshold table and its tests.
//
// A packet passes the protocol filter, is given its direction (scanner to
// scanned, or reversed when it is an answer from the scanned host), is
// dropped when ignored or outside the watch set, and is classed TCP, UDP,
// IP or ICMP.  The trackers of its class (the scanned host's, the
// scanner's) are counted according to what the packet is: an attempt, a
// valid answer, a negative answer, an open port.  Then the threshold rows
// of the class and sense level are tested in a fixed order.  Everything is
// read from the packet and the session flags; the trackers are fixed-size
// records inside the table's nodes.
#include "preprocessors/portscan.h"

#include <arpa/inet.h>
#include <pcap/pcap.h>

#include <cstring>

#include "capture.h"
#include "decode.h"
#include "kvutil/ipset.h"
#include "kvutil/kvxhash.h"
#include "kvutil/policy.h"
#include "messages_alloc.h"
#include "preprocessors/Stream5/velto_stream5_tcp.h"
#include "stream_api.h"
#include "wire.h"

PolicyStore* portscan_config_store = nullptr;
PortscanConfig* portscan_config = nullptr;
XHashTable* portscan_hash = nullptr;

namespace {

constexpr uint8_t kIcmpEchoRequest = 8;
constexpr uint8_t kIcmpUnreachable = 3;
constexpr uint8_t kIcmpTimestampRequest = 13;
constexpr uint8_t kIcmpInformationRequest = 15;
constexpr uint8_t kIcmpAddressMaskRequest = 17;
constexpr uint8_t kIcmpHighestCounted = 17;
constexpr uint8_t kIcmpProtocolUnreachable = 2;
constexpr uint8_t kIcmpPortUnreachable = 3;
constexpr uint8_t kTcpSynAck = TCP_FLAG_SYN | TCP_FLAG_ACK;

constexpr int kRowPointerBytes = 8;  // what the table charges per row
// The first stream interface whose sessions tell a packet's direction.
constexpr int32_t kStreamDirectionVersion = 5;

// Window length in seconds by sense level (index 1 high to 3 low).
constexpr int64_t kWindowSeconds[] = {0, 600, 90, 60};

// Index of a scan type's row within the rows of one class and sense level.
enum ThresholdColumn { kPortscanRow = 0, kDecoyRow = 1, kSweepRow = 2, kDistributedRow = 3 };

// Rows of TCP, UDP and IP: sense level high, medium, low; in each the
// columns portscan, decoy, portsweep, distributed.  Each cell:
// connections, priority, addresses, ports.
constexpr PortscanThreshold kTcpRows[3][4] = {
    {{200, 5, 100, 10}, {200, 7, 200, 60}, {30, 3, 3, 10}, {200, 5, 200, 10}},
    {{200, 10, 60, 15}, {200, 30, 120, 60}, {30, 7, 7, 10}, {200, 30, 120, 30}},
    {{0, 5, 25, 5}, {0, 15, 50, 30}, {0, 5, 5, 15}, {0, 15, 50, 15}},
};
constexpr PortscanThreshold kUdpRows[3][4] = {
    {{200, 3, 100, 10}, {200, 7, 200, 60}, {30, 3, 3, 10}, {200, 3, 200, 10}},
    {{200, 10, 60, 15}, {200, 30, 120, 60}, {30, 5, 5, 20}, {200, 30, 120, 30}},
    {{0, 5, 25, 5}, {0, 15, 50, 30}, {0, 5, 5, 15}, {0, 15, 50, 15}},
};
constexpr PortscanThreshold kIpRows[3][4] = {
    {{200, 3, 3, 10}, {200, 7, 15, 5}, {30, 3, 3, 7}, {200, 3, 11, 10}},
    {{200, 10, 10, 50}, {200, 40, 50, 25}, {30, 10, 10, 10}, {200, 15, 25, 50}},
    {{0, 10, 10, 50}, {0, 40, 50, 25}, {0, 10, 10, 10}, {0, 15, 25, 50}},
};
// ICMP has only the portsweep row.
constexpr PortscanThreshold kIcmpSweepRows[3] = {{10, 3, 3, 5}, {20, 5, 5, 5}, {0, 5, 5, 5}};

// The trackers of the packet in process: never taken back for another key
// while the packet holds them.
const void* held_trackers[2] = {};

bool ValidSense(int sense_level) {
    return sense_level >= PS_SENSE_HIGH && sense_level <= PS_SENSE_LOW;
}

int16_t AddFloorZero(int16_t count, int delta) {
    auto sum = static_cast<int16_t>(count + delta);
    return sum < 0 ? 0 : sum;
}

uint8_t TcpFlags(const Packet* packet) {
    return packet->tcp_header[TCP_FLAGS_OFFSET];
}

uint8_t IcmpType(const Packet* packet) {
    return packet->icmp_header[0];
}

uint8_t IcmpCode(const Packet* packet) {
    return packet->icmp_header[1];
}

bool IsUnreachable(const Packet* packet) {
    return packet->icmp_header != nullptr && IcmpType(packet) == kIcmpUnreachable;
}

bool IsUnreachableOfCode(const Packet* packet, uint8_t code) {
    return IsUnreachable(packet) && IcmpCode(packet) == code;
}

bool StreamAtLeastVersion5() {
    return stream_interface != nullptr && stream_interface->version >= kStreamDirectionVersion;
}

// Step "protocol filter": whether the configured protocols let the packet in.
bool PassesProtocolFilter(const Packet* packet, int protocols) {
    if (packet->tcp_header != nullptr) {
        if (!(protocols & PS_PROTO_TCP)) {
            return false;
        }
        // A packet of an established session that did not complete the
        // handshake itself is only of interest as a reset.
        if ((packet->flags & PKT_SESSION_ESTABLISHED) && !(packet->flags & PKT_SESSION_HANDSHAKE)) {
            return (TcpFlags(packet) & TCP_FLAG_RST) != 0;
        }
        return true;
    }
    if (packet->udp_header != nullptr) {
        return (protocols & PS_PROTO_UDP) != 0;
    }
    if (packet->icmp_header == nullptr) {
        return (protocols & PS_PROTO_IP) != 0;
    }
    return IcmpType(packet) == kIcmpUnreachable || (protocols & PS_PROTO_ICMP);
}

bool IsReversed(Packet* packet) {
    if ((packet->flags & PKT_FROM_SERVER) || IsUnreachable(packet)) {
        return true;
    }
    return packet->udp_header != nullptr && packet->session != nullptr && StreamAtLeastVersion5() &&
           (stream_interface->markPacketDirection(packet) & PKT_FROM_SERVER) != 0;
}

// The first class the packet fits, with the configured protocols.
int ClassOf(const Packet* packet, int protocols) {
    if ((protocols & PS_PROTO_TCP) &&
        (packet->tcp_header != nullptr || (IsUnreachableOfCode(packet, kIcmpPortUnreachable) &&
                                           packet->orig_tcp_header != nullptr))) {
        return PS_PROTO_TCP;
    }
    if ((protocols & PS_PROTO_UDP) &&
        (packet->udp_header != nullptr || (IsUnreachableOfCode(packet, kIcmpPortUnreachable) &&
                                           packet->orig_udp_header != nullptr))) {
        return PS_PROTO_UDP;
    }
    if ((protocols & PS_PROTO_IP) &&
        (packet->icmp_header == nullptr || IsUnreachableOfCode(packet, kIcmpProtocolUnreachable))) {
        return PS_PROTO_IP;
    }
    if ((protocols & PS_PROTO_ICMP) && packet->icmp_header != nullptr) {
        return PS_PROTO_ICMP;
    }
    return PS_PROTO_NONE;
}

// The packet's source and destination as scanner and scanned host.
struct Ends {
    uint32_t scanner;  // network byte order
    uint32_t scanned;
    uint16_t scanner_port;
    uint16_t scanned_port;
};

Ends EndsOf(const Packet* packet, bool reversed) {
    uint32_t source = PacketIpv4Address(packet, IPV4_SOURCE_OFFSET);
    uint32_t destination = PacketIpv4Address(packet, IPV4_DESTINATION_OFFSET);
    if (reversed) {
        return {destination, source, packet->destination_port, packet->source_port};
    }
    return {source, destination, packet->source_port, packet->destination_port};
}

bool InWatchSet(const Packet* packet) {
    IPSET* watch = portscan_config->watch_ip;
    uint32_t source = ntohl(PacketIpv4Address(packet, IPV4_SOURCE_OFFSET));
    uint32_t destination = ntohl(PacketIpv4Address(packet, IPV4_DESTINATION_OFFSET));
    return IpSetContains(watch, &source, &packet->source_port, IPSET_FAMILY_IPV4) == 1 ||
           IpSetContains(watch, &destination, &packet->destination_port, IPSET_FAMILY_IPV4) == 1;
}

// Step "trackers": the scanned tracker for the scan types that watch one
// host, the scanner tracker for sweeps.  False when a wanted one cannot be had.
bool GetTrackers(PortscanPacket* record, const Ends& ends) {
    PortscanTrackerKey key{};
    key.protocol = record->protocol;
    key.policy_id = static_cast<int32_t>(record->packet->policy_id);
    record->scanner = nullptr;
    record->scanned = nullptr;
    held_trackers[0] = held_trackers[1] = nullptr;
    int types = portscan_config->scan_types;
    if (types & (PS_TYPE_PORTSCAN | PS_TYPE_DECOYSCAN | PS_TYPE_DISTPORTSCAN)) {
        key.scanner = 0;
        key.scanned = ends.scanned;
        if (PortscanTrackerGet(&record->scanned, &key) != 0) {
            return false;
        }
        held_trackers[0] = record->scanned;
    }
    if (types & PS_TYPE_PORTSWEEP) {
        key.scanner = ends.scanner;
        key.scanned = 0;
        if (PortscanTrackerGet(&record->scanner, &key) != 0) {
            record->scanned = nullptr;
            return false;
        }
        held_trackers[1] = record->scanner;
    }
    return true;
}

// Counting on the trackers present: an attempt counts the source address on
// the scanned tracker and the destination address on the scanner tracker,
// both with the destination port (or `port`).
void CountAttempt(PortscanPacket* record, uint16_t port) {
    const Packet* packet = record->packet;
    int64_t now = packet->capture_header->ts.tv_sec;
    if (record->scanned != nullptr) {
        PortscanUpdateCounts(&record->scanned->proto, 1, 0,
                             PacketIpv4Address(packet, IPV4_SOURCE_OFFSET), port, now);
    }
    if (record->scanner != nullptr) {
        PortscanUpdateCounts(&record->scanner->proto, 1, 0,
                             PacketIpv4Address(packet, IPV4_DESTINATION_OFFSET), port, now);
    }
}

void CountAnswer(PortscanTracker* tracker) {
    if (tracker != nullptr) {
        PortscanUpdateCounts(&tracker->proto, -1, 0, 0, 0, 0);
    }
}

void CountNegativeAnswer(PortscanTracker* tracker) {
    if (tracker != nullptr) {
        PortscanUpdateCounts(&tracker->proto, 0, 1, 0, 0, 0);
        tracker->priority_node = 1;
    }
}

void CountAnswers(PortscanPacket* record) {
    CountAnswer(record->scanned);
    CountAnswer(record->scanner);
}

void CountNegativeAnswers(PortscanPacket* record) {
    CountNegativeAnswer(record->scanned);
    CountNegativeAnswer(record->scanner);
}

// The scanned host answered from its source port: the port is kept once,
// at most PS_OPEN_PORTS_KEPT of them, and a reported tracker reports again.
void NoteOpenPort(PortscanPacket* record) {
    if (PortscanTracker* scanned = record->scanned) {
        PortscanProto& proto = scanned->proto;
        uint16_t port = record->packet->source_port;
        bool known = false;
        for (int i = 0; i < proto.open_port_count; i++) {
            known = known || proto.open_ports[i] == port;
        }
        if (!known && proto.open_port_count < PS_OPEN_PORTS_KEPT) {
            proto.open_ports[proto.open_port_count++] = port;
            if (proto.alert_state == PS_ALERT_GENERATED) {
                proto.alert_state = PS_ALERT_OPEN_PORT;
            }
        }
    }
    if (record->scanner != nullptr && record->scanner->proto.alert_state == PS_ALERT_GENERATED) {
        record->scanner->proto.alert_state = PS_ALERT_OPEN_PORT;
    }
}

void UpdateTcpSession(PortscanPacket* record) {
    Packet* packet = record->packet;
    uint32_t session_flags = stream_interface->readFlagBits(packet->session);
    bool midstream = (session_flags & SSNFLAG_MIDSTREAM) != 0;
    if ((session_flags & (SSNFLAG_SEEN_CLIENT | SSNFLAG_SEEN_SERVER)) == SSNFLAG_SEEN_CLIENT &&
        (portscan_config->include_midstream || !midstream)) {
        CountAttempt(record, packet->destination_port);
    } else if (packet->flags & PKT_SESSION_HANDSHAKE) {
        CountAnswers(record);
    } else if ((TcpFlags(packet) & TCP_FLAG_RST) && (packet->flags & PKT_FROM_SERVER) &&
               (!(packet->flags & PKT_SESSION_ESTABLISHED) || midstream)) {
        CountNegativeAnswers(record);
    } else if ((packet->flags & (PKT_SESSION_ESTABLISHED | PKT_FROM_SERVER)) == PKT_FROM_SERVER) {
        NoteOpenPort(record);
    }
}

void UpdateTcp(PortscanPacket* record) {
    Packet* packet = record->packet;
    if (packet->tcp_header != nullptr && packet->session != nullptr &&
        stream_interface != nullptr) {
        UpdateTcpSession(record);
        return;
    }
    if (packet->tcp_header == nullptr) {
        if (packet->icmp_header != nullptr && packet->orig_tcp_header != nullptr) {
            CountNegativeAnswers(record);
        }
        return;
    }
    uint8_t flags = TcpFlags(packet);
    if (flags == TCP_FLAG_SYN) {
        CountAttempt(record, packet->destination_port);
    } else if (flags == kTcpSynAck) {
        CountAnswers(record);
    } else if (flags & TCP_FLAG_RST) {
        CountNegativeAnswers(record);
    }
}

void UpdateUdp(PortscanPacket* record) {
    Packet* packet = record->packet;
    if (packet->icmp_header != nullptr) {
        if (IcmpCode(packet) == kIcmpPortUnreachable && IcmpType(packet) == kIcmpUnreachable) {
            CountNegativeAnswers(record);
        }
        return;
    }
    if (packet->session == nullptr || !StreamAtLeastVersion5()) {
        return;
    }
    int direction = stream_interface->markPacketDirection(packet);
    if (direction & PKT_FROM_CLIENT) {
        CountAttempt(record, packet->destination_port);
    } else if (direction & PKT_FROM_SERVER) {
        CountAnswers(record);
    }
}

void UpdateIcmp(PortscanPacket* record) {
    Packet* packet = record->packet;
    uint8_t type = IcmpType(packet);
    if (type > kIcmpHighestCounted || record->scanner == nullptr) {
        return;
    }
    if (type == kIcmpEchoRequest || type == kIcmpTimestampRequest ||
        type == kIcmpInformationRequest || type == kIcmpAddressMaskRequest) {
        PortscanUpdateCounts(&record->scanner->proto, 1, 0,
                             PacketIpv4Address(packet, IPV4_DESTINATION_OFFSET), 0,
                             packet->capture_header->ts.tv_sec);
    } else if (type == kIcmpUnreachable) {
        CountNegativeAnswer(record->scanner);
    }
}

// A datagram of some other protocol is an attempt with its protocol number
// in the port's place, so that protocol scans reach the IP rows; a protocol
// unreachable is the negative answer.
void UpdateIp(PortscanPacket* record) {
    Packet* packet = record->packet;
    if (packet->icmp_header == nullptr) {
        CountAttempt(record, packet->ip_header[IPV4_PROTOCOL_OFFSET]);
    } else if (IsUnreachableOfCode(packet, kIcmpProtocolUnreachable)) {
        CountNegativeAnswers(record);
    }
}

void UpdateTrackers(PortscanPacket* record) {
    switch (record->protocol) {
        case PS_PROTO_TCP:
            UpdateTcp(record);
            break;
        case PS_PROTO_UDP:
            UpdateUdp(record);
            break;
        case PS_PROTO_ICMP:
            UpdateIcmp(record);
            break;
        case PS_PROTO_IP:
            UpdateIp(record);
            break;
        default:
            break;
    }
}

bool Untested(const PortscanProto* proto) {
    return proto != nullptr && proto->alert_state == PS_ALERT_NONE;
}

// The decoy test (many sources, many ports) and the distributed test (many
// sources, one port range) on the scanned tracker.
void CheckDecoy(PortscanProto* scanned, const PortscanThreshold& row) {
    if (scanned->unique_ip_count < row.addresses || scanned->unique_port_count < row.ports) {
        return;
    }
    if (scanned->priority_count >= row.priority) {
        scanned->alert_state = PS_ALERT_DECOY;
    } else if (row.connections != 0 && scanned->connection_count >= row.connections) {
        scanned->alert_state = PS_ALERT_DECOY_FILTERED;
    }
}

void CheckDistributed(PortscanProto* scanned, const PortscanThreshold& row) {
    if (scanned->unique_ip_count > row.addresses || scanned->unique_port_count < row.ports) {
        return;
    }
    if (scanned->priority_count >= row.priority) {
        scanned->alert_state = PS_ALERT_DISTRIBUTED;
    } else if (row.connections != 0 && scanned->connection_count >= row.connections) {
        scanned->alert_state = PS_ALERT_DISTRIBUTED_FILTERED;
    }
}

// The rows of a class and sense level: four for TCP, UDP and IP, one
// (the portsweep row) for ICMP; nullptr for an unknown level or class.
const PortscanThreshold* RowsOf(int protocol, int sense_level) {
    if (!ValidSense(sense_level)) {
        return nullptr;
    }
    int level = sense_level - 1;
    switch (protocol) {
        case PS_PROTO_TCP:
            return kTcpRows[level];
        case PS_PROTO_UDP:
            return kUdpRows[level];
        case PS_PROTO_IP:
            return kIpRows[level];
        case PS_PROTO_ICMP:
            return &kIcmpSweepRows[level];
        default:
            return nullptr;
    }
}

void TestThresholds(PortscanPacket* record) {
    const PortscanThreshold* rows = RowsOf(record->protocol, portscan_config->sense_level);
    if (rows == nullptr) {
        return;
    }
    PortscanProto* scanner = record->scanner != nullptr ? &record->scanner->proto : nullptr;
    PortscanProto* scanned = record->scanned != nullptr ? &record->scanned->proto : nullptr;
    int types = portscan_config->scan_types;
    if (record->protocol == PS_PROTO_ICMP) {
        if ((types & PS_TYPE_PORTSWEEP) && Untested(scanner)) {
            PortscanCheckPortsweep(scanner, rows);
        }
        return;
    }
    if ((types & PS_TYPE_PORTSCAN) && Untested(scanned)) {
        PortscanCheckPortscan(scanner, scanned, &rows[kPortscanRow]);
    }
    if ((types & PS_TYPE_DECOYSCAN) && Untested(scanned)) {
        CheckDecoy(scanned, rows[kDecoyRow]);
    }
    if ((types & PS_TYPE_PORTSWEEP) && Untested(scanner) &&
        PortscanCheckPortsweep(scanner, &rows[kSweepRow]) == 1) {
        return;
    }
    if ((types & PS_TYPE_DISTPORTSCAN) && Untested(scanned)) {
        CheckDistributed(scanned, rows[kDistributedRow]);
    }
}

void MarkReported(PortscanTracker* tracker) {
    if (tracker != nullptr && tracker->proto.alert_state != PS_ALERT_NONE) {
        tracker->proto.alert_state = PS_ALERT_GENERATED;
    }
}

// One pass from the class on; false when no class fits or no tracker can be had.
bool AnalysePass(PortscanPacket* record) {
    Packet* packet = record->packet;
    record->protocol = ClassOf(packet, portscan_config->protocols);
    if (record->protocol == PS_PROTO_NONE ||
        !GetTrackers(record, EndsOf(packet, record->reversed != 0))) {
        return false;
    }
    MarkReported(record->scanner);
    MarkReported(record->scanned);
    UpdateTrackers(record);
    TestThresholds(record);
    return true;
}

}  // namespace

int PortscanDetect(PortscanPacket* record) {
    if (record == nullptr || record->packet == nullptr) {
        return -1;
    }
    Packet* packet = record->packet;
    record->scanner = nullptr;
    record->scanned = nullptr;
    if (packet->ip_header == nullptr || portscan_config == nullptr ||
        !PassesProtocolFilter(packet, portscan_config->protocols)) {
        return 0;
    }
    record->reversed = IsReversed(packet) ? 1 : 0;
    Ends ends = EndsOf(packet, record->reversed != 0);
    if (PortscanIsIgnored(ntohl(ends.scanner), ends.scanner_port, ntohl(ends.scanned),
                          ends.scanned_port)) {
        return 0;
    }
    if (portscan_config->watch_ip != nullptr && !InWatchSet(packet)) {
        return 0;
    }
    bool analysed = AnalysePass(record);
    // A reset without a session is counted from its receiver's side too.
    if (analysed && packet->tcp_header != nullptr && (TcpFlags(packet) & TCP_FLAG_RST) &&
        packet->session == nullptr && StreamAtLeastVersion5() && record->reversed == 0) {
        record->reversed = 1;
        analysed = AnalysePass(record);
    }
    held_trackers[0] = held_trackers[1] = nullptr;
    if (!analysed) {
        record->scanner = nullptr;
        record->scanned = nullptr;
        return 0;
    }
    return 1;
}

uint32_t PortscanGetProtocols(uint32_t policy_id) {
    const auto* config =
        static_cast<const PortscanConfig*>(PolicyStoreSlot(portscan_config_store, policy_id));
    return config != nullptr ? static_cast<uint32_t>(config->protocols) : 0;
}

int PortscanTableRows(uint32_t memcap) {
    uint64_t budget = memcap / 2;
    auto rows = static_cast<int>(next_power_of_two(PS_TRACKER_ROWS));
    while (rows > 1 && uint64_t{static_cast<uint32_t>(rows)} * kRowPointerBytes > budget) {
        rows /= 2;
    }
    return rows;
}

void PortscanInitHash(uint32_t memcap) {
    // The row count is given exactly (negative): it is already a power of two.
    portscan_hash =
        kvxhash_new(-PortscanTableRows(memcap), sizeof(PortscanTrackerKey), sizeof(PortscanTracker),
                    memcap, 1, PortscanTrackerExpired, nullptr, 1);
    if (portscan_hash == nullptr) {
        ReportFatal("Failed to initialize portscan hash table.\n");
    }
}

void PortscanResetTrackers() {
    kvxhash_make_empty(portscan_hash);
}

void PortscanFreeHash() {
    kvxhash_delete(portscan_hash);
    portscan_hash = nullptr;
}

int PortscanTrackerGet(PortscanTracker** tracker, const PortscanTrackerKey* key) {
    auto* found = static_cast<PortscanTracker*>(kvxhash_find(portscan_hash, key));
    if (found == nullptr) {
        PortscanTracker zeroed{};
        if (kvxhash_add(portscan_hash, key, &zeroed) != 0) {
            return -1;
        }
        found = static_cast<PortscanTracker*>(kvxhash_most_recent_data(portscan_hash));
        if (found == nullptr) {
            return -1;
        }
    }
    *tracker = found;
    return 0;
}

int PortscanTrackerExpired(void* key, void* data) {
    if (key == nullptr || data == nullptr) {
        return 0;
    }
    if (data == held_trackers[0] || data == held_trackers[1]) {
        return 1;
    }
    const auto* tracker = static_cast<const PortscanTracker*>(data);
    if (!tracker->priority_node) {
        return 0;
    }
    return tracker->proto.window_end >= LatestPacketTime() ? 1 : 0;
}

int PortscanIsIgnored(uint32_t scanner, uint16_t scanner_port, uint32_t scanned,
                      uint16_t scanned_port) {
    if (portscan_config == nullptr) {
        return 0;
    }
    return IpSetContains(portscan_config->ignore_scanners, &scanner, &scanner_port,
                         IPSET_FAMILY_IPV4) == 1 ||
           IpSetContains(portscan_config->ignore_scanned, &scanned, &scanned_port,
                         IPSET_FAMILY_IPV4) == 1;
}

int PortscanUpdateCounts(PortscanProto* proto, int connection_delta, int priority_delta,
                         uint32_t address, uint16_t port, int64_t now) {
    if (connection_delta < 0) {
        proto->connection_count = AddFloorZero(proto->connection_count, connection_delta);
        return 0;
    }
    if (priority_delta != 0) {
        proto->priority_count = AddFloorZero(proto->priority_count, priority_delta);
        return 0;
    }
    int sense_level = portscan_config != nullptr ? portscan_config->sense_level : 0;
    if (!ValidSense(sense_level)) {
        return -1;
    }
    if (now > proto->window_end) {
        *proto = PortscanProto{};
        proto->window_end = now + kWindowSeconds[sense_level];
    }
    proto->connection_count = AddFloorZero(proto->connection_count, connection_delta);
    if (address != proto->last_ip) {
        proto->unique_ip_count++;
        proto->last_ip = address;
        uint32_t host = ntohl(address);
        if (proto->lowest_ip == 0 || host < proto->lowest_ip) {
            proto->lowest_ip = host;
        }
        if (proto->highest_ip == 0 || host > proto->highest_ip) {
            proto->highest_ip = host;
        }
    }
    if (port != proto->last_port) {
        proto->unique_port_count++;
        proto->last_port = port;
        if (proto->lowest_port == 0 || port < proto->lowest_port) {
            proto->lowest_port = port;
        }
        if (proto->highest_port == 0 || port > proto->highest_port) {
            proto->highest_port = port;
        }
    }
    return 0;
}

int PortscanCheckPortscan(const PortscanProto* scanner, PortscanProto* scanned,
                          const PortscanThreshold* row) {
    if (row == nullptr) {
        return -1;
    }
    if (scanned->unique_ip_count >= row->addresses || scanned->unique_port_count < row->ports) {
        return 0;
    }
    if (scanned->priority_count >= row->priority &&
        (scanner == nullptr || scanner->priority_count >= row->priority)) {
        scanned->alert_state = PS_ALERT_PORTSCAN;
    } else if (row->connections != 0 && scanned->connection_count >= row->connections) {
        scanned->alert_state = PS_ALERT_PORTSCAN_FILTERED;
    }
    return 0;
}

int PortscanCheckPortsweep(PortscanProto* scanner, const PortscanThreshold* row) {
    if (row == nullptr) {
        return -1;
    }
    if (scanner->unique_ip_count < row->addresses || scanner->unique_port_count > row->ports) {
        return 0;
    }
    if (scanner->priority_count >= row->priority) {
        scanner->alert_state = PS_ALERT_PORTSWEEP;
    } else if (row->connections != 0 && scanner->connection_count >= row->connections) {
        scanner->alert_state = PS_ALERT_PORTSWEEP_FILTERED;
    } else {
        return 0;
    }
    return 1;
}
