// The PerfMonitor line through the built binary's test mode (velto -T -c
// FILE): the settings it prints for good words, -Z over the file words, a
// line in a bound policy, and each refusal with its message and exit 1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_velto.h"
#include "support/temp_dir.h"

namespace {

using velto_test::RunResult;

class PerfMonitorConfigTest : public ::testing::Test {
  protected:
    velto_test::TempDir dir;

    RunResult Check(const std::string& text, const std::vector<std::string>& extra = {}) {
        std::string conf = dir.WriteFile("perfmon.conf", text);
        std::vector<std::string> args = extra;
        args.insert(args.end(), {"-T", "-c", conf, "-l", dir.path()});
        return velto_test::RunVelto(args);
    }
    std::string Conf() { return dir.PathOf("perfmon.conf"); }
    // The settings block of a good line.
    std::string Settings(const std::string& words) {
        RunResult run = Check("preprocessor PerfMonitor: " + words + "\n");
        EXPECT_EQ(run.status, 0) << run.err;
        size_t at = run.err.find("PerfMonitor config:\n");
        size_t end = run.err.find("    Max file size:", at);
        if (at == std::string::npos || end == std::string::npos) {
            ADD_FAILURE() << run.err;
            return "";
        }
        return run.err.substr(at, run.err.find('\n', end) + 1 - at);
    }
};

TEST_F(PerfMonitorConfigTest, EveryWordShowsInTheSettings) {
    std::string flows = dir.PathOf("flows.csv");
    EXPECT_EQ(Settings("time 5 flow-ports 80 flow-ip-file flows.csv flow-ip-memcap 100000 events "
                       "max console veltofile perf.csv pktcnt 20 max_file_size 8192 atexitonly "
                       "accumulate"),
              "PerfMonitor config:\n"
              "    Time:           5 seconds\n"
              "    Flow Stats:     ACTIVE\n"
              "    Flow IP Stats:  ACTIVE\n"
              "       Flow IP Memcap:  100000\n"
              "       Flow IP File:    " +
                  flows +
                  "\n"
                  "    Event Stats:    ACTIVE\n"
                  "    Max Perf Stats: ACTIVE\n"
                  "    Console Mode:   ACTIVE\n"
                  "    File Mode:      INACTIVE\n"
                  "    VeltoFile Mode: " +
                  dir.PathOf("perf.csv") +
                  "\n"
                  "    Packet Count:   20\n"
                  "    Dump Summary:   Yes\n"
                  "    Max file size:  7680\n");
    EXPECT_EQ(Settings("flow-ip"),
              "PerfMonitor config:\n"
              "    Time:           60 seconds\n"
              "    Flow Stats:     INACTIVE\n"
              "    Flow IP Stats:  ACTIVE\n"
              "       Flow IP Memcap:  52428800\n"
              "       Flow IP File:    INACTIVE\n"
              "    Event Stats:    INACTIVE\n"
              "    Max Perf Stats: INACTIVE\n"
              "    Console Mode:   INACTIVE\n"
              "    File Mode:      INACTIVE\n"
              "    VeltoFile Mode: INACTIVE\n"
              "    Packet Count:   10000\n"
              "    Dump Summary:   No\n"
              "    Max file size:  2147483648\n");
}

TEST_F(PerfMonitorConfigTest, ValuesAreReadAsTheyAreStored) {
    struct Case {
        std::string words;
        std::string line;  // a line of the settings
    };
    std::string file = dir.PathOf("stats.csv");
    const Case cases[] = {
        {"pktcnt -5", "    Packet Count:   1000\n"},
        {"pktcnt 0", "    Packet Count:   0\n"},
        {"max_file_size 4096", "    Max file size:  3584\n"},
        {"max_file_size 2147483648", "    Max file size:  2147483136\n"},
        {"flow-ports", "    Flow Stats:     ACTIVE\n"},
        {"CONSOLE Time 7", "    Time:           7 seconds\n"},
        {"file " + file, "    File Mode:      " + file + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        EXPECT_NE(Settings(c.words).find(c.line), std::string::npos);
    }
}

TEST_F(PerfMonitorConfigTest, BadWordsExitWithTheirMessage) {
    struct Case {
        std::string words;
        std::string message;
    };
    const std::string at = Conf() + "(1) ";
    const Case cases[] = {
        {"time", "Missing Time.  The value must be a positive integer number."},
        {"time 0", "Invalid Time.  The value must be a positive integer number."},
        {"time 5s", "Invalid Time.  The value must be a positive integer number."},
        {"file", "Missing 'file' argument.  This value is the file that save stats."},
        {"veltofile", "Missing 'veltofile' argument.  This value is the file that save stats."},
        {"pktcnt", "Missing 'pktcnt' argument.  This value should be a positive integer or zero."},
        {"max_file_size",
         "Missing 'max_file_size' argument.  This value should be a positive integer."},
        {"max_file_size 4095",
         "'max_file_size' specified as 4095, but it cannot be less than 4096"},
        {"max_file_size 2147483649",
         "'max_file_size' specified as 2147483649, but it cannot exceed 2147483648"},
        {"max_file_size 8k", "Invalid max_file_size.  The value must be a positive integer."},
        {"MAX_FILE_SIZE 8192", "Invalid parameter 'MAX_FILE_SIZE' to preprocessor PerfMonitor."},
        {"flow-ip-file",
         "Missing 'flow-ip-file' argument.  This value is the file to save flow-ip stats to."},
        {"flow-ip-memcap",
         "Invalid Flow-IP memcap.  The value must be in bytes described by a positive integer."},
        {"flow-ip-memcap 0",
         "Invalid Flow-IP memcap.  The value must be in bytes described by a positive integer."},
        {"flow-ip-memcap 9x",
         "Invalid Flow-IP memcap.  The value must be in bytes described by a positive integer."},
        {"verbose", "Invalid parameter 'verbose' to preprocessor PerfMonitor."},
        {"file a.csv veltofile b.csv", "Cannot log to both 'file' and 'veltofile'."},
        {"file " + dir.PathOf("missing/perf.csv"),
         "Cannot open performance log file '" + dir.PathOf("missing/perf.csv") + "'."},
        {"flow-ip-file missing/flows.csv",
         "Cannot open Flow-IP log file '" + dir.PathOf("missing/flows.csv") + "'."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        RunResult run = Check("preprocessor PerfMonitor: " + c.words + "\n");
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(at + c.message), std::string::npos) << run.err;
    }
    RunResult twice = Check("preprocessor PerfMonitor: time 5\npreprocessor PerfMonitor: flow\n");
    EXPECT_EQ(twice.status, 1) << twice.err;
    EXPECT_NE(twice.err.find(Conf() + "(2) Permonitor can only be configured once.\n"),
              std::string::npos)
        << twice.err;
}

TEST_F(PerfMonitorConfigTest, MinusZReplacesTheFileWords) {
    std::string z = dir.PathOf("from-z.csv");
    RunResult run =
        Check("preprocessor PerfMonitor: file " + dir.PathOf("word.csv") + "\n", {"-Z", z});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("    File Mode:      " + z + "\n"), std::string::npos) << run.err;
    run = Check("preprocessor PerfMonitor: veltofile word.csv\n", {"-Z", z});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("    File Mode:      " + z +
                           "\n"
                           "    VeltoFile Mode: " +
                           dir.PathOf("word.csv") + "\n"),
              std::string::npos)
        << run.err;
}

TEST_F(PerfMonitorConfigTest, ALineInABoundPolicyIsIgnored) {
    std::string bound = dir.WriteFile("bound.conf", "preprocessor PerfMonitor: no such words\n");
    RunResult run = Check("config binding: " + bound + " vlan 5\n");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("PerfMonitor config:"), std::string::npos) << run.err;
}

}  // namespace
