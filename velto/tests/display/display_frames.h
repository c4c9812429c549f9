// Frames of the packet display tests, shared by the printer tests and the
// tests of the built binary: ARP and RARP messages, Token Ring, Linux cooked
// and 802.11 headers, LLC/SNAP, EAPOL behind 802.11, and the small UDP
// datagram carried behind the link headers.  Addresses match those of the
// packet builder's Ethernet and IPv4 defaults, so the golden texts agree.
#pragma once

#include <cstdint>
#include <string>

#include "support/packet_builder.h"

namespace display_test {

using velto_test::Bytes;
using velto_test::MacAddress;

inline constexpr int kDatalinkEthernet = 1;
inline constexpr int kDatalinkTokenRing = 6;
inline constexpr int kDatalinkRawIp = 12;
inline constexpr int kDatalinkIeee80211 = 105;
inline constexpr int kDatalinkLinuxCooked = 113;

inline const MacAddress kFrameSource = {0x00, 0x66, 0x77, 0x88, 0x99, 0xAA};
inline const MacAddress kFrameDestination = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
inline const MacAddress kOther = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
inline const MacAddress kZero = {};

inline void Append16(Bytes& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

inline void AppendMac(Bytes& out, const MacAddress& mac) {
    out.insert(out.end(), mac.begin(), mac.end());
}

inline void AppendIpv4(Bytes& out, const char* dotted) {
    uint32_t address = velto_test::Ipv4Address(dotted);
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(address >> shift));
    }
}

inline Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct ArpSpec {
    uint16_t operation = 1;
    MacAddress sender_mac = kFrameSource;
    const char* sender_ip = "10.0.0.1";
    MacAddress target_mac = kZero;
    const char* target_ip = "10.0.0.2";
    uint16_t protocol = 0x0800;
    uint8_t protocol_length = 4;
};

inline Bytes ArpMessage(const ArpSpec& spec) {
    Bytes out;
    Append16(out, 1);  // Ethernet hardware
    Append16(out, spec.protocol);
    out.push_back(6);
    out.push_back(spec.protocol_length);
    Append16(out, spec.operation);
    AppendMac(out, spec.sender_mac);
    AppendIpv4(out, spec.sender_ip);
    AppendMac(out, spec.target_mac);
    AppendIpv4(out, spec.target_ip);
    return out;
}

inline Bytes ArpFrame(const ArpSpec& spec, uint16_t ether_type = 0x0806) {
    velto_test::EthernetSpec ethernet;
    ethernet.type = ether_type;
    return velto_test::PacketBuilder().Ethernet(ethernet).Payload(ArpMessage(spec)).Build();
}

inline Bytes LlcSnap(uint16_t type) {
    Bytes out = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};
    Append16(out, type);
    return out;
}

// An 802.11 header with the four addresses 1:1:1:1:1:n (n = 1 to 4), cut
// to `size` bytes (24, or 30 with address 4).
inline Bytes WifiHeader(uint8_t frame_control, uint8_t flags, size_t size = 24) {
    Bytes out = {frame_control, flags, 0, 0};
    for (uint8_t n = 1; n <= 3; n++) {
        AppendMac(out, {1, 1, 1, 1, 1, n});
    }
    Append16(out, 0);  // sequence control
    AppendMac(out, {1, 1, 1, 1, 1, 4});
    out.resize(size);
    return out;
}

// An 802.1X frame behind an 802.11 data header (to-DS) and LLC/SNAP.
inline Bytes WifiEapol(const Bytes& eapol) {
    return Concat(Concat(WifiHeader(0x08, 0x01), LlcSnap(0x888E)), eapol);
}

inline Bytes TokenRingHeader() {
    Bytes out = {0x10, 0x40};
    AppendMac(out, kFrameDestination);
    AppendMac(out, kFrameSource);
    return out;
}

// A Linux cooked header: sent by us, address 1:2:3:4:5:6, IPv4.
inline Bytes CookedHeader() {
    Bytes out = {0x00, 0x04, 0x00, 0x01, 0x00, 0x06, 1, 2, 3, 4, 5, 6, 0, 0};
    Append16(out, 0x0800);
    return out;
}

// 10.0.0.1:1024 -> 10.0.0.2:53 with one byte of data, no link header.
inline Bytes UdpDatagram() {
    return velto_test::PacketBuilder().Ipv4().Udp().Payload(std::string("q")).Build();
}

// A quoted UDP datagram 10.0.0.2:5000 -> 10.0.0.9:53 with 4 bytes of data.
inline Bytes QuotedUdp() {
    velto_test::Ipv4Spec ip;
    ip.source = velto_test::Ipv4Address("10.0.0.2");
    ip.destination = velto_test::Ipv4Address("10.0.0.9");
    velto_test::UdpSpec udp;
    udp.source_port = 5000;
    return velto_test::PacketBuilder().Ipv4(ip).Udp(udp).Payload(std::string("abcd")).Build();
}

// An ICMP header of the given type and code; `id` and `sequence` fill
// bytes 4 to 7, whatever the type makes of them.
inline velto_test::IcmpSpec Icmp(uint8_t type, uint8_t code, uint16_t id = 7,
                                 uint16_t sequence = 9) {
    velto_test::IcmpSpec spec;
    spec.type = type;
    spec.code = code;
    spec.id = id;
    spec.sequence = sequence;
    return spec;
}

// The TCP packet 10.0.0.1:1024 -> 10.0.0.2:80 (SYN, DF) carrying "hello!"
// behind Ethernet, and the lines packet-dump mode prints for it.
inline constexpr char kEthernetLine[] =
    "0:66:77:88:99:AA -> 0:11:22:33:44:55 type:0x800 len:0x3C\n";
inline constexpr char kAddressLine[] = "10.0.0.1:1024 -> 10.0.0.2:80";
inline constexpr char kIpLine[] = "TCP TTL:64 TOS:0x0 ID:1 IpLen:20 DgmLen:46 DF\n";
inline constexpr char kTcpLine[] = "******S* Seq: 0x1  Ack: 0x0  Win: 0x2000  TcpLen: 20\n";

inline Bytes HelloTcp() {
    velto_test::Ipv4Spec ip;
    ip.fragment = 0x4000;  // DF
    return velto_test::PacketBuilder()
        .Ethernet()
        .Ipv4(ip)
        .Tcp()
        .Payload(std::string("hello!"))
        .Build();
}

inline std::string HelloHex() {
    return "68 65 6C 6C 6F 21 " + std::string(31, ' ') + "hello!\n\n";
}

}  // namespace display_test
