// `velto -T -c FILE` over a rule file: the rules pass prints the rule
// counters, the rule port counts and the application order the fixture
// implies, and a duplicate of lower revision is reported and dropped.
#include <gtest/gtest.h>

#include <string>

#include "support/run_velto.h"
#include "support/temp_dir.h"

namespace {

TEST(TestMode, RuleFilePrintsItsCountersAndPortCounts) {
    velto_test::TempDir dir;
    std::string config =
        dir.WriteFile("velto.conf",
                      "var HOME_NET 10.0.0.0/8\n"
                      "portvar WEB [80,8080]\n"
                      "config order: pass alert log\n"
                      "alert tcp any any -> $HOME_NET $WEB (msg:\"web\"; sid:1; rev:1;)\n"
                      "alert tcp any any -> $HOME_NET $WEB (msg:\"web\"; sid:2; rev:1;)\n"
                      "alert tcp any 1024 <> any 25 (sid:3; content:\"MAIL\";)\n"
                      "alert udp any any -> any 53 (sid:4;)\n"
                      "alert icmp any any -> any any (sid:5;)\n"
                      "alert ip any any -> any any (sid:6; ip_proto:17;)\n"
                      "alert tcp any any -> any any (sid:1; rev:0;)\n");
    velto_test::RunResult result = velto_test::RunVelto({"-T", "-c", config});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find(
                  config + "(10) GID 1 SID 1 duplicates previous rule. Using higher revision.\n"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("6 Velto rules read\n"
                              "    6 detection rules\n"
                              "    0 decoder rules\n"
                              "    0 preprocessor rules\n"
                              "6 Option Chains linked into 6 Chain Headers\n"
                              "0 Dynamic rules\n"),
              std::string::npos)
        << result.err;
    EXPECT_NE(
        result.err.find(
            "+-------------------[Rule Port Counts]---------------------------------------\n"
            "|             tcp     udp    icmp      ip\n"
            "|     src       1       0       0       0\n"
            "|     dst       3       1       0       0\n"
            "|     any       0       1       1       1\n"
            "|      nc       2       1       1       1\n"
            "|     s+d       1       0       0       0\n"
            "+----------------------------------------------------------------------------\n"),
        std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("Velto successfully loaded all rules and checked all rule chains!\n"),
              std::string::npos);
}

TEST(TestMode, UnknownRuleStateStopsAfterTheRulesPass) {
    velto_test::TempDir dir;
    std::string config = dir.WriteFile("velto.conf",
                                       "rule_state 77 1 disabled alert\n"
                                       "alert tcp any any -> any 80 (sid:1;)\n");
    velto_test::RunResult result = velto_test::RunVelto({"-T", "-c", config});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("1 Velto rules read\n"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("ERROR: Rule state specified for invalid SID: 77 GID: 1\n"),
              std::string::npos)
        << result.err;
}

}  // namespace
