// IPv6 checks and the IPv6 fragment table (see decode_ipv6.h).
//
// The check walks the fixed header and the extension headers with one bound
// test per read.  The fragment table remembers, per source, destination and
// identification, when a first fragment (offset 0, more fragments) was seen;
// a later unfragmented fragment header for the same datagram is the BSD
// mbuf overflow pattern when it is long, a bogus fragment otherwise.
//
// A flagged packet keeps no IP layer; the outputs print the substitute
// instead, whose frame holds the link bytes and a 20-byte IPv4 header whose
// addresses are 0.x.y.z from the last three bytes of each IPv6 address.
#include "decode_ipv6.h"

#include <pcap/pcap.h>

#include <cstring>

#include "decode.h"
#include "decode_internal.h"
#include "kvxhash.h"
#include "messages_alloc.h"
#include "wire.h"

using namespace decode;

XHashTable* ipv6_frag_hash = nullptr;
Packet* ipv6_substitute_packet = nullptr;

namespace {

constexpr uint32_t kIpv6HeaderSize = 40;
constexpr uint8_t kIpv6Version = 6;
constexpr size_t kPayloadLengthOffset = 4;
constexpr size_t kNextHeaderOffset = 6;
constexpr size_t kHopLimitOffset = 7;
constexpr size_t kSourceOffset = 8;
constexpr size_t kDestinationOffset = 24;
constexpr size_t kAddressSize = 16;

constexpr uint8_t kLastExtensionHeader = 60;  // higher values end the walk

constexpr uint32_t kExtensionMinimum = 2;  // next header and length bytes
constexpr uint32_t kExtensionUnit = 8;
constexpr uint32_t kFragmentHeaderSize = 8;
constexpr uint16_t kMoreFragments = 0x1;
constexpr int kFragmentOffsetShift = 3;
// More than this from the fragment header to the end of an unfragmented
// fragment header following a first fragment is the BSD mbuf overflow.
constexpr uint32_t kBsdOverflowLength = 100;

// Sizing of the table: rows for a load of 1/1.4, and a cap of 8-byte words:
// the row array plus 14 words (key, data and node overhead) per session.
constexpr double kRowsPerSession = 1.4;
constexpr uint32_t kCapWordsPerSession = 14;
constexpr uint32_t kCapWordSize = 8;

struct Ipv6FragKey {
    uint8_t source[kAddressSize];
    uint8_t destination[kAddressSize];
    uint32_t id;  // as transmitted
    uint32_t unused;
};
static_assert(sizeof(Ipv6FragKey) == 40);
using Ipv6FragTime = int64_t;  // packet seconds of the first fragment

// The substitute.  Its buffer holds the link bytes that precede the IPv6
// header plus the made-up IPv4 header; the link bytes are fewer than the
// largest frame libpcap hands over (its largest snapshot length).
constexpr size_t kLargestSnapLength = 262144;
constexpr uint32_t kSubstituteIpSize = 20;
constexpr uint32_t kEthernetAddressesSize = 12;
constexpr uint32_t kEthernetHeaderSize = 14;
Packet substitute_packet;
pcap_pkthdr substitute_header;
uint8_t substitute_frame[kLargestSnapLength + kSubstituteIpSize];

int64_t PacketSeconds(const Packet* packet) {
    return packet->capture_header != nullptr ? packet->capture_header->ts.tv_sec : 0;
}

// The fragment header at `fragment` (8 bytes captured).
int CheckFragmentHeader(const uint8_t* header, const uint8_t* fragment, uint32_t remaining,
                        const Packet* packet) {
    if (ipv6_frag_hash == nullptr) {
        Ipv6FragTableInit(current_config->ipv6_max_frag_sessions);
    }
    Ipv6FragKey key;
    memset(&key, 0, sizeof key);
    memcpy(key.source, header + kSourceOffset, kAddressSize);
    memcpy(key.destination, header + kDestinationOffset, kAddressSize);
    memcpy(&key.id, fragment + 4, sizeof key.id);
    uint16_t field = ReadBe16(fragment + 2);
    uint16_t offset = field >> kFragmentOffsetShift;
    bool more = (field & kMoreFragments) != 0;
    Ipv6FragTime now = PacketSeconds(packet);
    auto* seen = static_cast<Ipv6FragTime*>(kvxhash_find(ipv6_frag_hash, &key));
    if (offset != 0) {
        if (seen != nullptr) {
            kvxhash_remove(ipv6_frag_hash, &key);
        }
        return IPV6_OK;
    }
    if (more) {
        if (seen != nullptr) {
            *seen = now;
        } else if (kvxhash_add(ipv6_frag_hash, &key, &now) == -2) {
            return IPV6_FRAG_TABLE_FULL;
        }
        return IPV6_OK;
    }
    if (seen == nullptr) {
        return IPV6_BAD_FRAG;
    }
    if (now - *seen > static_cast<int64_t>(current_config->ipv6_frag_timeout)) {
        kvxhash_remove(ipv6_frag_hash, &key);
        return IPV6_BAD_FRAG;
    }
    if (remaining > kBsdOverflowLength) {
        return IPV6_BSD_ICMP_FRAG;
    }
    kvxhash_remove(ipv6_frag_hash, &key);
    return IPV6_BAD_FRAG;
}

// Fills the substitute for the frame whose IPv6 header is at `bytes`; false
// when its link bytes do not fit (no substitute for that frame).
bool BuildSubstitute(const uint8_t* bytes, const Packet* packet) {
    Packet* sub = &substitute_packet;
    memset(sub, 0, sizeof *sub);
    substitute_header = pcap_pkthdr{};
    if (packet->capture_header != nullptr) {
        substitute_header.ts = packet->capture_header->ts;
    }
    sub->capture_header = &substitute_header;
    sub->frame = substitute_frame;
    uint32_t ip_offset;
    if (packet->ethernet_header != nullptr) {
        memcpy(substitute_frame, packet->ethernet_header, kEthernetAddressesSize);
        substitute_frame[12] = ETHERNET_TYPE_IP >> 8;
        substitute_frame[13] = ETHERNET_TYPE_IP & 0xFF;
        sub->ethernet_header = substitute_frame;
        ip_offset = kEthernetHeaderSize;
    } else {
        size_t link_bytes =
            packet->frame != nullptr && bytes > packet->frame ? bytes - packet->frame : 0;
        if (link_bytes > sizeof substitute_frame - kSubstituteIpSize) {
            return false;
        }
        memcpy(substitute_frame, packet->frame, link_bytes);
        ip_offset = static_cast<uint32_t>(link_bytes);
    }
    uint8_t* ip = substitute_frame + ip_offset;
    memset(ip, 0, kSubstituteIpSize);
    ip[0] = 0x45;  // version 4, five 32-bit words
    ip[3] = kSubstituteIpSize;
    memcpy(ip + 13, bytes + kSourceOffset + 13, 3);
    memcpy(ip + 17, bytes + kDestinationOffset + 13, 3);
    sub->ip_header = ip;
    substitute_header.caplen = substitute_header.len = ip_offset + kSubstituteIpSize;
    return true;
}

void RaiseIpv6Event(Packet* packet, int result) {
    switch (result) {
        case IPV6_BSD_ICMP_FRAG:
            QueueIpv6FragEvent(packet, FRAG3_IPV6_BSD_ICMP_FRAG, FRAG3_IPV6_BSD_ICMP_FRAG_STR,
                               DECODE_EVENT_FLAG_IPV6_BSD_ICMP_FRAG,
                               DECODE_EVENT_FLAG_IPV6_BSD_ICMP_FRAG);
            return;
        case IPV6_BAD_FRAG:
            QueueIpv6FragEvent(packet, FRAG3_IPV6_BAD_FRAG_PKT, FRAG3_IPV6_BAD_FRAG_PKT_STR,
                               DECODE_EVENT_FLAG_IPV6_BAD_FRAG, DECODE_EVENT_FLAG_IPV6_BAD_FRAG);
            return;
        case IPV6_MIN_TTL_EXCEEDED:
            Event(packet, DECODE_IPV6_MIN_TTL, DECODE_IPV6_MIN_TTL_STR);
            return;
        case IPV6_IS_NOT:
            Event(packet, DECODE_IPV6_IS_NOT, DECODE_IPV6_IS_NOT_STR);
            return;
        case IPV6_TRUNCATED_EXT:
            Event(packet, DECODE_IPV6_TRUNCATED_EXT, DECODE_IPV6_TRUNCATED_EXT_STR);
            return;
        case IPV6_TRUNCATED:
            Event(packet, DECODE_IPV6_TRUNCATED, DECODE_IPV6_TRUNCATED_STR);
            return;
        default:
            return;  // a full fragment table raises nothing
    }
}

}  // namespace

void Ipv6FragTableInit(uint32_t max_sessions) {
    if (ipv6_frag_hash != nullptr) {
        return;
    }
    auto rows = next_power_of_two(static_cast<uint32_t>(max_sessions * kRowsPerSession));
    uint64_t cap =
        (uint64_t{rows} + uint64_t{kCapWordsPerSession} * max_sessions + 1) * kCapWordSize;
    ipv6_frag_hash = kvxhash_new(static_cast<int>(rows), sizeof(Ipv6FragKey), sizeof(Ipv6FragTime),
                                 cap > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(cap), 1,
                                 nullptr, nullptr, 1);
    if (ipv6_frag_hash == nullptr) {
        ReportFatal("could not allocate ipv6_frag_hash\n");
    }
}

void Ipv6FragTableClear() {
    if (ipv6_frag_hash != nullptr) {
        kvxhash_make_empty(ipv6_frag_hash);
    }
}

void Ipv6FragTableFree() {
    kvxhash_delete(ipv6_frag_hash);
    ipv6_frag_hash = nullptr;
}

int CheckIpv6Attacks(const uint8_t* header, uint32_t count, const Packet* packet) {
    // An IPv6-in-IPv6 header restarts the check on the inner header; walked
    // in a loop so that a frame of nested headers costs no stack.
    for (;;) {
        if (count < kIpv6HeaderSize) {
            return IPV6_TRUNCATED;
        }
        if ((header[0] >> 4) != kIpv6Version) {
            return IPV6_IS_NOT;
        }
        if (kIpv6HeaderSize + ReadBe16(header + kPayloadLengthOffset) > count) {
            return IPV6_TRUNCATED;
        }
        if (header[kHopLimitOffset] < current_config->min_ttl) {
            return IPV6_MIN_TTL_EXCEEDED;
        }
        if (count == kIpv6HeaderSize) {
            return IPV6_OK;
        }
        uint8_t next = header[kNextHeaderOffset];
        uint32_t position = kIpv6HeaderSize;
        bool inner = false;
        while (next <= kLastExtensionHeader && !inner) {
            switch (next) {
                case IP_PROTOCOL_HOP_BY_HOP:
                case IP_PROTOCOL_ROUTING:
                case IP_PROTOCOL_AUTHENTICATION:
                case IP_PROTOCOL_DESTINATION_OPTIONS:
                    if (count - position < kExtensionMinimum) {
                        return IPV6_TRUNCATED_EXT;
                    }
                    // Every one of the four is skipped by the 8-byte rule,
                    // the authentication header's 4-byte units included.
                    next = header[position];
                    position += kExtensionUnit * header[position + 1] + kExtensionUnit;
                    if (position > count) {
                        return IPV6_TRUNCATED_EXT;
                    }
                    if (position == count) {
                        return IPV6_OK;
                    }
                    break;
                case IP_PROTOCOL_FRAGMENT:
                    if (count - position < kFragmentHeaderSize) {
                        return IPV6_TRUNCATED_EXT;
                    }
                    return CheckFragmentHeader(header, header + position, count - position, packet);
                case IP_PROTOCOL_IPV6:
                    header += position;
                    count -= position;
                    inner = true;
                    break;
                default:
                    return IPV6_OK;
            }
        }
        if (!inner) {
            return IPV6_OK;
        }
    }
}

void DecodeIpv6Header(uint8_t* bytes, uint32_t count, Packet* packet) {
    if (decoder_events_recorder != nullptr && decoder_events_recorder->ipv6_header != nullptr) {
        decoder_events_recorder->ipv6_header(bytes, count, packet);
        return;
    }
    packet_counters.ipv6++;
    int result = CheckIpv6Attacks(bytes, count, packet);
    if (result == IPV6_OK) {
        return;
    }
    packet->flags |= PKT_NO_INSPECT;
    if (count >= kIpv6HeaderSize && BuildSubstitute(bytes, packet)) {
        ipv6_substitute_packet = &substitute_packet;
    }
    RaiseIpv6Event(packet, result);
    packet_counters.discards++;
}
