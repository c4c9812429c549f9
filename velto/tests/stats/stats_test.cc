// The run statistics: the capture counts kept across the capture library's
// 32-bit wrap, the reading kept from the clean exit, and the report.
//
// The capture is a real libpcap handle (pcap_open_dead); its counts come
// from a scripted reader put in place of pcap_stats, except where the test
// wants libpcap's own failure.  The capture counts live for the whole
// process, as in the engine, so every case that reads them runs in a child
// process that starts from a fresh engine's state and reports on stderr.
#include "stats.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "capture.h"
#include "messages_alloc.h"
#include "plugbase.h"
#include "support/scoped_engine.h"
#include "velto_config.h"

namespace {

constexpr int kSnaplen = 65535;

struct Counts {
    unsigned received;
    unsigned dropped;
    bool fails;
};

// What the scripted reader answers, one entry per call; the last entry
// repeats.  `reads` counts the calls.
std::vector<Counts> script;
size_t reads = 0;

int ScriptedStats(pcap_t*, struct pcap_stat* stats) {
    const Counts& c = script[reads < script.size() ? reads : script.size() - 1];
    reads++;
    if (c.fails) {
        return -1;
    }
    stats->ps_recv = c.received;
    stats->ps_drop = c.dropped;
    return 0;
}

// A live capture of `datalink` whose counts follow `counts`, reported on
// standard error from a configuration that is neither quiet nor a daemon.
void StartLiveCapture(std::vector<Counts> counts, int datalink = DLT_EN10MB) {
    current_config = VeltoConfigNew();
    capture_handle = pcap_open_dead(datalink, kSnaplen);
    capture_datalink = datalink;
    script = std::move(counts);
    reads = 0;
    SetCaptureStatsReader(ScriptedStats);
}

TEST(CalcPercent, IsAShareOfTheTotalAndTheCountItselfWithoutATotal) {
    struct Case {
        double count, total, percent;
    };
    const Case cases[] = {{1, 4, 25}, {5, 5, 100}, {0, 0, 0}, {3, 0, 300}, {-50, 1000, -5}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(CalcPercent(c.count, c.total), c.percent) << c.count << "/" << c.total;
    }
}

TEST(RefreshCaptureStatsDeathTest, EachWrapOfACounterAddsUint32Max) {
    EXPECT_EXIT(
        {
            StartLiveCapture({{4294967290u, 4294967295u, false}, {5, 2, false}, {9, 3, false}});
            int first = RefreshCaptureStats(0);
            int second = RefreshCaptureStats(0);
            fprintf(stderr, "%d %d %lu %lu\n", first, second, TotalPacketsReceived(),
                    TotalPacketsDropped());
            RefreshCaptureStats(0);  // no wrap: the totals follow the counts
            fprintf(stderr, "%lu %lu\n", TotalPacketsReceived(), TotalPacketsDropped());
            exit(0);
        },
        testing::ExitedWithCode(0),
        testing::StrEq("0 0 4294967300 4294967297\n4294967304 4294967298\n"));
}

TEST(RefreshCaptureStatsDeathTest, TheFinalReadingIsAnsweredOnceMore) {
    EXPECT_EXIT(
        {
            StartLiveCapture({{100, 1, false}, {200, 2, false}});
            int final_read = RefreshCaptureStats(1);
            int reused = RefreshCaptureStats(0);
            size_t reads_after_reuse = reads;
            int fresh = RefreshCaptureStats(0);
            fprintf(stderr, "%d %d %zu %d %zu %lu\n", final_read, reused, reads_after_reuse, fresh,
                    reads, TotalPacketsReceived());
            exit(0);
        },
        testing::ExitedWithCode(0), testing::StrEq("0 0 1 0 2 200\n"));
}

TEST(RefreshCaptureStatsDeathTest, AFailedFinalReadingIsAnsweredAsAFailure) {
    EXPECT_EXIT(
        {
            StartLiveCapture({{0, 0, true}, {100, 1, false}});
            int final_read = RefreshCaptureStats(1);
            int reused = RefreshCaptureStats(0);
            fprintf(stderr, "%d %d %zu\n", final_read, reused, reads);
            exit(0);
        },
        testing::ExitedWithCode(0), testing::EndsWith("-1 -1 1\n"));
}

TEST(RefreshCaptureStatsDeathTest, LibraryFailureIsReportedWithItsText) {
    EXPECT_EXIT(
        {
            current_config = VeltoConfigNew();
            // A dead handle has no statistics: the real pcap_stats fails.
            capture_handle = pcap_open_dead(DLT_EN10MB, kSnaplen);
            int result = RefreshCaptureStats(0);
            fprintf(stderr, "result %d\n", result);
            exit(0);
        },
        testing::ExitedWithCode(0), testing::MatchesRegex("pcap_stats: .+\nresult -1\n"));
}

TEST(RefreshCaptureStatsDeathTest, NothingIsReadWithoutALiveCapture) {
    EXPECT_EXIT(
        {
            StartLiveCapture({{100, 1, false}});
            current_config->run_flags |= RUN_FLAG_READ_CAPTURE_FILES;
            int files = RefreshCaptureStats(0);
            current_config->run_flags = 0;
            pcap_close(capture_handle);
            capture_handle = nullptr;
            int closed = RefreshCaptureStats(0);
            fprintf(stderr, "%d %d %zu\n", files, closed, reads);
            exit(0);
        },
        testing::ExitedWithCode(0), testing::StrEq("-1 -1 0\n"));
}

void PrintAtExit(int exiting) {
    ReportInfo("printer(%d)\n", exiting);
}

// The whole report of a live 802.11 capture at the clean exit: wire totals
// (with a capture that handed over more frames than it says it received),
// every protocol row but the empty nested-VLAN one, actions, the wireless
// breakdown and a registered printer.
TEST(PrintStatisticsDeathTest, FullReportOfALiveWirelessCapture) {
    const char* expected =
        "===============================================================================\n"
        "Packet Wire Totals:\n"
        "   Received:         1000\n"
        "   Analyzed:          950 (95.000%)\n"
        "    Dropped:          100 (10.000%)\n"
        "Outstanding:          -50 (-5.000%)\n"
        "===============================================================================\n"
        "Breakdown by protocol (includes rebuilt packets):\n"
        "      ETH: 800        (88.889%)\n"
        "  ETHdisc: 0          (0.000%)\n"
        "     VLAN: 0          (0.000%)\n"
        "     IPV6: 0          (0.000%)\n"
        "  IP6 EXT: 0          (0.000%)\n"
        "  IP6opts: 0          (0.000%)\n"
        "  IP6disc: 0          (0.000%)\n"
        "      IP4: 700        (77.778%)\n"
        "  IP4disc: 0          (0.000%)\n"
        "    TCP 6: 0          (0.000%)\n"
        "    UDP 6: 0          (0.000%)\n"
        "    ICMP6: 0          (0.000%)\n"
        "  ICMP-IP: 0          (0.000%)\n"
        "      TCP: 500        (55.556%)\n"
        "      UDP: 150        (16.667%)\n"
        "     ICMP: 0          (0.000%)\n"
        "  TCPdisc: 0          (0.000%)\n"
        "  UDPdisc: 0          (0.000%)\n"
        "  ICMPdis: 0          (0.000%)\n"
        "     FRAG: 0          (0.000%)\n"
        "   FRAG 6: 0          (0.000%)\n"
        "      ARP: 0          (0.000%)\n"
        "    EAPOL: 0          (0.000%)\n"
        "  ETHLOOP: 0          (0.000%)\n"
        "      IPX: 0          (0.000%)\n"
        "    OTHER: 0          (0.000%)\n"
        "  DISCARD: 0          (0.000%)\n"
        "InvChkSum: 0          (0.000%)\n"
        "   S5 G 1: 0          (0.000%)\n"
        "   S5 G 2: 0          (0.000%)\n"
        "    Total: 900       \n"
        "===============================================================================\n"
        "Action Stats:\n"
        "ALERTS: 3\n"
        "LOGGED: 2\n"
        "PASSED: 1\n"
        "===============================================================================\n"
        "Wireless Stats:\n"
        "Breakdown by type:\n"
        "    Management Packets: 10         (1.111%)\n"
        "    Control Packets:    20         (2.222%)\n"
        "    Data Packets:       870        (96.667%)\n"
        "===============================================================================\n"
        "printer(1)\n"
        "===============================================================================\n";
    EXPECT_EXIT(
        {
            StartLiveCapture({{1000, 100, false}}, DLT_IEEE802_11);
            packet_counters = {};
            packet_counters.total_from_capture = 950;
            packet_counters.total_processed = 900;
            packet_counters.eth = 800;
            packet_counters.ipv4 = 700;
            packet_counters.tcp = 500;
            packet_counters.udp = 150;
            packet_counters.alerts = 3;
            packet_counters.logged = 2;
            packet_counters.passed = 1;
            packet_counters.wifi_mgmt = 10;
            packet_counters.wifi_control = 20;
            packet_counters.wifi_data = 870;
            RegisterPreprocStats("printer", PrintAtExit);
            PrintStatistics(STATS_AT_EXIT);
            exit(0);
        },
        testing::ExitedWithCode(0), testing::StrEq(expected));
}

// SIGUSR1 reads fresh counts; the print at exit reuses the reading taken
// just before the capture closed.
TEST(PrintStatisticsDeathTest, ExitReusesTheFinalReadingAndRequestsReadAgain) {
    EXPECT_EXIT(
        {
            StartLiveCapture({{1000, 0, false}, {2000, 0, false}});
            RefreshCaptureStats(1);
            PrintStatistics(STATS_AT_EXIT);
            PrintStatistics(STATS_ON_REQUEST);
            exit(0);
        },
        testing::ExitedWithCode(0),
        testing::MatchesRegex(".*Received: +1000\n.*Received: +2000\n.*"));
}

// The capture line of every case without wire totals, and the rows that
// depend on what was seen.  Counters and capture are set in process; none
// of these cases reads the capture's counts.
class PrintStatisticsTest : public testing::Test {
  protected:
    void SetUp() override {
        config_ =
            std::make_unique<velto_test::ScopedConfig>(velto_test::ScopedConfig::Policies::kNone);
        packet_counters = {};
    }
    void TearDown() override {
        FreePluginRegistries();
        config_.reset();
        packet_counters = {};
    }
    static std::string Print(int exiting) {
        testing::internal::CaptureStderr();
        PrintStatistics(exiting);
        return testing::internal::GetCapturedStderr();
    }
    std::unique_ptr<velto_test::ScopedConfig> config_;  // in force as current_config
};

TEST_F(PrintStatisticsTest, CaptureFilesShowTheDecodedCountAndNoWireTotals) {
    const std::string separator = std::string(79, '=') + "\n";
    current_config->run_flags |= RUN_FLAG_READ_CAPTURE_FILES;
    packet_counters.total_processed = 42;
    packet_counters.total_from_capture = 43;
    for (int exiting : {STATS_ON_REQUEST, STATS_AT_EXIT}) {
        std::string out = Print(exiting);
        EXPECT_THAT(out, testing::StartsWith(separator + "Velto processed 42 packets.\n" +
                                             separator + "Breakdown by protocol"));
        EXPECT_THAT(out, testing::Not(testing::HasSubstr("Wire Totals")));
    }
}

TEST_F(PrintStatisticsTest, NoCaptureOpenOnRequestShowsZeroReceived) {
    EXPECT_THAT(Print(STATS_ON_REQUEST), testing::HasSubstr("=\nVelto received 0 packets\n====="));
}

TEST_F(PrintStatisticsTest, NoCountsAtExitShowOnlyTheAnalyzedTotal) {
    packet_counters.total_from_capture = 7;
    EXPECT_THAT(Print(STATS_AT_EXIT),
                testing::HasSubstr("=\nUnable to calculate percentages for stats\n"
                                   "Total number of packets Analyzed:            7\n====="));
}

size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        count++;
    }
    return count;
}

TEST_F(PrintStatisticsTest, WithNothingDecodedEveryPercentageIsZero) {
    std::string out = Print(STATS_ON_REQUEST);
    EXPECT_GT(CountOf(out, "%)"), 0u);
    EXPECT_EQ(CountOf(out, "%)"), CountOf(out, " (0.000%)\n")) << out;
    EXPECT_THAT(out, testing::Not(testing::HasSubstr("Nested VLAN")));
    EXPECT_THAT(out, testing::Not(testing::HasSubstr("Wireless")));
}

TEST_F(PrintStatisticsTest, NestedVlanRowOnlyOnceSuchFramesWereSeen) {
    packet_counters.total_processed = 8;
    packet_counters.vlan = 4;
    packet_counters.nested_vlan = 2;
    EXPECT_THAT(Print(STATS_ON_REQUEST), testing::HasSubstr("     VLAN: 4          (50.000%)\n"
                                                            "Nested VLAN: 2          (25.000%)\n"
                                                            "     IPV6: "));
}

TEST_F(PrintStatisticsTest, PrintersGetZeroOnRequestEachAfterASeparator) {
    const std::string separator = std::string(79, '=') + "\n";
    RegisterPreprocStats("first", PrintAtExit);
    RegisterPreprocStats("second", PrintAtExit);
    EXPECT_THAT(Print(STATS_ON_REQUEST),
                testing::EndsWith("PASSED: 0\n" + separator + "printer(0)\n" + separator +
                                  "printer(0)\n" + separator));
}

std::vector<std::string> syslog_lines;

void KeepSyslogLine(int, const char* text) {
    syslog_lines.emplace_back(text);
}

TEST_F(PrintStatisticsTest, QuietModePrintsNothingUnlessRoutedToTheSystemLog) {
    current_config->logging_flags |= LOGGING_FLAG_QUIET;
    EXPECT_EQ(Print(STATS_ON_REQUEST), "");

    current_config->logging_flags |= LOGGING_FLAG_SYSLOG;
    syslog_lines.clear();
    SyslogSink previous = SetSyslogSink(KeepSyslogLine);
    EXPECT_EQ(Print(STATS_ON_REQUEST), "");
    SetSyslogSink(previous);
    EXPECT_THAT(syslog_lines, testing::Contains("Velto received 0 packets\n"));
    EXPECT_THAT(syslog_lines, testing::Contains("PASSED: 0\n"));
}

}  // namespace
