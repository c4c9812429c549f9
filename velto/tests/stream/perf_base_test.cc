// The performance monitor's base statistics over /proc/stat files the test
// writes, a wall clock it sets and a capture-statistics reader it fakes:
// the CPU list, the statistics-file line read back with Python's csv
// module, the console block against its golden file, the capture counts in
// reset and accumulate mode, and the counting operations.
#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "capture.h"
#include "decode.h"
#include "decode_events.h"
#include "mpse.h"
#include "parser.h"
#include "preprocessors/perf_base.h"
#include "stats.h"
#include "stream_api.h"
#include "support/run_velto.h"
#include "support/scoped_engine.h"
#include "support/temp_dir.h"
#include "velto_config.h"

namespace {

double fake_wall_clock = 1000.0;
double FakeWallClock() {
    return fake_wall_clock;
}

pcap_stat fake_capture_counts = {};
int FakeCaptureReader(pcap*, pcap_stat* stats) {
    *stats = fake_capture_counts;
    return 0;
}

std::string ProcStat(const std::vector<std::string>& cpu_lines) {
    std::string text;
    for (const std::string& line : cpu_lines) {
        text += line + "\n";
    }
    return text + "intr 12345 0 0\nctxt 678\n";
}

class PerfBaseTest : public ::testing::Test {
  protected:
    velto_test::TempDir dir;
    PerfBaseStats stats{};
    std::unique_ptr<velto_test::ScopedConfig> scoped_config_;
    VeltoConfig* config = nullptr;

    void SetUp() override {
        scoped_config_ = std::make_unique<velto_test::ScopedConfig>();
        config = scoped_config_->get();
        fake_wall_clock = 1000.0;
        saved_clock_ = PerfBaseSetWallClock(FakeWallClock);
        MultiSearchResetTotalBytes();
    }
    void TearDown() override {
        ProcStatFree(&stats.cpus);
        PerfBaseSetProcStatPath(nullptr);
        PerfBaseSetWallClock(saved_clock_);
        SetCaptureStatsReader(nullptr);
        scoped_config_.reset();
    }
    void UseProcStat(const std::vector<std::string>& cpu_lines) {
        PerfBaseSetProcStatPath(dir.WriteFile("stat", ProcStat(cpu_lines)).c_str());
    }
    // The next /proc/stat reading, in the file already in use.
    void RewriteProcStat(const std::vector<std::string>& cpu_lines) {
        dir.WriteFile("stat", ProcStat(cpu_lines));
    }
    std::string CsvLine(int reset_mode = PERF_MODE_RESET) {
        std::string path = dir.PathOf("perf.csv");
        FILE* file = fopen(path.c_str(), "w");
        EXPECT_EQ(PerfBaseDump(&stats, 0, 1, file, reset_mode), 0);
        fclose(file);
        return velto_test::ReadFile(path);
    }

  private:
    PerfWallClock saved_clock_ = nullptr;
};

TEST_F(PerfBaseTest, TheCpuCountIsThePerCpuLinesOrTheSummaryAlone) {
    struct Case {
        const char* text;
        int count;
    };
    const Case cases[] = {
        {"cpu 1 2 3 4\ncpu0 1 2 3 4\nintr 1\n", 1},
        {"cpu 1 2 3 4\ncpu0 1 2 3 4\ncpu1 1 2 3 4\ncpu2 1 2 3 4\nintr 1\n", 3},
        {"cpu 1 2 3 4\nintr 1\n", 1},
        {"cpu 1 2 3 4\ncpu0 1 2 3 4\n", 0},  // the file ends first
        {"\ncpu 1 2 3 4\nintr 1\n", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        PerfBaseSetProcStatPath(dir.WriteFile("count", c.text).c_str());
        EXPECT_EQ(ProcStatCountCpus(), c.count) << c.text;
    }
}

TEST_F(PerfBaseTest, OneCpuIsReadFromTheSummaryLine) {
    UseProcStat({"cpu 100 0 100 800 5 6 7", "cpu0 1 1 1 1"});
    PerfBaseReset(&stats);
    ASSERT_EQ(stats.cpus.count, 1);
    RewriteProcStat({"cpu 150 10 140 900 5 6 7", "cpu0 9 9 9 9"});
    PerfBaseStatsReport report;
    ASSERT_EQ(PerfBaseComputeReport(&stats, &report, PERF_MODE_RESET), 0);
    ASSERT_EQ(report.cpu_count, 1);
    EXPECT_DOUBLE_EQ(report.cpus[0].user, 30.0);
    EXPECT_DOUBLE_EQ(report.cpus[0].system, 20.0);
    EXPECT_DOUBLE_EQ(report.cpus[0].idle, 50.0);
    // A CPU whose times did not grow shows 0, and so does a share below 0.01%.
    RewriteProcStat({"cpu 150 10 140 1000000 5 6 7", "cpu0 9 9 9 9"});
    ASSERT_EQ(PerfBaseComputeReport(&stats, &report, PERF_MODE_RESET), 0);
    EXPECT_EQ(report.cpus[0].user, 0.0);
    EXPECT_EQ(report.cpus[0].system, 0.0);
    EXPECT_DOUBLE_EQ(report.cpus[0].idle, 100.0);
}

TEST_F(PerfBaseTest, ThreeCpusGiveAStatisticsLineOf74ValuesThatCsvReads) {
    UseProcStat({"cpu 30 0 30 240", "cpu0 10 0 10 80", "cpu1 10 0 10 80", "cpu2 10 0 10 80"});
    PerfBaseReset(&stats);
    RewriteProcStat(
        {"cpu 120 0 80 510", "cpu0 20 0 10 170", "cpu1 60 0 60 80", "cpu2 10 0 10 180"});
    stats.sample_time = 1700000000;
    for (int i = 0; i < 10; i++) {
        PerfBaseCountWirePacket(&stats, 96);
    }
    stats.current_udp_sessions = 4;
    stats.udp_filtered = 3;
    fake_wall_clock += 2.0;
    std::string line = CsvLine();
    ASSERT_GE(line.size(), 2u);
    EXPECT_EQ(line.substr(line.size() - 2), ",\n");
    std::string script =
        "import csv, sys\n"
        "rows = list(csv.reader(open(sys.argv[1], newline='')))\n"
        "row = rows[0]\n"
        "assert row[-1] == '', row\n"
        "values = row[:-1]\n"
        "print(len(rows), len(values), values[0], values[2], values[4], values[5], values[26],\n"
        "      values[27:36], values[-2], values[-1])\n";
    velto_test::RunResult python =
        velto_test::RunProgram("/usr/bin/python3", {"-c", script, dir.PathOf("perf.csv")});
    ASSERT_EQ(python.status, 0) << python.err;
    // 10 packets of 100 bytes in 2 s: 0.004 Mbit/s, 0.005 KPkts/s; CPU1 was
    // 50% user, 50% system.
    EXPECT_EQ(python.out,
              "1 74 1700000000 0.004 0.005 100 3 ['10.000', '0.000', '90.000', '50.000', "
              "'50.000', '0.000', '0.000', '0.000', '100.000'] 0 3\n");
}

TEST_F(PerfBaseTest, TheConsoleBlockMatchesItsGoldenFile) {
    setenv("TZ", "UTC", 1);
    tzset();
    UseProcStat({"cpu 30 0 30 240", "cpu0 15 0 15 120", "cpu1 15 0 15 120"});
    PerfBaseReset(&stats);
    RewriteProcStat({"cpu 70 0 50 280", "cpu0 35 0 25 140", "cpu1 35 0 25 140"});
    stats.sample_time = 1767225600;  // 2026-01-01 00:00:00
    for (int i = 0; i < 2000; i++) {
        PerfBaseCountWirePacket(&stats, 508);
        PerfBaseUpdatePacket(&stats, 508, 0);
    }
    PerfBaseCountFragment(&stats, 1496);
    PerfBaseCountReassembled(&stats, 2976);
    PerfBaseUpdatePacket(&stats, 1000, 1);
    PerfBaseAddSession(&stats, 0);
    PerfBaseAddSession(&stats, SSNFLAG_MIDSTREAM);
    PerfBaseRemoveSession(&stats);
    PerfBaseCountSessionEnd(&stats, PERF_SESSION_CLOSED);
    PerfBaseAddUdpSession(&stats);
    PerfBaseCountFiltered(&stats, IP_PROTOCOL_TCP);
    stats.syns = 20;
    stats.syn_acks = 10;
    stats.stream_faults = 2;
    stats.frag_creates = 5;
    stats.current_frags = 1;
    stats.max_frags = 3;
    fake_wall_clock += 10.0;
    current_config->logging_flags &= ~LOGGING_FLAG_QUIET;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_EQ(PerfBaseDump(&stats, 1, 0, nullptr, PERF_MODE_RESET), 0);
    std::string block = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n");
    EXPECT_EQ(block, velto_test::ReadFile(std::string(VELTO_SOURCE_DIR) +
                                          "/velto/tests/stream/perf_base_console.golden"));
    unsetenv("TZ");
    tzset();
}

TEST_F(PerfBaseTest, CaptureCountsPerSampleInResetModeAndSinceStartInAccumulateMode) {
    UseProcStat({"cpu 1 1 1 1"});
    PerfBaseReset(&stats);
    SetCaptureStatsReader(FakeCaptureReader);
    pcap* handle = pcap_open_dead(DLT_EN10MB, 65535);
    pcap* saved_handle = capture_handle;
    capture_handle = handle;
    PerfBaseStatsReport report;

    fake_capture_counts = {100, 10, 0};
    ASSERT_EQ(PerfBaseComputeReport(&stats, &report, PERF_MODE_RESET), 0);  // the baseline
    fake_capture_counts = {250, 30, 0};
    ASSERT_EQ(PerfBaseComputeReport(&stats, &report, PERF_MODE_RESET), 0);
    EXPECT_EQ(report.packets_received, 150u);
    EXPECT_EQ(report.packets_dropped, 20u);
    EXPECT_NEAR(report.drop_percent, 13.333, 0.001);
    fake_capture_counts = {400, 40, 0};
    ASSERT_EQ(PerfBaseComputeReport(&stats, &report, PERF_MODE_ACCUMULATE), 0);
    EXPECT_EQ(report.packets_received, TotalPacketsReceived());
    EXPECT_EQ(report.packets_dropped, TotalPacketsDropped());
    EXPECT_NEAR(report.drop_percent, 10.0, 0.001);

    // Without the capture's figures: the wire packets of the sample, or of
    // every sample so far.
    capture_handle = saved_handle;
    pcap_close(handle);
    struct Case {
        int mode;
        uint32_t wire_packets;
        uint64_t received;
    };
    const Case cases[] = {{PERF_MODE_RESET, 5, 5},
                          {PERF_MODE_RESET, 7, 7},
                          {PERF_MODE_ACCUMULATE, 4, 16},
                          {PERF_MODE_ACCUMULATE, 3, 19}};
    for (const Case& c : cases) {
        PerfBaseReset(&stats);
        for (uint32_t i = 0; i < c.wire_packets; i++) {
            PerfBaseCountWirePacket(&stats, 60);
        }
        ASSERT_EQ(PerfBaseComputeReport(&stats, &report, c.mode), 0);
        EXPECT_EQ(report.packets_received, c.received) << c.mode << " " << c.wire_packets;
        EXPECT_EQ(report.packets_dropped, 0u);
        EXPECT_EQ(report.drop_percent, 0.0);
    }
}

TEST_F(PerfBaseTest, ASessionEndCountsTheFirstReasonOnly) {
    struct Case {
        uint32_t how;
        uint64_t closed, timed_out, pruned, dropped;
    };
    const Case cases[] = {
        {0x3, 1, 0, 0, 0}, {0x2, 0, 1, 0, 0}, {0x6, 0, 1, 0, 0},
        {0x4, 0, 0, 1, 0}, {0x8, 0, 0, 0, 1}, {0x0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        PerfBaseStats s{};
        PerfBaseCountSessionEnd(&s, c.how);
        EXPECT_EQ(s.closed_sessions, c.closed) << c.how;
        EXPECT_EQ(s.stream_timeouts, c.timed_out) << c.how;
        EXPECT_EQ(s.pruned_sessions, c.pruned) << c.how;
        EXPECT_EQ(s.dropped_sessions, c.dropped) << c.how;
    }
}

TEST_F(PerfBaseTest, AnInlineDroppedPacketCountsAsWireAndBlocked) {
    config->policies[0]->policy_mode = POLICY_MODE_INLINE;
    Packet packet{};
    InlineDrop(&packet);
    EXPECT_EQ(PerfBaseCountWirePacket(&stats, 60), 1);
    ClearPacketDropped();
    EXPECT_EQ(PerfBaseCountWirePacket(&stats, 100), 0);
    EXPECT_EQ(stats.wire_packets, 2u);
    EXPECT_EQ(stats.wire_bytes, 64u + 104u);
    EXPECT_EQ(stats.blocked_packets, 1u);
    EXPECT_EQ(stats.blocked_bytes, 64u);
}

TEST_F(PerfBaseTest, CountersOfPacketsAndSessions) {
    PerfBaseUpdatePacket(&stats, 100, 0);
    PerfBaseUpdatePacket(&stats, 500, 1);
    EXPECT_EQ(stats.processed_packets, 2u);
    EXPECT_EQ(stats.processed_bytes, 104u + 500u);
    EXPECT_EQ(stats.rebuilt_packets, 1u);
    EXPECT_EQ(stats.rebuilt_bytes, 500u);
    PerfBaseCountFiltered(&stats, IP_PROTOCOL_TCP);
    PerfBaseCountFiltered(&stats, IP_PROTOCOL_UDP);
    PerfBaseCountFiltered(&stats, IP_PROTOCOL_ICMP);
    EXPECT_EQ(stats.tcp_filtered, 1u);
    EXPECT_EQ(stats.udp_filtered, 1u);
    PerfBaseAddSession(&stats, SSNFLAG_MIDSTREAM);
    PerfBaseAddSession(&stats, 0);
    PerfBaseRemoveSession(&stats);
    EXPECT_EQ(stats.current_sessions, 1u);
    EXPECT_EQ(stats.max_sessions, 2u);
    EXPECT_EQ(stats.max_sessions_interval, 2u);
    EXPECT_EQ(stats.midstream_sessions, 1u);
    EXPECT_EQ(stats.deleted_sessions, 1u);
    PerfBaseAddUdpSession(&stats);
    PerfBaseAddUdpSession(&stats);
    PerfBaseRemoveUdpSession(&stats);
    EXPECT_EQ(stats.current_udp_sessions, 1u);
    EXPECT_EQ(stats.max_udp_sessions, 2u);
    EXPECT_EQ(stats.deleted_udp_sessions, 1u);
}

TEST_F(PerfBaseTest, AnEmptySampleHasNoAveragesAndPercentagesOfNothingAreNotNumbers) {
    UseProcStat({"cpu 1 1 1 1"});
    PerfBaseReset(&stats);
    fake_wall_clock += 1.0;
    PerfBaseStatsReport report;
    ASSERT_EQ(PerfBaseComputeReport(&stats, &report, PERF_MODE_RESET), 0);
    for (int bytes : {report.bytes_wire, report.bytes_frag, report.bytes_reassembled,
                      report.bytes_rebuilt, report.bytes_app}) {
        EXPECT_EQ(bytes, 0);
    }
    EXPECT_TRUE(std::isnan(report.pattern_match_percent));
    EXPECT_EQ(report.mbits_wire, 0.0);
    EXPECT_NE(CsvLine().find("nan"), std::string::npos);
}

TEST_F(PerfBaseTest, AnUnreadableProcStatIsFatalFirstAndThenOnlyStopsSamples) {
    PerfBaseSetProcStatPath(dir.PathOf("missing").c_str());
    EXPECT_EXIT(PerfBaseReset(&stats), testing::ExitedWithCode(1),
                "^ERROR: PERFMONITOR: Can't open " + dir.PathOf("missing") + "\\.");
    UseProcStat({"cpu 1 1 1 1"});
    PerfBaseReset(&stats);
    PerfBaseSetProcStatPath(dir.PathOf("missing").c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(PerfBaseDump(&stats, 1, 0, nullptr, PERF_MODE_RESET), -1);
    EXPECT_EQ(PerfBaseDump(&stats, 1, 0, nullptr, PERF_MODE_RESET), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "PERFMONITOR ERROR: Cannot open " + dir.PathOf("missing") + ".");
    // Without console and file nothing is computed at all.
    EXPECT_EQ(PerfBaseDump(&stats, 0, 0, nullptr, PERF_MODE_RESET), 0);
}

}  // namespace
