// Link-layer decoders: one per data-link type the engine accepts, and the
// PPP protocol field shared by PPP, PPP serial and PPPoE.
//
// Each decoder counts the frame, clears the record's cleared block, checks
// its link header against the captured length and hands what follows to the
// next layer with the captured length minus the link header.  Only Ethernet
// counts its discards; the others give up silently (or with a message).
#include "decode.h"

#include <emmintrin.h>
#include <pcap/pcap.h>

#include <algorithm>
#include <cstddef>
#include <utility>

#include "decode_internal.h"
#include "messages_alloc.h"

using namespace decode;

namespace {

constexpr uint32_t kEthernetHeaderSize = 14;
constexpr uint32_t kWifiMinimumSize = 10;
constexpr uint32_t kWifiLlcOffset = 24;  // LLC of a three-address data frame
constexpr uint32_t kWifiLlcMinimum = 26;
constexpr uint32_t kWifiSnapHeaderEnd = 32;
constexpr uint32_t kTokenRingMinimum = 14;
constexpr uint32_t kTokenRingLlcHeaderSize = 22;
constexpr uint32_t kTokenRingRouteMinimum = 40;
constexpr uint8_t kTokenRingRouteLengthMask = 0x1F;
constexpr uint32_t kFddiMinimum = 15;
constexpr uint32_t kFddiSnapHeaderSize = 21;
constexpr uint32_t kFddiSapIpSize = 17;
constexpr uint32_t kFddiOtherSize = 16;
constexpr uint8_t kFddiSapIpDsap = 0x08;
constexpr uint8_t kFddiSapIpSsap = 0x00;
constexpr uint32_t kCookedHeaderSize = 16;
constexpr uint32_t kPppMinimum = 2;
constexpr uint32_t kPppSerialMinimum = 4;
constexpr uint8_t kPppAddress = 0xFF;
constexpr uint8_t kPppControl = 0x03;
constexpr uint32_t kSlipHeaderSize = 16;
constexpr uint32_t kLoopbackHeaderSize = 4;
constexpr uint32_t kPfLogMinimum = 45;
constexpr uint32_t kPfLogShortSize = 48;
constexpr uint32_t kPfLogLongSize = 64;
constexpr uint8_t kPfLogShortLengthMax = 60;
constexpr uint32_t kPfLogLengthSlack = 3;  // the length byte may fall short by padding
constexpr uint32_t kOldPfLogHeaderSize = 28;
constexpr uint32_t kCiscoHdlcHeaderSize = 4;
constexpr uint8_t kCiscoHdlcUnicast = 0x0F;
constexpr uint8_t kCiscoHdlcMulticast = 0x8F;
constexpr uint32_t kEncMinimum = 12;
constexpr uint32_t kEncHeaderSize = 32;
constexpr uint32_t kAddressFamilyInet = 2;
constexpr uint32_t kAddressFamilyInet6 = 10;

constexpr uint16_t kPppIp = 0x0021;
constexpr uint16_t kPppIpx = 0x002B;
constexpr uint16_t kPppVjCompressed = 0x002D;
constexpr uint16_t kPppVjUncompressed = 0x002F;

// The one warning a process gives about Van Jacobson compression.
bool vj_warning_given = false;

// The record's cleared block: everything between the frame pointer, which
// BeginFrame writes, and the option arrays, which are not cleared.
constexpr size_t kClearedBegin = offsetof(Packet, frame) + sizeof(Packet::frame);
constexpr size_t kClearedEnd = offsetof(Packet, ip_options);
constexpr size_t kClearStore = sizeof(__m128i);
static_assert(kClearedEnd - kClearedBegin >= kClearStore);

// Zeroes the cleared block with 16-byte stores, the last one overlapping its
// predecessor when the block is not a multiple of 16 bytes.  A memset of this
// constant size compiles to `rep stosq`, whose start-up alone (about 35 ns
// here) was most of the cost of decoding an Ethernet frame; the 24 stores
// take a few nanoseconds.
template <size_t... Store>
void ClearStores(uint8_t* block, std::index_sequence<Store...>) {
    constexpr size_t kLast = kClearedEnd - kClearedBegin - kClearStore;
    const __m128i zero = _mm_setzero_si128();
    (_mm_storeu_si128(reinterpret_cast<__m128i*>(block + std::min(Store * kClearStore, kLast)),
                      zero),
     ...);
}

void ClearPacketBlock(Packet* packet) {
    constexpr size_t kStores = (kClearedEnd - kClearedBegin + kClearStore - 1) / kClearStore;
    ClearStores(reinterpret_cast<uint8_t*>(packet) + kClearedBegin,
                std::make_index_sequence<kStores>());
}

// The three steps every link-layer decoder starts with.
void BeginFrame(Packet* packet, const pcap_pkthdr* header, uint8_t* frame) {
    packet_counters.total_processed++;
    packet->capture_header = header;
    packet->frame = frame;
    ClearPacketBlock(packet);
}

void DiscardEthernet(Packet* packet) {
    packet->ip_header = nullptr;
    packet_counters.discards++;
    packet_counters.eth_discards++;
}

bool IsLlcSnap(const uint8_t* saps) {
    return saps[0] == LLC_SNAP_SAP && saps[1] == LLC_SNAP_SAP;
}

void DecodeIpv4OrIpv6Family(uint32_t family, uint8_t* bytes, uint32_t count, Packet* packet) {
    if (family == kAddressFamilyInet) {
        DecodeIpv4Header(bytes, count, packet);
    } else if (family == kAddressFamilyInet6) {
        DecodeIpv6Header(bytes, count, packet);
    } else {
        packet_counters.other++;
    }
}

// The Cisco HDLC body, also used by PPP serial frames without FF 03.
void DecodeCiscoHdlcBody(Packet* packet, uint32_t caplen, uint8_t* frame) {
    if (caplen < kCiscoHdlcHeaderSize) {
        DECODE_VERBOSE("Captured data length < CHDLC header length (%d bytes)\n",
                       static_cast<int>(caplen));
        return;
    }
    bool address_ok = frame[0] == kCiscoHdlcUnicast || frame[0] == kCiscoHdlcMulticast;
    if (address_ok && ReadBe16(frame + 2) == ETHERNET_TYPE_IP) {
        DecodeIpv4Header(frame + kCiscoHdlcHeaderSize, caplen - kCiscoHdlcHeaderSize, packet);
    } else {
        packet_counters.other++;
    }
}

// Types behind Token Ring and FDDI: ARP there is only counted.
void DispatchRingType(uint16_t type, uint8_t* bytes, uint32_t count, Packet* packet) {
    switch (type) {
        case ETHERNET_TYPE_IP:
            DecodeIpv4Header(bytes, count, packet);
            return;
        case ETHERNET_TYPE_8021Q:
            DecodeVlanTag(bytes, count, packet);
            return;
        case ETHERNET_TYPE_ARP:
        case ETHERNET_TYPE_REVARP:
            packet_counters.arp++;
            return;
        default:
            packet_counters.other++;
            return;
    }
}

void WifiCountFrameKind(uint8_t frame_control, bool* carries_data) {
    *carries_data = false;
    switch (frame_control) {
        case 0x00:
        case 0x10:
        case 0x20:
        case 0x30:
        case 0x40:
        case 0x50:
        case 0x80:
        case 0x90:
        case 0xA0:
        case 0xB0:
        case 0xC0:
            packet_counters.wifi_mgmt++;
            return;
        case 0xA4:
        case 0xB4:
        case 0xC4:
        case 0xD4:
        case 0xE4:
        case 0xF4:
            packet_counters.wifi_control++;
            return;
        case 0x48:
        case 0x58:
        case 0x68:
        case 0x78:  // data frames without a body
            packet_counters.wifi_data++;
            return;
        case 0x08:
        case 0x18:
        case 0x28:
        case 0x38:
            packet_counters.wifi_data++;
            *carries_data = true;
            return;
        default:
            packet_counters.other++;
            return;
    }
}

}  // namespace

void decode::DecodeEtherTypePayload(uint16_t type, uint8_t* bytes, uint32_t count, Packet* packet,
                                    unsigned accepted) {
    switch (type) {
        case ETHERNET_TYPE_IP:
            DecodeIpv4Header(bytes, count, packet);
            return;
        case ETHERNET_TYPE_ARP:
        case ETHERNET_TYPE_REVARP:
            DecodeArpHeader(bytes, count, packet);
            return;
        case ETHERNET_TYPE_8021Q:
            DecodeVlanTag(bytes, count, packet);
            return;
        case ETHERNET_TYPE_IPV6:
            DecodeIpv6Header(bytes, count, packet);
            return;
        case ETHERNET_TYPE_IPX:
            if (accepted & ETHER_ACCEPT_IPX) {
                packet_counters.ipx++;
                return;
            }
            break;
        case ETHERNET_TYPE_LOOP:
            if (accepted & ETHER_ACCEPT_LOOP) {
                packet_counters.eth_loopback++;
                return;
            }
            break;
        case ETHERNET_TYPE_EAPOL:
            if (accepted & ETHER_ACCEPT_EAPOL) {
                DecodeEapolFrame(bytes, count, packet);
                return;
            }
            break;
        default:
            break;
    }
    packet_counters.other++;
}

void DecodeEthernetFrame(Packet* packet, const pcap_pkthdr* header, uint8_t* frame) {
    packet_counters.eth++;
    BeginFrame(packet, header, frame);
    uint32_t caplen = header->caplen;
    if (ReadsCaptureFiles() && header->len < caplen) {
        DiscardEthernet(packet);
        return;
    }
    if (caplen < kEthernetHeaderSize) {
        DECODE_VERBOSE("Captured data length < Ethernet header length! (%d bytes)\n",
                       static_cast<int>(caplen));
        DiscardEthernet(packet);
        return;
    }
    packet->ethernet_header = frame;
    uint16_t type = ReadBe16(frame + 12);
    if (type == ETHERNET_TYPE_PPPOE_DISC || type == ETHERNET_TYPE_PPPOE_SESS) {
        DecodePppoeFrame(packet, header, frame);
        return;
    }
    DecodeEtherTypePayload(type, frame + kEthernetHeaderSize, caplen - kEthernetHeaderSize, packet,
                           ETHER_ACCEPT_IPX | ETHER_ACCEPT_LOOP);
}

void Decode80211Frame(Packet* packet, const pcap_pkthdr* header, uint8_t* frame) {
    BeginFrame(packet, header, frame);
    uint32_t caplen = header->caplen;
    // What follows the LLC/SNAP header is bounded by both lengths: a wire
    // length above the captured one must not let the IPv4 decoder read past
    // the capture, and one below the header must not go negative.
    uint32_t length = std::min(header->len, caplen);
    if (caplen < kWifiMinimumSize) {
        DECODE_VERBOSE("Captured data length < IEEE 802.11 header length! (%d bytes)\n",
                       static_cast<int>(caplen));
        return;
    }
    packet->wifi_header = frame;
    bool carries_data = false;
    WifiCountFrameKind(frame[0], &carries_data);
    if (!carries_data) {
        return;
    }
    if (caplen < kWifiLlcMinimum) {
        DECODE_VERBOSE("Not enough data for EthLlc header\n");
        Event(packet, DECODE_BAD_80211_ETHLLC, DECODE_BAD_80211_ETHLLC_STR);
        return;
    }
    packet->llc_header = frame + kWifiLlcOffset;
    if (!IsLlcSnap(frame + kWifiLlcOffset)) {
        return;
    }
    if (length < kWifiSnapHeaderEnd) {
        DECODE_VERBOSE("Not enough data for EthLlcOther header\n");
        Event(packet, DECODE_BAD_80211_ETHLLC, DECODE_BAD_80211_ETHLLC_STR);
        return;
    }
    packet->snap_header = frame + kWifiLlcMinimum;
    DecodeEtherTypePayload(ReadBe16(frame + 30), frame + kWifiSnapHeaderEnd,
                           length - kWifiSnapHeaderEnd, packet, ETHER_ACCEPT_EAPOL);
}

void DecodeTokenRingFrame(Packet* packet, const pcap_pkthdr* header, uint8_t* frame) {
    BeginFrame(packet, header, frame);
    uint32_t caplen = header->caplen;
    const char* kShort = "Captured data length < Token Ring header length! (%d < %d bytes)\n";
    if (caplen < kTokenRingMinimum) {
        DECODE_VERBOSE(kShort, static_cast<int>(caplen), static_cast<int>(kTokenRingLlcHeaderSize));
        Event(packet, DECODE_BAD_TRH, DECODE_BAD_TRH_STR);
        return;
    }
    packet->token_ring_header = frame;
    if (caplen < kTokenRingLlcHeaderSize) {
        DECODE_VERBOSE(kShort, static_cast<int>(caplen), static_cast<int>(kTokenRingLlcHeaderSize));
        Event(packet, DECODE_BAD_TR_ETHLLC, DECODE_BAD_TR_ETHLLC_STR);
        return;
    }
    uint32_t header_length = kTokenRingLlcHeaderSize;
    if (frame[14] == LLC_SNAP_SAP || frame[15] == LLC_SNAP_SAP) {
        packet->token_ring_llc = frame + 14;
    } else {
        // A source-routing header sits between the addresses and the LLC.
        if (caplen < kTokenRingRouteMinimum) {
            DECODE_VERBOSE(kShort, static_cast<int>(caplen),
                           static_cast<int>(kTokenRingRouteMinimum));
            Event(packet, DECODE_BAD_TRHMR, DECODE_BAD_TRHMR_STR);
            return;
        }
        packet->token_ring_route = frame + 14;
        uint32_t route_length = frame[14] & kTokenRingRouteLengthMask;
        if (caplen < kTokenRingRouteMinimum + route_length) {
            DECODE_VERBOSE(kShort, static_cast<int>(caplen),
                           static_cast<int>(kTokenRingRouteMinimum));
            Event(packet, DECODE_BAD_TR_MR_LEN, DECODE_BAD_TR_MR_LEN_STR);
            return;
        }
        uint8_t* llc = frame + 14 + route_length;
        if (llc[0] != LLC_SNAP_SAP && llc[1] != LLC_SNAP_SAP) {
            return;
        }
        packet->token_ring_llc = llc;
        header_length += route_length;
    }
    DispatchRingType(ReadBe16(packet->token_ring_llc + 6), frame + header_length,
                     caplen - header_length, packet);
}

void DecodeFddiFrame(Packet* packet, const pcap_pkthdr* header, uint8_t* frame) {
    BeginFrame(packet, header, frame);
    uint32_t caplen = header->caplen;
    const char* kShort = "Captured data length < FDDI header length! (%d %d bytes)\n";
    if (caplen < kFddiMinimum) {
        DECODE_VERBOSE(kShort, static_cast<int>(caplen), static_cast<int>(kFddiMinimum));
        return;
    }
    packet->fddi_header = frame;
    packet->fddi_saps = frame + 13;
    uint8_t dsap = frame[13];
    uint8_t ssap = frame[14];
    if (dsap == LLC_SNAP_SAP && ssap == LLC_SNAP_SAP) {
        if (caplen < kFddiSnapHeaderSize) {
            DECODE_VERBOSE(kShort, static_cast<int>(caplen), static_cast<int>(kFddiSnapHeaderSize));
            return;
        }
        packet->fddi_snap = frame + 15;
        DispatchRingType(ReadBe16(frame + 19), frame + kFddiSnapHeaderSize,
                         caplen - kFddiSnapHeaderSize, packet);
    } else if (dsap == kFddiSapIpDsap && ssap == kFddiSapIpSsap) {
        if (caplen < kFddiSapIpSize) {
            DECODE_VERBOSE(kShort, static_cast<int>(caplen), static_cast<int>(kFddiSapIpSize));
            return;
        }
        packet->fddi_sap_ip = frame + 15;
    } else {
        packet->fddi_other = frame + 14;
        if (caplen < kFddiOtherSize) {
            DECODE_VERBOSE(kShort, static_cast<int>(caplen), static_cast<int>(kFddiOtherSize));
        }
    }
}

void DecodeLinuxCookedFrame(Packet* packet, const pcap_pkthdr* header, uint8_t* frame) {
    BeginFrame(packet, header, frame);
    uint32_t caplen = header->caplen;
    if (caplen < kCookedHeaderSize) {
        DECODE_VERBOSE(
            "Captured data length < SLL header length (your libpcap is broken?)! (%d bytes)\n",
            static_cast<int>(caplen));
        return;
    }
    packet->linux_cooked_header = frame;
    // 802.3 frames (protocol 1), 802.2 frames (4) and the rest count as OTHER.
    DecodeEtherTypePayload(ReadBe16(frame + 14), frame + kCookedHeaderSize,
                           caplen - kCookedHeaderSize, packet, ETHER_ACCEPT_IPX);
}

void DecodePppFrame(Packet* packet, const pcap_pkthdr* header, uint8_t* frame) {
    BeginFrame(packet, header, frame);
    uint32_t caplen = header->caplen;
    if (caplen < kPppMinimum) {
        DECODE_VERBOSE("Length not big enough for even a single header or a one byte payload\n");
        return;
    }
    if (frame[0] == kPppAddress && frame[1] == kPppControl) {
        DecodePppPayload(packet, caplen - 2, frame + 2);
    } else {
        DecodePppPayload(packet, caplen, frame);
    }
}

void DecodePppSerialFrame(Packet* packet, const pcap_pkthdr* header, uint8_t* frame) {
    BeginFrame(packet, header, frame);
    uint32_t caplen = header->caplen;
    if (caplen < kPppSerialMinimum) {
        DECODE_VERBOSE("Captured data length < PPP header length (%d bytes)\n",
                       static_cast<int>(caplen));
        return;
    }
    if (frame[0] == kPppAddress && frame[1] == kPppControl) {
        DecodePppPayload(packet, caplen - 2, frame + 2);
    } else {
        DecodeCiscoHdlcBody(packet, caplen, frame);
    }
}

void DecodePppPayload(Packet* packet, uint32_t count, uint8_t* bytes) {
    if (count < kPppMinimum) {
        DECODE_VERBOSE("Length not big enough for even a single header or a one byte payload\n");
        return;
    }
    // An odd first byte is a compressed one-byte protocol field.
    uint32_t field_length = (bytes[0] & 0x01) ? 1 : 2;
    uint16_t protocol = field_length == 1 ? bytes[0] : ReadBe16(bytes);
    uint8_t* inner = bytes + field_length;
    uint32_t inner_count = count - field_length;
    switch (protocol) {
        case kPppIp:
            DecodeIpv4Header(inner, inner_count, packet);
            return;
        case kPppIpx:
            packet_counters.ipx++;
            return;
        case kPppVjCompressed:
            if (!vj_warning_given) {
                ReportError(
                    "PPP link seems to use VJ compression, cannot handle compressed packets!\n");
                vj_warning_given = true;
            }
            return;
        case kPppVjUncompressed:
            if (count < field_length + IPV4_HEADER_SIZE) {
                DECODE_VERBOSE("PPP VJ min packet length > captured len! (%d bytes)\n",
                               static_cast<int>(count));
                return;
            }
            // The sender stored its connection slot in the protocol byte;
            // the datagram underneath is always TCP.
            inner[IPV4_PROTOCOL_OFFSET] = IP_PROTOCOL_TCP;
            DecodeIpv4Header(inner, inner_count, packet);
            return;
        default:
            return;
    }
}

void DecodeCiscoHdlcFrame(Packet* packet, const pcap_pkthdr* header, uint8_t* frame) {
    BeginFrame(packet, header, frame);
    DecodeCiscoHdlcBody(packet, header->caplen, frame);
}

void DecodeSlipFrame(Packet* packet, const pcap_pkthdr* header, uint8_t* frame) {
    BeginFrame(packet, header, frame);
    uint32_t caplen = header->caplen;
    if (caplen < kSlipHeaderSize) {
        ReportError("SLIP header length < captured len! (%d bytes)\n", static_cast<int>(caplen));
        return;
    }
    DecodeIpv4Header(frame + kSlipHeaderSize, caplen - kSlipHeaderSize, packet);
}

void DecodeRawIpFrame(Packet* packet, const pcap_pkthdr* header, uint8_t* frame) {
    BeginFrame(packet, header, frame);
    DecodeIpv4Header(frame, header->caplen, packet);
}

void DecodeLoopbackFrame(Packet* packet, const pcap_pkthdr* header, uint8_t* frame) {
    BeginFrame(packet, header, frame);
    uint32_t caplen = header->caplen;
    if (caplen < kLoopbackHeaderSize) {
        DECODE_VERBOSE("NULL header length < captured len! (%d bytes)\n", static_cast<int>(caplen));
        return;
    }
    // The 4-byte address family word is not examined: every frame is IPv4.
    DecodeIpv4Header(frame + kLoopbackHeaderSize, caplen - kLoopbackHeaderSize, packet);
}

void DecodePfLogFrame(Packet* packet, const pcap_pkthdr* header, uint8_t* frame) {
    BeginFrame(packet, header, frame);
    uint32_t caplen = header->caplen;
    if (caplen < kPfLogMinimum) {
        DECODE_VERBOSE("Captured data length < minimum Pflog length! (%d < %d)\n",
                       static_cast<int>(caplen), static_cast<int>(kPfLogMinimum));
        return;
    }
    uint8_t header_byte = frame[0];
    uint32_t size = kPfLogShortSize;
    if (header_byte <= kPfLogShortLengthMax) {
        packet->pflog_header = frame;
    } else {
        packet->pflog_header_long = frame;
        size = kPfLogLongSize;
    }
    if (caplen < size) {
        DECODE_VERBOSE("Captured data length < Pflog header length! (%d < %d)\n",
                       static_cast<int>(caplen), static_cast<int>(size));
        return;
    }
    if (header_byte < size - kPfLogLengthSlack || header_byte > size) {
        DECODE_VERBOSE("Bad Pflog header length! (%d bytes)\n", header_byte);
        return;
    }
    DecodeIpv4OrIpv6Family(frame[1], frame + size, caplen - size, packet);
}

void DecodeOldPfLogFrame(Packet* packet, const pcap_pkthdr* header, uint8_t* frame) {
    BeginFrame(packet, header, frame);
    uint32_t caplen = header->caplen;
    if (caplen < kOldPfLogHeaderSize) {
        DECODE_VERBOSE("Captured data length < Pflog header length! (%d bytes)\n",
                       static_cast<int>(caplen));
        return;
    }
    packet->old_pflog_header = frame;
    DecodeIpv4OrIpv6Family(ReadBe32(frame), frame + kOldPfLogHeaderSize,
                           caplen - kOldPfLogHeaderSize, packet);
}

void DecodeEncFrame(Packet* packet, const pcap_pkthdr* header, uint8_t* frame) {
    BeginFrame(packet, header, frame);
    uint32_t caplen = header->caplen;
    // The IPv4 datagram starts at byte 32, so a frame of 12 to 31 bytes has
    // a header but nothing to decode behind it.
    if (caplen < kEncMinimum) {
        DECODE_VERBOSE("Captured data length < Encap header length!  (%d bytes)\n",
                       static_cast<int>(caplen));
        return;
    }
    uint32_t family = ReadRaw32(frame);  // written in the sender's byte order
    if (family != kAddressFamilyInet) {
        ReportError("[!] WARNING: Unknown address family! (af: 0x%x)\n", family);
        return;
    }
    if (caplen < kEncHeaderSize) {
        DECODE_VERBOSE("Captured data length < Encap header length!  (%d bytes)\n",
                       static_cast<int>(caplen));
        return;
    }
    DecodeIpv4Header(frame + kEncHeaderSize, caplen - kEncHeaderSize, packet);
}

namespace {

// Data-link type numbers as libpcap's files carry them on Linux (some of
// them differ on other systems, so the numbers are spelled out here).
constexpr int kDatalinkNull = 0;
constexpr int kDatalinkEthernet = 1;
constexpr int kDatalinkTokenRing = 6;
constexpr int kDatalinkSlip = 8;
constexpr int kDatalinkPpp = 9;
constexpr int kDatalinkFddi = 10;
constexpr int kDatalinkRawIp = 12;
constexpr int kDatalinkOldPfLog = 17;
constexpr int kDatalinkPppSerial = 50;
constexpr int kDatalinkCiscoHdlc = 104;
constexpr int kDatalinkIeee80211 = 105;
constexpr int kDatalinkLoop = 108;
constexpr int kDatalinkEnc = 109;
constexpr int kDatalinkLinuxCooked = 113;
constexpr int kDatalinkPfLog = 117;

constexpr const char* kNotImplementedNote =
    "Data link layer header parsing for this network type isn't implemented yet\n";
constexpr const char* kSecondLayerNote =
    "Second layer header parsing for this datalink isn't implemented yet\n";
constexpr const char* kNoSecondLayerNote =
    "There's no second layer header available for this datalink\n";

// clang-format off
constexpr LinkType kLinkTypes[] = {
    {kDatalinkNull, DecodeLoopbackFrame, "Decoding LoopBack on interface %s\n", kNotImplementedNote},
    {kDatalinkLoop, DecodeLoopbackFrame, "Decoding LoopBack on interface %s\n", kNotImplementedNote},
    {kDatalinkEthernet, DecodeEthernetFrame, "Decoding Ethernet on interface %s\n", nullptr},
    {kDatalinkTokenRing, DecodeTokenRingFrame, "Decoding Token Ring on interface %s\n", nullptr},
    {kDatalinkSlip, DecodeSlipFrame, "Decoding Slip on interface %s\n", kSecondLayerNote},
    {kDatalinkPpp, DecodePppFrame, "Decoding PPP on interface %s\n", kSecondLayerNote},
    {kDatalinkFddi, DecodeFddiFrame, "Decoding FDDI on interface %s\n", nullptr},
    {kDatalinkRawIp, DecodeRawIpFrame, "Decoding raw data on interface %s\n", kNoSecondLayerNote},
    {kDatalinkOldPfLog, DecodeOldPfLogFrame, "Decoding old OpenBSD PF log on interface %s\n", nullptr},
    {kDatalinkPppSerial, DecodePppSerialFrame, "Decoding PPP on interface %s\n", kSecondLayerNote},
    {kDatalinkCiscoHdlc, DecodeCiscoHdlcFrame, "Decoding Cisco HDLC on interface %s\n", nullptr},
    {kDatalinkIeee80211, Decode80211Frame, "Decoding IEEE 802.11 on interface %s\n", nullptr},
    {kDatalinkEnc, DecodeEncFrame, "Decoding Encapsulated data on interface %s\n", nullptr},
    {kDatalinkLinuxCooked, DecodeLinuxCookedFrame, "Decoding 'ANY' on interface %s\n", nullptr},
    {kDatalinkPfLog, DecodePfLogFrame, "Decoding OpenBSD PF log on interface %s\n", nullptr},
};
// clang-format on

}  // namespace

const LinkType* FindLinkType(int datalink) {
    for (const LinkType& row : kLinkTypes) {
        if (row.datalink == datalink) {
            return &row;
        }
    }
    return nullptr;
}

LinkDecoder LinkDecoderForDatalink(int datalink) {
    const LinkType* row = FindLinkType(datalink);
    return row != nullptr ? row->decoder : nullptr;
}
