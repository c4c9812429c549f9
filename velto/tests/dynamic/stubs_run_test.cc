// Library rule stubs through the built binary as a user runs it (velto -c
// FILE -r CAPTURE -l DIR, no -q): with no library to register them, each
// stub is disabled once the rule application order is printed, and only
// its plain twin alerts; with the sample library that registers two rules,
// the converted one and the one the library evaluates alert on their
// packets, the stub it did not register is disabled, and the rules are
// freed at shutdown.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/engine_run.h"

namespace {

class StubsRun : public velto_test::EngineRunTest {};

TEST_F(StubsRun, UnregisteredStubsAreDisabledAfterTheRuleOrderAndOnlyTheirTwinsAlert) {
    const std::string config =
        "output alert_test: stdout, msg\n"
        "alert tcp any any -> any 80 (msg:\"stub one\"; gid:3; sid:7001; content:\"evil\"; metadata: engine shared;)\n"
        "alert tcp any any -> any 80 (msg:\"twin one\"; sid:7001; content:\"evil\";)\n"
        "alert udp any any -> any 53 (msg:\"stub two\"; gid:3; sid:7002; metadata: engine shared;)\n"
        "alert udp any any -> any 53 (msg:\"twin two\"; sid:7002;)\n";
    const velto_test::Bytes web = velto_test::PacketBuilder()
                                      .Ethernet()
                                      .Ipv4()
                                      .Tcp({.flags = velto_test::TCP_ACK})
                                      .Payload("evil")
                                      .Build();
    const velto_test::Bytes dns =
        velto_test::PacketBuilder().Ethernet().Ipv4().Udp().Payload("query").Build();
    velto_test::RunResult run = Run({web, dns}, config);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "1\t1\t7001\t0\ttwin one\t\n2\t1\t7002\t0\ttwin two\t\n");
    size_t order = run.err.find("Rule application order: ");
    ASSERT_NE(order, std::string::npos) << run.err;
    for (
        const char* disabled :
        {"Encoded Rule Plugin SID: 7001, GID: 3 not registered properly.  Disabling this rule.\n",
         "Encoded Rule Plugin SID: 7002, GID: 3 not registered properly.  Disabling this rule.\n"}) {
        size_t at = run.err.find(disabled);
        ASSERT_NE(at, std::string::npos) << run.err;
        EXPECT_GT(at, order) << disabled;
    }
}

TEST_F(StubsRun, RulesOfALoadedLibraryAlertAndItsMissingStubIsDisabled) {
    const std::string config =
        "dynamicdetection file " + std::string(VELTO_SAMPLE_LIB_DIR) +
        "/libtest_library_rules.so\n"
        "output alert_test: stdout, msg\n"
        "alert tcp any any -> any 80 (msg:\"converted\"; gid:3; sid:7101; metadata: engine shared;)\n"
        "alert tcp any any -> any 80 (msg:\"evaluated\"; gid:3; sid:7102; metadata: engine shared;)\n"
        "alert tcp any any -> any 80 (msg:\"not registered\"; gid:3; sid:7103; metadata: engine shared;)\n";
    std::vector<velto_test::Bytes> frames;
    for (const char* payload : {"evil-library", "lib-check", "nothing", "lib-check evil-library"}) {
        frames.push_back(velto_test::PacketBuilder()
                             .Ethernet()
                             .Ipv4()
                             .Tcp({.flags = velto_test::TCP_ACK})
                             .Payload(payload)
                             .Build());
    }
    velto_test::RunResult run = Run(frames, config);
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines = velto_test::Lines(run.out);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "1\t3\t7101\t0\tconverted\t", "2\t3\t7102\t0\tevaluated\t",
                         "4\t3\t7101\t0\tconverted\t", "4\t3\t7102\t0\tevaluated\t"}));
    for (const char* expected :
         {"TestLibraryRules: rules registered (0, 0)\n",
          "Encoded Rule Plugin SID: 7103, GID: 3 not registered properly.  Disabling this rule.\n",
          "TestLibraryRules: rule 7101 freed\n", "TestLibraryRules: rule 7102 freed\n"}) {
        EXPECT_NE(run.err.find(expected), std::string::npos) << expected << run.err;
    }
    EXPECT_EQ(run.err.find("SID: 7101, GID: 3 not registered"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("SID: 7102, GID: 3 not registered"), std::string::npos) << run.err;
}

}  // namespace
