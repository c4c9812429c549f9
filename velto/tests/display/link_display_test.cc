// Golden texts of the link layers and the non-IP packets: ARP and RARP,
// Token Ring (with LLC and with a routing field), Linux cooked capture,
// 802.11 under each distribution-system combination (short control frames
// included), EAPOL with EAP and key descriptors, and the truncated headers
// the decoders record; then a sweep that prints every fixture cut at every
// length, so that the sanitizers see any read past the captured bytes.
#include <cstring>
#include <string>
#include <vector>

#include "display/display_fixture.h"
#include "display/display_frames.h"
#include "velto_config.h"

namespace display_test {
namespace {

using velto_test::PacketBuilder;

using LinkDisplayTest = DisplayTest;

TEST_F(LinkDisplayTest, ArpLines) {
    ArpSpec request;
    ArpSpec request_other = request;
    request_other.sender_mac = kOther;
    request_other.target_mac = {0xA, 0xB, 0xC, 0xD, 0xE, 0xF};
    ArpSpec reply;
    reply.operation = 2;
    reply.sender_ip = "10.0.0.2";
    reply.target_mac = kFrameDestination;
    ArpSpec reply_other = reply;
    reply_other.sender_mac = kOther;
    reply_other.target_mac = {0xA, 0xB, 0xC, 0xD, 0xE, 0xF};
    ArpSpec rarp_request;
    rarp_request.operation = 3;
    rarp_request.target_mac = kOther;
    ArpSpec rarp_reply = rarp_request;
    rarp_reply.operation = 4;
    ArpSpec unknown;
    unknown.operation = 9;
    ArpSpec not_ip;
    not_ip.protocol = 0x86DD;
    not_ip.protocol_length = 16;
    struct Case {
        Bytes frame;
        std::string line;
    } cases[] = {
        {ArpFrame(request), "ARP who-has 10.0.0.2 tell 10.0.0.1\n\n"},
        {ArpFrame(request_other),
         "ARP who-has 10.0.0.2 (A:B:C:D:E:F) tell 10.0.0.1 (1:2:3:4:5:6)\n\n"},
        // The sender is the frame's source: no address before "is-at".
        {ArpFrame(reply), "ARP reply 10.0.0.2 is-at 0:66:77:88:99:AA\n\n"},
        {ArpFrame(reply_other),
         "ARP reply 10.0.0.2 (0:66:77:88:99:AA) is-at 1:2:3:4:5:6 (A:B:C:D:E:F)\n\n"},
        {ArpFrame(rarp_request, 0x8035), "RARP who-is 1:2:3:4:5:6 tell 0:66:77:88:99:AA\n\n"},
        {ArpFrame(rarp_reply, 0x8035), "RARP reply 1:2:3:4:5:6 at 10.0.0.2\n\n"},
        {ArpFrame(unknown), "Unknown operation: 9\n\n"},
        {ArpFrame(not_ip), "ARP #1 for protocol #86DD (16) hardware #1 (6)\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PrintFrame(c.frame), kStamp + c.line);
    }
}

// A truncated ARP header shows the fields that were captured and stops
// where they end.
TEST_F(LinkDisplayTest, TruncatedArpStopsAtTheCapturedBytes) {
    ArpSpec reply;
    reply.operation = 2;
    reply.sender_ip = "10.0.0.2";
    Bytes frame = ArpFrame(reply);
    struct Case {
        size_t arp_bytes;
        std::string text;
    } cases[] = {
        {27, "ARP reply 10.0.0.2 is-at 0:66:77:88:99:AA (0:0:0:0:0:0)\n\n"},
        {20, "ARP reply 10.0.0.2 is-at 0:66:77:88:99:AA\n\n"},
        {14, "\n\n"},
        {6, "\n\n"},
        {0, "\n\n"},
    };
    for (const Case& c : cases) {
        Bytes cut(frame.begin(), frame.begin() + 14 + static_cast<long>(c.arp_bytes));
        EXPECT_EQ(PrintFrame(cut), kStamp + c.text) << c.arp_bytes;
    }
    ArpSpec request;
    Bytes cut = ArpFrame(request);
    cut.resize(14 + 24);  // the target protocol address is missing
    EXPECT_EQ(PrintFrame(cut), std::string(kStamp) + "\n\n");
}

TEST_F(LinkDisplayTest, TokenRingWithLlcAndWithRoutingField) {
    SetOutputFlags(OUTPUT_FLAG_SHOW_DATA_LINK);
    Bytes llc_frame = Concat(Concat(TokenRingHeader(), LlcSnap(0x0800)), UdpDatagram());
    const std::string addresses =
        "0:66:77:88:99:AA -> 0:11:22:33:44:55\naccess control:0x10 frame control:0x40\n";
    // The EtherType is shown as it lies in memory (0x0800 read on x86-64).
    const std::string llc = "DSAP: 0xAA SSAP 0xAA protoID: 300 Ethertype: 8\n";
    const std::string ip_line =
        "10.0.0.1:1024 -> 10.0.0.2:53 UDP TTL:64 TOS:0x0 ID:1 IpLen:20 "
        "DgmLen:29\nLen: 1\n";
    EXPECT_EQ(PrintFrame(llc_frame, kDatalinkTokenRing),
              kStamp + addresses + llc + ip_line + kSeparatorLine);

    Bytes route = {0x06, 0x30, 0x00, 0x11, 0x00, 0x22};
    Bytes routed = Concat(Concat(Concat(TokenRingHeader(), route), LlcSnap(0x0800)), UdpDatagram());
    EXPECT_EQ(PrintFrame(routed, kDatalinkTokenRing),
              kStamp + addresses + llc +
                  "RIF structure is present:\n"
                  "bcast: 0x0 length: 0x6 direction: 0x0 largestfr. size: 0x0 res: 0x0\n"
                  "rseg -> 1100:2200:AAAA:3:0:8:45:1D00\n" +
                  ip_line + kSeparatorLine);
}

TEST_F(LinkDisplayTest, LinuxCookedHeader) {
    SetOutputFlags(OUTPUT_FLAG_SHOW_DATA_LINK);
    Bytes frame = Concat(CookedHeader(), UdpDatagram());
    EXPECT_EQ(PrintFrame(frame, kDatalinkLinuxCooked),
              std::string(kStamp) +
                  "> l/l len: 6 l/l type: 0x1 1:2:3:4:5:6\npkt type:0x4 proto: 0x800 len:0x2D\n" +
                  "10.0.0.1:1024 -> 10.0.0.2:53 UDP TTL:64 TOS:0x0 ID:1 IpLen:20 DgmLen:29\n"
                  "Len: 1\n" +
                  kSeparatorLine);
}

TEST_F(LinkDisplayTest, LinkTypesWithoutAPrinterSayOnlyThatWhenVerbose) {
    SetOutputFlags(OUTPUT_FLAG_SHOW_DATA_LINK);
    testing::internal::CaptureStderr();
    std::string text = PrintFrame(UdpDatagram(), kDatalinkRawIp);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Datalink 12 type 2nd layer display is not supported\n");
    EXPECT_EQ(text.substr(0, strlen(kStamp) + 29),
              std::string(kStamp) + "10.0.0.1:1024 -> 10.0.0.2:53 ");
}

TEST_F(LinkDisplayTest, WifiAddressesByDistributionBits) {
    SetOutputFlags(OUTPUT_FLAG_SHOW_DATA_LINK | OUTPUT_FLAG_SHOW_WIFI_MGMT);
    const std::string a1 = "1:1:1:1:1:1", a2 = "1:1:1:1:1:2", a3 = "1:1:1:1:1:3",
                      a4 = "1:1:1:1:1:4";
    struct Case {
        Bytes header;
        std::string lines;
    } cases[] = {
        {WifiHeader(0x80, 0x00), "Beacon " + a2 + " -> " + a1 + "\nbssid: " + a3 + " Flags:\n"},
        {WifiHeader(0x40, 0x01),
         "Probe Req. " + a2 + " -> " + a3 + "\nbssid: " + a1 + " Flags: ToDs\n"},
        {WifiHeader(0xB0, 0x02),
         "Authent. " + a3 + " -> " + a1 + "\nbssid: " + a2 + " Flags: FrDs\n"},
        {WifiHeader(0xC0, 0xFF, 30), "Deauthent. " + a4 + " -> " + a3 + "\n ra: " + a1 +
                                         " Flags: ToDs FrDs Frag Re Pwr MD Wep Ord\n"},
        // Short control frames carry only the addresses that fit: an
        // acknowledgement (10 bytes) its receiver, a request-to-send (16)
        // receiver and transmitter.
        {WifiHeader(0xD4, 0x00, 10), "Control " + a1 + "\n Flags:\n"},
        {WifiHeader(0xB4, 0x00, 16), "Control " + a2 + " -> " + a1 + "\n Flags:\n"},
        // Both bits set but address 4 not captured.
        {WifiHeader(0xA4, 0x03, 24), "Control " + a3 + "\n ra: " + a1 + " Flags: ToDs FrDs\n"},
        {WifiHeader(0x24, 0x00), a2 + " -> " + a1 + "\nbssid: " + a3 + " Flags:\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PrintFrame(c.header, kDatalinkIeee80211), kStamp + c.lines + kSeparatorLine)
            << int{c.header[0]};
    }
    // Without -w only IPv4, ARP and EAPOL frames are printed.
    SetOutputFlags(OUTPUT_FLAG_SHOW_DATA_LINK);
    EXPECT_EQ(PrintFrame(WifiHeader(0x80, 0), kDatalinkIeee80211), "");
    Bytes data = Concat(Concat(WifiHeader(0x08, 0x01), LlcSnap(0x0800)), UdpDatagram());
    EXPECT_EQ(PrintFrame(data, kDatalinkIeee80211),
              kStamp + a2 + " -> " + a3 + "\nbssid: " + a1 + " Flags: ToDs\n" +
                  "10.0.0.1:1024 -> 10.0.0.2:53 UDP TTL:64 TOS:0x0 ID:1 IpLen:20 DgmLen:29\n"
                  "Len: 1\n" +
                  kSeparatorLine);
}

TEST_F(LinkDisplayTest, EapolFrames) {
    SetOutputFlags(OUTPUT_FLAG_APP_DATA);
    Bytes key(44, 0);
    key[0] = 1;      // RC4
    key[2] = 16;     // key length
    key[27] = 0x81;  // unicast, index 1
    Bytes broadcast_key = key;
    broadcast_key[0] = 2;
    broadcast_key[27] = 0x03;
    // A cut EAP header makes the decoder itself print a note on standard
    // output (verbose is on), just before the packet's printout.
    const std::string eap_note = "Truncated packet\n";
    struct Case {
        Bytes eapol;
        std::string lines;
        std::string note = "";
    } cases[] = {
        {{1, 0, 0, 5, 1, 0x2A, 0, 5, 1},
         "EAPOL type: EAP Len: 5\ncode: Req  id: 0x2a len: 5 type: id\n"},
        {{1, 0, 0, 5, 2, 0x2A, 0, 5, 13},
         "EAPOL type: EAP Len: 5\ncode: Resp id: 0x2a len: 5 type: tls\n"},
        {{1, 0, 0, 5, 2, 0x2A, 0, 5, 99},
         "EAPOL type: EAP Len: 5\ncode: Resp id: 0x2a len: 5 type: undef\n"},
        {{1, 0, 0, 4, 3, 0x2A, 0, 4}, "EAPOL type: EAP Len: 4\ncode: Succ id: 0x2a len: 4\n"},
        {{1, 1, 0, 0}, "EAPOL type: Start Len: 0\n"},
        {{1, 2, 0, 0}, "EAPOL type: Logoff Len: 0\n"},
        {{1, 4, 0, 0}, "EAPOL type: ASF Alert Len: 0\n"},
        {{1, 7, 0, 0}, "EAPOL type: Unknown Len: 0\n"},
        {Concat({1, 3, 0, 44}, key),
         "EAPOL type: Key Len: 44\nKEY type: RC4 len: 16 index: 1  unicast\n"},
        {Concat({1, 3, 0, 44}, broadcast_key),
         "EAPOL type: Key Len: 44\nKEY type:  len: 16 index: 3  broadcast\n"},
        // Headers cut short show the fields that were captured.
        {{1, 0}, "EAPOL type: EAP\nEAP header truncated\n"},
        {{1, 0, 0, 5, 1, 0x2A, 0}, "EAPOL type: EAP Len: 5\ncode: Req  id: 0x2a\n", eap_note},
        {{1, 0, 0, 5, 1}, "EAPOL type: EAP Len: 5\ncode: Req \n", eap_note},
        {{1, 0, 0, 5}, "EAPOL type: EAP Len: 5\nEAP header truncated\n", eap_note},
        {Concat({1, 3, 0, 44}, Bytes(key.begin(), key.begin() + 28)),
         "EAPOL type: Key Len: 44\nKEY type: RC4 len: 16 index: 1  unicast\n"},
        {Concat({1, 3, 0, 44}, Bytes(key.begin(), key.begin() + 27)),
         "EAPOL type: Key Len: 44\nKEY type: RC4 len: 16\n"},
        {Concat({1, 3, 0, 44}, Bytes(key.begin(), key.begin() + 2)),
         "EAPOL type: Key Len: 44\nKEY type: RC4\n"},
        {{1, 3, 0, 44}, "EAPOL type: Key Len: 44\nEapol Key truncated\n"},
    };
    for (const Case& c : cases) {
        // No payload is recorded behind the 802.1X headers: -d dumps an
        // empty line.
        EXPECT_EQ(PrintFrame(WifiEapol(c.eapol), kDatalinkIeee80211),
                  c.note + kStamp + c.lines + "\n" + kSeparatorLine)
            << c.lines;
    }
}

TEST_F(LinkDisplayTest, EapolWithLinkHeader) {
    SetOutputFlags(OUTPUT_FLAG_SHOW_DATA_LINK);
    EXPECT_EQ(PrintFrame(WifiEapol({1, 1, 0, 0}), kDatalinkIeee80211),
              std::string(kStamp) + "1:1:1:1:1:2 -> 1:1:1:1:1:3\nbssid: 1:1:1:1:1:1 Flags: ToDs\n" +
                  "EAPOL type: Start Len: 0\n" + kSeparatorLine);
}

// Every fixture cut at every length, printed with everything on (-w -e -d
// -X), must print without reading outside the frame (the sanitizers watch).
TEST_F(LinkDisplayTest, TruncatedFramesPrintInsideTheCapturedBytes) {
    SetOutputFlags(OUTPUT_FLAG_SHOW_WIFI_MGMT | OUTPUT_FLAG_SHOW_DATA_LINK | OUTPUT_FLAG_APP_DATA |
                   OUTPUT_FLAG_VERBOSE_DUMP);
    config_->logging_flags = 0;  // the decoders' verbose messages are not under test
    velto_test::Ipv4Spec ip;
    ip.options = {7, 7, 4, 0, 0, 0, 0, 148, 4, 0, 0};
    velto_test::TcpSpec tcp;
    tcp.options = {2, 4, 5, 0xB4, 8, 10, 0, 0, 0, 1, 0, 0, 0, 2, 30, 4, 0xAB, 0xCD};
    Bytes quoted = PacketBuilder().Ipv4().Tcp().Build();
    velto_test::IcmpSpec unreachable;
    unreachable.type = 3;
    unreachable.code = 3;
    struct Fixture {
        int datalink;
        Bytes frame;
    } fixtures[] = {
        {kDatalinkEthernet,
         PacketBuilder().Ethernet().Ipv4(ip).Tcp(tcp).Payload(std::string("data")).Build()},
        {kDatalinkEthernet,
         PacketBuilder().Ethernet().Ipv4().Icmp(unreachable).Payload(quoted).Build()},
        {kDatalinkEthernet, ArpFrame(ArpSpec{})},
        {kDatalinkTokenRing,
         Concat(Concat(Concat(TokenRingHeader(), Bytes{0x06, 0x30, 0, 0x11, 0, 0x22}),
                       LlcSnap(0x0800)),
                UdpDatagram())},
        {kDatalinkLinuxCooked, Concat(CookedHeader(), UdpDatagram())},
        {kDatalinkIeee80211, Concat(WifiHeader(0xC0, 0x03, 30), Bytes(4, 0))},
        {kDatalinkIeee80211,
         Concat(Concat(WifiHeader(0x08, 0x02), LlcSnap(0x0806)), ArpMessage(ArpSpec{}))},
        {kDatalinkIeee80211, WifiEapol(Concat({1, 3, 0, 44}, Bytes(44, 0x81)))},
        {kDatalinkIeee80211, WifiEapol({1, 0, 0, 5, 1, 0x2A, 0, 5, 1})},
    };
    for (const Fixture& fixture : fixtures) {
        std::vector<Frame> cuts;
        for (size_t length = 0; length <= fixture.frame.size(); length++) {
            Frame cut{
                Bytes(fixture.frame.begin(), fixture.frame.begin() + static_cast<long>(length))};
            cut.wire_length = static_cast<uint32_t>(fixture.frame.size());
            cuts.push_back(cut);
        }
        std::string text = PrintFrames(cuts, fixture.datalink);
        EXPECT_EQ(text.find("error:"), std::string::npos) << text;
        // Every printout, ARP's included, ends with a blank line.
        ASSERT_GE(text.size(), 2u);
        EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
    }
}

}  // namespace
}  // namespace display_test
