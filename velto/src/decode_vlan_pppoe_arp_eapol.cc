// Decoders between the link and the network layer: 802.1Q VLAN tags with
// the 802.2 LLC/SNAP header that may follow them, PPP over Ethernet, ARP and
// RARP, and the 802.1X EAPOL, EAP and EAPOL-key headers.
//
// Stacked VLAN tags are walked in a loop: a frame of nothing but 0x8100
// tags would otherwise recurse once per 4 bytes.
#include "decode.h"

#include <pcap/pcap.h>

#include <algorithm>
#include <cstdio>

#include "decode_internal.h"
#include "messages_alloc.h"

using namespace decode;

namespace {

constexpr uint32_t kVlanTagSize = 4;
constexpr uint32_t kVlanLlcEnd = 6;             // tag and the LLC's two SAP bytes
constexpr uint32_t kVlanLlcSnapEnd = 12;        // tag and the 8-byte LLC/SNAP header
constexpr uint16_t kVlanMaxFrameLength = 1518;  // above: a type; up to it: an 802.3 length
constexpr uint32_t kPppoeMinimum = 20;          // Ethernet and PPPoE headers
constexpr uint32_t kArpHeaderSize = 28;
constexpr uint8_t kEapolTypeEap = 0;
constexpr uint8_t kEapolTypeKey = 3;
constexpr uint8_t kEapCodeRequest = 1;
constexpr uint8_t kEapCodeResponse = 2;
constexpr uint32_t kEapTypeOffset = 4;

void DiscardVlan(Packet* packet, uint32_t signature, const char* message) {
    Event(packet, signature, message);
    packet_counters.discards++;
    packet->ip_header = nullptr;
}

uint16_t CapturedSize(uint32_t count, uint16_t header_size) {
    return static_cast<uint16_t>(std::min<uint32_t>(count, header_size));
}

// Where a VLAN tag hands its payload: true with `bytes`/`count` moved past
// a further 0x8100 tag to decode next, false when decoding is done.
bool DispatchVlanType(uint16_t type, uint8_t** bytes, uint32_t* count, uint32_t header_length,
                      Packet* packet) {
    uint8_t* inner = *bytes + header_length;
    uint32_t inner_count = *count - header_length;
    if (type == ETHERNET_TYPE_8021Q) {
        packet_counters.nested_vlan++;
        *bytes = inner;
        *count = inner_count;
        return true;
    }
    DecodeEtherTypePayload(type, inner, inner_count, packet, ETHER_ACCEPT_IPX | ETHER_ACCEPT_LOOP);
    return false;
}

// The 802.2 header behind a tag whose type field is an 802.3 length: true
// when a further VLAN tag is to be decoded (bytes and count moved to it).
bool DecodeVlanLlc(uint8_t** bytes, uint32_t* count, Packet* packet) {
    uint8_t* tag = *bytes;
    if (*count < kVlanLlcEnd) {
        DECODE_VERBOSE("Not enough data for EthLlc header");
        DiscardVlan(packet, DECODE_BAD_VLAN_ETHLLC, DECODE_BAD_VLAN_ETHLLC_STR);
        return false;
    }
    packet->llc_header = tag + kVlanTagSize;
    if (tag[4] != LLC_SNAP_SAP || tag[5] != LLC_SNAP_SAP) {
        packet_counters.other++;
        return false;
    }
    if (*count < kVlanLlcSnapEnd) {
        DECODE_VERBOSE("Not enough data for VLAN header");
        DiscardVlan(packet, DECODE_BAD_VLAN_OTHER, DECODE_BAD_VLAN_OTHER_STR);
        return false;
    }
    packet->snap_header = tag + kVlanLlcEnd;
    uint16_t type = ReadBe16(tag + 10);
    if (type == ETHERNET_TYPE_PPPOE_DISC || type == ETHERNET_TYPE_PPPOE_SESS) {
        // The PPPoE decoder reads its lengths from a capture header.
        pcap_pkthdr inner_header{};
        inner_header.caplen = inner_header.len = *count - kVlanLlcSnapEnd;
        DecodePppoeFrame(packet, &inner_header, tag + kVlanLlcSnapEnd);
        return false;
    }
    return DispatchVlanType(type, bytes, count, kVlanLlcSnapEnd, packet);
}

}  // namespace

void DecodeVlanTag(uint8_t* bytes, uint32_t count, Packet* packet) {
    bool another_tag = true;
    while (another_tag) {
        packet_counters.vlan++;
        if (count < kVlanTagSize) {
            DECODE_VERBOSE("Not enough data to process a vlan header\n");
            DiscardVlan(packet, DECODE_BAD_VLAN, DECODE_BAD_VLAN_STR);
            return;
        }
        packet->vlan_tag = bytes;
        uint16_t type = ReadBe16(bytes + 2);
        if (type > kVlanMaxFrameLength) {
            another_tag = DispatchVlanType(type, &bytes, &count, kVlanTagSize, packet);
        } else {
            another_tag = DecodeVlanLlc(&bytes, &count, packet);
        }
    }
}

void DecodePppoeFrame(Packet* packet, const pcap_pkthdr* header, uint8_t* frame) {
    uint32_t caplen = header->caplen;
    if (caplen < kPppoeMinimum) {
        DECODE_VERBOSE("Captured data length < Ethernet header length! (%d bytes)\n",
                       static_cast<int>(packet->capture_header->caplen));
        Event(packet, DECODE_BAD_PPPOE, DECODE_BAD_PPPOE_STR);
        return;
    }
    packet->pppoe_header = frame;
    // Only the session stage carries PPP, and only directly behind Ethernet:
    // PPPoE after a VLAN tag or on another link is recorded, not decoded.
    const uint8_t* ethernet = packet->ethernet_header;
    if (ethernet != nullptr && ReadBe16(ethernet + 12) == ETHERNET_TYPE_PPPOE_SESS) {
        DecodePppPayload(packet, caplen - kPppoeMinimum, frame + kPppoeMinimum);
    }
}

void DecodeArpHeader(uint8_t* bytes, uint32_t count, Packet* packet) {
    packet_counters.arp++;
    packet->arp_header = bytes;
    if (count >= kArpHeaderSize) {
        packet->protocols |= PROTO_BIT_ARP;
        return;
    }
    DECODE_VERBOSE("Truncated packet\n");
    Event(packet, DECODE_ARP_TRUNCATED, DECODE_ARP_TRUNCATED_STR);
    packet_counters.discards++;
}

void DecodeEapolFrame(uint8_t* bytes, uint32_t count, Packet* packet) {
    packet->eapol_header = bytes;
    packet->eapol_header_size = CapturedSize(count, EAPOL_HEADER_SIZE);
    packet_counters.eapol++;
    if (count < EAPOL_HEADER_SIZE) {
        DECODE_VERBOSE("Truncated packet\n");
        Event(packet, DECODE_EAPOL_TRUNCATED, DECODE_EAPOL_TRUNCATED_STR);
        packet_counters.discards++;
        return;
    }
    if (bytes[1] == kEapolTypeEap) {
        DecodeEapHeader(bytes + EAPOL_HEADER_SIZE, count - EAPOL_HEADER_SIZE, packet);
    } else if (bytes[1] == kEapolTypeKey) {
        DecodeEapolKeyHeader(bytes + EAPOL_HEADER_SIZE, count - EAPOL_HEADER_SIZE, packet);
    }
}

void DecodeEapHeader(uint8_t* bytes, uint32_t count, Packet* packet) {
    packet->eap_header = bytes;
    packet->eap_header_size = CapturedSize(count, EAP_HEADER_SIZE);
    if (count < EAP_HEADER_SIZE) {
        if (IsVerbose()) {
            printf("Truncated packet\n");
        }
        Event(packet, DECODE_EAP_TRUNCATED, DECODE_EAP_TRUNCATED_STR);
        packet_counters.discards++;
        return;
    }
    // The type byte follows the header of requests and responses; a header
    // that ends the capture has none to point at.
    uint8_t code = bytes[0];
    if ((code == kEapCodeRequest || code == kEapCodeResponse) && count > kEapTypeOffset) {
        packet->eap_type = bytes + kEapTypeOffset;
    }
}

void DecodeEapolKeyHeader(uint8_t* bytes, uint32_t count, Packet* packet) {
    packet->eapol_key = bytes;
    packet->eapol_key_size = CapturedSize(count, EAPOL_KEY_SIZE);
    if (count < EAPOL_KEY_SIZE) {
        DECODE_VERBOSE("Truncated packet\n");
        Event(packet, DECODE_EAPKEY_TRUNCATED, DECODE_EAPKEY_TRUNCATED_STR);
        packet_counters.discards++;
    }
}
