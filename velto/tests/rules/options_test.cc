// The built-in rule options: 32-bit numbers, msg quoting and length,
// classtype and priority in either order, references, metadata, logto and
// the activate/dynamic options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules_fixture.h"

namespace {

using rules_test::RulesTest;
using Options = RulesTest;

std::string RuleWith(const std::string& options) {
    return "alert tcp any any -> any 80 (" + options + ")\n";
}

TEST_F(Options, NumbersAreReadAsThirtyTwoBitStrtoul) {
    struct Case {
        std::string sid;
        uint32_t expected;
    };
    const std::vector<Case> accepted = {
        {"16", 16}, {"0x10", 16}, {"020", 16}, {"-1", 4294967295u}, {"4294967295", 4294967295u}};
    for (const Case& c : accepted) {
        SCOPED_TRACE(c.sid);
        TearDown();
        SetUp();
        ParseBoth(RuleWith("sid:" + c.sid + "; rev:" + c.sid + ";"));
        const OptTreeNode* rule = Rule(c.expected);
        ASSERT_NE(rule, nullptr);
        EXPECT_EQ(rule->rev, c.expected);
        EXPECT_EQ(rule->event_data.sig_id, c.expected);
    }
    const std::vector<std::string> refused = {"4294967296", "4294967297", "12abc", "", "--1"};
    for (const std::string& sid : refused) {
        SCOPED_TRACE(sid);
        EXPECT_EXIT(ParseBoth(RuleWith("sid:" + sid + ";")), testing::ExitedWithCode(1),
                    sid.empty() ? std::string("No argument passed to keyword")
                                : FatalAt(1, "Invalid argument to 'sid' rule option: " + sid +
                                                 ".  Must be a positive integer."));
    }
}

TEST_F(Options, MessagesKeepEscapesAndTheirLimit) {
    struct Case {
        std::string argument;
        std::string expected;
    };
    const std::vector<Case> accepted = {
        {"\"a\"", "a"},
        {"\"two words\"", "two words"},
        {"\"ends in \\\\\"", "ends in \\"},
        {"unquoted", "unquoted"},
        {"\"" + std::string(2047, 'm') + "\"", std::string(2047, 'm')},
    };
    uint32_t sid = 1;
    std::string text;
    for (const Case& c : accepted) {
        text += RuleWith("sid:" + std::to_string(sid++) + "; msg:" + c.argument + ";");
    }
    ParseBoth(text);
    sid = 1;
    for (const Case& c : accepted) {
        SCOPED_TRACE(c.argument.substr(0, 40));
        EXPECT_EQ(Rule(sid++)->message, c.expected);
    }
    const std::vector<Case> refused = {
        {"\"\"", "Empty argument passed to rule option 'msg'."},
        {"\"open", "Unmatch quote in rule option 'msg'."},
        {"\"ends in \\\"", "Unmatch quote in rule option 'msg'."},
        {"\"" + std::string(2048, 'm') + "\"",
         "Message in 'msg' rule option too long.  Please limit to 2048 characters."},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.argument.substr(0, 40));
        EXPECT_EXIT(ParseBoth(RuleWith("sid:1; msg:" + c.argument + ";")),
                    testing::ExitedWithCode(1), FatalAt(1, c.expected));
    }
}

TEST_F(Options, ExplicitPriorityWinsOverTheClassInEitherOrder) {
    ParseBoth("config classification: web-attack,Web Application Attack,1\n" +
              RuleWith("sid:1; classtype:web-attack;") +
              RuleWith("sid:2; classtype:WEB-ATTACK; priority:5;") +
              RuleWith("sid:3; priority:5; classtype:web-attack;"));
    EXPECT_EQ(Rule(1)->priority, 1u);
    EXPECT_EQ(Rule(2)->priority, 5u);
    EXPECT_EQ(Rule(3)->priority, 5u);
    EXPECT_EQ(Rule(3)->event_data.priority, 5u);
    EXPECT_EQ(Rule(3)->class_id, Rule(1)->classification->id);
    EXPECT_EXIT(ParseBoth(RuleWith("sid:4; classtype:nope;")), testing::ExitedWithCode(1),
                FatalAt(1, "Unknown ClassType: nope"));
}

TEST_F(Options, ReferencesAddSystemsAndBadOnesOnlyWarn) {
    std::string output = ParseBothReporting(
        "config reference: cve http://cve.example/\n" +
        RuleWith("sid:1; reference:cve,2001-1; reference:newsys,42; reference:nocomma;"));
    const RuleReference* newest = Rule(1)->references;
    ASSERT_NE(newest, nullptr);
    EXPECT_STREQ(newest->id, "42");
    EXPECT_STREQ(newest->system->name, "newsys");
    EXPECT_EQ(newest->system->url, nullptr);
    ASSERT_NE(newest->next, nullptr);
    EXPECT_STREQ(newest->next->system->url, "http://cve.example/");
    EXPECT_NE(output.find("WARNING: Ignoring invalid Reference spec 'nocomma'."), std::string::npos)
        << output;
}

TEST_F(Options, MetadataSetsClassFlushingAndLibraryIds) {
    ParseBoth(RuleWith("sid:1; metadata: rule-type preproc, soid 3|4;") +
              RuleWith("sid:2; metadata: rule-flushing off; metadata: engine shared;"));
    EXPECT_EQ(Rule(1)->rule_class, RULE_CLASS_PREPROC);
    EXPECT_EQ(Rule(1)->rule_flushing, 0u);
    EXPECT_EQ(Rule(1)->so_gid, 3u);
    EXPECT_EQ(Rule(1)->so_sid, 4u);
    EXPECT_EQ(Rule(2)->rule_flushing, 0u);
    EXPECT_EQ(Rule(2)->shared, 1u);
    // A library stub that no library attached to is disabled.
    EXPECT_EQ(Rule(2)->rule_state, RULE_STATE_DISABLED);
    struct Case {
        std::string metadata;
        std::string message;
    };
    const std::vector<Case> refused = {
        {"engine", "Metadata key 'engine' requires a value"},
        {"rule-type sideways", "Metadata key 'rule-type', passed an invalid value 'sideways'."},
        {"soid 3", "Metadata Key 'soid' Invalid Value. Must be a pipe (|) separated pair."},
        {"soid x|4", "Bogus gid x"},
        {"soid 3|4294967296", "Bogus sid 4294967296"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.metadata);
        EXPECT_EXIT(ParseBoth(RuleWith("sid:1; metadata:" + c.metadata + ";")),
                    testing::ExitedWithCode(1), FatalAt(1, c.message));
    }
}

TEST_F(Options, LogtoKeepsAPlainNameInsideTheLogDirectory) {
    ParseBoth(RuleWith("sid:1; logto:\"web.log\";") + RuleWith("sid:2; logto:plain.log;"));
    EXPECT_STREQ(Rule(1)->logto, "web.log");
    EXPECT_STREQ(Rule(2)->logto, "plain.log");
    for (const std::string name : {"../etc/passwd", "sub/x.log", "\"/abs.log\"", "a..b"}) {
        SCOPED_TRACE(name);
        std::string shown = name[0] == '"' ? name.substr(1, name.size() - 2) : name;
        EXPECT_EXIT(ParseBoth(RuleWith("sid:1; logto:" + name + ";")), testing::ExitedWithCode(1),
                    FatalAt(1, "logto file name must not contain '/' or '..': " + shown));
    }
}

TEST_F(Options, ActivationOptionsBelongToTheirRuleTypes) {
    ParseBoth(
        "activate tcp any any -> any 80 (sid:1; activates:7;)\n"
        "dynamic tcp any any -> any 80 (sid:2; activated_by:7; count:50;)\n");
    EXPECT_EQ(Rule(1)->activates, 7);
    EXPECT_EQ(Rule(2)->activation_counter, 50u);
    struct Case {
        std::string rule;
        std::string message;
    };
    const std::vector<Case> refused = {
        {RuleWith("sid:1; activates:1;"),
         "Can only use 'activates' rule option with 'activate' rules."},
        {RuleWith("sid:1; activated_by:1;"),
         "Can only use 'activated_by' rule option with 'dynamic' rules."},
        {RuleWith("sid:1; count:1;"), "Can only use 'count' rule option with 'dynamic' rules."},
        {"activate tcp any any -> any 80 (sid:1; activates:-1;)\n",
         "Invalid argument to 'activates' rule option: -1.  Must be a positive integer."},
        {"dynamic tcp any any -> any 80 (sid:1; count:4294967296;)\n",
         "Invalid argument to 'count' rule option: 4294967296.  Must be a positive integer."},
        {"dynamic tcp any any -> any 80 (sid:1; activated_by:2147483648;)\n",
         "Invalid argument to 'activated_by' rule option: 2147483648.  Must be a positive "
         "integer."},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.rule);
        EXPECT_EXIT(ParseBoth(c.rule), testing::ExitedWithCode(1), FatalAt(1, c.message));
    }
}

}  // namespace
