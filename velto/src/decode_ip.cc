// IPv4, TCP, UDP and ICMP decoders, their option walkers, the embedded
// datagram of ICMP errors and the Internet checksum.
//
// The IPv4 decoder makes sure the captured bytes cover the datagram's total
// length before anything behind the header is looked at, so the transport
// decoders are handed total length minus header length and never see link
// padding.  Every header read is preceded by one length check.
#include "decode.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdlib>

#include "addrlist.h"
#include "decode_internal.h"
#include "messages_alloc.h"

using namespace decode;

namespace {

constexpr uint32_t kTcpHeaderSize = 20;
constexpr uint32_t kUdpHeaderSize = 8;
constexpr uint32_t kIcmpMinimumSize = 4;
constexpr uint32_t kIcmpHeaderSize = 8;
constexpr uint32_t kIcmpOriginalPayloadMinimum = 8;  // 64 bits of the original datagram
constexpr uint16_t kIcmpErrorLengthLimit = 576;
constexpr uint8_t kIpVersion4 = 4;

constexpr uint16_t kIpReservedBit = 0x8000;
constexpr uint16_t kIpDontFragment = 0x4000;
constexpr uint16_t kIpMoreFragments = 0x2000;
constexpr uint16_t kIpOffsetMask = 0x1FFF;

constexpr uint8_t kTcpSyn = 0x02;
constexpr uint8_t kTcpXmasFlags = 0x29;      // URG, PSH, FIN
constexpr uint8_t kTcpFullXmasFlags = 0x16;  // RST, SYN, ACK on top of those
constexpr uint8_t kTcpWindowScaleMax = 14;
constexpr uint8_t kIpOptionEnd = 0;
constexpr uint8_t kIpOptionNop = 1;
constexpr uint8_t kLoopbackNet = 127;

// Index of signature 400 + n in the decoder-rule-present bytes.
constexpr int RuleByte(uint32_t signature) {
    return static_cast<int>(signature - DECODE_TCP_XMAS);
}

// Sequence number and IPv4 identification of the NAPTHA denial-of-service tool.
constexpr uint8_t kNapthaSequence[] = {0x2A, 0x7B, 0x5C, 0x00};
constexpr uint8_t kNapthaIpId[] = {0x9D, 0x01};

constexpr const char* kSynToMulticastNets = "[232.0.0.0/8,233.0.0.0/8,239.0.0.0/8]";
IpAddrList* SynToMulticastDstIp = nullptr;

const PolicyConfig kDefaultPolicy = [] {
    PolicyConfig policy{};
    policy.decoder_alert_flags = DECODER_ALERT_FLAGS_DEFAULT;
    policy.decoder_drop_flags = DECODER_DROP_FLAGS_DEFAULT;
    policy.checksum_flags = CHECKSUM_MODE_ALL;
    return policy;
}();

// The rejection of one layer: its pointer cleared, the discard counted.
void RejectIpv4(Packet* packet) {
    packet->ip_header = nullptr;
    packet_counters.discards++;
    packet_counters.ipv4_discards++;
}
void RejectTcp(Packet* packet) {
    packet->tcp_header = nullptr;
    packet_counters.discards++;
    packet_counters.tcp_discards++;
}
void RejectUdp(Packet* packet) {
    packet->udp_header = nullptr;
    packet_counters.discards++;
    packet_counters.udp_discards++;
}
void RejectIcmp(Packet* packet) {
    packet->icmp_header = nullptr;
    packet_counters.discards++;
    packet_counters.icmp_discards++;
}

// The oversized findings: raised only when the decoding policy alerts on
// them, and dropped at once (not queued) when it is inline and drops them.
void RaiseOversized(Packet* packet, uint32_t signature, const char* message) {
    if (!InIdsMode()) {
        return;
    }
    const PolicyConfig* policy = DecodingPolicy();
    if (policy->decoder_alert_flags & DECODE_EVENT_FLAG_OVERSIZED) {
        EventWithoutDrop(signature, message);
    }
    if (PolicyIsInline(policy) && (policy->decoder_drop_flags & DECODE_EVENT_FLAG_OVERSIZED)) {
        InlineDrop(packet);
    }
}

// A failed checksum: the failure bit, and the checksum drop for an inline
// decoding policy.
void ChecksumFailed(Packet* packet, uint8_t bit, DecoderDropKind drop) {
    packet->checksum_failures |= bit;
    if (InIdsMode() && PolicyIsInline(DecodingPolicy())) {
        QueueDecoderDrop(packet, drop);
    }
}

bool RulePresent(uint32_t signature) {
    return DecodingPolicy()->decoder_rule_present[RuleByte(signature)] == 1;
}

// Sum of the TCP/UDP pseudo header: both addresses, a zero byte, the IPv4
// protocol byte and the transport length, in the same host-order word sum as
// ChecksumAdd.
uint64_t PseudoHeaderSum(const uint8_t* ip_header, const uint8_t length_on_wire[2]) {
    const uint8_t protocol_word[2] = {0, ip_header[IPV4_PROTOCOL_OFFSET]};
    return uint64_t{ReadRaw32(ip_header + IPV4_SOURCE_OFFSET)} +
           ReadRaw32(ip_header + IPV4_DESTINATION_OFFSET) + ReadRaw16(protocol_word) +
           ReadRaw16(length_on_wire);
}

// Ports and the ignored-ports flag of a TCP or UDP header.  The 64 KB table
// is read only when some port is ignored: two lookups at random ports were a
// cache miss each on most packets.
void RecordPorts(Packet* packet, const uint8_t* header, uint8_t protocol) {
    packet->source_port = ReadBe16(header);
    packet->destination_port = ReadBe16(header + PORTS_DESTINATION_OFFSET);
    if (!current_config->any_port_ignored) {
        return;
    }
    const uint8_t* ignored = current_config->ignore_ports;
    if (ignored[packet->source_port] == protocol || ignored[packet->destination_port] == protocol) {
        packet->flags |= PKT_IGNORE_PORT;
    }
}

// Hands the IPv4 payload to its decoder.
void DecodeIpv4Payload(uint8_t* payload, uint32_t length, uint8_t protocol, Packet* packet) {
    // UDP is decoded inside first fragments (its ports are there); TCP and
    // everything else are left to reassembly.
    if (packet->is_fragment) {
        if (packet->fragment_offset == 0 && protocol == IP_PROTOCOL_UDP) {
            packet_counters.udp++;
            DecodeUdpHeader(payload, length, packet);
            return;
        }
        packet->payload = payload;
        packet->payload_size = static_cast<uint16_t>(length);
        return;
    }
    switch (protocol) {
        case IP_PROTOCOL_TCP:
            packet_counters.tcp++;
            DecodeTcpHeader(payload, length, packet);
            return;
        case IP_PROTOCOL_UDP:
            packet_counters.udp++;
            DecodeUdpHeader(payload, length, packet);
            return;
        case IP_PROTOCOL_ICMP:
            packet_counters.icmp++;
            DecodeIcmpHeader(payload, length, packet);
            return;
        default:
            packet_counters.other++;
            packet->payload = payload;
            packet->payload_size = static_cast<uint16_t>(length);
            return;
    }
}

// The length and fragment fields of an accepted IPv4 header.
void RecordIpv4Fragment(uint8_t* bytes, uint16_t total, uint32_t header_length, Packet* packet) {
    uint16_t field = ReadBe16(bytes + IPV4_FRAGMENT_OFFSET);
    packet->ip_total_length = total;
    packet->reserved_bit = (field & kIpReservedBit) ? 1 : 0;
    packet->dont_fragment = (field & kIpDontFragment) ? 1 : 0;
    packet->more_fragments = (field & kIpMoreFragments) ? 1 : 0;
    packet->fragment_offset = field & kIpOffsetMask;
    if (packet->fragment_offset != 0 || packet->more_fragments) {
        packet->is_fragment = 1;
        packet->fragment_length = static_cast<uint16_t>(total - header_length);
        packet->fragment_data = bytes + header_length;
        packet_counters.frags++;
    } else {
        packet->is_fragment = 0;
    }
}

// The same-address and loopback events of a header already in place; kept
// in the decoder's own body, which runs it for every datagram.
inline void CheckBadTrafficAddresses(Packet* packet) {
    const uint8_t* source = packet->ip_header + IPV4_SOURCE_OFFSET;
    const uint8_t* destination = packet->ip_header + IPV4_DESTINATION_OFFSET;
    if (memcmp(source, destination, 4) == 0) {
        Event(packet, DECODE_BAD_TRAFFIC_SAME_SRCDST, DECODE_BAD_TRAFFIC_SAME_SRCDST_STR);
    }
    if (source[0] == kLoopbackNet || destination[0] == kLoopbackNet) {
        Event(packet, DECODE_BAD_TRAFFIC_LOOPBACK, DECODE_BAD_TRAFFIC_LOOPBACK_STR);
    }
}

}  // namespace

namespace decode {

const PolicyConfig* DecodingPolicy() {
    const VeltoConfig* config = current_config;
    if (config->policies != nullptr && runtime_policy_id < config->num_policies &&
        config->policies[runtime_policy_id] != nullptr) {
        return config->policies[runtime_policy_id];
    }
    return &kDefaultPolicy;
}

}  // namespace decode

void DecodeIpv4Header(uint8_t* bytes, uint32_t count, Packet* packet) {
    packet_counters.ipv4++;
    if (count < IPV4_HEADER_SIZE) {
        DECODE_VERBOSE("IP header truncated! (%d bytes)\n", static_cast<int>(count));
        RejectIpv4(packet);
        return;
    }
    packet->ip_header = packet->ip_header_start = bytes;
    uint8_t version = bytes[0] >> 4;
    if (version != kIpVersion4) {
        DECODE_VERBOSE("Not IPv4 datagram! ([ver: 0x%x][len: 0x%x])\n", version,
                       ReadRaw16(bytes + IPV4_TOTAL_LENGTH_OFFSET));
        Event(packet, DECODE_NOT_IPV4_DGRAM, DECODE_NOT_IPV4_DGRAM_STR);
        RejectIpv4(packet);
        return;
    }
    uint32_t header_length = (bytes[0] & 0x0F) * 4u;
    if (header_length < IPV4_HEADER_SIZE) {
        Event(packet, DECODE_IPV4_INVALID_HEADER_LEN, DECODE_IPV4_INVALID_HEADER_LEN_STR);
        RejectIpv4(packet);
        return;
    }
    uint16_t total = ReadBe16(bytes + IPV4_TOTAL_LENGTH_OFFSET);
    if (count < total) {
        RaiseOversized(packet, DECODE_IPV4_DGRAM_GT_CAPLEN, DECODE_IPV4_DGRAM_GT_CAPLEN_STR);
        RejectIpv4(packet);
        return;
    }
    if (total < header_length) {
        DECODE_VERBOSE("IP dgm len (%d bytes) < IP hdr len (%d bytes), packet discarded\n", total,
                       static_cast<int>(header_length));
        Event(packet, DECODE_IPV4_DGRAM_LT_IPHDR, DECODE_IPV4_DGRAM_LT_IPHDR_STR);
        RejectIpv4(packet);
        return;
    }
    // From here on header_length <= total <= count: the header is captured.
    if (bytes[IPV4_TTL_OFFSET] == 0 && RulePresent(DECODE_ZERO_TTL)) {
        DECODE_VERBOSE("Bad packet with zero TTL \n");
        Event(packet, DECODE_ZERO_TTL, DECODE_ZERO_TTL_STR);
    }
    if (InIdsMode()) {
        CheckBadTrafficAddresses(packet);
    }
    if (ChecksumMode() & CHECKSUM_BIT_IP) {
        if (!ChecksumVerifies(ChecksumAdd(0, bytes, header_length))) {
            ChecksumFailed(packet, CHECKSUM_BIT_IP, CHECKSUM_DROP_IP);
        }
    }
    packet->ip_options_length = static_cast<uint16_t>(header_length - IPV4_HEADER_SIZE);
    if (packet->ip_options_length != 0) {
        packet->ip_options_start = bytes + IPV4_HEADER_SIZE;
        DecodeIpv4Options(bytes + IPV4_HEADER_SIZE, packet->ip_options_length, packet);
    } else {
        packet->ip_option_count = 0;
    }
    RecordIpv4Fragment(bytes, total, header_length, packet);
    if (packet->more_fragments && packet->dont_fragment && RulePresent(DECODE_BAD_FRAGBITS)) {
        DECODE_VERBOSE("Bad packet with more frag bit (MF) and dont frag bit (DF)  set\n");
        Event(packet, DECODE_BAD_FRAGBITS, DECODE_BAD_FRAGBITS_STR);
    }
    uint32_t payload_length = total - header_length;
    packet->ip_payload = bytes + header_length;
    packet->ip_payload_size = static_cast<uint16_t>(payload_length);
    if (InIdsMode()) {
        if (ip_proto_rule_check != nullptr) {
            ip_proto_rule_check(current_config->ip_proto_rules, packet);
        }
        packet->protocols |= PROTO_BIT_IP;
    }
    DecodeIpv4Payload(bytes + header_length, payload_length, bytes[IPV4_PROTOCOL_OFFSET], packet);
}

void CheckBadTrafficIp(Packet* packet) {
    if (packet->ip_header != nullptr) {
        CheckBadTrafficAddresses(packet);
    }
}

void DecodeIpv4Options(uint8_t* bytes, uint32_t count, Packet* packet) {
    enum Fault { kNone, kBadLength, kTruncated };
    Fault fault = kNone;
    uint32_t position = 0;
    int index = 0;
    bool ended = false;
    packet->ip_option_count = 0;
    while (position < count && index < PACKET_OPTION_MAX) {
        PacketOption* option = &packet->ip_options[index];
        uint8_t code = bytes[position];
        option->code = code;
        if (code == kIpOptionEnd || code == kIpOptionNop) {
            option->length = 0;
            option->data = nullptr;
            position++;
            // Nothing after the end of the list is counted, but it is still checked.
            ended = ended || code == kIpOptionEnd;
        } else {
            if (position + 1 >= count) {
                fault = kTruncated;
                break;
            }
            uint8_t length = bytes[position + 1];
            if (length < 2) {
                fault = kBadLength;
                break;
            }
            if (position + length > count) {
                fault = kTruncated;
                break;
            }
            option->length = static_cast<uint8_t>(length - 2);
            option->data = length == 2 ? nullptr : bytes + position + 2;
            position += length;
        }
        if (!ended) {
            index++;
        }
    }
    if (fault == kNone) {
        packet->ip_option_count = static_cast<uint8_t>(index);
        return;
    }
    if (!InIdsMode()) {
        return;
    }
    if (fault == kBadLength) {
        EventWithoutDrop(DECODE_IPV4OPT_BADLEN, DECODE_IPV4OPT_BADLEN_STR);
    } else {
        EventWithoutDrop(DECODE_IPV4OPT_TRUNCATED, DECODE_IPV4OPT_TRUNCATED_STR);
    }
    QueueDecoderDrop(packet, DECODER_DROP_IP_OPTION);
}

void DecodeTcpHeader(uint8_t* bytes, uint32_t count, Packet* packet) {
    if (count < kTcpHeaderSize) {
        DECODE_VERBOSE("TCP packet (len = %d) cannot contain 20 byte header\n",
                       static_cast<int>(count));
        Event(packet, DECODE_TCP_DGRAM_LT_TCPHDR, DECODE_TCP_DGRAM_LT_TCPHDR_STR);
        RejectTcp(packet);
        return;
    }
    packet->tcp_header = bytes;
    uint32_t data_offset = bytes[TCP_DATA_OFFSET_OFFSET] >> 4;
    uint32_t header_length = data_offset * 4;
    if (header_length < kTcpHeaderSize) {
        DECODE_VERBOSE("TCP Data Offset (%d) < hlen (%d) \n", static_cast<int>(data_offset),
                       static_cast<int>(header_length));
        Event(packet, DECODE_TCP_INVALID_OFFSET, DECODE_TCP_INVALID_OFFSET_STR);
        RejectTcp(packet);
        return;
    }
    if (count < header_length) {
        DECODE_VERBOSE("TCP Data Offset(%d) < longer than payload(%d)!\n",
                       static_cast<int>(header_length), static_cast<int>(count));
        RaiseOversized(packet, DECODE_TCP_LARGE_OFFSET, DECODE_TCP_LARGE_OFFSET_STR);
        RejectTcp(packet);
        return;
    }
    uint8_t flags = bytes[TCP_FLAGS_OFFSET];
    const uint8_t* ip = packet->ip_header;
    if ((flags & kTcpXmasFlags) == kTcpXmasFlags &&
        (RulePresent(DECODE_TCP_XMAS) || RulePresent(DECODE_TCP_NMAP_XMAS))) {
        if ((flags & kTcpFullXmasFlags) == kTcpFullXmasFlags) {
            DECODE_VERBOSE("WARNING: XMAS Attack detected\n");
            Event(packet, DECODE_TCP_XMAS, DECODE_TCP_XMAS_STR);
        } else {
            DECODE_VERBOSE("WARNING: NMAP XMAS Attack detected\n");
            Event(packet, DECODE_TCP_NMAP_XMAS, DECODE_TCP_NMAP_XMAS_STR);
        }
    }
    if (flags == kTcpSyn && ip != nullptr && RulePresent(DECODE_DOS_NAPTHA) &&
        memcmp(bytes + TCP_SEQUENCE_OFFSET, kNapthaSequence, sizeof kNapthaSequence) == 0 &&
        memcmp(ip + IPV4_ID_OFFSET, kNapthaIpId, sizeof kNapthaIpId) == 0) {
        DECODE_VERBOSE("WARNING: DOS NAPTHA Vulnerability detected\n");
        Event(packet, DECODE_DOS_NAPTHA, DECODE_DOS_NAPTHA_STR);
    }
    if ((flags & kTcpSyn) && ip != nullptr && RulePresent(DECODE_SYN_TO_MULTICAST) &&
        IpAddrListContains(SynToMulticastDstIp, ReadRaw32(ip + IPV4_DESTINATION_OFFSET))) {
        DECODE_VERBOSE("WARNING: SYN to Multicast address\n");
        Event(packet, DECODE_SYN_TO_MULTICAST, DECODE_SYN_TO_MULTICAST_STR);
    }
    RecordPorts(packet, bytes, IP_PROTOCOL_TCP);
    if ((ChecksumMode() & CHECKSUM_BIT_TCP) && ip != nullptr) {
        const uint8_t length[2] = {static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)};
        if (!ChecksumVerifies(ChecksumAdd(PseudoHeaderSum(ip, length), bytes, count))) {
            ChecksumFailed(packet, CHECKSUM_BIT_TCP, CHECKSUM_DROP_TCP);
        }
    }
    packet->tcp_options_length = static_cast<uint16_t>(header_length - kTcpHeaderSize);
    if (packet->tcp_options_length != 0) {
        packet->tcp_options_start = bytes + kTcpHeaderSize;
        DecodeTcpOptionList(bytes + kTcpHeaderSize, packet->tcp_options_length, packet);
    } else {
        packet->tcp_option_count = 0;
    }
    packet->payload = bytes + header_length;
    packet->payload_size = static_cast<uint16_t>(count > header_length ? count - header_length : 0);
    packet->protocols |= PROTO_BIT_TCP;
}

namespace {

// How each TCP option kind is laid out and what meeting it says.
enum TcpOptionLayout : uint8_t { kSingleByte, kFixedLength, kVariableLength };
enum TcpOptionFinding : uint8_t {
    kNoFinding = 0,
    kObsolete = 0x1,
    kExperimental = 0x2,
    kTtcp = 0x4,
};
struct TcpOptionRule {
    TcpOptionLayout layout;
    uint8_t length;  // total length of a fixed option, minimum of a variable one
    uint8_t finding;
};

constexpr uint8_t kTcpOptionEnd = 0;
constexpr uint8_t kTcpOptionWindowScale = 3;
constexpr uint8_t kTcpOptionSack = 5;

struct TcpOptionTable {
    TcpOptionRule rules[256];
};

constexpr TcpOptionTable MakeTcpOptionTable() {
    TcpOptionTable table{};
    for (auto& rule : table.rules) {
        rule = {kVariableLength, 2, kExperimental};
    }
    table.rules[0] = {kSingleByte, 1, kNoFinding};
    table.rules[1] = {kSingleByte, 1, kNoFinding};
    table.rules[2] = {kFixedLength, 4, kNoFinding};     // maximum segment size
    table.rules[3] = {kFixedLength, 3, kNoFinding};     // window scale
    table.rules[4] = {kFixedLength, 2, kNoFinding};     // SACK permitted
    table.rules[5] = {kVariableLength, 3, kNoFinding};  // SACK
    table.rules[6] = {kFixedLength, 6, kObsolete};      // echo
    table.rules[7] = {kFixedLength, 6, kObsolete};      // echo reply
    table.rules[8] = {kFixedLength, 10, kNoFinding};    // timestamp
    table.rules[11] = {kFixedLength, 6, kNoFinding};    // CC
    table.rules[12] = {kFixedLength, 6, kNoFinding};    // CC.NEW
    table.rules[13] = {kFixedLength, 6, kTtcp};         // CC.ECHO
    table.rules[16] = {kVariableLength, 2, kObsolete};
    table.rules[17] = {kVariableLength, 2, kObsolete};
    table.rules[25] = {kVariableLength, 2, kObsolete};
    table.rules[18] = {kFixedLength, 3, kExperimental};
    table.rules[19] = {kFixedLength, 18, kExperimental};
    return table;
}
constexpr TcpOptionTable kTcpOptions = MakeTcpOptionTable();

enum OptionFault { kOptionOk, kOptionBadLength, kOptionTruncated };

// Checks the option at `position` and records its length and data.
OptionFault TakeTcpOption(uint8_t* bytes, uint32_t count, uint32_t position, PacketOption* option,
                          uint32_t* advance) {
    const TcpOptionRule& rule = kTcpOptions.rules[option->code];
    if (rule.layout == kSingleByte) {
        option->length = 0;
        option->data = nullptr;
        *advance = 1;
        return kOptionOk;
    }
    if (position + 1 >= count) {
        return kOptionTruncated;
    }
    uint32_t length = bytes[position + 1];
    uint32_t left = count - position;
    if (rule.layout == kFixedLength) {
        if (length == 0) {
            return kOptionBadLength;
        }
        if (left < rule.length) {
            return kOptionTruncated;
        }
        if (length != rule.length) {
            return kOptionBadLength;
        }
    } else {
        if (length < 2 || (option->code == kTcpOptionSack && length == 2)) {
            return kOptionBadLength;
        }
        if (left < length) {
            return kOptionTruncated;
        }
    }
    option->length = static_cast<uint8_t>(length - 2);
    option->data = length == 2 ? nullptr : bytes + position + 2;
    *advance = length;
    return kOptionOk;
}

void ReportTcpOptionFindings(Packet* packet, uint8_t findings) {
    if (findings & kExperimental) {
        EventWithoutDrop(DECODE_TCPOPT_EXPERIMENTAL, DECODE_TCPOPT_EXPERIMENTAL_STR);
        QueueDecoderDrop(packet, DECODER_DROP_TCP_EXPERIMENTAL);
    } else if (findings & kObsolete) {
        EventWithoutDrop(DECODE_TCPOPT_OBSOLETE, DECODE_TCPOPT_OBSOLETE_STR);
        QueueDecoderDrop(packet, DECODER_DROP_TCP_OBSOLETE);
    } else if (findings & kTtcp) {
        EventWithoutDrop(DECODE_TCPOPT_TTCP, DECODE_TCPOPT_TTCP_STR);
        QueueDecoderDrop(packet, DECODER_DROP_TTCP);
    }
}

void CheckWindowScale(Packet* packet, const PacketOption* option) {
    if (!InIdsMode() || option->data[0] <= kTcpWindowScaleMax) {
        return;
    }
    if (DecodingPolicy()->decoder_alert_flags & DECODE_EVENT_FLAG_TCPOPT) {
        EventWithoutDrop(DECODE_TCPOPT_WSCALE_INVALID, DECODE_TCPOPT_WSCALE_INVALID_STR);
        QueueDecoderDrop(packet, DECODER_DROP_TCP_OPTION);
    }
}

}  // namespace

void DecodeTcpOptionList(uint8_t* bytes, uint32_t count, Packet* packet) {
    OptionFault fault = kOptionOk;
    uint8_t findings = kNoFinding;
    uint32_t position = 0;
    int index = 0;
    while (position < count && index < PACKET_OPTION_MAX) {
        PacketOption* option = &packet->tcp_options[index];
        option->code = bytes[position];
        findings |= kTcpOptions.rules[option->code].finding;
        uint32_t advance = 0;
        fault = TakeTcpOption(bytes, count, position, option, &advance);
        if (fault != kOptionOk) {
            break;
        }
        if (option->code == kTcpOptionWindowScale) {
            CheckWindowScale(packet, option);
        }
        position += advance;
        index++;
        if (option->code == kTcpOptionEnd) {
            break;
        }
    }
    packet->tcp_option_count = static_cast<uint8_t>(index);
    if (!InIdsMode()) {
        return;
    }
    if (fault == kOptionOk) {
        ReportTcpOptionFindings(packet, findings);
        return;
    }
    if (fault == kOptionBadLength) {
        EventWithoutDrop(DECODE_TCPOPT_BADLEN, DECODE_TCPOPT_BADLEN_STR);
    } else {
        EventWithoutDrop(DECODE_TCPOPT_TRUNCATED, DECODE_TCPOPT_TRUNCATED_STR);
    }
    QueueDecoderDrop(packet, DECODER_DROP_TCP_OPTION);
}

void DecodeUdpHeader(uint8_t* bytes, uint32_t count, Packet* packet) {
    if (count < kUdpHeaderSize) {
        DECODE_VERBOSE("Truncated UDP header (%d bytes)\n", static_cast<int>(count));
        Event(packet, DECODE_UDP_DGRAM_LT_UDPHDR, DECODE_UDP_DGRAM_LT_UDPHDR_STR);
        RejectUdp(packet);
        return;
    }
    packet->udp_header = bytes;
    // A first fragment's UDP length covers the whole datagram; only the IPv4
    // header tells how much of it this fragment holds.
    uint32_t length =
        packet->is_fragment ? packet->ip_payload_size : ReadBe16(bytes + UDP_LENGTH_OFFSET);
    if (length < kUdpHeaderSize) {
        DECODE_VERBOSE("Invalid UDP Packet, length field < 8\n");
        Event(packet, DECODE_UDP_DGRAM_INVALID_LENGTH, DECODE_UDP_DGRAM_INVALID_LENGTH_STR);
        RejectUdp(packet);
        return;
    }
    if (count < length) {
        DECODE_VERBOSE("Short UDP packet, length field > payload length\n");
        Event(packet, DECODE_UDP_DGRAM_SHORT_PACKET, DECODE_UDP_DGRAM_SHORT_PACKET_STR);
        RejectUdp(packet);
        return;
    }
    if (count > length) {
        DECODE_VERBOSE("Long UDP packet, length field < payload length\n");
        RaiseOversized(packet, DECODE_UDP_DGRAM_LONG_PACKET, DECODE_UDP_DGRAM_LONG_PACKET_STR);
        RejectUdp(packet);
        return;
    }
    RecordPorts(packet, bytes, IP_PROTOCOL_UDP);
    const uint8_t* ip = packet->ip_header;
    if ((ChecksumMode() & CHECKSUM_BIT_UDP) && !packet->is_fragment && ip != nullptr &&
        ReadRaw16(bytes + UDP_CHECKSUM_OFFSET) != 0) {
        if (!ChecksumVerifies(
                ChecksumAdd(PseudoHeaderSum(ip, bytes + UDP_LENGTH_OFFSET), bytes, length))) {
            ChecksumFailed(packet, CHECKSUM_BIT_UDP, CHECKSUM_DROP_UDP);
        }
    }
    packet->payload = bytes + kUdpHeaderSize;
    packet->payload_size = static_cast<uint16_t>(length - kUdpHeaderSize);
    packet->protocols |= PROTO_BIT_UDP;
}

namespace {

struct IcmpMinimum {
    uint32_t length;
    uint32_t signature;
    const char* message;
};

// Shortest message of an ICMP type; 0 signature: no event below 4 bytes.
IcmpMinimum IcmpMinimumFor(uint8_t type) {
    switch (type) {
        case 0:
        case 3:
        case 4:
        case 5:
        case 8:
        case 9:
        case 10:
        case 11:
        case 12:
        case 15:
        case 16:
            return {kIcmpHeaderSize, DECODE_ICMP_DGRAM_LT_ICMPHDR,
                    DECODE_ICMP_DGRAM_LT_ICMPHDR_STR};
        case 13:
        case 14:  // timestamp: three 32-bit times
            return {20, DECODE_ICMP_DGRAM_LT_TIMESTAMPHDR, DECODE_ICMP_DGRAM_LT_TIMESTAMPHDR_STR};
        case 17:
        case 18:  // address mask: one 32-bit mask
            return {12, DECODE_ICMP_DGRAM_LT_ADDRHDR, DECODE_ICMP_DGRAM_LT_ADDRHDR_STR};
        default:
            return {kIcmpMinimumSize, 0, nullptr};
    }
}

bool IcmpCarriesOriginal(uint8_t type) {
    // Unreachable, source quench, redirect, time exceeded, parameter problem.
    return type == 3 || type == 4 || type == 5 || type == 11 || type == 12;
}

bool IcmpIsEcho(uint8_t type) {
    return type == 0 || type == 8;
}

}  // namespace

void DecodeIcmpHeader(uint8_t* bytes, uint32_t count, Packet* packet) {
    if (count < kIcmpMinimumSize) {
        DECODE_VERBOSE("WARNING: Truncated ICMP header (%d bytes)\n", static_cast<int>(count));
        RejectIcmp(packet);
        return;
    }
    packet->icmp_header = bytes;
    uint8_t type = bytes[0];
    IcmpMinimum minimum = IcmpMinimumFor(type);
    if (count < minimum.length) {
        DECODE_VERBOSE("Truncated ICMP header(%d bytes)\n", static_cast<int>(count));
        Event(packet, minimum.signature, minimum.message);
        RejectIcmp(packet);
        return;
    }
    if (ChecksumMode() & CHECKSUM_BIT_ICMP) {
        if (!ChecksumVerifies(ChecksumAdd(0, bytes, count))) {
            ChecksumFailed(packet, CHECKSUM_BIT_ICMP, CHECKSUM_DROP_ICMP);
        }
    }
    packet->payload = bytes + kIcmpMinimumSize;
    packet->payload_size = static_cast<uint16_t>(count - kIcmpMinimumSize);
    if (IcmpCarriesOriginal(type) || IcmpIsEcho(type)) {
        packet->payload = bytes + kIcmpHeaderSize;
        packet->payload_size = static_cast<uint16_t>(count - kIcmpHeaderSize);
    }
    if (IcmpCarriesOriginal(type)) {
        // The original datagram follows the 8-byte ICMP header.
        DecodeIcmpOriginalDatagram(bytes + kIcmpHeaderSize, count - kIcmpHeaderSize, packet);
    }
    packet->protocols |= PROTO_BIT_ICMP;
}

void DecodeIcmpOriginalDatagram(uint8_t* bytes, uint32_t count, Packet* packet) {
    if (count < IPV4_HEADER_SIZE) {
        DECODE_VERBOSE("ICMP: IP short header (%d bytes)\n", static_cast<int>(count));
        Event(packet, DECODE_ICMP_ORIG_IP_TRUNCATED, DECODE_ICMP_ORIG_IP_TRUNCATED_STR);
        packet->orig_ip_header = nullptr;
        return;
    }
    packet->orig_ip_header = bytes;
    uint8_t version = bytes[0] >> 4;
    if (version != kIpVersion4) {
        DECODE_VERBOSE("ICMP: not IPv4 datagram ([ver: 0x%x][len: 0x%x])\n", version,
                       ReadRaw16(bytes + IPV4_TOTAL_LENGTH_OFFSET));
        Event(packet, DECODE_ICMP_ORIG_IP_NOT_IPV4, DECODE_ICMP_ORIG_IP_NOT_IPV4_STR);
        packet->orig_ip_header = nullptr;
        return;
    }
    // The embedded header length is not checked against 20: an error message
    // quotes whatever was sent, and every read below stays inside `count`.
    uint32_t header_length = (bytes[0] & 0x0F) * 4u;
    if (count < header_length) {
        DECODE_VERBOSE("ICMP: IP len (%d bytes) < IP hdr len (%d bytes), packet discarded\n",
                       ReadBe16(bytes + IPV4_TOTAL_LENGTH_OFFSET), static_cast<int>(header_length));
        Event(packet, DECODE_ICMP_ORIG_DGRAM_LT_ORIG_IP, DECODE_ICMP_ORIG_DGRAM_LT_ORIG_IP_STR);
        packet->orig_ip_header = nullptr;
        return;
    }
    if ((ReadBe16(bytes + IPV4_FRAGMENT_OFFSET) & kIpOffsetMask) != 0) {
        Event(packet, DECODE_ICMP_ORIG_IP_WITH_FRAGOFFSET, DECODE_ICMP_ORIG_IP_WITH_FRAGOFFSET_STR);
        return;
    }
    if (count - header_length < kIcmpOriginalPayloadMinimum) {
        DECODE_VERBOSE("ICMP: IP payload length < 64 bits\n");
        Event(packet, DECODE_ICMP_ORIG_PAYLOAD_LT_64, DECODE_ICMP_ORIG_PAYLOAD_LT_64_STR);
        return;
    }
    if (packet->ip_total_length > kIcmpErrorLengthLimit) {
        DECODE_VERBOSE("ICMP: ICMP error packet length > 576 bytes\n");
        Event(packet, DECODE_ICMP_ORIG_PAYLOAD_GT_576, DECODE_ICMP_ORIG_PAYLOAD_GT_576_STR);
    }
    uint8_t* transport = bytes + header_length;
    switch (bytes[IPV4_PROTOCOL_OFFSET]) {
        case IP_PROTOCOL_TCP:
            packet->orig_tcp_header = transport;
            break;
        case IP_PROTOCOL_UDP:
            packet->orig_udp_header = transport;
            break;
        case IP_PROTOCOL_ICMP:
            packet->orig_icmp_header = transport;
            return;
        default:
            return;
    }
    packet->orig_source_port = ReadBe16(transport);
    packet->orig_destination_port = ReadBe16(transport + PORTS_DESTINATION_OFFSET);
}

namespace {

// Bytes summed in 32-bit vector lanes before the lanes are added up: a lane
// gains at most 65,536 in magnitude a 16-byte step, so the lanes of a block
// of 16,384 steps stay within 2^30 even added together.
constexpr size_t kChecksumBlock = 16384 * 16;
// What flipping the top bit takes off each 16-bit word read as signed.
constexpr int64_t kWordBias = 0x8000;
// Shorter pieces (an IPv4 header, a pseudo header) are summed a 32-bit word
// at a time: the vector set-up and the adding up of the lanes cost more.
constexpr size_t kVectorMinimum = 32;

// The sum of the 16-bit words of `length` bytes (a multiple of 16).  Each
// word is biased to a signed one (w ^ 0x8000 is w - 32768) so that one
// multiply-add against ones sums each pair of them into a 32-bit lane; the
// bias is given back by word count at the end.  Four loads, biases,
// multiply-adds and adds cover 64 bytes.
uint64_t SumWordBlock(const uint8_t* data, size_t length) {
    const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(-kWordBias));
    const __m128i ones = _mm_set1_epi16(1);
    auto pairs = [&](const uint8_t* at) {
        __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        return _mm_madd_epi16(_mm_xor_si128(words, bias), ones);
    };
    __m128i first = _mm_setzero_si128();
    __m128i second = _mm_setzero_si128();
    __m128i third = _mm_setzero_si128();
    __m128i fourth = _mm_setzero_si128();
    const uint8_t* end = data + length;
    for (; end - data >= 64; data += 64) {
        first = _mm_add_epi32(pairs(data), first);
        second = _mm_add_epi32(pairs(data + 16), second);
        third = _mm_add_epi32(pairs(data + 32), third);
        fourth = _mm_add_epi32(pairs(data + 48), fourth);
    }
    for (; data != end; data += 16) {
        first = _mm_add_epi32(pairs(data), first);
    }
    __m128i all = _mm_add_epi32(_mm_add_epi32(first, second), _mm_add_epi32(third, fourth));
    alignas(16) int32_t lane[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lane), all);
    int64_t biased = int64_t{lane[0]} + lane[1] + lane[2] + lane[3];
    return static_cast<uint64_t>(biased + static_cast<int64_t>(length / 2) * kWordBias);
}

}  // namespace

uint64_t ChecksumAdd(uint64_t sum, const uint8_t* data, size_t length) {
    // The vector part sums 16-bit words, the tail 32-bit ones: a 32-bit word
    // is two 16-bit words worth 2^16 and 1, and 2^16 is 1 in the folded sum,
    // so the fold comes out the same (and the sum is 0 only for zero bytes).
    uint64_t total = sum;
    while (length >= kVectorMinimum) {
        size_t block = std::min(length & ~size_t{15}, kChecksumBlock);
        total += SumWordBlock(data, block);
        data += block;
        length -= block;
    }
    while (length >= 4) {
        total += ReadRaw32(data);
        data += 4;
        length -= 4;
    }
    if (length >= 2) {
        total += ReadRaw16(data);
        data += 2;
        length -= 2;
    }
    if (length != 0) {
        const uint8_t padded[2] = {data[0], 0};
        total += ReadRaw16(padded);
    }
    return total;
}

bool ChecksumVerifies(uint64_t sum) {
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return sum == 0xFFFF;
}

void InitSynToMulticastDstIp() {
    SynToMulticastDstIp = IpAddrListNew(kSynToMulticastNets);
    if (SynToMulticastDstIp == nullptr) {
        ReportFatal("Could not initialize SynToMulticastDstIp\n");
    }
}

void FreeSynToMulticastDstIp() {
    if (SynToMulticastDstIp != nullptr) {
        IpAddrListFreeNodes(SynToMulticastDstIp);
        free(SynToMulticastDstIp);
        SynToMulticastDstIp = nullptr;
    }
}
