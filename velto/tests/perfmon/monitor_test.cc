// The monitor in process, on packet time and with a clock the test sets:
// the sampling schedule by packet count and interval, the single sample of
// at-exit-only, the opening of the statistics file, and its archiving under
// yesterday's date (renamed, or appended to an archive and the numbered
// ones after it), including archive steps that fail and must leave every
// line in the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <string>
#include <vector>

#include "kvutil/kvxhash.h"
#include "perfmon/perfmon_fixture.h"
#include "support/engine_run.h"

namespace {

using perfmon_test::PerfMonitorTest;
using velto_test::Lines;
using velto_test::ReadFile;

constexpr const char* kNewLogFile = "################################### New Log File: ";

bool Exists(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

uint64_t SizeOf(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

// The first comma-separated value of each statistics line (the sample's
// time), and "new LOG" for each New Log File line.
std::vector<std::string> Samples(const std::string& text) {
    std::vector<std::string> samples;
    for (const std::string& line : Lines(text)) {
        if (line.rfind(kNewLogFile, 0) == 0) {
            samples.push_back("new " + line.substr(strlen(kNewLogFile), 4));
        } else {
            samples.push_back(line.substr(0, line.find(',')));
        }
    }
    return samples;
}

class MonitorTest : public PerfMonitorTest {
  protected:
    std::string stats = dir.PathOf("stats/perf.csv");
    std::string archive = dir.PathOf("stats/2026-12-20");  // the day before the fake clock's

    void SetUp() override {
        PerfMonitorTest::SetUp();
        dir.MakeDir("stats");
    }
    static void FeedAt(int64_t seconds) {
        Feed(perfmon_test::UdpFrame("10.0.0.1", 5000, "10.0.0.2", 53, 20), seconds);
    }
    // Lines of `size` bytes (line end included), numbered.
    static std::string Filler(int count, size_t size, const char* tag) {
        std::string text;
        for (int i = 0; i < count; i++) {
            std::string line = std::string(tag) + std::to_string(i);
            text += line + std::string(size - line.size() - 1, '.') + "\n";
        }
        return text;
    }
};

TEST_F(MonitorTest, TheIntervalIsCheckedEveryPacketCountOnPacketTime) {
    Configure("time 10 pktcnt 0 file " + stats);
    FeedAt(1000);
    EXPECT_EQ(Samples(ReadFile(stats)), (std::vector<std::string>{"new 1000"}))
        << "the first packet starts a sample";
    FeedAt(1009);
    FeedAt(1010);
    FeedAt(1015);
    FeedAt(1021);
    EXPECT_EQ(Samples(ReadFile(stats)), (std::vector<std::string>{"new 1000", "1010", "1021"}));
}

TEST_F(MonitorTest, WithAPacketCountOnlyCheckedPacketsEndASample) {
    // The counter becomes 1 at a check and grows past it: with pktcnt 3
    // every second packet after the first is checked.
    Configure("time 10 pktcnt 3 file " + stats);
    FeedAt(1000);  // checked: starts the sample
    FeedAt(1020);  // not checked
    FeedAt(1021);  // checked
    FeedAt(1040);
    FeedAt(1041);
    EXPECT_EQ(Samples(ReadFile(stats)), (std::vector<std::string>{"new 1000", "1021", "1041"}));
}

TEST_F(MonitorTest, AtExitOnlyWritesTheOneSampleAtTheCleanExit) {
    Configure("time 1 pktcnt 0 atexitonly file " + stats);
    for (int64_t second = 1000; second < 1010; second++) {
        FeedAt(second);
    }
    EXPECT_EQ(ReadFile(stats), "");
    PerfMonitorCleanExit(PLUGIN_SIGNAL_EXIT, nullptr);
    std::vector<std::string> lines = Lines(ReadFile(stats));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].back(), ',');
    EXPECT_EQ(perfmon_config, nullptr);
}

TEST_F(MonitorTest, ResetStatisticsStartsANewSampleAndRestartLetsGoOfTheFiles) {
    // Reset between capture files: the sample under way is dropped and the
    // next packet starts one afresh.
    Configure("time 10 pktcnt 0 flow-ip flow-ip-file flows.csv file " + stats);
    FeedAt(1000);
    FeedAt(1005);
    PerfMonitorResetStats(PLUGIN_SIGNAL_RESET, nullptr);
    EXPECT_EQ(kvxhash_count(perf_flow_stats.flow_ip_table), 0);
    FeedAt(2000);
    FeedAt(2010);
    EXPECT_EQ(Samples(ReadFile(stats)), (std::vector<std::string>{"new 1000", "new 2000", "2010"}));
    EXPECT_EQ(Lines(ReadFile(dir.PathOf("flows.csv"))).size(), 2u) << "one sample of one pair";

    PerfMonitorRestart(SIGHUP, nullptr);
    EXPECT_EQ(perfmon_config, nullptr);
    EXPECT_EQ(perfmon_interface, nullptr);
    FeedAt(2020);  // no monitor: nothing more is written
    EXPECT_EQ(Samples(ReadFile(stats)), (std::vector<std::string>{"new 1000", "new 2000", "2010"}));
}

TEST_F(MonitorTest, AFilePresentAtStartIsAppendedToAndStartsAfreshAfterARotation) {
    dir.WriteFile("stats/perf.csv", "line of an earlier run\n");
    Configure("time 1 pktcnt 0 file " + stats);
    FeedAt(1000);
    FeedAt(1001);
    EXPECT_EQ(Samples(ReadFile(stats)),
              (std::vector<std::string>{"line of an earlier run", "new 1000", "1001"}));
    std::string before = ReadFile(stats);

    perfmon_rotate_request = 1;
    FeedAt(1002);  // rolls first, then ends the sample into the new file
    EXPECT_EQ(perfmon_rotate_request, 0);
    EXPECT_EQ(ReadFile(archive), before);
    EXPECT_EQ(Samples(ReadFile(stats)), (std::vector<std::string>{"1002"}));

    // Archived again the same day: appended to the day's archive.
    EXPECT_EQ(PerfRollLog(), 0);
    EXPECT_EQ(ReadFile(archive).substr(0, before.size()), before);
    EXPECT_EQ(Samples(ReadFile(archive).substr(before.size())), (std::vector<std::string>{"1002"}));
    EXPECT_EQ(ReadFile(stats), "");
}

TEST_F(MonitorTest, AnArchiveOverTheLimitHandsTheLinesToNumberedOnes) {
    // max_file_size 4096 keeps files at 3584 bytes: the day's archive is
    // over it, so the file's 60 lines of 100 bytes go to .0 until that is
    // over it too, then to .1.
    std::string full = Filler(40, 100, "old");
    dir.WriteFile("stats/2026-12-20", full);
    std::string lines = Filler(60, 100, "line");
    dir.WriteFile("stats/perf.csv", lines);
    Configure("max_file_size 4096 file " + stats);
    ASSERT_EQ(PerfRollLog(), 0);
    EXPECT_EQ(ReadFile(archive), full);
    EXPECT_EQ(ReadFile(archive + ".0"), lines.substr(0, 3600));
    EXPECT_EQ(ReadFile(archive + ".1"), lines.substr(3600));
    EXPECT_FALSE(Exists(archive + ".2"));
    EXPECT_EQ(ReadFile(stats), "");

    // The next rotation skips the numbered archives already over the limit.
    FILE* file = perfmon_config->file;
    fputs("next\n", file);
    ASSERT_EQ(PerfRollLog(), 0);
    EXPECT_EQ(ReadFile(archive + ".1"), lines.substr(3600) + "next\n");
}

TEST_F(MonitorTest, AnArchiveStepThatFailsLeavesEveryLineInTheFile) {
    struct Case {
        const char* name;
        void (*prepare)(const std::string& archive);
        std::string message;  // after the archive's path
    };
    const Case cases[] = {
        {"the archive cannot be opened",
         [](const std::string& archive) { mkdir(archive.c_str(), 0755); },
         "' for writing: Is a directory\n"},
        {"a numbered archive cannot be opened",
         [](const std::string& archive) {
             FILE* file = fopen(archive.c_str(), "w");
             fputs(std::string(4000, 'x').c_str(), file);
             fclose(file);
             mkdir((archive + ".0").c_str(), 0755);
         },
         ".0' for writing: Is a directory\n"},
        {"the archive cannot be written",
         [](const std::string& archive) { symlink("/dev/full", archive.c_str()); },
         "': No space left on device\n"},
    };
    for (const Case& c : cases) {
        velto_test::TempDir case_dir;
        std::string file_name = case_dir.PathOf("perf.csv");
        std::string dated = case_dir.PathOf("2026-12-20");
        c.prepare(dated);
        case_dir.WriteFile("perf.csv", "first line\nsecond line\n");
        Configure("max_file_size 4096 file " + file_name);
        Loud();
        testing::internal::CaptureStderr();
        EXPECT_EQ(PerfRollLog(), 0) << c.name;
        std::string messages = testing::internal::GetCapturedStderr();
        EXPECT_NE(messages.find(c.message), std::string::npos) << c.name << ": " << messages;
        fputs("third line\n", perfmon_config->file);
        fflush(perfmon_config->file);
        EXPECT_EQ(ReadFile(file_name), "first line\nsecond line\nthird line\n") << c.name;
        // A fresh configuration for the next case.
        TearDown();
        SetUp();
    }
}

TEST_F(MonitorTest, RotationWithoutAnOpenFileDoesNothing) {
    EXPECT_EQ(PerfRollLog(), 1) << "no monitor";
    Configure("time 5");
    EXPECT_EQ(PerfRollLog(), 1) << "no file";
    EXPECT_EQ(PerfArchiveLog(nullptr, nullptr), PERF_ARCHIVE_NOTHING);
    Loud();
    testing::internal::CaptureStderr();
    EXPECT_EQ(PerfArchiveLog(stats.c_str(), nullptr), PERF_ARCHIVE_NOTHING);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Performance log file '" + stats + "' not open");
    EXPECT_FALSE(Exists(archive));
}

TEST_F(MonitorTest, AFileSizeIsComparedBeyondFourGibibytes) {
    // 4 GiB + 100 bytes reads as 100 in 32 bits, below any limit.
    constexpr off_t kPastFourGibibytes = (off_t{1} << 32) + 100;
    dir.WriteFile("stats/perf.csv", "");
    ASSERT_EQ(truncate(stats.c_str(), kPastFourGibibytes), 0);
    Configure("time 1 pktcnt 0 file " + stats);
    FeedAt(1000);
    FeedAt(1001);
    EXPECT_GE(SizeOf(archive), static_cast<uint64_t>(kPastFourGibibytes));
    EXPECT_EQ(Samples(ReadFile(stats)), (std::vector<std::string>{})) << "started afresh";
}

TEST_F(MonitorTest, TheFlowIpFileRollsOnItsSize) {
    std::string pairs = dir.PathOf("stats/pairs.csv");
    Configure("time 1 pktcnt 0 max_file_size 4096 flow-ip-file stats/pairs.csv");
    ASSERT_STREQ(perfmon_config->flow_ip_file_name, pairs.c_str());
    // 120 pairs a sample: some 3.7 KB of lines, over the 3584 bytes kept.
    for (int64_t second = 1000; second < 1003; second++) {
        for (int host = 1; host <= 120; host++) {
            std::string client = "10.1.0." + std::to_string(host);
            Feed(perfmon_test::UdpFrame(client.c_str(), 5000, "10.2.0.1", 53), second);
        }
    }
    std::vector<std::string> archived = Lines(ReadFile(archive));
    ASSERT_FALSE(archived.empty());
    EXPECT_EQ(archived.size(), 121u) << "the time and pair count, then 120 pairs";
    EXPECT_EQ(archived[0].substr(archived[0].find(',')), ",120");
    EXPECT_EQ(ReadFile(pairs), "") << "started afresh";
}

}  // namespace
