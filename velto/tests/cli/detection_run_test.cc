// The engine end to end over made-up traffic: a rule file and a capture
// built for each test, run through `velto -q -k none -A console`, and the
// alerted (packet, gid:sid:rev) pairs compared with the expected list.  A
// packet is named by its index, which the capture writes into the
// microseconds of its time stamp.  Every test runs once per search method:
// each must give the alerts the default one gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "support/packet_builder.h"
#include "support/run_velto.h"
#include "support/temp_dir.h"

namespace {

using velto_test::Bytes;
using velto_test::CaptureWriter;
using velto_test::Ipv4Address;
using velto_test::PacketBuilder;
using velto_test::RunResult;
using velto_test::RunVelto;

using Alert = std::pair<int, std::string>;  // packet index, "gid:sid:rev"

Bytes Tcp(const char* source, uint16_t source_port, const char* destination,
          uint16_t destination_port, const std::string& payload, bool bad_checksum = false) {
    return PacketBuilder()
        .Ethernet()
        .Ipv4({.source = Ipv4Address(source), .destination = Ipv4Address(destination)})
        .Tcp({.source_port = source_port,
              .destination_port = destination_port,
              .flags = velto_test::TCP_ACK | velto_test::TCP_PSH,
              .corrupt_checksum = bad_checksum})
        .Payload(payload)
        .Build();
}

Bytes Udp(const char* source, uint16_t source_port, const char* destination,
          uint16_t destination_port, const std::string& payload) {
    return PacketBuilder()
        .Ethernet()
        .Ipv4({.source = Ipv4Address(source), .destination = Ipv4Address(destination)})
        .Udp({.source_port = source_port, .destination_port = destination_port})
        .Payload(payload)
        .Build();
}

Bytes Ping(const char* source, const char* destination) {
    return PacketBuilder()
        .Ethernet()
        .Ipv4({.source = Ipv4Address(source), .destination = Ipv4Address(destination)})
        .Icmp()
        .Payload("ping")
        .Build();
}

class DetectionRunTest : public ::testing::TestWithParam<const char*> {
  protected:
    velto_test::TempDir dir;

    // Writes the frames (frame i stamped with i microseconds) and the
    // configuration, runs the engine and answers its result.
    RunResult Run(const std::vector<Bytes>& frames, const std::string& config,
                  const std::vector<std::string>& extra = {"-k", "none"}, bool quiet = true) {
        std::string capture = dir.PathOf("input.pcap");
        {
            CaptureWriter writer(capture);
            for (size_t i = 0; i < frames.size(); ++i) {
                writer.Write(frames[i], 1000, static_cast<int64_t>(i));
            }
        }
        std::string conf = dir.WriteFile("velto.conf", WithSearchMethod(config));
        std::vector<std::string> args = {"-A", "console", "-l", dir.path(),
                                         "-c", conf,      "-r", capture};
        if (quiet) {
            args.insert(args.begin(), "-q");
        }
        args.insert(args.end(), extra.begin(), extra.end());
        return RunVelto(args);
    }

    // The configuration with the test's search method.  A second `config
    // detection` line would reset the options of the first, so the method
    // joins the first one.
    std::string WithSearchMethod(std::string config) const {
        const std::string method = GetParam();
        const std::string directive = "config detection:";
        if (method == "default") {
            return config;
        }
        size_t at = config.find(directive);
        if (at == std::string::npos) {
            return config + directive + " search-method " + method + "\n";
        }
        return config.insert(at + directive.size(), " search-method " + method + ",");
    }

    // The (packet, gid:sid:rev) pairs of alert_fast lines, in output order.
    static std::vector<Alert> Alerts(const std::string& out) {
        static const std::regex line(R"(\.(\d{6}) +\[\*\*\] \[(\d+:\d+:\d+)\])");
        std::vector<Alert> alerts;
        for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
            alerts.emplace_back(std::stoi((*it)[1]), (*it)[2]);
        }
        return alerts;
    }
};

TEST_P(DetectionRunTest, HeadersContentsAndPassRulesGiveExactlyTheExpectedAlerts) {
    std::string config =
        "config order: alert pass\n"
        "var HOME_NET 192.168.1.0/24\n"
        "alert tcp !$HOME_NET any -> $HOME_NET 80 (msg:\"outside to web\"; content:\"GET\"; "
        "sid:101; rev:2;)\n"
        "alert tcp any any -> any [1:100,!22,!23] (msg:\"not ssh or telnet\"; content:\"secret\"; "
        "sid:102;)\n"
        "alert tcp 10.0.0.5 any <> 192.168.1.9 6000 (msg:\"x11 either way\"; content:\"X11\"; "
        "sid:103;)\n"
        "alert udp any any -> any 53 (msg:\"bad domain\"; content:\"evil\"; sid:104;)\n"
        "alert icmp any any -> ![192.168.1.0/24,10.0.0.0/8] any (msg:\"ping out\"; sid:105;)\n"
        "alert tcp any any -> any 8080 (msg:\"proxy word\"; content:\"proxy\"; sid:106;)\n"
        "pass tcp any any -> any 8080 (msg:\"trusted proxy\"; content:\"trusted\"; sid:107;)\n";
    std::vector<Bytes> frames = {
        Tcp("203.0.113.1", 4000, "192.168.1.2", 80, "GET / HTTP/1.0"),       // 0: 101
        Tcp("192.168.1.3", 4000, "192.168.1.2", 80, "GET / HTTP/1.0"),       // 1: inside, none
        Tcp("192.168.1.3", 4000, "192.168.1.2", 25, "the secret word"),      // 2: 102
        Tcp("192.168.1.3", 4000, "192.168.1.2", 22, "the secret word"),      // 3: port excluded
        Tcp("10.0.0.5", 4000, "192.168.1.9", 6000, "X11 hello"),             // 4: 103
        Tcp("192.168.1.9", 6000, "10.0.0.5", 4000, "X11 reply"),             // 5: 103 backwards
        Tcp("192.168.1.9", 4000, "10.0.0.5", 6000, "X11 reply"),             // 6: wrong ports
        Udp("192.168.1.3", 5353, "192.168.1.1", 53, "www.evil.example"),     // 7: 104
        Ping("192.168.1.3", "198.51.100.7"),                                 // 8: 105
        Ping("192.168.1.3", "10.1.2.3"),                                     // 9: excluded
        Tcp("192.168.1.3", 4000, "192.168.1.2", 8080, "proxy for trusted"),  // 10: pass after alert
    };
    RunResult result = Run(frames, config);
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<Alert> expected = {{0, "1:101:2"}, {2, "1:102:0"}, {4, "1:103:0"}, {5, "1:103:0"},
                                   {7, "1:104:0"}, {8, "1:105:0"}, {10, "1:106:0"}};
    EXPECT_EQ(Alerts(result.out), expected) << result.out;
}

TEST_P(DetectionRunTest, NegatedPortsMeanEveryOtherPort) {
    std::string config =
        "portvar DNS_PORTS [53,5353]\n"
        "alert udp any any -> any !53 (msg:\"not dns\"; sid:1;)\n"
        "alert udp any any -> any ![53,5353] (msg:\"neither\"; sid:2;)\n"
        "alert udp any any -> any !$DNS_PORTS (msg:\"not the variable\"; sid:3;)\n"
        "alert udp any any -> any [5000:6000,!5353] (msg:\"range but one\"; sid:4;)\n"
        "alert udp any !53 -> any any (msg:\"source not dns\"; sid:5;)\n";
    std::vector<Bytes> frames = {
        Udp("192.168.1.3", 53, "192.168.1.1", 53, "x"),      // 0: nothing
        Udp("192.168.1.3", 53, "192.168.1.1", 5353, "x"),    // 1: 1
        Udp("192.168.1.3", 53, "192.168.1.1", 5400, "x"),    // 2: 1 2 3 4
        Udp("192.168.1.3", 4000, "192.168.1.1", 53, "x"),    // 3: 5
        Udp("192.168.1.3", 4000, "192.168.1.1", 7000, "x"),  // 4: 1 2 3 5
    };
    RunResult result = Run(frames, "config event_queue: max_queue 8, log 8\n" + config);
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<Alert> alerts = Alerts(result.out);
    std::sort(alerts.begin(), alerts.end());
    std::vector<Alert> expected = {{1, "1:1:0"}, {2, "1:1:0"}, {2, "1:2:0"}, {2, "1:3:0"},
                                   {2, "1:4:0"}, {3, "1:5:0"}, {4, "1:1:0"}, {4, "1:2:0"},
                                   {4, "1:3:0"}, {4, "1:5:0"}};
    EXPECT_EQ(alerts, expected) << result.out;
}

TEST_P(DetectionRunTest, PassRulesFirstSilenceThePacket) {
    std::string config =
        "config order: pass alert log\n"
        "alert tcp any any -> any 80 (msg:\"word\"; content:\"word\"; sid:1;)\n"
        "pass tcp 192.168.1.7 any -> any 80 (msg:\"scanner\"; sid:2;)\n";
    std::vector<Bytes> frames = {
        Tcp("192.168.1.7", 4000, "192.168.1.2", 80, "word"),
        Tcp("192.168.1.8", 4000, "192.168.1.2", 80, "word"),
    };
    RunResult result = Run(frames, config);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Alerts(result.out), (std::vector<Alert>{{1, "1:1:0"}})) << result.out;
}

TEST_P(DetectionRunTest, QueueLimitsAndPriorityOrderChooseTheLoggedEvents) {
    std::string rules;
    for (int sid = 1; sid <= 5; ++sid) {
        rules += "alert tcp any any -> any 80 (msg:\"m\"; content:\"abc\"; priority:" +
                 std::to_string(sid % 3 + 1) + "; sid:" + std::to_string(sid) + ";)\n";
    }
    std::vector<Bytes> frames = {Tcp("192.168.1.3", 4000, "192.168.1.2", 80, "xxabcxx")};
    // All five matches gathered (max_queue_events 5); the log count keeps
    // the two largest priority numbers, the tie going to the larger sid.
    RunResult result = Run(frames, "config event_queue: log 2, order_events priority\n" + rules);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Alerts(result.out), (std::vector<Alert>{{0, "1:5:0"}, {0, "1:2:0"}})) << result.out;

    result =
        Run(frames, "config detection: max_queue_events 2\nconfig event_queue: log 5\n" + rules);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Alerts(result.out).size(), 2u) << result.out;
}

TEST_P(DetectionRunTest, ActivatedDynamicRuleLogsForItsCount) {
    std::string config =
        "activate tcp any any -> any 80 (msg:\"start\"; content:\"start\"; activates:1; sid:1;)\n"
        "dynamic tcp any any -> any 80 (msg:\"follow\"; activated_by:1; count:2; sid:2;)\n";
    std::vector<Bytes> frames = {
        Tcp("192.168.1.3", 4000, "192.168.1.2", 80, "nothing"),  // dynamic not active yet
        Tcp("192.168.1.3", 4000, "192.168.1.2", 80, "start"),
        Tcp("192.168.1.3", 4000, "192.168.1.2", 80, "one"),
        Tcp("192.168.1.3", 4000, "192.168.1.2", 80, "two"),
        Tcp("192.168.1.3", 4000, "192.168.1.2", 80, "three"),  // count used up
    };
    RunResult result = Run(frames, config, {"-k", "none"}, false);
    ASSERT_EQ(result.status, 0) << result.err;
    // Dynamic events go to the log outputs only: the console shows the
    // activation, the statistics count the activation's log and two
    // dynamic events.
    EXPECT_EQ(Alerts(result.out), (std::vector<Alert>{{1, "1:1:0"}})) << result.out;
    EXPECT_NE(result.err.find("ALERTS: 1\nLOGGED: 3\n"), std::string::npos) << result.err;
}

TEST_P(DetectionRunTest, ProcessAllEventsLogsTheMatchesOfEveryRuleType) {
    std::string rules =
        "alert tcp any any -> any 80 (msg:\"alerted\"; content:\"word\"; sid:1;)\n"
        "log tcp any any -> any 80 (msg:\"logged\"; content:\"word\"; sid:2;)\n";
    std::vector<Bytes> frames = {Tcp("192.168.1.3", 4000, "192.168.1.2", 80, "a word")};
    struct Case {
        const char* name;
        std::string config;
        std::vector<std::string> flags;
        const char* counts;  // an alert is logged too
    };
    const Case cases[] = {
        {"first rule type only", "", {}, "ALERTS: 1\nLOGGED: 1\n"},
        {"command line", "", {"--process-all-events"}, "ALERTS: 1\nLOGGED: 2\n"},
        {"directive", "config event_queue: process_all_events\n", {}, "ALERTS: 1\nLOGGED: 2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> extra = {"-k", "none"};
        extra.insert(extra.end(), c.flags.begin(), c.flags.end());
        RunResult result = Run(frames, c.config + rules, extra, false);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.err.find(c.counts), std::string::npos) << result.err;
    }
}

TEST_P(DetectionRunTest, DetectionDebugPrintsTheRuleMapEventStatisticsAtExit) {
    // The fast pattern is the longer content; the second packet has it but
    // not the other content, so its search ends in an unqualified event.
    std::string rule =
        "alert tcp any any -> any 80 (msg:\"m\"; content:\"ab\"; content:\"longer\"; sid:1;)\n";
    std::vector<Bytes> frames = {Tcp("192.168.1.3", 4000, "192.168.1.2", 80, "ab longer"),
                                 Tcp("192.168.1.3", 4000, "192.168.1.2", 80, "longer"),
                                 Tcp("192.168.1.3", 4000, "192.168.1.2", 80, "none")};
    RunResult result = Run(frames, "config detection: debug\n" + rule, {"-k", "none"}, false);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string tcp =
        "\n** TCP Event Stats --\n"
        "Packet Classification Rule Manager Stats ----\n"
        "NumDstGroups   : 1\nNumSrcGroups   : 0\n\n"
        "NumDstRules    : 1\nNumSrcRules    : 0\nNumGenericRules: 0\n\n"
        "1 Dst Groups In Use, 1 Unique Rules, includes generic\n"
        "  Dst Port    80 : 1 group entries \n"
        "    NQ Events  : 1\n"
        "     Q Events  : 1\n"
        "0 Src Groups In Use, 0 Unique Rules, includes generic\n"
        "Total NQ Events : 1\n"
        "Total  Q Events  : 1\n"
        "** UDP Event Stats --\n";
    size_t at = result.err.find(tcp);
    ASSERT_NE(at, std::string::npos) << result.err;
    for (const char* title : {"** ICMP Event Stats --\n", "** IP Event Stats --\n"}) {
        EXPECT_NE(result.err.find(title), std::string::npos) << title;
    }
    // Before the run statistics.
    EXPECT_LT(at, result.err.find("Velto processed 3 packets."));

    result = Run(frames, rule, {"-k", "none"}, false);
    EXPECT_EQ(result.err.find("Event Stats"), std::string::npos) << result.err;
}

TEST_P(DetectionRunTest, PacketWithABadChecksumIsCountedAndNotInspected) {
    std::string config = "alert tcp any any -> any 80 (msg:\"word\"; content:\"word\"; sid:1;)\n";
    std::vector<Bytes> frames = {
        Tcp("192.168.1.3", 4000, "192.168.1.2", 80, "word", true),
        Tcp("192.168.1.3", 4000, "192.168.1.2", 80, "word"),
    };
    RunResult result = Run(frames, config, {});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Alerts(result.out), (std::vector<Alert>{{1, "1:1:0"}})) << result.out;

    result = Run(frames, config, {"-k", "none"});
    EXPECT_EQ(Alerts(result.out).size(), 2u) << result.out;
}

INSTANTIATE_TEST_SUITE_P(SearchMethods, DetectionRunTest,
                         testing::Values("default", "ac-std", "lowmem-nq", "mwm", "ac-nq", "acs",
                                         "ac-banded", "ac-sparsebands", "ac-bnfa-nq", "ac-bnfa-q",
                                         "ac-bnfa", "ac-q", "ac", "ac-split", "lowmem-q", "lowmem"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             for (char& c : name) {
                                 c = c == '-' ? '_' : c;
                             }
                             return name;
                         });

}  // namespace
