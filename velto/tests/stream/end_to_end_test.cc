// Stream tracking through the built binary as a user runs it (velto -c
// FILE -l DIR -r CAPTURE, statistics at exit): with stream5_global
// disabled, content rules alert on TCP, UDP and ICMP frames exactly as
// without the stream line, and the statistics block counts nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

namespace {

const char* const kUdpConfig =
    "preprocessor stream5_global: track_tcp no\n"
    "preprocessor stream5_udp: ignore_any_rules\n"
    "output alert_test: stdout, msg, session\n"
    "alert udp any any -> any 53 (msg:\"dns attack\"; content:\"attack\"; sid:2000001;)\n"
    "alert udp any 123 -> any any (msg:\"ntp attack\"; content:\"attack\"; sid:2000002;)\n"
    "alert udp any any -> any any (msg:\"any evil\"; content:\"evil\"; sid:2000003;)\n"
    "alert udp any any -> any any (msg:\"any zap\"; content:\"zap\"; sid:2000004;)\n";

TEST_F(StreamEndToEnd, UdpPortsNoRuleNamesSkipDetectionUnderIgnoreAnyRules) {
    auto dns = Conversation::Udp({"10.2.0.1", 5000}, {"10.2.0.2", 53})
                   .At(1)
                   .ClientSends("attack")
                   .ClientSends("evil")
                   .ServerSends("evil reply");  // from port 53: named too
    auto ntp = Conversation::Udp({"10.2.0.3", 123}, {"10.2.0.4", 7000}).At(2).ClientSends("attack");
    auto other = Conversation::Udp({"10.2.0.5", 6000}, {"10.2.0.6", 9999})
                     .At(3)
                     .ClientSends("evil")
                     .ClientSends("attack")
                     .ServerSends("zap");
    std::string capture = dir.PathOf("udp.pcap");
    velto_test::WriteCapture(capture,
                             velto_test::Interleave({dns.Frames(), ntp.Frames(), other.Frames()}));
    RunResult run = Run("udp.conf", kUdpConfig, capture);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "1\t1\t2000001\t0\tdns attack\t10.2.0.1:5000 -> 10.2.0.2:53\t\n"
              "2\t1\t2000003\t0\tany evil\t10.2.0.1:5000 -> 10.2.0.2:53\t\n"
              "3\t1\t2000003\t0\tany evil\t10.2.0.2:53 -> 10.2.0.1:5000\t\n"
              "4\t1\t2000002\t0\tntp attack\t10.2.0.3:123 -> 10.2.0.4:7000\t\n");
    EXPECT_NE(run.err.find("      UDP Sessions Created: 0\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("           UDP Port Filter\n"
                           "                   Dropped: 3\n"
                           "                 Inspected: 4\n"
                           "                   Tracked: 0\n"),
              std::string::npos)
        << run.err;
}

// The rules ignore_any_rules leaves alone, six "gid:sid" to a line, in the
// order the rule index gives them.
std::vector<std::vector<std::string>> IgnoredRuleLines(const std::string& err) {
    const std::string warning =
        "Warning: Rules (GID:SID) effectively ignored because of 'ignore_any_rules' option for "
        "Stream5 UDP:\n";
    std::vector<std::vector<std::string>> lines;
    size_t at = err.find(warning);
    if (at == std::string::npos) {
        return lines;
    }
    at += warning.size();
    while (err.compare(at, 4, "    ") == 0) {
        size_t end = err.find('\n', at);
        std::vector<std::string> pairs;
        std::string line = err.substr(at + 4, end - at - 4);
        for (size_t start = 0; start < line.size();) {
            size_t comma = line.find(", ", start);
            pairs.push_back(line.substr(start, comma - start));
            start = comma == std::string::npos ? line.size() : comma + 2;
        }
        lines.push_back(pairs);
        at = end + 1;
    }
    return lines;
}

TEST_F(StreamEndToEnd, TestModeListsTheAnyToAnyRulesIgnoreAnyRulesLeavesAlone) {
    struct Case {
        int rules;
        std::vector<size_t> line_sizes;
    };
    const Case cases[] = {{2, {2}}, {8, {6, 2}}};
    for (const Case& c : cases) {
        std::string config =
            "preprocessor stream5_global: track_tcp no\npreprocessor stream5_udp: ignore_any_rules\n"
            "alert udp any any -> any 53 (msg:\"named\"; content:\"x\"; sid:100;)\n";
        std::vector<std::string> expected;
        for (int i = 0; i < c.rules; i++) {
            config += "alert udp any any -> any any (msg:\"any\"; content:\"x\"; sid:" +
                      std::to_string(200 + i) + ";)\n";
            expected.push_back("1:" + std::to_string(200 + i));
        }
        std::string conf = dir.WriteFile("ignored.conf", config);
        RunResult run = velto_test::RunVelto({"-T", "-c", conf});
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<std::vector<std::string>> lines = IgnoredRuleLines(run.err);
        std::vector<std::string> listed;
        std::vector<size_t> sizes;
        for (const auto& line : lines) {
            sizes.push_back(line.size());
            listed.insert(listed.end(), line.begin(), line.end());
        }
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(sizes, c.line_sizes) << run.err;
        EXPECT_EQ(listed, expected) << run.err;
    }
}

}  // namespace
