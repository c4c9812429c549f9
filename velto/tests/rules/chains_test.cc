// Rule types and their application order, rule_state lines, and the
// linking of activate and dynamic rules per policy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules_fixture.h"
#include "velto_config.h"

namespace {

using rules_test::RulesTest;
using Chains = RulesTest;

std::string OrderPrinted(const VeltoConfig* config, VeltoConfig* quiet_off) {
    quiet_off->logging_flags &= ~LOGGING_FLAG_QUIET;
    testing::internal::CaptureStderr();
    PrintRuleTypeOrder(config->rule_lists);
    std::string output = testing::internal::GetCapturedStderr();
    quiet_off->logging_flags |= LOGGING_FLAG_QUIET;
    return output;
}

TEST_F(Chains, OrderMovesNamedTypesToTheFront) {
    Parse(
        "ruletype loud {\n type alert\n output log_tcpdump\n}\n"
        "config order: pass alert log\n");
    EXPECT_EQ(OrderPrinted(parsed, command_line),
              "Rule application order: pass->alert->log->activation->dynamic->drop->loud\n");
    uint32_t expected = 0;
    for (const RuleListNode* type = parsed->rule_lists; type != nullptr; type = type->next) {
        EXPECT_EQ(type->evaluation_order, expected++);
    }
}

TEST_F(Chains, AlertBeforePassOrder) {
    Parse("");
    ReorderRuleLists(parsed, "activation dynamic drop alert pass log");
    EXPECT_EQ(OrderPrinted(parsed, command_line),
              "Rule application order: activation->dynamic->drop->alert->pass->log\n");
}

TEST_F(Chains, OrderNamesAreCaseSensitiveAndUsedOnce) {
    for (const std::string names : {"Alert", "pass pass", "nothing"}) {
        SCOPED_TRACE(names);
        std::string first = names.substr(0, names.find(' '));
        EXPECT_EXIT(
            Parse("config order: " + names + "\n"), testing::ExitedWithCode(1),
            FatalAt(1, "Ruletype \"" + first + "\" does not exist or has already been ordered."));
    }
}

TEST_F(Chains, FirstRuleStateLineWins) {
    ParseBoth(
        "rule_state 1, 1, disabled, alert\n"
        "rule_state 1 1 enabled alert\n"
        "rule_state 0x2 1 DISABLED log\n"
        "alert tcp any any -> any 80 (sid:1;)\n"
        "alert tcp any any -> any 80 (sid:2;)\n"
        "alert tcp any any -> any 80 (sid:3;)\n");
    EXPECT_EQ(Rule(1)->rule_state, RULE_STATE_DISABLED);
    EXPECT_EQ(Rule(2)->rule_state, RULE_STATE_DISABLED);
    EXPECT_EQ(Rule(3)->rule_state, RULE_STATE_ENABLED);
}

TEST_F(Chains, RuleStateRefusals) {
    struct Case {
        std::string line;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"rule_state 1 1 disabled", "Config rule_state: Empty state info."},
        {"rule_state 4294967296 1 disabled alert",
         "Invalid sid for rule state: 4294967296 1 disabled alert.  Sid must be between 0 and "
         "4294967295 inclusive."},
        {"rule_state 1 x disabled alert",
         "Invalid gid for rule state: 1 x disabled alert.  Gid must be between 0 and 4294967295 "
         "inclusive."},
        {"rule_state 1 1 off alert",
         "Rule_state: Invalid state - must be either 'enabled' or 'disabled'."},
        {"rule_state 1 1 enabled shout", "Rule_state: Invalid action - must be a valid rule type."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EXIT(Parse(c.line + "\n"), testing::ExitedWithCode(1), FatalAt(1, c.message));
    }
    // An unknown rule stops the engine once the rules are read.
    EXPECT_EXIT(ParseBoth("rule_state 9 1 disabled alert\nalert tcp any any -> any 80 (sid:1;)\n"),
                testing::ExitedWithCode(1), "Rule state specified for invalid SID: 9 GID: 1\n");
}

TEST_F(Chains, ActivateRulesLinkToDynamicRulesOfTheirPolicy) {
    Write("vlan.conf",
          "activate tcp any any -> any 80 (sid:20; activates:1;)\n"
          "dynamic tcp any any -> any 80 (sid:21; activated_by:2;)\n");
    ParseBoth(
        "config binding: vlan.conf vlan 10\n"
        "activate tcp any any -> any 80 (sid:1; activates:1;)\n"
        "dynamic tcp any any -> any 81 (sid:2; activated_by:1; count:5;)\n"
        "activate tcp any any -> any 80 (sid:3; activates:2;)\n");
    EXPECT_EQ(Rule(1)->activated_rule, Rule(2));
    EXPECT_EQ(Rule(1)->activated_header, GetRuleHeader(Rule(2), 0));
    // Number 2 has a dynamic rule only in the bound policy.
    EXPECT_EQ(Rule(3)->activated_rule, nullptr);
    EXPECT_EQ(Rule(20)->activated_rule, nullptr);
}

}  // namespace
