// alert_full: the alert block for every header kind the printer handles,
// and the blocks without message, without packet and without IPv4 header.
#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
#include <string>

#include "detect.h"
#include "output-plugins/vpo_alert_full.h"
#include "outputs/outputs_fixture.h"

namespace outputs_test {
namespace {

class AlertFullTest : public OutputsTest {
  protected:
    void SetUp() override {
        OutputsTest::SetUp();
        current_rule = TestRule();
    }
    void TearDown() override {
        current_rule = nullptr;
        OutputsTest::TearDown();
    }

    std::string AlertOnce(Packet* packet, const char* message, AlertEvent* event) {
        std::string args = temp_.PathOf("full.log") + " 1M";
        AlertFullInit(args.data());
        void* context = LastAlertContext();
        AlertFull(packet, const_cast<char*>(message), context, event);
        AlertFullCleanExit(0, context);
        std::string text = velto_test::ReadFile(temp_.PathOf("full.log"));
        unlink(temp_.PathOf("full.log").c_str());
        return text;
    }

    AlertEvent event_{1, 1000, 1, 0, 3, 1, 1, 0, 0};
};

constexpr char kRuleLines[] =
    "[**] [1:1000:1] Test message [**]\n"
    "[Classification: Misc activity] [Priority: 3] \n";
constexpr char kXrefLine[] =
    "[Xref => http://cve.example/CVE-2000-0001][Xref => nessus nessus-1][Xref => bare]\n";

TEST_F(AlertFullTest, BlockForEachTransport) {
    SetOutputFlags(OUTPUT_FLAG_USE_UTC | OUTPUT_FLAG_SHOW_DATA_LINK);
    struct Case {
        const char* name;
        Bytes frame;
        std::string lines;
    };
    const std::string link = "0:66:77:88:99:AA -> 0:11:22:33:44:55 type:0x800 len:0x";
    const Case cases[] = {
        {"tcp", TcpFrame("hi"),
         link + "38\n10.0.0.1:1024 -> 10.0.0.2:80 TCP TTL:64 TOS:0x0 ID:1 IpLen:20 DgmLen:42\n"
                "***AP*** Seq: 0x1000  Ack: 0x2000  Win: 0x2000  TcpLen: 20\n"},
        {"udp", UdpFrame("hi"),
         link + "2C\n10.0.0.1:1024 -> 10.0.0.2:53 UDP TTL:64 TOS:0x0 ID:1 IpLen:20 DgmLen:30\n"
                "Len: 2\n"},
        {"icmp", IcmpEchoFrame(),
         link + "2A\n10.0.0.1 -> 10.0.0.2 ICMP TTL:64 TOS:0x0 ID:1 IpLen:20 DgmLen:28\n"
                "Type:8  Code:0  ID:1   Seq:1  ECHO\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecodedFrame frame = Decode(c.frame);
        EXPECT_EQ(AlertOnce(frame.packet.get(), "Test message", &event_),
                  std::string(kRuleLines) + kStamp + c.lines + kXrefLine + "\n");
    }
}

TEST_F(AlertFullTest, FragmentGetsNoTransportLinesNorReferences) {
    velto_test::Ipv4Spec ip;
    ip.fragment = 0x2000 | 3;  // more fragments, offset 24 bytes
    DecodedFrame frame =
        Decode(velto_test::PacketBuilder().Ethernet().Ipv4(ip).Payload("0123456789").Build());
    EXPECT_EQ(AlertOnce(frame.packet.get(), "Test message", &event_),
              std::string(kRuleLines) + kStamp +
                  "10.0.0.1 -> 10.0.0.2\nIP TTL:64 TOS:0x0 ID:1 IpLen:20 DgmLen:30 MF\n"
                  "Frag Offset: 0x0003   Frag Size: 0x000A\n\n");
}

TEST_F(AlertFullTest, WithoutMessagePacketOrIpHeader) {
    current_rule = nullptr;
    DecodedFrame tcp = Decode(TcpFrame());
    std::string text = AlertOnce(tcp.packet.get(), nullptr, nullptr);
    EXPECT_EQ(text.substr(0, 23), "[**] Velto Alert! [**]\n") << text;

    std::string no_packet = AlertOnce(nullptr, "Test message", &event_);
    EXPECT_TRUE(
        std::regex_match(no_packet, std::regex(R"(\[\*\*\] \[1:1000:1\] Test message \[\*\*\]\n)"
                                               R"(\d\d/\d\d-\d\d:\d\d:\d\d\.\d{6} \n\n)")))
        << no_packet;

    velto_test::EthernetSpec ethernet;
    ethernet.type = 0x0806;  // ARP
    DecodedFrame arp =
        Decode(velto_test::PacketBuilder().Ethernet(ethernet).Payload(Bytes(28, 0)).Build());
    EXPECT_EQ(AlertOnce(arp.packet.get(), "Test message", &event_),
              std::string("[**] [1:1000:1] Test message [**]\n") + kStamp + "\n\n");
}

}  // namespace
}  // namespace outputs_test
