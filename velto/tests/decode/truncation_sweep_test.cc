// Truncation sweep: every fixture of every link type, cut at every length,
// with wire lengths above and below the captured one.  Each cut is decoded
// from a buffer of exactly the captured size, so the sanitizers of the test
// build report any read past it; the test itself checks that every header
// the record points at lies inside the capture.
#include <string>

#include "decode/decode_fixture.h"
#include "stats.h"

namespace decode_test {
namespace {

using velto_test::PacketBuilder;

struct Fixture {
    const char* name;
    LinkDecoder decoder;
    Bytes frame;
};

Bytes Raw(std::initializer_list<uint8_t> bytes) {
    return Bytes(bytes);
}

std::vector<Fixture> Fixtures() {
    velto_test::TcpSpec options_tcp;
    options_tcp.options = {0x02, 0x04, 0x05, 0xB4, 0x01, 0x03, 0x03, 0x07, 0x04, 0x02,
                           0x08, 0x0A, 1,    2,    3,    4,    5,    6,    7,    8,
                           0x05, 0x0A, 1,    2,    3,    4,    5,    6,    7,    8};
    velto_test::Ipv4Spec options_ip;
    options_ip.options = {0x07, 0x07, 0x04, 0, 0, 0, 0, 0x01, 0x00};
    const Bytes tcp =
        PacketBuilder().Ipv4(options_ip).Tcp(options_tcp).Payload("GET / HTTP/1.0").Build();
    const Bytes udp = UdpDatagram();
    const Bytes quoted = TcpDatagram({}, "");
    const Bytes icmp = PacketBuilder().Ipv4().Icmp({.type = 3, .code = 1}).Payload(quoted).Build();
    const Bytes eapol = Raw({1, 0, 0, 9, 2, 1, 0, 9, 1, 'u', 's', 'e', 'r'});
    const Bytes eapol_key = Concat(Raw({1, 3, 0, 95}), Bytes(95, 0x5A));
    const Bytes route = {0x06, 0x30, 0x00, 0x10, 0x00, 0x20};
    return {
        {"ethernet tcp", DecodeEthernetFrame, Concat(EthernetHeader(0x0800), tcp)},
        {"ethernet vlan udp", DecodeEthernetFrame,
         PacketBuilder().Ethernet().Vlan().Vlan().Ipv4().Udp().Payload("abc").Build()},
        {"ethernet vlan llc/snap icmp", DecodeEthernetFrame,
         Concat(Concat(Concat(EthernetHeader(0x8100), Raw({0, 1, 0, 60})), LlcSnap(0x0800)), icmp)},
        {"ethernet vlan llc/snap pppoe", DecodeEthernetFrame,
         Concat(Concat(Concat(EthernetHeader(0x8100), Raw({0, 1, 0, 60})), LlcSnap(0x8864)),
                Bytes(30, 0x21))},
        {"ethernet arp", DecodeEthernetFrame, Concat(EthernetHeader(0x0806), Bytes(28, 1))},
        {"ethernet pppoe", DecodeEthernetFrame,
         Concat(Concat(EthernetHeader(0x8864), Raw({0x11, 0, 0, 1, 0, 48, 0x00, 0x21})), tcp)},
        {"ethernet pppoe vj", DecodeEthernetFrame,
         Concat(Concat(EthernetHeader(0x8864), Raw({0x11, 0, 0, 1, 0, 48, 0x2F})), tcp)},
        {"802.11 tcp", Decode80211Frame, Concat(Concat(WifiDataHeader(), LlcSnap(0x0800)), tcp)},
        {"802.11 vlan udp", Decode80211Frame,
         Concat(Concat(Concat(WifiDataHeader(), LlcSnap(0x8100)), Raw({0, 1, 0x08, 0x00})), udp)},
        {"802.11 eapol", Decode80211Frame,
         Concat(Concat(WifiDataHeader(), LlcSnap(0x888E)), eapol)},
        {"802.11 eapol key", Decode80211Frame,
         Concat(Concat(WifiDataHeader(), LlcSnap(0x888E)), eapol_key)},
        {"802.11 arp", Decode80211Frame,
         Concat(Concat(WifiDataHeader(), LlcSnap(0x0806)), Bytes(28, 1))},
        {"token ring", DecodeTokenRingFrame,
         Concat(Concat(TokenRingHeader(), LlcSnap(0x0800)), tcp)},
        {"token ring routed", DecodeTokenRingFrame,
         Concat(Concat(Concat(TokenRingHeader(), route), LlcSnap(0x0800)), icmp)},
        {"fddi", DecodeFddiFrame,
         Concat(Concat(FddiHeader(0xAA, 0xAA), Raw({0x03, 0, 0, 0, 0x81, 0x00, 0, 1, 0x08, 0x00})),
                udp)},
        {"linux cooked", DecodeLinuxCookedFrame, Concat(CookedHeader(0x0800), icmp)},
        {"ppp", DecodePppFrame, Concat(Raw({0xFF, 0x03, 0x00, 0x21}), tcp)},
        {"ppp serial", DecodePppSerialFrame, Concat(Raw({0xFF, 0x03, 0x00, 0x21}), udp)},
        {"cisco hdlc", DecodeCiscoHdlcFrame, Concat(Raw({0x0F, 0x00, 0x08, 0x00}), tcp)},
        {"slip", DecodeSlipFrame, Concat(Bytes(16, 0), icmp)},
        {"raw ip", DecodeRawIpFrame, tcp},
        {"loopback", DecodeLoopbackFrame, Concat(Raw({2, 0, 0, 0}), udp)},
        {"pf log", DecodePfLogFrame, Concat(PfLogHeader(48, 2, 48), tcp)},
        {"pf log long", DecodePfLogFrame, Concat(PfLogHeader(64, 2, 64), udp)},
        {"old pf log", DecodeOldPfLogFrame, Concat(OldPfLogHeader(2), icmp)},
        {"enc", DecodeEncFrame, Concat(EncHeader(2), tcp)},
    };
}

class TruncationSweepTest : public DecodeTest {
  protected:
    void SetUp() override {
        DecodeTest::SetUp();
        // Every gate open, so that every check of every decoder runs.
        config_->logging_flags |= LOGGING_FLAG_VERBOSE;
        policy()->decoder_alert_flags = 0x1FF;
        policy()->decoder_drop_flags = 0x1FF;
        policy()->policy_mode = 2;
        for (auto& present : policy()->decoder_rule_present) {
            present = 1;
        }
    }

    // Every pointer of the record lies inside the captured bytes.
    void ExpectInsideCapture(const std::string& where) {
        const uint8_t* begin = FrameByte(0);
        const uint8_t* end = begin + header_.caplen;
        const uint8_t* pointers[] = {
            packet_.ethernet_header, packet_.vlan_tag,
            packet_.llc_header,      packet_.snap_header,
            packet_.ip_header,       packet_.orig_ip_header,
            packet_.tcp_header,      packet_.orig_tcp_header,
            packet_.udp_header,      packet_.orig_udp_header,
            packet_.icmp_header,     packet_.orig_icmp_header,
            packet_.fddi_header,     packet_.token_ring_header,
            packet_.token_ring_llc,  packet_.linux_cooked_header,
            packet_.wifi_header,     packet_.pppoe_header,
            packet_.eap_type,
        };
        for (const uint8_t* pointer : pointers) {
            if (pointer != nullptr) {
                EXPECT_TRUE(pointer >= begin && pointer < end) << where;
            }
        }
        if (packet_.payload != nullptr) {
            EXPECT_LE(packet_.payload + packet_.payload_size, end) << where;
        }
        // Headers recorded before their length check may start at the end
        // of the capture; their recorded sizes keep readers inside it.
        const std::pair<const uint8_t*, uint16_t> sized[] = {
            {packet_.arp_header, 0},
            {packet_.eapol_header, packet_.eapol_header_size},
            {packet_.eap_header, packet_.eap_header_size},
            {packet_.eapol_key, packet_.eapol_key_size},
        };
        for (const auto& [pointer, size] : sized) {
            if (pointer != nullptr) {
                EXPECT_TRUE(pointer >= begin && pointer + size <= end) << where;
            }
        }
        if (packet_.arp_header != nullptr && (packet_.protocols & PROTO_BIT_ARP)) {
            EXPECT_LE(packet_.arp_header + 28, end) << where;
        }
    }
};

TEST_F(TruncationSweepTest, EveryCutOfEveryFixtureStaysInsideTheCapture) {
    testing::internal::CaptureStderr();
    for (const auto& fixture : Fixtures()) {
        const Bytes& full = fixture.frame;
        for (size_t cut = 0; cut <= full.size(); cut++) {
            Bytes frame(full.begin(), full.begin() + cut);
            const uint32_t wire_lengths[] = {static_cast<uint32_t>(full.size()),
                                             static_cast<uint32_t>(cut / 2 + 1), 0xFFFFFFFF};
            for (uint32_t wire : wire_lengths) {
                Decode(fixture.decoder, frame, wire);
                ExpectInsideCapture(std::string(fixture.name) + " cut at " + std::to_string(cut) +
                                    " wire " + std::to_string(wire));
            }
        }
        // The whole fixture decodes its innermost layer.
        Decode(fixture.decoder, full);
        EXPECT_TRUE(packet_.payload != nullptr || packet_.arp_header != nullptr ||
                    packet_.eapol_header != nullptr || packet_.pppoe_header != nullptr)
            << fixture.name;
    }
    testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace decode_test
