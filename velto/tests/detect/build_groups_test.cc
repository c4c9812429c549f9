// Port groups built from a configuration through the rule builder: the fast
// pattern printed for each rule, the per-group counts, and where any-any
// rules go with and without split-any-any.
#include <gtest/gtest.h>

#include <string>

#include "fpcreate.h"
#include "kvutil/mpse.h"
#include "kvutil/rule_index_map.h"
#include "parser.h"
#include "port_rule_map.h"
#include "rules/rules_fixture.h"

namespace {

class BuildGroups : public rules_test::RulesTest {
  protected:
    void TearDown() override {
        rules_test::RulesTest::TearDown();
        RuleIndexMapFree(&rule_index_map);
    }

    // Both passes, then the groups; answers what the group build printed.
    std::string Build(const std::string& text) {
        RuleIndexMapFree(&rule_index_map);  // a second parse in one test makes its own
        ParseBoth(text);
        command_line->logging_flags &= ~LOGGING_FLAG_QUIET;
        VeltoConfig* previous = current_config;
        current_config = parsed;
        parsed->logging_flags &= ~LOGGING_FLAG_QUIET;
        testing::internal::CaptureStderr();
        fpCreatePortGroupsAndRuleMaps(parsed);
        std::string output = testing::internal::GetCapturedStderr();
        current_config = previous;
        command_line->logging_flags |= LOGGING_FLAG_QUIET;
        return output;
    }
};

const char* const kRules =
    "alert tcp any any -> any 80 (msg:\"two\"; content:\"abc\"; content:\"defgh\"; sid:1;)\n"
    "alert tcp any any -> any 80 (msg:\"fp\"; content:\"abc\"; fast_pattern; content:\"defgh\"; "
    "sid:2;)\n"
    "alert tcp any any -> any 80 (msg:\"nulls\"; content:\"|00 00 00|ab\"; sid:3;)\n"
    "alert tcp any any -> any 80 (msg:\"neg\"; content:!\"xyz\"; nocase; sid:4;)\n"
    "alert tcp any any -> any 80 (msg:\"negcase\"; content:!\"xyz\"; sid:5;)\n"
    "alert tcp any any -> any any (msg:\"anyany\"; content:\"anything\"; sid:6;)\n"
    "alert ip any any -> any any (msg:\"proto\"; ip_proto:17; sid:7;)\n";

TEST_F(BuildGroups, PrintsTheChosenFastPatterns) {
    std::string out =
        Build(std::string("config detection: search-method ac-bnfa, debug-print-fast-pattern, "
                          "debug-print-rule-group-build-details\n") +
              kRules);
    EXPECT_NE(out.find("1:1\n  Fast pattern matcher: Normal Content\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  Original pattern\n    \"defgh\"\n"), std::string::npos);
    EXPECT_NE(out.find("1:2\n  Fast pattern matcher: Normal Content\n  Fast pattern set: yes\n"),
              std::string::npos);
    EXPECT_NE(out.find("  Original pattern\n    \"|00 00 00|ab\"\n  Final pattern\n    \"ab\"\n"),
              std::string::npos);
    EXPECT_NE(out.find("1:4\n  Fast pattern matcher: Normal Content\n  Fast pattern set: no\n"
                       "  Fast pattern only: no\n  Negated: yes\n"),
              std::string::npos);
    EXPECT_EQ(out.find("1:5\n"), std::string::npos);
    EXPECT_EQ(out.find("1:7\n"), std::string::npos);
    EXPECT_NE(out.find("\tNo content: 2\n"), std::string::npos);
    EXPECT_NE(out.find("[ Number of null byte prefixed patterns trimmed: "), std::string::npos);
    ASSERT_NE(parsed->tcp_rule_map, nullptr);
    EXPECT_NE(parsed->tcp_rule_map->destination_groups[80], nullptr);
    EXPECT_EQ(parsed->tcp_rule_map->destination_groups[81], nullptr);
    EXPECT_NE(parsed->tcp_rule_map->generic_group, nullptr);
}

TEST_F(BuildGroups, SplitAnyAnyKeepsAnyAnyRulesInTheGenericGroup) {
    const std::string merged =
        Build(std::string("config detection: debug-print-rule-group-build-details\n") + kRules);
    PortGroup* port80 = parsed->tcp_rule_map->destination_groups[80];
    ASSERT_NE(port80, nullptr);
    EXPECT_EQ(MultiSearchPatternCount(port80->pattern_matchers[PM_TYPE_CONTENT]), 5);
    const std::string split = Build(
        std::string("config detection: split-any-any, debug-print-rule-group-build-details\n") +
        kRules);
    port80 = parsed->tcp_rule_map->destination_groups[80];
    ASSERT_NE(port80, nullptr);
    EXPECT_EQ(MultiSearchPatternCount(port80->pattern_matchers[PM_TYPE_CONTENT]), 4);
    EXPECT_EQ(MultiSearchPatternCount(
                  parsed->tcp_rule_map->generic_group->pattern_matchers[PM_TYPE_CONTENT]),
              1);
}

}  // namespace
