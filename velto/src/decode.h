// The packet record and the frame decoders.
//
// One `Packet` describes one captured (or rebuilt) frame.  The packet loop
// keeps it on its stack and hands it to the link-layer decoder of the
// capture's data-link type; each decoder checks its header against the bytes
// that were captured, records where the header lies and hands the rest of
// the frame to the decoder of the next layer.  Nothing is copied and nothing
// is allocated: every pointer of the record points into the frame, and the
// record lives for one pass of the packet road.
//
// Contracts shared by every decoder here:
// - A decoder never reads outside the `count` bytes it is given (link-layer
//   decoders: outside the captured length of the capture header).
// - Decoders never fail: a short or malformed header leaves its layer absent
//   (its pointer empty), counts the discard where the protocol says so and
//   raises a decoder event (decode_events.h) in intrusion-detection mode.
// - The frame must be writable: decoding a Van Jacobson uncompressed PPP
//   frame rewrites its IPv4 protocol byte in place.
// - `current_config` must be set; the decoding policy is the policy of
//   `runtime_policy_id` (the default policy when that id has no record).
#pragma once

#include <cstddef>
#include <cstdint>

#include "packet_record.h"
#include "wire.h"

// Protocol bits (Packet::protocols).
inline constexpr uint16_t PROTO_BIT_IP = 0x01;
inline constexpr uint16_t PROTO_BIT_ARP = 0x02;
inline constexpr uint16_t PROTO_BIT_TCP = 0x04;
inline constexpr uint16_t PROTO_BIT_UDP = 0x08;
inline constexpr uint16_t PROTO_BIT_ICMP = 0x10;

// Checksum bits: the checksum mode and drop words and Packet::checksum_failures.
inline constexpr uint32_t CHECKSUM_BIT_IP = 0x01;
inline constexpr uint32_t CHECKSUM_BIT_TCP = 0x02;
inline constexpr uint32_t CHECKSUM_BIT_UDP = 0x04;
inline constexpr uint32_t CHECKSUM_BIT_ICMP = 0x08;

// Field offsets inside the headers the record points at (multi-byte fields
// are in network byte order).
inline constexpr size_t IPV4_TOTAL_LENGTH_OFFSET = 2;
inline constexpr size_t IPV4_ID_OFFSET = 4;
inline constexpr size_t IPV4_FRAGMENT_OFFSET = 6;  // flags and fragment offset
inline constexpr size_t IPV4_TTL_OFFSET = 8;
inline constexpr size_t IPV4_PROTOCOL_OFFSET = 9;
inline constexpr size_t IPV4_SOURCE_OFFSET = 12;
inline constexpr size_t IPV4_DESTINATION_OFFSET = 16;
inline constexpr size_t TCP_SEQUENCE_OFFSET = 4;
inline constexpr size_t TCP_DATA_OFFSET_OFFSET = 12;  // header length in the high nibble
inline constexpr size_t TCP_FLAGS_OFFSET = 13;
inline constexpr size_t UDP_LENGTH_OFFSET = 4;
inline constexpr size_t UDP_CHECKSUM_OFFSET = 6;
inline constexpr size_t PORTS_DESTINATION_OFFSET = 2;  // TCP and UDP

// The four bytes at `offset` of the packet's IPv4 header (an address, network
// byte order), or 0 when the packet has no IPv4 header.
inline uint32_t PacketIpv4Address(const Packet* packet, size_t offset) {
    uint32_t address = 0;
    if (packet->ip_header != nullptr) {
        __builtin_memcpy(&address, packet->ip_header + offset, sizeof address);
    }
    return address;
}

// Sizes of the complete 802.1X headers.
inline constexpr uint16_t EAPOL_HEADER_SIZE = 4;
inline constexpr uint16_t EAP_HEADER_SIZE = 4;
inline constexpr uint16_t EAPOL_KEY_SIZE = 44;

// A link-layer decoder: decodes one frame of `header->caplen` bytes.
using LinkDecoder = void (*)(Packet* packet, const pcap_pkthdr* header, uint8_t* frame);

// Link-layer decoders, one per accepted data-link type.
void DecodeLoopbackFrame(Packet* packet, const pcap_pkthdr* header, uint8_t* frame);
void DecodeEthernetFrame(Packet* packet, const pcap_pkthdr* header, uint8_t* frame);
void DecodeTokenRingFrame(Packet* packet, const pcap_pkthdr* header, uint8_t* frame);
void DecodeSlipFrame(Packet* packet, const pcap_pkthdr* header, uint8_t* frame);
void DecodePppFrame(Packet* packet, const pcap_pkthdr* header, uint8_t* frame);
void DecodeFddiFrame(Packet* packet, const pcap_pkthdr* header, uint8_t* frame);
void DecodeRawIpFrame(Packet* packet, const pcap_pkthdr* header, uint8_t* frame);
void DecodeOldPfLogFrame(Packet* packet, const pcap_pkthdr* header, uint8_t* frame);
void DecodePppSerialFrame(Packet* packet, const pcap_pkthdr* header, uint8_t* frame);
void DecodeCiscoHdlcFrame(Packet* packet, const pcap_pkthdr* header, uint8_t* frame);
void Decode80211Frame(Packet* packet, const pcap_pkthdr* header, uint8_t* frame);
void DecodeEncFrame(Packet* packet, const pcap_pkthdr* header, uint8_t* frame);
void DecodeLinuxCookedFrame(Packet* packet, const pcap_pkthdr* header, uint8_t* frame);
void DecodePfLogFrame(Packet* packet, const pcap_pkthdr* header, uint8_t* frame);

// The decoder of a data-link type; nullptr for a type the engine refuses.
LinkDecoder LinkDecoderForDatalink(int datalink);

// One data-link type the engine decodes (the numbers libpcap reports on
// Linux): its decoder, the message naming it on a live interface, and the -e
// note of types without a printable link header (nullptr: it can be shown).
struct LinkType {
    int datalink;
    LinkDecoder decoder;
    const char* message;
    const char* no_header_note;
};
// The row of `datalink`, or nullptr for a type the engine does not decode.
const LinkType* FindLinkType(int datalink);

// PPP protocol field and what follows it (also behind PPPoE).
void DecodePppPayload(Packet* packet, uint32_t count, uint8_t* bytes);

// Network and transport decoders: `count` bytes at `bytes`.
void DecodeIpv4Header(uint8_t* bytes, uint32_t count, Packet* packet);
void DecodeIpv4Options(uint8_t* bytes, uint32_t count, Packet* packet);
void DecodeTcpHeader(uint8_t* bytes, uint32_t count, Packet* packet);
void DecodeTcpOptionList(uint8_t* bytes, uint32_t count, Packet* packet);
void DecodeUdpHeader(uint8_t* bytes, uint32_t count, Packet* packet);
void DecodeIcmpHeader(uint8_t* bytes, uint32_t count, Packet* packet);
void DecodeIcmpOriginalDatagram(uint8_t* bytes, uint32_t count, Packet* packet);
void CheckBadTrafficIp(Packet* packet);

// VLAN with LLC/SNAP, PPPoE, ARP and 802.1X.
void DecodeVlanTag(uint8_t* bytes, uint32_t count, Packet* packet);
void DecodePppoeFrame(Packet* packet, const pcap_pkthdr* header, uint8_t* frame);
void DecodeArpHeader(uint8_t* bytes, uint32_t count, Packet* packet);
void DecodeEapolFrame(uint8_t* bytes, uint32_t count, Packet* packet);
void DecodeEapHeader(uint8_t* bytes, uint32_t count, Packet* packet);
void DecodeEapolKeyHeader(uint8_t* bytes, uint32_t count, Packet* packet);

// IPv6 (decoded by the IPv6 checks).
void DecodeIpv6Header(uint8_t* bytes, uint32_t count, Packet* packet);

// Destination networks of the SYN-to-multicast check.  Init is fatal when the
// list cannot be built; Free releases it (nothing when never built).
void InitSynToMulticastDstIp();
void FreeSynToMulticastDstIp();

// Internet checksum (RFC 1071) state: the unfolded one's-complement sum of
// 16-bit words in the host's byte order.  `ChecksumAdd` folds `length` bytes
// of `data` into `sum`; an odd final byte is padded with a zero byte, so only
// the last piece of a message may have an odd length.  O(length), reads only
// the given bytes, no alignment needed.
uint64_t ChecksumAdd(uint64_t sum, const uint8_t* data, size_t length);
// True when the folded sum is all ones: the covered bytes, the transmitted
// checksum included, verify.
bool ChecksumVerifies(uint64_t sum);
