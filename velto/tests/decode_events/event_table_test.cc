// Every decoder event from a capture: one frame per event, written through
// libpcap and read back, decoded as the packet loop decodes it, the queued
// actions run, and the (generator:signature) pairs that reach the event
// queue compared per frame.
#include <pcap/pcap.h>

#include "decode_events/events_fixture.h"

namespace events_test {
namespace {

using velto_test::Ipv4Spec;
using velto_test::PacketBuilder;
using velto_test::TcpSpec;
using velto_test::UdpSpec;

constexpr int kDltEthernet = 1;
constexpr int kDltTokenRing = 6;
constexpr int kDltWifi = 105;
constexpr size_t kIp = 14;  // the IPv4 header behind Ethernet

struct Row {
    std::string name;
    int link_type;
    Bytes frame;
    std::vector<std::string> expected;
};

Bytes Ipv4Frame(const Ipv4Spec& ip, const Bytes& payload) {
    return PacketBuilder().Ethernet().Ipv4(ip).Payload(payload).Build();
}
Bytes TcpFrame(const TcpSpec& tcp, const Ipv4Spec& ip = {}) {
    return PacketBuilder().Ethernet().Ipv4(ip).Tcp(tcp).Payload("x").Build();
}
Bytes UdpFrame() {
    return PacketBuilder().Ethernet().Ipv4().Udp().Payload("query").Build();
}
Ipv4Spec Protocol(uint8_t protocol) {
    Ipv4Spec ip;
    ip.protocol = protocol;
    return ip;
}
Bytes WithByte(Bytes frame, size_t offset, uint8_t value) {
    frame[offset] = value;
    return frame;
}
Bytes With16(Bytes frame, size_t offset, uint16_t value) {
    Put16(frame, offset, value);
    return frame;
}
TcpSpec WithOptions(Bytes options, uint8_t flags = velto_test::TCP_ACK) {
    TcpSpec tcp;
    tcp.options = std::move(options);
    tcp.flags = flags;
    return tcp;
}

// An ICMP destination unreachable quoting `original`.
Bytes Unreachable(const Bytes& original) {
    velto_test::IcmpSpec icmp;
    icmp.type = 3;
    return PacketBuilder().Ethernet().Ipv4().Icmp(icmp).Payload(original).Build();
}
Bytes OriginalDatagram(size_t payload_bytes) {
    return PacketBuilder().Ipv4(Protocol(17)).Payload(Bytes(payload_bytes, 0)).Build();
}

Bytes Ipv6Frame(const Bytes& ipv6) {
    return Concat(EthernetHeader(0x86DD), ipv6);
}

Bytes WifiData(const Bytes& after_header) {
    Bytes out(24, 0x11);
    out[0] = 0x08;  // data frame
    out[1] = 0x01;  // to the distribution system
    return Concat(out, after_header);
}
Bytes WifiEapol(const Bytes& eapol) {
    return WifiData(Concat({0xAA, 0xAA, 0x03, 0, 0, 0, 0x88, 0x8E}, eapol));
}
Bytes TokenRing(size_t size, uint8_t route_byte) {
    Bytes out(size, 0);
    out[1] = 0x40;
    if (size > 14) {
        out[14] = route_byte;
    }
    return out;
}

std::vector<Row> Rows() {
    Bytes ip = Ipv4Frame({}, Bytes(8, 0));
    Ipv4Spec udp_ip = Protocol(17);
    Ipv4Spec icmp_ip = Protocol(1);
    Ipv4Spec tcp_ip = Protocol(6);
    Ipv4Spec loopback;
    loopback.source = velto_test::Ipv4Address("127.0.0.1");
    Ipv4Spec same;
    same.destination = same.source;
    Ipv4Spec zero_ttl;
    zero_ttl.ttl = 0;
    Ipv4Spec bad_fragbits;
    bad_fragbits.fragment = 0x6000;  // DF and MF
    Ipv4Spec bad_ip_option;
    bad_ip_option.options = {0x07, 0x01, 0x00, 0x00};
    Ipv4Spec truncated_ip_option;
    truncated_ip_option.options = {0x07, 0x08, 0x00, 0x00};
    Ipv4Spec multicast;
    multicast.destination = velto_test::Ipv4Address("239.1.1.1");
    Ipv4Spec naptha;
    naptha.id = 0x9D01;
    TcpSpec naptha_tcp;
    naptha_tcp.sequence = 0x2A7B5C00;
    Bytes udp = UdpFrame();
    const size_t udp_length = kIp + 20 + 4;
    const size_t tcp_offset = kIp + 20 + 12;
    Bytes first_fragment = Concat({17, 0, 0x00, 0x01, 0, 0, 0, 9}, Bytes(8, 0));
    Bytes long_last_fragment = Concat({17, 0, 0x00, 0x00, 0, 0, 0, 9}, Bytes(100, 0));
    Bytes atomic_fragment = Concat({17, 0, 0x00, 0x00, 0, 0, 0, 7}, Bytes(8, 0));
    return {
        {"not ipv4", kDltEthernet, WithByte(ip, kIp, 0x55), {"116:1"}},
        {"short ipv4 header length", kDltEthernet, WithByte(ip, kIp, 0x44), {"116:2"}},
        {"datagram below header", kDltEthernet, With16(ip, kIp + 2, 10), {"116:3"}},
        {"bad ip option length", kDltEthernet, Ipv4Frame(bad_ip_option, Bytes(8, 0)), {"116:4"}},
        {"truncated ip option",
         kDltEthernet,
         Ipv4Frame(truncated_ip_option, Bytes(8, 0)),
         {"116:5"}},
        {"datagram above capture", kDltEthernet, With16(ip, kIp + 2, 200), {"116:6"}},
        {"tcp below 20 bytes", kDltEthernet, Ipv4Frame(tcp_ip, Bytes(10, 0)), {"116:45"}},
        {"tcp offset below 5", kDltEthernet, WithByte(TcpFrame({}), tcp_offset, 0x40), {"116:46"}},
        {"tcp offset past data",
         kDltEthernet,
         WithByte(TcpFrame({}), tcp_offset, 0xF0),
         {"116:47"}},
        {"tcp option bad length", kDltEthernet, TcpFrame(WithOptions({2, 1, 0, 0})), {"116:54"}},
        {"tcp option truncated", kDltEthernet, TcpFrame(WithOptions({8, 10, 0, 0})), {"116:55"}},
        {"t/tcp", kDltEthernet, TcpFrame(WithOptions({13, 6, 0, 0, 0, 0, 1, 1})), {"116:56"}},
        {"obsolete tcp option",
         kDltEthernet,
         TcpFrame(WithOptions({6, 6, 0, 0, 0, 0, 1, 1})),
         {"116:57"}},
        {"experimental tcp option", kDltEthernet, TcpFrame(WithOptions({18, 3, 0, 1})), {"116:58"}},
        {"window scale above 14", kDltEthernet, TcpFrame(WithOptions({3, 3, 15, 1})), {"116:59"}},
        {"udp header truncated", kDltEthernet, Ipv4Frame(udp_ip, Bytes(4, 0)), {"116:95"}},
        {"udp length below 8", kDltEthernet, With16(udp, udp_length, 4), {"116:96"}},
        {"udp length above data", kDltEthernet, With16(udp, udp_length, 100), {"116:97"}},
        {"udp length below data", kDltEthernet, With16(udp, udp_length, 8), {"116:98"}},
        {"icmp header truncated",
         kDltEthernet,
         Ipv4Frame(icmp_ip, {8, 0, 0, 0, 0, 0}),
         {"116:105"}},
        {"icmp timestamp truncated",
         kDltEthernet,
         Ipv4Frame(icmp_ip, Concat({13}, Bytes(11, 0))),
         {"116:106"}},
        {"icmp address mask truncated",
         kDltEthernet,
         Ipv4Frame(icmp_ip, Concat({17}, Bytes(9, 0))),
         {"116:107"}},
        {"arp truncated", kDltEthernet, Concat(EthernetHeader(0x0806), Bytes(10, 0)), {"116:109"}},
        {"eapol truncated", kDltWifi, WifiEapol({1, 0}), {"116:110"}},
        {"eapol key truncated",
         kDltWifi,
         WifiEapol(Concat({1, 3, 0, 44}, Bytes(10, 0))),
         {"116:111"}},
        {"eap truncated", kDltWifi, WifiEapol({1, 0, 0, 2, 1, 1}), {"116:112"}},
        {"pppoe truncated", kDltEthernet, Concat(EthernetHeader(0x8863), Bytes(4, 0)), {"116:120"}},
        {"vlan truncated", kDltEthernet, Concat(EthernetHeader(0x8100), {0, 1}), {"116:130"}},
        {"vlan llc truncated",
         kDltEthernet,
         Concat(EthernetHeader(0x8100), {0, 1, 0, 64, 0xAA}),
         {"116:131"}},
        {"vlan snap truncated",
         kDltEthernet,
         Concat(EthernetHeader(0x8100), {0, 1, 0, 64, 0xAA, 0xAA, 3, 0}),
         {"116:132"}},
        {"802.11 llc truncated", kDltWifi, WifiData({0xAA}), {"116:133"}},
        {"token ring truncated", kDltTokenRing, TokenRing(10, 0), {"116:140"}},
        {"token ring llc truncated", kDltTokenRing, TokenRing(18, 0), {"116:141"}},
        {"token ring route length", kDltTokenRing, TokenRing(40, 0x1F), {"116:142"}},
        {"token ring route truncated", kDltTokenRing, TokenRing(30, 0), {"116:143"}},
        {"loopback address", kDltEthernet, Ipv4Frame(loopback, Bytes(8, 0)), {"116:150"}},
        {"same addresses", kDltEthernet, Ipv4Frame(same, Bytes(8, 0)), {"116:151"}},
        {"icmp original truncated", kDltEthernet, Unreachable(Bytes(10, 0x45)), {"116:250"}},
        {"icmp original not ipv4",
         kDltEthernet,
         Unreachable(WithByte(OriginalDatagram(8), 0, 0x65)),
         {"116:251"}},
        {"icmp original below header",
         kDltEthernet,
         Unreachable(WithByte(Bytes(20, 0), 0, 0x46)),
         {"116:252"}},
        {"icmp original payload short",
         kDltEthernet,
         Unreachable(OriginalDatagram(4)),
         {"116:253"}},
        {"icmp error above 576 bytes",
         kDltEthernet,
         Unreachable(OriginalDatagram(600)),
         {"116:254"}},
        {"icmp original fragment",
         kDltEthernet,
         Unreachable(With16(OriginalDatagram(8), 6, 0x0001)),
         {"116:255"}},
        {"ipv6 hop limit", kDltEthernet, Ipv6Frame(Ipv6(59, {}, 0)), {"116:270"}},
        {"not ipv6", kDltEthernet, Ipv6Frame(WithByte(Ipv6(59, {}), 0, 0x40)), {"116:271"}},
        {"ipv6 extension truncated", kDltEthernet, Ipv6Frame(Ipv6(0, {59})), {"116:272"}},
        {"ipv6 truncated", kDltEthernet, Ipv6Frame(Bytes(30, 0x60)), {"116:273"}},
        {"xmas", kDltEthernet, TcpFrame(WithOptions({}, 0x3F)), {"116:400"}},
        {"nmap xmas", kDltEthernet, TcpFrame(WithOptions({}, 0x29)), {"116:401"}},
        {"naptha", kDltEthernet, TcpFrame(naptha_tcp, naptha), {"116:402"}},
        {"syn to multicast", kDltEthernet, TcpFrame({}, multicast), {"116:403"}},
        {"zero ttl", kDltEthernet, Ipv4Frame(zero_ttl, Bytes(8, 0)), {"116:404"}},
        {"bad fragment bits", kDltEthernet, Ipv4Frame(bad_fragbits, Bytes(8, 0)), {"116:405"}},
        {"ipv6 first fragment", kDltEthernet, Ipv6Frame(Ipv6(44, first_fragment)), {}},
        {"ipv6 long fragment after a first",
         kDltEthernet,
         Ipv6Frame(Ipv6(44, long_last_fragment)),
         {"123:9"}},
        {"ipv6 atomic fragment", kDltEthernet, Ipv6Frame(Ipv6(44, atomic_fragment)), {"123:10"}},
    };
}

LinkDecoder DecoderFor(int link_type) {
    switch (link_type) {
        case kDltTokenRing:
            return DecodeTokenRingFrame;
        case kDltWifi:
            return Decode80211Frame;
        default:
            return DecodeEthernetFrame;
    }
}

class EventTable : public EventsTest {};

TEST_F(EventTable, EveryEventFromACaptureReachesTheEventQueue) {
    Use("config enable_decode_oversized_alerts\nconfig min_ttl: 1\n");
    LoadDecodeRules();
    std::vector<Row> rows = Rows();
    for (int link_type : {kDltEthernet, kDltTokenRing, kDltWifi}) {
        std::string path = dir.PathOf("events-" + std::to_string(link_type) + ".pcap");
        std::vector<const Row*> written;
        {
            velto_test::CaptureWriter writer(path, link_type);
            for (const Row& row : rows) {
                if (row.link_type == link_type) {
                    writer.Write(row.frame);
                    written.push_back(&row);
                }
            }
            writer.Close();
        }
        char error[PCAP_ERRBUF_SIZE];
        pcap_t* capture = pcap_open_offline(path.c_str(), error);
        ASSERT_NE(capture, nullptr) << error;
        pcap_pkthdr* header;
        const u_char* data;
        for (const Row* row : written) {
            ASSERT_EQ(pcap_next_ex(capture, &header, &data), 1) << row->name;
            Decode(DecoderFor(link_type), Bytes(data, data + header->caplen));
            EXPECT_EQ(Run(), row->expected) << row->name;
        }
        pcap_close(capture);
    }
}

}  // namespace
}  // namespace events_test
