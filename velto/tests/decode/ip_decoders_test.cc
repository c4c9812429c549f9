// IPv4, TCP, UDP and ICMP decoders: header checks and their events, option
// lists, fragments, checksums, the embedded datagram of ICMP errors and the
// gates of the decoding policy.  Datagrams are decoded as raw-IP frames, so
// offsets in the dumps are offsets into the datagram.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "decode/decode_fixture.h"
#include "stats.h"

namespace decode_test {
namespace {

using velto_test::IcmpSpec;
using velto_test::Ipv4Spec;
using velto_test::PacketBuilder;
using velto_test::TcpSpec;
using velto_test::UdpSpec;

Bytes Datagram(const Ipv4Spec& ip, const TcpSpec& tcp, const std::string& payload = "") {
    return PacketBuilder().Ipv4(ip).Tcp(tcp).Payload(payload).Build();
}

Bytes Icmp(const IcmpSpec& icmp, const Bytes& body) {
    return PacketBuilder().Ipv4().Icmp(icmp).Payload(body).Build();
}

class IpDecoderTest : public DecodeTest {
  protected:
    std::string DumpRaw(const Bytes& datagram) { return DumpOf(DecodeRawIpFrame, datagram); }
};

TEST_F(IpDecoderTest, Ipv4HeaderChecks) {
    Bytes good = TcpDatagram();
    struct Case {
        const char* name;
        size_t at;
        uint8_t value;
        std::vector<uint32_t> events;
    } cases[] = {
        {"version 6", 0, 0x65, {DECODE_NOT_IPV4_DGRAM}},
        {"header length 16", 0, 0x44, {DECODE_IPV4_INVALID_HEADER_LEN}},
        {"total length below the header", 3, 16, {DECODE_IPV4_DGRAM_LT_IPHDR}},
        {"total length above the capture (oversized alerts off)", 3, 47, {}},
    };
    for (const auto& c : cases) {
        Bytes datagram = good;
        datagram[c.at] = c.value;
        // The rejected header stays visible through ip_header_start only.
        EXPECT_EQ(DumpRaw(datagram), "ip_start@0") << c.name;
        EXPECT_EQ(recording.Signatures(), c.events) << c.name;
    }
    EXPECT_EQ(packet_counters.ipv4_discards, 4u);
    EXPECT_EQ(DumpRaw(Bytes(19, 0x45)), "");
    EXPECT_EQ(packet_counters.ipv4_discards, 5u);
    EXPECT_EQ(packet_counters.discards, 5u);
}

TEST_F(IpDecoderTest, OversizedFindingsFollowTheDecodingPolicy) {
    Bytes datagram = TcpDatagram();
    datagram[3] = 47;  // one byte more than captured
    policy()->decoder_alert_flags |= DECODE_EVENT_FLAG_OVERSIZED;
    DumpRaw(datagram);
    ASSERT_EQ(recording.Signatures(), std::vector<uint32_t>{DECODE_IPV4_DGRAM_GT_CAPLEN});
    EXPECT_FALSE(recording.events[0].with_generic_drop);
    EXPECT_EQ(recording.inline_drops, 0);

    policy()->policy_mode = 2;
    policy()->decoder_drop_flags |= DECODE_EVENT_FLAG_OVERSIZED;
    DumpRaw(datagram);
    EXPECT_EQ(recording.inline_drops, 1);
}

TEST_F(IpDecoderTest, TrailingLinkPaddingIsNotPartOfTheDatagram) {
    Bytes padded = Concat(TcpDatagram(), Bytes(12, 0));
    EXPECT_EQ(DumpRaw(padded),
              "ip@0 tcp@20 payload@40/6 ip_payload@20/26 total=46 sport=1024 dport=80 protos=0x5");
}

TEST_F(IpDecoderTest, FragmentsAreDecodedOnlyAsFarAsTheirFirstFragmentAllows) {
    Ipv4Spec first;
    first.fragment = 0x2000;  // MF, offset 0
    EXPECT_EQ(DumpRaw(Datagram(first, {}, "data")),
              "ip@0 payload@20/24 ip_payload@20/24 frag_data@20/24 total=44 frag=1 mf=1 "
              "protos=0x1");
    EXPECT_EQ(packet_counters.frags, 1u);
    EXPECT_EQ(packet_counters.tcp, 0u);

    // UDP is decoded inside a first fragment, its length taken from IPv4 and
    // its checksum (which covers the whole datagram) left alone.
    Bytes udp = PacketBuilder().Ipv4(first).Udp({.corrupt_checksum = true}).Payload("abcd").Build();
    udp[24] = 0x05;  // UDP length of the whole datagram, not this fragment
    EXPECT_EQ(DumpRaw(udp),
              "ip@0 udp@20 payload@28/4 ip_payload@20/12 frag_data@20/12 total=32 frag=1 mf=1 "
              "sport=1024 dport=53 protos=0x9");

    Ipv4Spec later;
    later.fragment = 0x0003;
    later.protocol = 17;
    EXPECT_EQ(DumpRaw(PacketBuilder().Ipv4(later).Payload("abcdefgh").Build()),
              "ip@0 payload@20/8 ip_payload@20/8 frag_data@20/8 total=28 frag=1 offset=3 "
              "protos=0x1");
}

TEST_F(IpDecoderTest, Ipv4Options) {
    struct Case {
        const char* name;
        Bytes options;
        std::string options_dump;
        std::vector<uint32_t> events;
    } cases[] = {
        {"record route then end of list", {0x07, 0x03, 0x00, 0x00}, "ipopt=7/1", {}},
        {"no-ops and a router alert",
         {0x01, 0x01, 0x94, 0x04, 0x00, 0x00, 0x00, 0x00},
         "ipopt=1/0,1/0,148/2",
         {}},
        {"bad length after the end of list", {0x00, 0x07, 0x01, 0x00}, "", {DECODE_IPV4OPT_BADLEN}},
        {"length past the options", {0x07, 0x09, 0x00, 0x00}, "", {DECODE_IPV4OPT_TRUNCATED}},
        {"code without a length byte", {0x01, 0x01, 0x01, 0x07}, "", {DECODE_IPV4OPT_TRUNCATED}},
    };
    for (const auto& c : cases) {
        Ipv4Spec ip;
        ip.options = c.options;
        const Packet& packet = Decode(DecodeRawIpFrame, Datagram(ip, {}));
        std::string dump = Dump(packet);
        EXPECT_NE(dump.find("ipopts@20/" + std::to_string(c.options.size())), std::string::npos)
            << c.name << ": " << dump;
        if (c.options_dump.empty()) {
            EXPECT_EQ(dump.find("ipopt="), std::string::npos) << c.name << ": " << dump;
            EXPECT_EQ(recording.drops, std::vector<DecoderDropKind>{DECODER_DROP_IP_OPTION});
        } else {
            EXPECT_NE(dump.find(c.options_dump + " "), std::string::npos) << c.name << ": " << dump;
            EXPECT_TRUE(recording.drops.empty()) << c.name;
        }
        EXPECT_EQ(recording.Signatures(), c.events) << c.name;
        EXPECT_NE(packet.tcp_header, nullptr) << c.name;
    }
}

TEST_F(IpDecoderTest, TcpOptions) {
    const Bytes ts(8, 0x11);
    struct Case {
        const char* name;
        Bytes options;
        std::string options_dump;  // "" for none
        std::vector<uint32_t> events;
        std::vector<DecoderDropKind> drops;
    } cases[] = {
        {"no-ops and a timestamp",
         Concat({0x01, 0x01, 0x08, 0x0A}, ts),
         "tcpopt=1/0,1/0,8/8",
         {},
         {}},
        {"mss, sack permitted, window scale",
         {0x02, 0x04, 0x05, 0xB4, 0x04, 0x02, 0x03, 0x03, 0x07},
         "tcpopt=2/2,4/0,3/1,0/0",
         {},
         {}},
        {"sack of two blocks", Concat({0x05, 0x0A}, ts), "tcpopt=5/8,0/0", {}, {}},
        {"sack of length 2",
         {0x05, 0x02, 0x01, 0x01},
         "",
         {DECODE_TCPOPT_BADLEN},
         {DECODER_DROP_TCP_OPTION}},
        {"sack past the options",
         {0x05, 0x0A, 0x01, 0x01},
         "",
         {DECODE_TCPOPT_TRUNCATED},
         {DECODER_DROP_TCP_OPTION}},
        {"mss with a wrong length",
         {0x02, 0x03, 0x05, 0xB4},
         "",
         {DECODE_TCPOPT_BADLEN},
         {DECODER_DROP_TCP_OPTION}},
        {"mss cut short",
         {0x01, 0x01, 0x02, 0x04},
         "tcpopt=1/0,1/0",
         {DECODE_TCPOPT_TRUNCATED},
         {DECODER_DROP_TCP_OPTION}},
        {"echo is obsolete",
         {0x06, 0x06, 0, 0, 0, 0, 0x00, 0x00},
         "tcpopt=6/4,0/0",
         {DECODE_TCPOPT_OBSOLETE},
         {DECODER_DROP_TCP_OBSOLETE}},
        {"cc.echo is t/tcp",
         {0x0D, 0x06, 0, 0, 0, 0, 0x00, 0x00},
         "tcpopt=13/4,0/0",
         {DECODE_TCPOPT_TTCP},
         {DECODER_DROP_TTCP}},
        {"experimental wins over obsolete",
         Concat({0x06, 0x06, 0, 0, 0, 0, 0x13, 0x12}, Bytes(16, 0)),
         "tcpopt=6/4,19/16",
         {DECODE_TCPOPT_EXPERIMENTAL},
         {DECODER_DROP_TCP_EXPERIMENTAL}},
        {"window scale above 14",
         {0x03, 0x03, 0x0F, 0x00},
         "tcpopt=3/1,0/0",
         {DECODE_TCPOPT_WSCALE_INVALID},
         {DECODER_DROP_TCP_OPTION}},
    };
    for (const auto& c : cases) {
        TcpSpec tcp;
        tcp.options = c.options;
        std::string dump = DumpRaw(Datagram({}, tcp));
        if (c.options_dump.empty()) {
            EXPECT_EQ(dump.find("tcpopt="), std::string::npos) << c.name << ": " << dump;
        } else {
            EXPECT_NE(dump.find(c.options_dump + " "), std::string::npos) << c.name << ": " << dump;
        }
        EXPECT_EQ(recording.Signatures(), c.events) << c.name;
        EXPECT_EQ(recording.drops, c.drops) << c.name;
    }

    // The window-scale check belongs to the TCP-option alert flag.
    policy()->decoder_alert_flags &= ~DECODE_EVENT_FLAG_TCPOPT;
    TcpSpec tcp;
    tcp.options = {0x03, 0x03, 0x0F, 0x00};
    DumpRaw(Datagram({}, tcp));
    EXPECT_TRUE(recording.events.empty());
}

TEST_F(IpDecoderTest, TcpOptionArrayHoldsAtMostFortyEntries) {
    // 60-byte header: 40 bytes of options, all no-ops; the walk stops at 40.
    TcpSpec tcp;
    tcp.options = Bytes(40, 0x01);
    const Packet& packet = Decode(DecodeRawIpFrame, Datagram({}, tcp));
    EXPECT_EQ(packet.tcp_option_count, 40);
    Ipv4Spec ip;
    ip.options = Bytes(40, 0x01);
    EXPECT_EQ(Decode(DecodeRawIpFrame, Datagram(ip, {})).ip_option_count, 40);
}

TEST_F(IpDecoderTest, TcpHeaderChecks) {
    Bytes good = TcpDatagram();
    struct Case {
        const char* name;
        Bytes datagram;
        std::vector<uint32_t> events;
    } cases[] = {
        {"data offset 4", good, {DECODE_TCP_INVALID_OFFSET}},
        {"header past the segment", good, {}},
        {"segment below 20 bytes",
         PacketBuilder().Ipv4({.protocol = 6}).Payload("short").Build(),
         {DECODE_TCP_DGRAM_LT_TCPHDR}},
    };
    cases[0].datagram[32] = 0x40;
    cases[1].datagram[32] = 0xF0;
    for (const auto& c : cases) {
        EXPECT_EQ(DumpRaw(c.datagram).find("tcp@"), std::string::npos) << c.name;
        EXPECT_EQ(recording.Signatures(), c.events) << c.name;
    }
    EXPECT_EQ(packet_counters.tcp_discards, 3u);
}

TEST_F(IpDecoderTest, RuleGatedChecksRunOnlyWithTheirRules) {
    TcpSpec xmas;
    xmas.flags = velto_test::TCP_URG | velto_test::TCP_PSH | velto_test::TCP_FIN;
    TcpSpec full_xmas = xmas;
    full_xmas.flags |= velto_test::TCP_RST | velto_test::TCP_SYN | velto_test::TCP_ACK;
    TcpSpec naptha;
    naptha.sequence = 0x2A7B5C00;
    Ipv4Spec naptha_ip;
    naptha_ip.id = 0x9D01;
    Ipv4Spec multicast;
    multicast.destination = velto_test::Ipv4Address("239.1.2.3");
    Ipv4Spec zero_ttl;
    zero_ttl.ttl = 0;
    Ipv4Spec bad_bits;
    bad_bits.fragment = 0x6000;
    struct Case {
        const char* name;
        Bytes datagram;
        std::vector<uint32_t> events;
    } cases[] = {
        {"nmap xmas", Datagram({}, xmas), {DECODE_TCP_NMAP_XMAS}},
        {"xmas", Datagram({}, full_xmas), {DECODE_TCP_XMAS}},
        {"naptha", Datagram(naptha_ip, naptha), {DECODE_DOS_NAPTHA}},
        {"syn to multicast", Datagram(multicast, {}), {DECODE_SYN_TO_MULTICAST}},
        {"zero ttl", Datagram(zero_ttl, {}), {DECODE_ZERO_TTL}},
        {"mf and df", Datagram(bad_bits, {}), {DECODE_BAD_FRAGBITS}},
    };
    for (const auto& c : cases) {
        DumpRaw(c.datagram);
        EXPECT_TRUE(recording.events.empty()) << c.name << " without rules";
    }
    for (auto& present : policy()->decoder_rule_present) {
        present = 1;
    }
    for (const auto& c : cases) {
        DumpRaw(c.datagram);
        EXPECT_EQ(recording.Signatures(), c.events) << c.name;
    }
}

TEST_F(IpDecoderTest, BadTrafficAddresses) {
    Ipv4Spec same;
    same.destination = same.source;
    Ipv4Spec loopback;
    loopback.source = velto_test::Ipv4Address("127.0.0.1");
    loopback.destination = loopback.source;
    DumpRaw(Datagram(same, {}));
    EXPECT_EQ(recording.Signatures(), std::vector<uint32_t>{DECODE_BAD_TRAFFIC_SAME_SRCDST});
    DumpRaw(Datagram(loopback, {}));
    EXPECT_EQ(recording.Signatures(),
              (std::vector<uint32_t>{DECODE_BAD_TRAFFIC_SAME_SRCDST, DECODE_BAD_TRAFFIC_LOOPBACK}));
}

TEST_F(IpDecoderTest, ChecksumFailuresAreMarkedAndDroppedOnlyInline) {
    struct Case {
        const char* name;
        Bytes datagram;
        uint8_t bit;
        DecoderDropKind drop;
    } cases[] = {
        {"ip", PacketBuilder().Ipv4({.corrupt_checksum = true}).Tcp().Build(), 0x01,
         CHECKSUM_DROP_IP},
        {"tcp", PacketBuilder().Ipv4().Tcp({.corrupt_checksum = true}).Build(), 0x02,
         CHECKSUM_DROP_TCP},
        {"udp", PacketBuilder().Ipv4().Udp({.corrupt_checksum = true}).Payload("x").Build(), 0x04,
         CHECKSUM_DROP_UDP},
        {"icmp", PacketBuilder().Ipv4().Icmp({.corrupt_checksum = true}).Build(), 0x08,
         CHECKSUM_DROP_ICMP},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Decode(DecodeRawIpFrame, c.datagram).checksum_failures, c.bit) << c.name;
        EXPECT_TRUE(recording.drops.empty()) << c.name;
    }
    policy()->policy_mode = 2;
    for (const auto& c : cases) {
        Decode(DecodeRawIpFrame, c.datagram);
        EXPECT_EQ(recording.drops, std::vector<DecoderDropKind>{c.drop}) << c.name;
    }
    // The mode of the default policy decides, whatever the runtime policy.
    policy()->checksum_flags = 0;
    PolicyConfig* other = PolicyConfigNew();
    VeltoConfigAddPolicy(config_, other);
    runtime_policy_id = 1;
    for (const auto& c : cases) {
        EXPECT_EQ(Decode(DecodeRawIpFrame, c.datagram).checksum_failures, 0) << c.name;
    }
    runtime_policy_id = 0;
}

TEST_F(IpDecoderTest, UdpZeroChecksumIsNeverWrong) {
    Bytes datagram = UdpDatagram();
    datagram[26] = datagram[27] = 0;
    EXPECT_EQ(DumpRaw(datagram),
              "ip@0 udp@20 payload@28/5 ip_payload@20/13 total=33 sport=1024 dport=53 protos=0x9");
}

TEST_F(IpDecoderTest, UdpLengthChecks) {
    Bytes good = UdpDatagram();
    struct Case {
        const char* name;
        uint8_t length;
        std::vector<uint32_t> events;
    } cases[] = {
        {"below 8", 7, {DECODE_UDP_DGRAM_INVALID_LENGTH}},
        {"above the datagram", 14, {DECODE_UDP_DGRAM_SHORT_PACKET}},
        {"below the datagram (oversized alerts off)", 12, {}},
    };
    for (const auto& c : cases) {
        Bytes datagram = good;
        datagram[25] = c.length;
        EXPECT_EQ(DumpRaw(datagram).find("udp@"), std::string::npos) << c.name;
        EXPECT_EQ(recording.Signatures(), c.events) << c.name;
    }
    Bytes short_udp = PacketBuilder().Ipv4({.protocol = 17}).Payload("1234567").Build();
    DumpRaw(short_udp);
    EXPECT_EQ(recording.Signatures(), std::vector<uint32_t>{DECODE_UDP_DGRAM_LT_UDPHDR});
    EXPECT_EQ(packet_counters.udp_discards, 4u);
}

TEST_F(IpDecoderTest, IgnoredPortsFlagThePacketButKeepItsPayload) {
    config_->any_port_ignored = 1;  // as the directive sets it
    config_->ignore_ports[53] = 17;
    config_->ignore_ports[80] = 17;  // a UDP port does not ignore TCP
    EXPECT_EQ(DumpRaw(UdpDatagram()),
              "ip@0 udp@20 payload@28/5 ip_payload@20/13 total=33 sport=1024 dport=53 protos=0x9 "
              "flags=0x2000");
    EXPECT_EQ(Decode(DecodeRawIpFrame, TcpDatagram()).flags, 0u);
}

TEST_F(IpDecoderTest, IpProtocolBitOnlyInIntrusionDetectionMode) {
    config_->run_mode = RUN_MODE_PACKET_LOG;
    EXPECT_EQ(Decode(DecodeRawIpFrame, TcpDatagram()).protocols, PROTO_BIT_TCP);
}

TEST_F(IpDecoderTest, IcmpMessages) {
    struct Case {
        const char* name;
        Bytes datagram;
        std::string expected;
        std::vector<uint32_t> events;
    } cases[] = {
        {"echo request",
         Icmp({}, {'p', 'i', 'n', 'g'}),
         "ip@0 icmp@20 payload@28/4 ip_payload@20/12 total=32 protos=0x11",
         {}},
        {"type 1 of 4 bytes",
         PacketBuilder().Ipv4({.protocol = 1}).Payload(Bytes{1, 0, 0xFE, 0xFF}).Build(),
         "ip@0 icmp@20 payload@24/0 ip_payload@20/4 total=24 protos=0x11",
         {}},
        {"echo of 6 bytes",
         PacketBuilder().Ipv4({.protocol = 1}).Payload(Bytes{8, 0, 0, 0, 0, 0}).Build(),
         "",
         {DECODE_ICMP_DGRAM_LT_ICMPHDR}},
        {"timestamp of 8 bytes", Icmp({.type = 13}, {}), "", {DECODE_ICMP_DGRAM_LT_TIMESTAMPHDR}},
        {"address mask of 8 bytes", Icmp({.type = 17}, {}), "", {DECODE_ICMP_DGRAM_LT_ADDRHDR}},
        {"3 bytes", PacketBuilder().Ipv4({.protocol = 1}).Payload(Bytes{8, 0, 0}).Build(), "", {}},
    };
    for (const auto& c : cases) {
        std::string dump = DumpRaw(c.datagram);
        if (c.expected.empty()) {
            EXPECT_EQ(dump.find("icmp@"), std::string::npos) << c.name << ": " << dump;
        } else {
            EXPECT_EQ(dump, c.expected) << c.name;
        }
        EXPECT_EQ(recording.Signatures(), c.events) << c.name;
    }
    EXPECT_EQ(packet_counters.icmp_discards, 4u);
}

TEST_F(IpDecoderTest, IcmpErrorsCarryTheOriginalDatagram) {
    Bytes original = TcpDatagram({.source_port = 5555, .destination_port = 25}, "");
    Bytes fragment = original;
    fragment[7] = 10;  // fragment offset 10
    Bytes not_ipv4 = original;
    not_ipv4[0] = 0x65;
    Bytes long_header = original;
    long_header[0] = 0x4F;  // 60-byte header in 40 bytes
    struct Case {
        const char* name;
        Bytes original;
        std::string original_dump;
        std::vector<uint32_t> events;
    } cases[] = {
        {"tcp behind an unreachable", original, "orig_ip@28 orig_tcp@48", {}},
        {"fragment with an offset", fragment, "orig_ip@28", {DECODE_ICMP_ORIG_IP_WITH_FRAGOFFSET}},
        {"not ipv4", not_ipv4, "", {DECODE_ICMP_ORIG_IP_NOT_IPV4}},
        {"header longer than quoted", long_header, "", {DECODE_ICMP_ORIG_DGRAM_LT_ORIG_IP}},
        {"header only",
         Bytes(original.begin(), original.begin() + 24),
         "orig_ip@28",
         {DECODE_ICMP_ORIG_PAYLOAD_LT_64}},
        {"short header",
         Bytes(original.begin(), original.begin() + 19),
         "",
         {DECODE_ICMP_ORIG_IP_TRUNCATED}},
    };
    for (const auto& c : cases) {
        std::string dump = DumpRaw(Icmp({.type = 3, .code = 3}, c.original));
        EXPECT_NE(dump.find("icmp@20 "), std::string::npos) << c.name << ": " << dump;
        if (c.original_dump.empty()) {
            EXPECT_EQ(dump.find("orig_"), std::string::npos) << c.name << ": " << dump;
        } else {
            EXPECT_NE(dump.find(c.original_dump + " "), std::string::npos)
                << c.name << ": " << dump;
        }
        EXPECT_EQ(recording.Signatures(), c.events) << c.name;
    }
    const Packet& packet = Decode(DecodeRawIpFrame, Icmp({.type = 11}, original));
    EXPECT_EQ(packet.orig_source_port, 5555);
    EXPECT_EQ(packet.orig_destination_port, 25);

    // An error message above 576 bytes is noted, and still decoded.
    Bytes big = Concat(original, Bytes(600, 0));
    DumpRaw(Icmp({.type = 3}, big));
    EXPECT_EQ(recording.Signatures(), std::vector<uint32_t>{DECODE_ICMP_ORIG_PAYLOAD_GT_576});
    EXPECT_NE(packet_.orig_tcp_header, nullptr);
}

TEST_F(IpDecoderTest, ChecksumMatchesTheReferenceSum) {
    Bytes data(1600);
    uint32_t state = 12345;
    for (auto& byte : data) {
        state = state * 1103515245 + 12345;
        byte = static_cast<uint8_t>(state >> 16);
    }
    for (size_t offset = 0; offset < 4; offset++) {
        for (size_t length = 0; length < 80; length++) {
            const uint8_t* start = data.data() + offset;
            uint16_t reference = velto_test::InternetChecksum(start, length);
            // Summing the data and its checksum gives all ones.
            uint8_t sum_bytes[2] = {static_cast<uint8_t>(reference >> 8),
                                    static_cast<uint8_t>(reference)};
            Bytes whole(start, start + length);
            if (length % 2 != 0) {
                whole.push_back(0);
            }
            whole.insert(whole.end(), sum_bytes, sum_bytes + 2);
            EXPECT_TRUE(ChecksumVerifies(ChecksumAdd(0, whole.data(), whole.size())))
                << offset << "+" << length;
            whole.back() ^= 0x01;
            EXPECT_FALSE(ChecksumVerifies(ChecksumAdd(0, whole.data(), whole.size())))
                << offset << "+" << length;
        }
    }
    uint16_t reference = velto_test::InternetChecksum(data.data(), 1500);
    Bytes full(data.begin(), data.begin() + 1500);
    full.push_back(static_cast<uint8_t>(reference >> 8));
    full.push_back(static_cast<uint8_t>(reference));
    EXPECT_TRUE(ChecksumVerifies(ChecksumAdd(0, full.data(), full.size())));
}

// The folded host-order sum as the big-endian checksum the reference gives.
uint16_t ChecksumOf(uint64_t sum) {
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    auto folded = static_cast<uint16_t>(~sum);
    return static_cast<uint16_t>(folded << 8 | folded >> 8);
}

// Data to sum: random bytes, data that carries out of every lane (all ones)
// and data that sums to zero (the one case folded to 0, not 0xFFFF).
std::vector<std::pair<const char*, Bytes>> ChecksumPatterns(size_t length, uint32_t seed) {
    Bytes random(length);
    for (auto& byte : random) {
        seed = seed * 1103515245 + 12345;
        byte = static_cast<uint8_t>(seed >> 16);
    }
    return {{"random", random}, {"all ones", Bytes(length, 0xFF)}, {"zeros", Bytes(length, 0x00)}};
}

// The wide sum against the word-at-a-time one: every alignment of a vector
// load, every length around the 16- and 32-byte steps, frame sizes and the
// largest datagram, on data that carries out of every lane (all ones), that
// sums to zero (the one case folded to 0, not 0xFFFF) and random bytes; and
// a sum carried over from an even-length first piece.
TEST_F(IpDecoderTest, ChecksumAgreesWithTheWordByWordSum) {
    constexpr size_t kLargest = 65535;
    const auto patterns = ChecksumPatterns(kLargest + 16, 99);
    std::vector<size_t> lengths;
    for (size_t length = 0; length <= 100; length++) {
        lengths.push_back(length);
    }
    for (size_t length : {size_t{127}, size_t{128}, size_t{129}, size_t{575}, size_t{576},
                          size_t{1499}, size_t{1500}, size_t{1501}, size_t{4096}, kLargest}) {
        lengths.push_back(length);
    }
    for (const auto& [name, data] : patterns) {
        for (size_t offset = 0; offset < 16; offset++) {
            for (size_t length : lengths) {
                const uint8_t* start = data.data() + offset;
                EXPECT_EQ(ChecksumOf(ChecksumAdd(0, start, length)),
                          velto_test::InternetChecksum(start, length))
                    << name << " at " << offset << "+" << length;
                size_t first = (length / 3) & ~size_t{1};
                EXPECT_EQ(ChecksumOf(ChecksumAdd(ChecksumAdd(0, start, first), start + first,
                                                 length - first)),
                          velto_test::InternetChecksum(start, length))
                    << name << " in two pieces at " << offset << "+" << length;
            }
        }
    }
}

// Lengths far beyond a datagram, where the vector lanes are added up
// several times: the sum of all-ones data grows fastest in every lane, zeros
// shrink the biased lanes fastest.
TEST_F(IpDecoderTest, ChecksumOfAVeryLongBufferAgreesWithTheWordByWordSum) {
    constexpr size_t kLength = 1000001;
    const auto patterns = ChecksumPatterns(kLength, 7);
    for (const auto& [name, data] : patterns) {
        EXPECT_EQ(ChecksumOf(ChecksumAdd(0, data.data(), kLength)),
                  velto_test::InternetChecksum(data.data(), kLength))
            << name;
    }
}

}  // namespace
}  // namespace decode_test
