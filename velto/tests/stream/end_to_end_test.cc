// Stream tracking through the built binary as a user runs it (velto -c
// FILE -l DIR -r CAPTURE, statistics at exit): with stream5_global
// disabled, content rules alert on TCP, UDP and ICMP frames exactly as
// without the stream line, and the statistics block counts nothing.
#include <gtest/gtest.h>

#include <string>

#include "support/conversation.h"
#include "support/packet_builder.h"
#include "support/run_velto.h"
#include "support/temp_dir.h"

namespace {

using velto_test::Conversation;
using velto_test::RunResult;

const char* const kRules =
    "output alert_test: stdout, msg\n"
    "alert tcp any any -> any 80 (msg:\"tcp attack\"; content:\"attack\"; sid:1000001;)\n"
    "alert udp any any -> any 53 (msg:\"udp attack\"; content:\"attack\"; sid:1000002;)\n"
    "alert icmp any any -> any any (msg:\"icmp attack\"; content:\"attack\"; sid:1000003;)\n";

const char* const kZeroStatsBlock =
    "Stream5 statistics:\n"
    "            Total sessions: 0\n"
    "              TCP sessions: 0\n"
    "              UDP sessions: 0\n"
    "             ICMP sessions: 0\n"
    "                TCP Prunes: 0\n"
    "                UDP Prunes: 0\n"
    "               ICMP Prunes: 0\n"
    "TCP StreamTrackers Created: 0\n"
    "TCP StreamTrackers Deleted: 0\n"
    "              TCP Timeouts: 0\n"
    "              TCP Overlaps: 0\n"
    "       TCP Segments Queued: 0\n"
    "     TCP Segments Released: 0\n"
    "       TCP Rebuilt Packets: 0\n"
    "         TCP Segments Used: 0\n"
    "              TCP Discards: 0\n"
    "      UDP Sessions Created: 0\n"
    "      UDP Sessions Deleted: 0\n"
    "              UDP Timeouts: 0\n"
    "              UDP Discards: 0\n"
    "                    Events: 0\n"
    "           Internal Events: 0\n"
    "           TCP Port Filter\n"
    "                   Dropped: 0\n"
    "                 Inspected: 0\n"
    "                   Tracked: 0\n"
    "           UDP Port Filter\n"
    "                   Dropped: 0\n"
    "                 Inspected: 0\n"
    "                   Tracked: 0\n";

class StreamEndToEnd : public ::testing::Test {
  protected:
    velto_test::TempDir dir;

    std::string WriteTraffic() {
        auto web = Conversation::Tcp({"10.1.0.1", 40000}, {"10.1.0.2", 80})
                       .At(1)
                       .Handshake()
                       .ClientSends("GET /attack HTTP/1.0\r\n\r\n")
                       .ServerSends("HTTP/1.0 200 OK\r\n\r\n")
                       .ClientCloses();
        auto dns = Conversation::Udp({"10.1.0.3", 5353}, {"10.1.0.4", 53})
                       .At(2)
                       .ClientSends("attack query")
                       .ServerSends("attack reply");  // from port 53: no rule
        velto_test::Ipv4Spec ip;
        ip.source = velto_test::Ipv4Address("10.1.0.5");
        ip.destination = velto_test::Ipv4Address("10.1.0.6");
        velto_test::TimedFrame ping{
            velto_test::PacketBuilder().Ethernet().Ipv4(ip).Icmp().Payload("attack ping").Build(),
            3, 0};
        std::string path = dir.PathOf("traffic.pcap");
        velto_test::WriteCapture(path,
                                 velto_test::Interleave({web.Frames(), dns.Frames(), {ping}}));
        return path;
    }
    RunResult Run(const std::string& name, const std::string& config, const std::string& capture) {
        std::string conf = dir.WriteFile(name, config);
        std::string logs = dir.MakeDir(name + ".log");
        return velto_test::RunVelto({"-c", conf, "-l", logs, "-r", capture});
    }
};

TEST_F(StreamEndToEnd, DisabledTrackingAlertsAsWithoutItAndCountsNothing) {
    std::string capture = WriteTraffic();
    RunResult plain = Run("plain.conf", kRules, capture);
    RunResult stream = Run(
        "stream.conf", std::string("preprocessor stream5_global: disabled\n") + kRules, capture);
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(stream.status, 0) << stream.err;
    EXPECT_EQ(stream.out,
              "4\t1\t1000001\t0\ttcp attack\t\n"
              "8\t1\t1000002\t0\tudp attack\t\n"
              "10\t1\t1000003\t0\ticmp attack\t\n");
    EXPECT_EQ(stream.out, plain.out);
    EXPECT_NE(stream.err.find(kZeroStatsBlock), std::string::npos) << stream.err;
    EXPECT_EQ(plain.err.find("Stream5 statistics:"), std::string::npos);
}

}  // namespace
