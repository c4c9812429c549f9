// TCP, UDP and ICMP stream tracking through the built binary as a user runs
// it (velto -c FILE -l DIR -r CAPTURE, statistics on standard error): with
// all three protocol lines and an ICMP unreachable in the traffic, content
// rules alert exactly as without stream tracking.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/conversation.h"
#include "support/packet_builder.h"
#include "support/run_velto.h"
#include "support/temp_dir.h"

namespace {

using velto_test::Bytes;
using velto_test::Conversation;
using velto_test::RunResult;
using velto_test::TimedFrame;

const char* const kRules =
    "output alert_test: stdout, msg\n"
    "alert tcp any any -> any 80 (msg:\"tcp attack\"; content:\"attack\"; sid:1000001;)\n"
    "alert udp any any -> any 53 (msg:\"udp attack\"; content:\"attack\"; sid:1000002;)\n"
    "alert icmp any any -> any any (msg:\"icmp attack\"; content:\"attack\"; sid:1000003;)\n";

const char* const kStreamLines =
    "preprocessor stream5_global: track_icmp yes, max_tcp 1024, max_udp 1024, max_icmp 1024\n"
    "preprocessor stream5_tcp: policy linux, ports both 80\n"
    "preprocessor stream5_udp\n"
    "preprocessor stream5_icmp\n";

constexpr size_t kEthernetHeader = 14;
constexpr size_t kIpv4Header = 20;
constexpr size_t kUdpHeader = 8;

class TcpEndToEnd : public ::testing::Test {
  protected:
    velto_test::TempDir dir;

    RunResult Run(const std::string& name, const std::string& config, const std::string& capture) {
        std::string conf = dir.WriteFile(name, config);
        std::string logs = dir.MakeDir(name + ".log");
        return velto_test::RunVelto({"-c", conf, "-l", logs, "-r", capture});
    }
};

// A port unreachable from `from` quoting the IP and UDP headers of `quoted`.
TimedFrame PortUnreachable(const char* from, const char* to, const TimedFrame& quoted) {
    Bytes quote(quoted.frame.begin() + kEthernetHeader,
                quoted.frame.begin() + kEthernetHeader + kIpv4Header + kUdpHeader);
    velto_test::Ipv4Spec ip;
    ip.source = velto_test::Ipv4Address(from);
    ip.destination = velto_test::Ipv4Address(to);
    velto_test::IcmpSpec icmp;
    icmp.type = 3;
    icmp.code = 3;
    icmp.id = 0;
    icmp.sequence = 0;
    return {velto_test::PacketBuilder().Ethernet().Ipv4(ip).Icmp(icmp).Payload(quote).Build(),
            quoted.seconds, quoted.microseconds + 1};
}

TEST_F(TcpEndToEnd, AllThreeProtocolLinesAlertAsWithoutStreamTracking) {
    auto web = Conversation::Tcp({"10.1.0.1", 40000}, {"10.1.0.2", 80})
                   .At(1)
                   .Handshake()
                   .ClientSends("GET /attack HTTP/1.0\r\n\r\n")
                   .ServerSends("HTTP/1.0 200 OK\r\n\r\n")
                   .ClientCloses();
    auto dns = Conversation::Udp({"10.1.0.3", 5353}, {"10.1.0.4", 53})
                   .At(2)
                   .ClientSends("attack query")
                   .ServerSends("attack reply")
                   .ClientSends("attack again");
    velto_test::Ipv4Spec ip;
    ip.source = velto_test::Ipv4Address("10.1.0.5");
    ip.destination = velto_test::Ipv4Address("10.1.0.6");
    TimedFrame ping{
        velto_test::PacketBuilder().Ethernet().Ipv4(ip).Icmp().Payload("attack ping").Build(), 3,
        0};
    TimedFrame unreachable = PortUnreachable("10.1.0.4", "10.1.0.3", dns.Frames()[0]);
    std::string capture = dir.PathOf("traffic.pcap");
    velto_test::WriteCapture(
        capture, velto_test::Interleave({web.Frames(), dns.Frames(), {ping, unreachable}}));

    RunResult plain = Run("plain.conf", kRules, capture);
    RunResult stream = Run("stream.conf", std::string(kStreamLines) + kRules, capture);
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(stream.status, 0) << stream.err;
    EXPECT_EQ(stream.out, plain.out);
    EXPECT_NE(stream.out.find("\ttcp attack\t"), std::string::npos) << stream.out;
    EXPECT_NE(stream.out.find("\ticmp attack\t"), std::string::npos) << stream.out;
    // No rule asks for a UDP session: the three datagrams are only inspected.
    std::string block = "Stream5 statistics:\n";
    for (const char* label : {"Total sessions",
                              "TCP sessions",
                              "UDP sessions",
                              "ICMP sessions",
                              "TCP Prunes",
                              "UDP Prunes",
                              "ICMP Prunes",
                              "TCP StreamTrackers Created",
                              "TCP StreamTrackers Deleted",
                              "TCP Timeouts",
                              "TCP Overlaps",
                              "TCP Segments Queued",
                              "TCP Segments Released",
                              "TCP Rebuilt Packets",
                              "TCP Segments Used",
                              "TCP Discards",
                              "UDP Sessions Created",
                              "UDP Sessions Deleted",
                              "UDP Timeouts",
                              "UDP Discards",
                              "Events",
                              "Internal Events"}) {
        block += std::string(26 - std::string(label).size(), ' ') + label + ": 0\n";
    }
    block +=
        "           TCP Port Filter\n"
        "                   Dropped: 0\n"
        "                 Inspected: 0\n"
        "                   Tracked: 0\n"
        "           UDP Port Filter\n"
        "                   Dropped: 0\n"
        "                 Inspected: 3\n"
        "                   Tracked: 0\n";
    EXPECT_NE(stream.err.find(block), std::string::npos) << stream.err;
}

}  // namespace
