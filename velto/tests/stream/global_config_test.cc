// stream5_global through the built binary in test mode (velto -T -c FILE):
// the settings block it prints, the check without protocol lines, and the
// exact refusal of each bad line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_velto.h"
#include "support/temp_dir.h"

namespace {

using velto_test::RunResult;

const char* const kDefaultBlock =
    "Stream5 global config:\n"
    "    Track TCP sessions: ACTIVE\n"
    "    Max TCP sessions: 262144\n"
    "    Memcap (for reassembly packet storage): 8388608\n"
    "    Track UDP sessions: ACTIVE\n"
    "    Max UDP sessions: 131072\n"
    "    Track ICMP sessions: INACTIVE\n"
    "    Log info if session memory consumption exceeds 1048576\n";

class GlobalConfigTest : public ::testing::Test {
  protected:
    velto_test::TempDir dir;

    // velto -T over main.conf (and the other files given).
    RunResult Check(const std::string& main,
                    const std::vector<std::pair<std::string, std::string>>& others = {}) {
        for (const auto& [name, text] : others) {
            dir.WriteFile(name, text);
        }
        std::string conf = dir.WriteFile("main.conf", main);
        return velto_test::RunVelto({"-T", "-c", conf});
    }
    std::string PathOf(const std::string& name) { return dir.PathOf(name); }
};

TEST_F(GlobalConfigTest, DisabledPrintsTheSettingsAndPassesTheCheck) {
    RunResult run = Check("preprocessor stream5_global: disabled\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(kDefaultBlock), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Velto successfully loaded all rules and checked all rule chains!"),
              std::string::npos);
}

TEST_F(GlobalConfigTest, TrackedProtocolsWithoutTheirLinesFailTheCheck) {
    RunResult run = Check("preprocessor stream5_global\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(std::string(kDefaultBlock) + "\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Verifying Preprocessor Configurations!\n"
                           "WARNING: Stream5 TCP misconfigured (policy 0)\n"
                           "WARNING: Stream5 UDP misconfigured (policy 0)\n"
                           "ERROR: Stream5 not properly configured... exiting\n"
                           "Fatal Error, Quitting..\n"),
              std::string::npos)
        << run.err;
}

TEST_F(GlobalConfigTest, SettingsAreReadAsTheyStandAndPrinted) {
    struct Case {
        const char* args;
        std::vector<const char*> lines;  // expected among the block's lines
    };
    const Case cases[] = {
        {"memcap 32768, disabled", {"    Memcap (for reassembly packet storage): 32768\n"}},
        {"memcap 1073741824, disabled",
         {"    Memcap (for reassembly packet storage): 1073741824\n"}},
        {"prune_log_max 0, disabled",
         {"    Track ICMP sessions: INACTIVE\n\n"}},  // no log line follows
        {"prune_log_max 1024, disabled",
         {"    Log info if session memory consumption exceeds 1024\n"}},
        {"track_tcp no, max_tcp 0, disabled",
         {"    Track TCP sessions: INACTIVE\n    Memcap (for reassembly packet storage)"}},
        {"memcap 32768,,track_tcp no, disabled",
         {"    Track TCP sessions: INACTIVE\n",
          "    Memcap (for reassembly packet storage): 32768\n"}},
        {"MAX_UDP 7, Track_Icmp yes, max_icmp 9, disabled",
         {"    Max UDP sessions: 7\n",
          "    Track ICMP sessions: ACTIVE\n    Max ICMP sessions: 9\n"}},
        {"flush_on_alert, show_rebuilt_packets, disabled", {"Stream5 global config:\n"}},
    };
    for (const Case& c : cases) {
        RunResult run = Check(std::string("preprocessor stream5_global: ") + c.args + "\n");
        EXPECT_EQ(run.status, 0) << c.args << "\n" << run.err;
        for (const char* line : c.lines) {
            EXPECT_NE(run.err.find(line), std::string::npos) << c.args << " lacks: " << line;
        }
    }
}

TEST_F(GlobalConfigTest, EachBadLineEndsTheRunWithItsMessage) {
    struct Case {
        const char* config;
        const char* message;  // after "ERROR: "; %s is main.conf's path
    };
    const Case cases[] = {
        {"preprocessor stream5_global: memcap 32767\n",
         "%s(1) => 'memcap 32767' invalid: value must be between 32768 and 1073741824 bytes\n"},
        {"preprocessor stream5_global: memcap 1073741825\n",
         "%s(1) => 'memcap 1073741825' invalid: value must be between 32768 and 1073741824 "
         "bytes\n"},
        {"preprocessor stream5_global: memcap\n",
         "%s(1) => Invalid memcap in config file.  Requires integer parameter.\n"},
        {"preprocessor stream5_global: prune_log_max 1023\n",
         "%s(1) => Invalid Prune Log Max.  Must be 0 (disabled) or between 1024 and 1073741824\n"},
        {"preprocessor stream5_global: prune_log_max lots\n",
         "%s(1) => Invalid prune_log_max in config file.  Requires integer parameter.\n"},
        {"preprocessor stream5_global: max_tcp 0, track_tcp no\n",
         "%s(1) => 'max_tcp 0' invalid: value must be between 1 and 1048576 sessions\n"},
        {"preprocessor stream5_global: max_udp 1048577\n",
         "%s(1) => 'max_udp 1048577' invalid: value must be between 1 and 1048576 sessions\n"},
        {"preprocessor stream5_global: track_icmp yes, max_icmp\n",
         "%s(1) => Invalid max_icmp in config file.  Requires integer parameter.\n"},
        {"preprocessor stream5_global: track_udp\n", "%s(1) => 'track_udp' missing option\n"},
        {"preprocessor stream5_global: flush_on_alert, ignore_everything now\n",
         "%s(1) => Unknown Stream5 global option (ignore_everything now)\n"},
        {"preprocessor stream5_global: track_tcp no, track_udp no\n",
         "%s(1) ==> Stream5 enabled, but not configured to track TCP, UDP, or ICMP.\n"},
        {"preprocessor stream5_global: disabled\npreprocessor stream5_global: disabled\n",
         "%s(2) ==> Cannot duplicate Stream5 global configuration\n"},
        {"preprocessor stream5_udp\npreprocessor stream5_global: disabled\n",
         "Tried to config stream5 UDP policy without global config!\n"},
        {"preprocessor stream5_tcp: ports client 80\n",
         "Tried to config stream5 TCP policy without global config!\n"},
    };
    for (const Case& c : cases) {
        RunResult run = Check(c.config);
        char expected[512];
        snprintf(expected, sizeof expected, c.message, PathOf("main.conf").c_str());
        EXPECT_EQ(run.status, 1) << c.config;
        EXPECT_NE(run.err.find(std::string("ERROR: ") + expected + "Fatal Error, Quitting..\n"),
                  std::string::npos)
            << c.config << run.err;
    }
}

TEST_F(GlobalConfigTest, ABoundPolicyNeedsTheDefaultOneAndTakesItsLimits) {
    RunResult without_default = Check("config binding: bound.conf vlan 10\n",
                                      {{"bound.conf", "preprocessor stream5_global: disabled\n"}});
    EXPECT_EQ(without_default.status, 1);
    EXPECT_NE(without_default.err.find(
                  "ERROR: " + PathOf("bound.conf") +
                  "(1) Stream5: Must configure default policy if other targeted policies are "
                  "configured.\n"),
              std::string::npos)
        << without_default.err;

    RunResult bound = Check(
        "preprocessor stream5_global: max_tcp 5000, disabled\nconfig binding: bound.conf vlan 10\n",
        {{"bound.conf", "preprocessor stream5_global: max_tcp 10, memcap 40000, disabled\n"}});
    EXPECT_EQ(bound.status, 0) << bound.err;
    size_t second = bound.err.rfind("Stream5 global config:\n");
    ASSERT_NE(second, std::string::npos);
    EXPECT_NE(bound.err.find("    Max TCP sessions: 5000\n"
                             "    Memcap (for reassembly packet storage): 8388608\n",
                             second),
              std::string::npos)
        << bound.err;
}

// A bound policy takes the default policy's session limits; one of 0 (the
// default policy does not track that protocol) cannot give it a cache.
TEST_F(GlobalConfigTest, ABoundPolicyCannotTrackWhatTheDefaultHasNoSessionsFor) {
    RunResult run = Check(
        "preprocessor stream5_global: track_tcp no, max_tcp 0, disabled\n"
        "config binding: bound.conf vlan 10\n",
        {{"bound.conf", "\npreprocessor stream5_global\n"}});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("ERROR: " + PathOf("bound.conf") +
                           "(2) Stream5 global config tracks TCP sessions, but 'max_tcp' of the "
                           "default policy is 0: give it a value between 1 and 1048576 in the "
                           "default policy's stream5_global line.\n"),
              std::string::npos)
        << run.err;
    // Tracking only UDP there is fine.
    RunResult udp_only = Check(
        "preprocessor stream5_global: track_tcp no, max_tcp 0, disabled\n"
        "config binding: bound.conf vlan 10\n",
        {{"bound.conf", "preprocessor stream5_global: track_tcp no, disabled\n"}});
    EXPECT_EQ(udp_only.status, 0) << udp_only.err;
}

}  // namespace
