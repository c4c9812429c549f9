// Golden texts of ICMP packets: the line of every type the printer names
// (with the code texts of the error types) and the datagrams quoted by ICMP
// errors, for each quoted protocol and for a quote too short to decode.
#include <string>

#include "display/display_fixture.h"
#include "display/display_frames.h"
#include "velto_config.h"

namespace display_test {
namespace {

using velto_test::IcmpSpec;
using velto_test::Ipv4Address;
using velto_test::Ipv4Spec;
using velto_test::PacketBuilder;

// What follows the IPv4 line of an ICMP packet printed without -d and -e,
// up to the separator.
class IcmpDisplayTest : public DisplayTest {
  protected:
    void SetUp() override {
        DisplayTest::SetUp();
        SetOutputFlags(0);
    }

    std::string IcmpText(const IcmpSpec& icmp, const Bytes& rest) {
        std::string text =
            PrintFrame(PacketBuilder().Ethernet().Ipv4().Icmp(icmp).Payload(rest).Build());
        size_t ip_line = text.find("\nICMP TTL:");
        size_t start = text.find('\n', ip_line + 1);
        size_t end = text.rfind(kSeparatorLine);
        if (ip_line == std::string::npos || end == std::string::npos || start > end) {
            return "unexpected: " + text;
        }
        return text.substr(start + 1, end - start - 1);
    }
};

std::string QuotedUdpText(const Bytes& quoted) {
    int checksum = quoted[26] << 8 | quoted[27];
    return "\n** ORIGINAL DATAGRAM DUMP:\n10.0.0.2:5000 -> 10.0.0.9:53\n"
           "UDP TTL:64 TOS:0x0 ID:1 IpLen:20 DgmLen:32\n"
           "Len: 4  Csum: " +
           std::to_string(checksum) +
           "\n(4 more bytes of original packet)\n"
           "** END OF DUMP\n";
}

TEST_F(IcmpDisplayTest, QueriesAndInformationalTypes) {
    struct Case {
        IcmpSpec icmp;
        Bytes rest;
        std::string line;
    } cases[] = {
        {Icmp(0, 0), {}, "Type:0  Code:0  ID:7  Seq:9  ECHO REPLY\n"},
        {Icmp(8, 0), {}, "Type:8  Code:0  ID:7   Seq:9  ECHO\n"},
        {Icmp(9, 0, 0x0207, 1800),
         {},
         "Type:9  Code:0  ROUTER ADVERTISMENT: Num addrs: 2 Addr entry size: 7 Lifetime: 1800\n"},
        {Icmp(10, 0), {}, "Type:10  Code:0  ROUTER SOLICITATION\n"},
        {Icmp(13, 0), Bytes(12, 0), "Type:13  Code:0  ID: 7  Seq: 9  TIMESTAMP REQUEST\n"},
        // The time stamps are shown as they lie in memory.
        {Icmp(14, 0),
         {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0},
         "Type:14  Code:0  ID: 7  Seq: 9  TIMESTAMP REPLY:\nOrig: 1 Rtime: 2  Ttime: 3\n"},
        {Icmp(15, 0), {}, "Type:15  Code:0  ID: 7  Seq: 9  INFO REQUEST\n"},
        {Icmp(16, 0), {}, "Type:16  Code:0  ID: 7  Seq: 9  INFO REPLY\n"},
        {Icmp(17, 0), Bytes(4, 0), "Type:17  Code:0  ID: 7  Seq: 9  ADDRESS REQUEST\n"},
        {Icmp(18, 0),
         {0xFF, 0xFF, 0xFF, 0x00},
         "Type:18  Code:0  ID: 7  Seq: 9  ADDRESS REPLY: 0xFFFFFF00\n"},
        {Icmp(42, 1), {}, "Type:42  Code:1  UNKNOWN\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IcmpText(c.icmp, c.rest), c.line) << "type " << int{c.icmp.type};
    }
}

TEST_F(IcmpDisplayTest, ErrorTypesNameTheirCodeAndQuoteTheDatagram) {
    Bytes quoted = QuotedUdp();
    std::string dump = QuotedUdpText(quoted);
    struct Case {
        IcmpSpec icmp;
        std::string text;
    } cases[] = {
        {Icmp(3, 3, 0, 0), "DESTINATION UNREACHABLE: PORT UNREACHABLE"},
        {Icmp(3, 4, 0, 1500),
         "DESTINATION UNREACHABLE: FRAGMENTATION NEEDED, DF SET\n"
         "NEXT LINK MTU: 1500"},
        {Icmp(3, 13, 0, 0),
         "DESTINATION UNREACHABLE: ADMINISTRATIVELY PROHIBITED,\n"
         "PACKET FILTERED"},
        {Icmp(3, 15, 0, 0), "DESTINATION UNREACHABLE: PREC CUTOFF"},
        {Icmp(3, 99, 0, 0), "DESTINATION UNREACHABLE: UNKNOWN"},
        {Icmp(4, 0, 0, 0), "SOURCE QUENCH"},
        {Icmp(5, 1, 0x0A00, 0x00FE), "REDIRECT HOST NEW GW: 10.0.0.254"},
        {Icmp(5, 9, 0x0A00, 0x00FE), "REDIRECT NEW GW: 10.0.0.254"},
        {Icmp(11, 0, 0, 0), "TTL EXCEEDED IN TRANSIT"},
        {Icmp(11, 1, 0, 0), "TTL EXCEEDED TIME EXCEEDED IN FRAG REASSEMBLY"},
        {Icmp(12, 0, 0x1400, 0), "PARAMETER PROBLEM: BAD IP HEADER BYTE 20"},
        {Icmp(12, 1, 0, 0), "PARAMETER PROBLEM: OPTION MISSING"},
        {Icmp(12, 2, 0, 0), "PARAMETER PROBLEM: BAD LENGTH"},
    };
    for (const Case& c : cases) {
        std::string head =
            "Type:" + std::to_string(c.icmp.type) + "  Code:" + std::to_string(c.icmp.code) + "  ";
        EXPECT_EQ(IcmpText(c.icmp, quoted), head + c.text + dump)
            << int{c.icmp.type} << "/" << int{c.icmp.code};
    }
}

TEST_F(IcmpDisplayTest, QuotedDatagramOfEachProtocol) {
    Ipv4Spec ip;
    ip.source = Ipv4Address("10.0.0.2");
    ip.destination = Ipv4Address("10.0.0.9");
    velto_test::TcpSpec tcp;
    tcp.sequence = 0xABCDEF;
    Bytes quoted_tcp = PacketBuilder().Ipv4(ip).Tcp(tcp).Build();
    Bytes quoted_icmp = PacketBuilder().Ipv4(ip).Icmp(Icmp(8, 0)).Build();
    int icmp_checksum = quoted_icmp[22] << 8 | quoted_icmp[23];
    Ipv4Spec gre = ip;
    gre.protocol = 47;
    Bytes quoted_gre = PacketBuilder().Ipv4(gre).Payload(Bytes(8, 0)).Build();
    const std::string head = "Type:3  Code:1  DESTINATION UNREACHABLE: HOST UNREACHABLE";

    EXPECT_EQ(IcmpText(Icmp(3, 1, 0, 0), quoted_tcp),
              head +
                  "\n** ORIGINAL DATAGRAM DUMP:\n10.0.0.2:1024 -> 10.0.0.9:80\n"
                  "TCP TTL:64 TOS:0x0 ID:1 IpLen:20 DgmLen:40\n"
                  "Seq: 0xABCDEF\n(12 more bytes of original packet)\n** END OF DUMP\n");
    EXPECT_EQ(IcmpText(Icmp(3, 1, 0, 0), quoted_icmp),
              head +
                  "\n** ORIGINAL DATAGRAM DUMP:\n10.0.0.2 -> 10.0.0.9\n"
                  "ICMP TTL:64 TOS:0x0 ID:1 IpLen:20 DgmLen:28\n"
                  "Type: 8  Code: 0  Csum: " +
                  std::to_string(icmp_checksum) + "  Id: 7  SeqNo: 9\n** END OF DUMP\n");
    EXPECT_EQ(IcmpText(Icmp(3, 1, 0, 0), quoted_gre),
              head +
                  "\n** ORIGINAL DATAGRAM DUMP:\n10.0.0.2 -> 10.0.0.9\n"
                  "GRE TTL:64 TOS:0x0 ID:1 IpLen:20 DgmLen:28\n"
                  "Protocol: 0x2F (unknown or header truncated)** END OF DUMP\n");
    // Fewer than 20 quoted bytes: no datagram to show.
    EXPECT_EQ(IcmpText(Icmp(3, 1, 0, 0), Bytes(10, 0x45)),
              head + "\nORIGINAL DATAGRAM TRUNCATED\n");
}

TEST_F(IcmpDisplayTest, QuotedHeadersFollowTheLinkFlagAndPayloadDump) {
    // With -e the quoted address line, like the outer one, continues on the
    // IPv4 line; with -d the quote is dumped after the ICMP line.
    SetOutputFlags(OUTPUT_FLAG_SHOW_DATA_LINK | OUTPUT_FLAG_APP_DATA);
    Bytes quoted = QuotedUdp();
    std::string text = PrintFrame(
        PacketBuilder().Ethernet().Ipv4().Icmp(Icmp(3, 3, 0, 0)).Payload(quoted).Build());
    EXPECT_NE(text.find("\n10.0.0.1 -> 10.0.0.2 ICMP TTL:64 TOS:0x0 ID:1 IpLen:20 DgmLen:60\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("DUMP:\n10.0.0.2:5000 -> 10.0.0.9:53 UDP TTL:64"), std::string::npos)
        << text;
    EXPECT_NE(text.find("** END OF DUMP\n45 00 00 20 "), std::string::npos) << text;
}

}  // namespace
}  // namespace display_test
