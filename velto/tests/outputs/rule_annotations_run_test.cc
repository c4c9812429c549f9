// Declared text alerts of a real run (`output alert_fast: stdout` beside
// `output alert_full: FILE`): a rule with a classification, a priority of its
// own and two references annotates both.
#include <gtest/gtest.h>

#include <string>

#include "support/engine_run.h"

namespace outputs_test {
namespace {

using velto_test::EngineRunTest;

class RuleAnnotationsRunTest : public EngineRunTest {};

TEST_F(RuleAnnotationsRunTest, FastLineAndFullAlertCarryTheRulesAnnotations) {
    std::string config =
        "output alert_fast: stdout\n"
        "output alert_full: full.log\n"
        "config classification: trojan-activity,A Network Trojan was detected,1\n"
        "config reference: cve http://cve.example/?id=\n"
        "alert udp any any -> any 31337 (msg:\"trojan port\"; classtype:trojan-activity; "
        "priority:2; reference:cve,1999-0660; reference:arachnids,400; sid:1001; rev:3;)\n";
    velto_test::RunResult result = Run(
        {velto_test::PacketBuilder().Ethernet().Ipv4().Udp({.destination_port = 31337}).Build()},
        config, {"-q"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "01/01-12:00:00.000000  [**] [1:1001:3] trojan port [**] [Classification: A Network "
              "Trojan was detected] [Priority: 2] {UDP} 10.0.0.1:1024 -> 10.0.0.2:31337\n");
    std::string full = velto_test::ReadFile(dir_.PathOf("full.log"));
    EXPECT_NE(full.find("[**] [1:1001:3] trojan port [**]\n[Classification: A Network Trojan was "
                        "detected] [Priority: 2] \n"),
              std::string::npos)
        << full;
    EXPECT_NE(full.find("\n[Xref => arachnids 400][Xref => http://cve.example/?id=1999-0660]\n"),
              std::string::npos)
        << full;
}

}  // namespace
}  // namespace outputs_test
