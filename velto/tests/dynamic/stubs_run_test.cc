// Library rule stubs through the built binary as a user runs it (velto -c
// FILE -r CAPTURE -l DIR, no -q): with no library to register them, each
// stub is disabled once the rule application order is printed, and only
// its plain twin alerts.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
