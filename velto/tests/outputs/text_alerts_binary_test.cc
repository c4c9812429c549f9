// The fast and full alert files as the built binary writes them over a
// capture: the rule's classification, priority and references come from the
// rule that fired, and an IPv6 decoder event shows the addresses of the
// stand-in IPv4 header made for it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/engine_run.h"

namespace {

using velto_test::Bytes;
using velto_test::EngineRunTest;
using velto_test::Ipv4Address;
using velto_test::PacketBuilder;
using velto_test::ReadFile;

class TextAlertsBinaryTest : public EngineRunTest {
  protected:
    // Runs velto with `-A mode` over the frames with the configuration and
    // answers what it wrote to its alert file (in the log directory).
    std::string AlertFile(const std::vector<Bytes>& frames, const std::string& config,
                          const std::string& mode) {
        std::string alert = dir_.PathOf("alert");
        remove(alert.c_str());
        velto_test::RunResult result = Run(frames, config, {"-q", "-k", "none", "-A", mode});
        EXPECT_EQ(result.status, 0) << result.err;
        return ReadFile(alert);
    }
};

Bytes WordToPort80() {
    return PacketBuilder()
        .Ethernet()
        .Ipv4({.source = Ipv4Address("192.168.1.3"), .destination = Ipv4Address("192.168.1.2")})
        .Tcp({.source_port = 4000,
              .destination_port = 80,
              .flags = velto_test::TCP_ACK | velto_test::TCP_PSH})
        .Payload("a word")
        .Build();
}

TEST_F(TextAlertsBinaryTest, AlertsCarryTheFiringRulesClassificationPriorityAndReferences) {
    const std::string config =
        "config classification: web-application-attack,Web Application Attack,1\n"
        "config reference: cve http://cve.example/?id=\n"
        "alert tcp any any -> any 80 (msg:\"classified\"; content:\"word\"; "
        "classtype:web-application-attack; sid:1; rev:1;)\n"
        "alert tcp any any -> any 80 (msg:\"referenced\"; content:\"word\"; "
        "reference:cve,2000-0001; reference:bugtraq,1234; priority:4; sid:2; rev:1;)\n"
        "alert tcp any any -> any 80 (msg:\"plain\"; content:\"word\"; sid:3; rev:1;)\n";
    std::string fast = AlertFile({WordToPort80()}, config, "fast");
    for (const char* line : {
             " [**] [1:1:1] classified [**] [Classification: Web Application Attack] "
             "[Priority: 1] {TCP} 192.168.1.3:4000 -> 192.168.1.2:80\n",
             " [**] [1:2:1] referenced [**] [Priority: 4] {TCP} 192.168.1.3:4000 -> "
             "192.168.1.2:80\n",
             " [**] [1:3:1] plain [**] [Priority: 0] {TCP} 192.168.1.3:4000 -> 192.168.1.2:80\n",
         }) {
        EXPECT_NE(fast.find(line), std::string::npos) << line << "\nnot in\n" << fast;
    }

    std::string full = AlertFile({WordToPort80()}, config, "full");
    for (const char* block : {
             "[**] [1:1:1] classified [**]\n"
             "[Classification: Web Application Attack] [Priority: 1] \n",
             "[**] [1:2:1] referenced [**]\n[Priority: 4] \n",
             "TcpLen: 20\n[Xref => bugtraq 1234][Xref => http://cve.example/?id=2000-0001]\n\n",
         }) {
        EXPECT_NE(full.find(block), std::string::npos) << block << "\nnot in\n" << full;
    }
    // Only the rule with references writes an Xref line.
    size_t xrefs = 0;
    for (size_t at = full.find("[Xref"); at != std::string::npos; at = full.find("[Xref", at + 1)) {
        ++xrefs;
    }
    EXPECT_EQ(xrefs, 2u) << full;
}

// An IPv6 header whose payload length claims more than the frame carries
// (a truncated packet), from ...:1:2:3 to ...:4:5:6.
Bytes TruncatedIpv6() {
    constexpr uint16_t kEtherTypeIpv6 = 0x86DD;
    Bytes ipv6(40, 0);
    ipv6[0] = 0x60;
    ipv6[5] = 100;  // payload length
    ipv6[6] = 17;   // next header: UDP
    ipv6[7] = 64;   // hop limit
    ipv6[21] = 1, ipv6[22] = 2, ipv6[23] = 3;
    ipv6[37] = 4, ipv6[38] = 5, ipv6[39] = 6;
    ipv6.resize(48, 0xAA);
    return PacketBuilder().Ethernet({.type = kEtherTypeIpv6}).Raw(ipv6).Build();
}

TEST_F(TextAlertsBinaryTest, AnIpv6DecoderEventShowsTheAddressesOfItsStandInHeader) {
    std::string fast = AlertFile({TruncatedIpv6()}, "", "fast");
    EXPECT_NE(fast.find(" [**] [116:273:1] "), std::string::npos) << fast;
    EXPECT_NE(fast.find("0.1.2.3 -> 0.4.5.6\n"), std::string::npos) << fast;

    std::string full = AlertFile({TruncatedIpv6()}, "", "full");
    EXPECT_NE(full.find("0.1.2.3 -> 0.4.5.6\n"), std::string::npos) << full;
}

}  // namespace
