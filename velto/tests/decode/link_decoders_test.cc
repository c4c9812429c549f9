// Link-layer decoders: every data-link type decodes its fixture into the
// expected record fields, and the length faults of 802.11, Ethernet, VLAN
// and 802.1X stay inside the captured bytes.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

#include "decode/decode_fixture.h"
#include "stats.h"

namespace decode_test {
namespace {

using velto_test::PacketBuilder;

constexpr uint16_t kTypeIp = 0x0800;
constexpr uint16_t kTypeArp = 0x0806;
constexpr uint16_t kTypeVlan = 0x8100;
constexpr uint16_t kTypeIpv6 = 0x86DD;
constexpr uint16_t kTypeEapol = 0x888E;

// The fields of the default TCP datagram (46 bytes, 6 of payload) at `at`,
// with the link layer's own fields in `link` between the IP layers and the
// numbers, in dump order.
std::string TcpAt(int at, const std::string& link = "", const std::string& before = "") {
    std::string text = before + "ip@" + std::to_string(at) + " tcp@" + std::to_string(at + 20) +
                       " payload@" + std::to_string(at + 40) + "/6 ip_payload@" +
                       std::to_string(at + 20) + "/26";
    if (!link.empty()) {
        text += " " + link;
    }
    return text + " total=46 sport=1024 dport=80 protos=0x5";
}

Bytes Raw(std::initializer_list<uint8_t> bytes) {
    return Bytes(bytes);
}

struct LinkCase {
    const char* name;
    LinkDecoder decoder;
    Bytes frame;
    std::string expected;
};

class LinkDecoderTest : public DecodeTest {};

TEST_F(LinkDecoderTest, EveryLinkTypeDecodesItsFixture) {
    const Bytes tcp = TcpDatagram();
    Bytes route = {0x06, 0x30, 0x00, 0x10, 0x00, 0x20};  // 6 bytes of source route
    const LinkCase cases[] = {
        {"ethernet", DecodeEthernetFrame, Concat(EthernetHeader(kTypeIp), tcp),
         TcpAt(14, "", "eth@0 ")},
        {"loopback", DecodeLoopbackFrame, Concat(Raw({0, 0, 0, 2}), tcp), TcpAt(4)},
        {"raw ip", DecodeRawIpFrame, tcp, TcpAt(0)},
        {"slip", DecodeSlipFrame, Concat(Bytes(16, 0), tcp), TcpAt(16)},
        {"ppp with address and control", DecodePppFrame, Concat(Raw({0xFF, 0x03, 0x00, 0x21}), tcp),
         TcpAt(4)},
        {"ppp with a one-byte protocol", DecodePppFrame, Concat(Raw({0x21}), tcp), TcpAt(1)},
        {"ppp serial", DecodePppSerialFrame, Concat(Raw({0xFF, 0x03, 0x00, 0x21}), tcp), TcpAt(4)},
        {"ppp serial as cisco hdlc", DecodePppSerialFrame,
         Concat(Raw({0x0F, 0x00, 0x08, 0x00}), tcp), TcpAt(4)},
        {"cisco hdlc multicast", DecodeCiscoHdlcFrame, Concat(Raw({0x8F, 0x00, 0x08, 0x00}), tcp),
         TcpAt(4)},
        {"linux cooked", DecodeLinuxCookedFrame, Concat(CookedHeader(kTypeIp), tcp),
         TcpAt(16, "cooked@0")},
        {"802.11 data", Decode80211Frame, Concat(Concat(WifiDataHeader(), LlcSnap(kTypeIp)), tcp),
         TcpAt(32, "wifi@0", "llc@24 snap@26 ")},
        {"token ring", DecodeTokenRingFrame,
         Concat(Concat(TokenRingHeader(), LlcSnap(kTypeIp)), tcp), TcpAt(22, "tr@0 tr_llc@14")},
        {"token ring with source route", DecodeTokenRingFrame,
         Concat(Concat(Concat(TokenRingHeader(), route), LlcSnap(kTypeIp)), tcp),
         TcpAt(28, "tr@0 tr_llc@20 tr_route@14")},
        {"fddi snap", DecodeFddiFrame,
         Concat(Concat(FddiHeader(0xAA, 0xAA), Raw({0x03, 0, 0, 0, 0x08, 0x00})), tcp),
         TcpAt(21, "fddi@0 fddi_saps@13 fddi_snap@15")},
        {"pf log, short form", DecodePfLogFrame, Concat(PfLogHeader(45, 2, 48), tcp),
         TcpAt(48, "pflog@0")},
        {"pf log, long form", DecodePfLogFrame, Concat(PfLogHeader(64, 2, 64), tcp),
         TcpAt(64, "pflog_long@0")},
        {"old pf log", DecodeOldPfLogFrame, Concat(OldPfLogHeader(2), tcp),
         TcpAt(28, "old_pflog@0")},
        {"openbsd enc", DecodeEncFrame, Concat(EncHeader(2), tcp), TcpAt(32)},
        {"pppoe session", DecodeEthernetFrame,
         Concat(Concat(EthernetHeader(0x8864), Raw({0x11, 0, 0, 1, 0, 48, 0x00, 0x21})), tcp),
         TcpAt(22, "pppoe@0", "eth@0 ")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DumpOf(c.decoder, c.frame), c.expected) << c.name;
        EXPECT_EQ(packet_counters.total_processed, 1u) << c.name;
        EXPECT_EQ(recording.events.size(), 0u) << c.name;
        packet_counters = PacketCounters{};
    }
}

TEST_F(LinkDecoderTest, InnerTypesThatAreOnlyRecordedOrCounted) {
    struct Case {
        const char* name;
        LinkDecoder decoder;
        Bytes frame;
        std::string expected;
        uint64_t PacketCounters::*counter;
    };
    const Bytes arp(28, 0);
    const Case cases[] = {
        {"token ring arp is only counted", DecodeTokenRingFrame,
         Concat(Concat(TokenRingHeader(), LlcSnap(kTypeArp)), arp), "tr@0 tr_llc@14",
         &PacketCounters::arp},
        {"fddi arp is only counted", DecodeFddiFrame,
         Concat(Concat(FddiHeader(0xAA, 0xAA), Raw({0x03, 0, 0, 0, 0x08, 0x06})), arp),
         "fddi@0 fddi_saps@13 fddi_snap@15", &PacketCounters::arp},
        {"ethernet arp is decoded", DecodeEthernetFrame, Concat(EthernetHeader(kTypeArp), arp),
         "arp@14 eth@0 protos=0x2", &PacketCounters::arp},
        {"cooked arp is decoded", DecodeLinuxCookedFrame, Concat(CookedHeader(kTypeArp), arp),
         "arp@16 cooked@0 protos=0x2", &PacketCounters::arp},
        {"fddi ip sap", DecodeFddiFrame, Concat(FddiHeader(0x08, 0x00), Bytes(30, 0)),
         "fddi@0 fddi_saps@13 fddi_sap_ip@15", &PacketCounters::total_processed},
        {"fddi other saps", DecodeFddiFrame, Concat(FddiHeader(0xAA, 0x03), Bytes(30, 0)),
         "fddi@0 fddi_saps@13 fddi_other@14", &PacketCounters::total_processed},
        {"802.11 management", Decode80211Frame, WifiDataHeader(0x80), "wifi@0",
         &PacketCounters::wifi_mgmt},
        {"802.11 control", Decode80211Frame, WifiDataHeader(0xB4), "wifi@0",
         &PacketCounters::wifi_control},
        {"802.11 data without body", Decode80211Frame, WifiDataHeader(0x48), "wifi@0",
         &PacketCounters::wifi_data},
        {"802.11 data without snap", Decode80211Frame,
         Concat(WifiDataHeader(), Raw({0x42, 0x42, 0x03, 0, 0, 0, 0, 0})), "llc@24 wifi@0",
         &PacketCounters::wifi_data},
        {"ethernet ipx", DecodeEthernetFrame, Concat(EthernetHeader(0x8137), Bytes(30, 0)), "eth@0",
         &PacketCounters::ipx},
        {"ethernet loopback", DecodeEthernetFrame, Concat(EthernetHeader(0x9000), Bytes(30, 0)),
         "eth@0", &PacketCounters::eth_loopback},
        {"ethernet other", DecodeEthernetFrame, Concat(EthernetHeader(0x1234), Bytes(30, 0)),
         "eth@0", &PacketCounters::other},
        {"pppoe discovery", DecodeEthernetFrame,
         Concat(EthernetHeader(0x8863), Raw({0x11, 0x09, 0, 0, 0, 0})), "eth@0 pppoe@0",
         &PacketCounters::eth},
        {"pf log length byte 44 is refused", DecodePfLogFrame,
         Concat(PfLogHeader(44, 2, 48), TcpDatagram()), "pflog@0",
         &PacketCounters::total_processed},
        {"pf log of an unknown family", DecodePfLogFrame,
         Concat(PfLogHeader(48, 7, 48), TcpDatagram()), "pflog@0", &PacketCounters::other},
        {"cisco hdlc of another protocol", DecodeCiscoHdlcFrame,
         Concat(Raw({0x0F, 0x00, 0x81, 0x37}), TcpDatagram()), "", &PacketCounters::other},
        {"enc frame shorter than its header", DecodeEncFrame, Bytes(20, 0), "",
         &PacketCounters::total_processed},
    };
    for (const auto& c : cases) {
        Bytes frame = c.frame;
        if (c.decoder == DecodeEncFrame) {
            uint32_t family = 2;
            memcpy(frame.data(), &family, sizeof family);
        }
        EXPECT_EQ(DumpOf(c.decoder, frame), c.expected) << c.name;
        EXPECT_EQ(packet_counters.*c.counter, 1u) << c.name;
        packet_counters = PacketCounters{};
    }
}

TEST_F(LinkDecoderTest, Ipv6IsHandedOnPastEveryLinkHeader) {
    const Bytes ipv6(40, 0x60);
    struct Case {
        LinkDecoder decoder;
        Bytes frame;
        size_t offset;
    } cases[] = {
        {DecodeEthernetFrame, Concat(EthernetHeader(kTypeIpv6), ipv6), 14},
        {DecodeLinuxCookedFrame, Concat(CookedHeader(kTypeIpv6), ipv6), 16},
        {Decode80211Frame, Concat(Concat(WifiDataHeader(), LlcSnap(kTypeIpv6)), ipv6), 32},
        {DecodePfLogFrame, Concat(PfLogHeader(48, 10, 48), ipv6), 48},
        {DecodeOldPfLogFrame, Concat(OldPfLogHeader(10), ipv6), 28},
        {DecodeEthernetFrame,
         Concat(Concat(EthernetHeader(kTypeVlan), Raw({0, 5, 0x86, 0xDD})), ipv6), 18},
    };
    for (const auto& c : cases) {
        Decode(c.decoder, c.frame);
        ASSERT_EQ(recording.ipv6_handoffs.size(), 1u) << c.offset;
        EXPECT_EQ(recording.ipv6_handoffs[0].first, FrameByte(c.offset));
        EXPECT_EQ(recording.ipv6_handoffs[0].second, 40u);
    }
}

TEST_F(LinkDecoderTest, EthernetDiscardsShortFramesAndCapturesLongerThanTheWire) {
    config_->logging_flags |= LOGGING_FLAG_VERBOSE;
    testing::internal::CaptureStderr();
    EXPECT_EQ(DumpOf(DecodeEthernetFrame, Bytes(13, 0)), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Captured data length < Ethernet header length! (13 bytes)\n");
    config_->logging_flags = 0;
    EXPECT_EQ(packet_counters.eth_discards, 1u);
    EXPECT_EQ(packet_counters.discards, 1u);

    // A wire length below the captured one only discards when reading files.
    Bytes frame = Concat(EthernetHeader(kTypeIp), TcpDatagram());
    EXPECT_EQ(DumpOf(DecodeEthernetFrame, frame, 40), TcpAt(14, "", "eth@0 "));
    config_->run_flags |= RUN_FLAG_READ_CAPTURE_FILES;
    EXPECT_EQ(DumpOf(DecodeEthernetFrame, frame, 40), "");
    EXPECT_EQ(packet_counters.eth_discards, 2u);
}

TEST_F(LinkDecoderTest, WifiLengthIsBoundedByTheCaptureAndTheWire) {
    Bytes full = Concat(Concat(WifiDataHeader(), LlcSnap(kTypeIp)), TcpDatagram());
    // Captured 40 bytes of a 1500-byte frame: the IPv4 decoder gets 8 bytes.
    Bytes cut(full.begin(), full.begin() + 40);
    EXPECT_EQ(DumpOf(Decode80211Frame, cut, 1500), "llc@24 snap@26 wifi@0");
    EXPECT_EQ(packet_counters.ipv4_discards, 1u);

    // A wire length shorter than the LLC/SNAP header stops before it.
    EXPECT_EQ(DumpOf(Decode80211Frame, full, 20), "llc@24 wifi@0");
    EXPECT_EQ(recording.Signatures(), std::vector<uint32_t>{DECODE_BAD_80211_ETHLLC});
    EXPECT_EQ(packet_counters.ipv4, 1u);

    // A wire length between the two: the datagram is cut to it.
    EXPECT_EQ(DumpOf(Decode80211Frame, full, 32 + 30), "llc@24 snap@26 ip_start@32 wifi@0");
    EXPECT_EQ(packet_counters.ipv4_discards, 2u);
}

TEST_F(LinkDecoderTest, StackedVlanTagsAreWalkedWithoutRecursion) {
    constexpr int kTags = 16000;
    Bytes frame = EthernetHeader(kTypeVlan);
    for (int i = 0; i < kTags; i++) {
        frame.insert(frame.end(), {0x00, 0x01, 0x81, 0x00});
    }
    frame.insert(frame.end(), {0x00, 0x02, 0x08, 0x00});
    frame = Concat(frame, TcpDatagram());
    int inner_tag = 14 + 4 * kTags;
    EXPECT_EQ(DumpOf(DecodeEthernetFrame, frame),
              TcpAt(inner_tag + 4, "", "eth@0 vlan@" + std::to_string(inner_tag) + " "));
    EXPECT_EQ(packet_counters.vlan, kTags + 1u);
    EXPECT_EQ(packet_counters.nested_vlan, kTags + 0u);
}

TEST_F(LinkDecoderTest, VlanTagsWithLlcHeaders) {
    struct Case {
        const char* name;
        Bytes after_ethernet;
        std::string expected;
        std::vector<uint32_t> events;
    } cases[] = {
        {"snap to ipv4 after the 8-byte llc/snap header",
         Concat(Concat(Raw({0, 1, 0x00, 0x40}), LlcSnap(kTypeIp)), TcpDatagram()),
         TcpAt(26, "", "eth@0 vlan@14 llc@18 snap@20 "),
         {}},
        {"llc of another sap counts other",
         Raw({0, 1, 0x00, 0x40, 0x42, 0x42, 0x03}),
         "eth@0 vlan@14 llc@18",
         {}},
        {"llc cut after the tag",
         Raw({0, 1, 0x00, 0x40, 0xAA}),
         "eth@0 vlan@14",
         {DECODE_BAD_VLAN_ETHLLC}},
        {"snap cut",
         Raw({0, 1, 0x00, 0x40, 0xAA, 0xAA, 0x03}),
         "eth@0 vlan@14 llc@18",
         {DECODE_BAD_VLAN_OTHER}},
        {"tag cut", Raw({0, 1, 0x08}), "eth@0", {DECODE_BAD_VLAN}},
        {"snap to a nested tag",
         Concat(
             Concat(Concat(Raw({0, 1, 0x00, 0x40}), LlcSnap(kTypeVlan)), Raw({0, 2, 0x08, 0x00})),
             TcpDatagram()),
         TcpAt(30, "", "eth@0 vlan@26 llc@18 snap@20 "),
         {}},
        {"pppoe behind a tag is recorded only",
         Concat(Concat(Raw({0, 1, 0x00, 0x40}), LlcSnap(0x8864)), Bytes(24, 0)),
         "eth@0 vlan@14 llc@18 snap@20 pppoe@26",
         {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DumpOf(DecodeEthernetFrame, Concat(EthernetHeader(kTypeVlan), c.after_ethernet)),
                  c.expected)
            << c.name;
        EXPECT_EQ(recording.Signatures(), c.events) << c.name;
    }
    // Tags: 1 + 1 + 1 + 1 + 1 + 2 + 1; the other sap counts OTHER.
    EXPECT_EQ(packet_counters.vlan, 8u);
    EXPECT_EQ(packet_counters.nested_vlan, 1u);
    EXPECT_EQ(packet_counters.other, 1u);
    EXPECT_EQ(packet_counters.discards, 3u);
}

TEST_F(LinkDecoderTest, EapolHeadersRecordHowMuchOfThemWasCaptured) {
    const Bytes wifi = Concat(WifiDataHeader(), LlcSnap(kTypeEapol));
    struct Case {
        const char* name;
        Bytes eapol;
        std::string expected;
        std::vector<uint32_t> events;
    } cases[] = {
        {"eap request with its type",
         Raw({1, 0, 0, 5, 1, 7, 0, 5, 1}),
         "llc@24 snap@26 wifi@0 eapol@32/4 eap@36/4 eap_type@40",
         {}},
        {"eap request without its type byte",
         Raw({1, 0, 0, 4, 1, 7, 0, 4}),
         "llc@24 snap@26 wifi@0 eapol@32/4 eap@36/4",
         {}},
        {"eap success has no type",
         Raw({1, 0, 0, 4, 3, 7, 0, 4, 9}),
         "llc@24 snap@26 wifi@0 eapol@32/4 eap@36/4",
         {}},
        {"eap header cut",
         Raw({1, 0, 0, 4, 1, 7}),
         "llc@24 snap@26 wifi@0 eapol@32/4 eap@36/2",
         {DECODE_EAP_TRUNCATED}},
        {"eapol header cut",
         Raw({1, 0}),
         "llc@24 snap@26 wifi@0 eapol@32/2",
         {DECODE_EAPOL_TRUNCATED}},
        {"eapol key of 40 bytes",
         Concat(Raw({1, 3, 0, 40}), Bytes(40, 0)),
         "llc@24 snap@26 wifi@0 eapol@32/4 eapol_key@36/40",
         {DECODE_EAPKEY_TRUNCATED}},
        {"complete eapol key",
         Concat(Raw({1, 3, 0, 95}), Bytes(95, 0)),
         "llc@24 snap@26 wifi@0 eapol@32/4 eapol_key@36/44",
         {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DumpOf(Decode80211Frame, Concat(wifi, c.eapol)), c.expected) << c.name;
        EXPECT_EQ(recording.Signatures(), c.events) << c.name;
    }
}

TEST_F(LinkDecoderTest, ShortLinkHeadersRaiseTheirEvents) {
    struct Case {
        const char* name;
        LinkDecoder decoder;
        Bytes frame;
        std::vector<uint32_t> events;
    } cases[] = {
        {"token ring below 14", DecodeTokenRingFrame, Bytes(13, 0), {DECODE_BAD_TRH}},
        {"token ring below 22", DecodeTokenRingFrame, Bytes(21, 0), {DECODE_BAD_TR_ETHLLC}},
        {"token ring route below 40", DecodeTokenRingFrame, Bytes(39, 0), {DECODE_BAD_TRHMR}},
        {"token ring route longer than captured",
         DecodeTokenRingFrame,
         Concat(Concat(TokenRingHeader(), Raw({0x1F})), Bytes(30, 0)),
         {DECODE_BAD_TR_MR_LEN}},
        {"802.11 data below its llc",
         Decode80211Frame,
         WifiDataHeader(),
         {DECODE_BAD_80211_ETHLLC}},
        {"pppoe below 20 bytes",
         DecodeEthernetFrame,
         Concat(EthernetHeader(0x8864), Bytes(5, 0)),
         {DECODE_BAD_PPPOE}},
        {"arp of 27 bytes",
         DecodeEthernetFrame,
         Concat(EthernetHeader(kTypeArp), Bytes(27, 0)),
         {DECODE_ARP_TRUNCATED}},
    };
    for (const auto& c : cases) {
        Decode(c.decoder, c.frame);
        EXPECT_EQ(recording.Signatures(), c.events) << c.name;
    }
    EXPECT_EQ(packet_counters.arp, 1u);
    EXPECT_EQ(packet_counters.discards, 1u);  // only the ARP header counts a discard here
}

TEST_F(LinkDecoderTest, NoEventsOutsideIntrusionDetectionMode) {
    config_->run_mode = RUN_MODE_PACKET_DUMP;
    Decode(DecodeTokenRingFrame, Bytes(13, 0));
    Decode(DecodeEthernetFrame, Concat(EthernetHeader(kTypeArp), Bytes(27, 0)));
    EXPECT_TRUE(recording.events.empty());
    EXPECT_EQ(packet_counters.discards, 1u);
}

TEST_F(LinkDecoderTest, VjCompressionWarnsOnceAndUncompressedRewritesTheFrame) {
    // The only test of this binary that meets a compressed frame.
    testing::internal::CaptureStderr();
    Decode(DecodePppFrame, Concat(Raw({0x00, 0x2D}), TcpDatagram()));
    Decode(DecodePppFrame, Concat(Raw({0x00, 0x2D}), TcpDatagram()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "PPP link seems to use VJ compression, cannot handle compressed packets!\n");
    EXPECT_EQ(packet_counters.ipv4, 0u);

    Bytes datagram = TcpDatagram();
    datagram[9] = 3;  // the connection slot a VJ sender puts in the protocol byte
    const Packet& packet = Decode(DecodePppFrame, Concat(Raw({0x00, 0x2F}), datagram));
    EXPECT_EQ(*FrameByte(2 + 9), 6);
    EXPECT_NE(packet.tcp_header, nullptr);
    Decode(DecodePppFrame, Raw({0x00, 0x2F, 0x45, 0x00}));
    EXPECT_EQ(packet_counters.ipv4, 1u);
}

TEST_F(LinkDecoderTest, ANewFrameClearsTheLastOneButNotTheOptionArrays) {
    velto_test::TcpSpec spec;
    spec.options = {0x02, 0x04, 0x05, 0xB4};
    Decode(DecodeEthernetFrame, Concat(EthernetHeader(kTypeIp), TcpDatagram(spec)));
    ASSERT_EQ(packet_.tcp_option_count, 1);
    const Packet& second =
        Decode(DecodeEthernetFrame, Concat(EthernetHeader(kTypeArp), Bytes(28, 0)));
    EXPECT_EQ(Dump(second), "arp@14 eth@0 protos=0x2");
    EXPECT_EQ(second.tcp_options[0].code, 2);  // kept, but beyond the count
}

// A frame of one link type in a buffer that stays at one address, so that
// two decodes of it can be compared byte for byte.
struct HeldFrame {
    const char* name;
    LinkDecoder decoder;
    Bytes bytes;
    pcap_pkthdr header = {};

    void DecodeInto(Packet* packet) {
        header.caplen = header.len = static_cast<bpf_u_int32>(bytes.size());
        decoder(packet, &header, bytes.data());
    }
};

// The record's bytes that every frame sets, in hex: everything before the
// option arrays, padding included (the policy id is the packet loop's).
std::string RecordHead(const Packet& packet) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&packet);
    return velto_test::Hex(Bytes(bytes, bytes + offsetof(Packet, ip_options)));
}

// The packet loop reuses one stack slot for every frame: whatever layers the
// frame before had (or whatever the slot held), the next frame's record must
// be exactly what decoding it into a zeroed record gives.
TEST_F(LinkDecoderTest, NothingOfAnEarlierFrameSurvivesInTheNextRecord) {
    velto_test::Ipv4Spec with_options;
    with_options.options = {0x94, 0x04, 0x00, 0x00};  // router alert
    with_options.fragment = 0x2000;                   // first fragment
    velto_test::TcpSpec tcp;
    tcp.options = {0x02, 0x04, 0x05, 0xB4, 0x01, 0x03, 0x03, 0x07};
    Bytes route = {0x06, 0x30, 0x00, 0x10, 0x00, 0x20};
    HeldFrame rich[] = {
        {"vlan, ip options, first udp fragment", DecodeEthernetFrame,
         PacketBuilder().Ethernet().Vlan().Ipv4(with_options).Udp().Payload("query").Build()},
        {"tcp with options and payload", DecodeEthernetFrame,
         Concat(EthernetHeader(kTypeIp), TcpDatagram(tcp, "GET / HTTP/1.0"))},
        {"icmp error quoting a udp datagram", DecodeEthernetFrame,
         PacketBuilder().Ethernet().Ipv4().Icmp({.type = 3}).Payload(UdpDatagram()).Build()},
        {"pppoe session", DecodeEthernetFrame,
         Concat(Concat(EthernetHeader(0x8864), Raw({0x11, 0, 0, 1, 0, 48, 0x00, 0x21})),
                TcpDatagram(tcp))},
        {"802.11 eapol key", Decode80211Frame,
         Concat(Concat(Concat(WifiDataHeader(), LlcSnap(kTypeEapol)), Raw({1, 3, 0, 95})),
                Bytes(95, 0))},
        {"token ring with source route", DecodeTokenRingFrame,
         Concat(Concat(Concat(TokenRingHeader(), route), LlcSnap(kTypeIp)), TcpDatagram(tcp))},
        {"fddi snap", DecodeFddiFrame,
         Concat(Concat(FddiHeader(0xAA, 0xAA), Raw({0x03, 0, 0, 0, 0x08, 0x00})), TcpDatagram())},
        {"pf log", DecodePfLogFrame, Concat(PfLogHeader(45, 2, 48), TcpDatagram())},
    };
    HeldFrame poor[] = {
        {"arp", DecodeEthernetFrame, Concat(EthernetHeader(kTypeArp), Bytes(28, 0))},
        {"ethernet cut short", DecodeEthernetFrame, Bytes(10, 0)},
        {"plain udp", DecodeEthernetFrame, Concat(EthernetHeader(kTypeIp), UdpDatagram())},
        {"not ipv4", DecodeRawIpFrame, Bytes(24, 0x60)},
        {"fddi without snap", DecodeFddiFrame, FddiHeader(0x42, 0x42)},
    };
    for (HeldFrame& second : poor) {
        Packet fresh;
        memset(&fresh, 0, sizeof fresh);
        second.DecodeInto(&fresh);
        for (HeldFrame& first : rich) {
            Packet reused;
            memset(&reused, 0xA5, sizeof reused);
            first.DecodeInto(&reused);
            ASSERT_NE(Dump(reused), Dump(fresh)) << first.name;
            second.DecodeInto(&reused);
            EXPECT_EQ(Dump(reused), Dump(fresh)) << first.name << ", then " << second.name;
            EXPECT_EQ(RecordHead(reused), RecordHead(fresh))
                << first.name << ", then " << second.name;
        }
    }
}

TEST_F(LinkDecoderTest, EveryAcceptedDatalinkHasADecoder) {
    const std::pair<int, LinkDecoder> table[] = {
        {0, DecodeLoopbackFrame},   {108, DecodeLoopbackFrame},    {1, DecodeEthernetFrame},
        {6, DecodeTokenRingFrame},  {8, DecodeSlipFrame},          {9, DecodePppFrame},
        {10, DecodeFddiFrame},      {12, DecodeRawIpFrame},        {17, DecodeOldPfLogFrame},
        {50, DecodePppSerialFrame}, {104, DecodeCiscoHdlcFrame},   {105, Decode80211Frame},
        {109, DecodeEncFrame},      {113, DecodeLinuxCookedFrame}, {117, DecodePfLogFrame},
    };
    for (const auto& [datalink, decoder] : table) {
        EXPECT_EQ(LinkDecoderForDatalink(datalink), decoder) << datalink;
    }
    EXPECT_EQ(LinkDecoderForDatalink(127), nullptr);
}

}  // namespace
}  // namespace decode_test
