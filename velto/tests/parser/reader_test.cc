// The reader: keyword lines, continuations, includes and their fall-back
// and cycles, the passes each keyword acts in, rule types, bound policies,
// the length limits, and the table of broken files with their exact
// messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvutil/policy.h"
#include "parser_fixture.h"

namespace {

using parser_test::FatalOutput;
using parser_test::ParserTest;

using Reader = ParserTest;

TEST_F(Reader, ContinuedLineJoinsAcrossCommentsWithNothingInserted) {
    ParseBoth(
        "alert tcp any any -> any any \\\n"
        "# a comment inside the rule\n"
        "\n"
        "   (msg:\"x\"; sid:1;)\n");
    ASSERT_EQ(RulesOfType(RULE_TYPE_ALERT), 1);
    const OptTreeNode* rule = OtnLookup(parsed->otn_map, 1, 1);
    ASSERT_NE(rule, nullptr);
    EXPECT_STREQ(rule->message, "x");
}

TEST_F(Reader, UnknownFirstWordWaitsForTheRulesPass) {
    Parse("frobnicate something\n");
    EXPECT_EXIT(BuildRuleChains(parsed), testing::ExitedWithCode(1),
                FatalOutput(Main() + "(1) Unknown rule type: frobnicate.\n"));
}

TEST_F(Reader, IncludeFallsBackToTheMainDirectory) {
    Write("sub/vars.conf", "var FROM_INCLUDE 1.2.3.4\n");
    Write("sub/nested.conf", "include sub/vars.conf\n");
    Parse("include sub/nested.conf\nvar AFTER $FROM_INCLUDE\n");
    Enter(parsed);
    EXPECT_STREQ(LookupVarValue("AFTER"), "1.2.3.4");
    Leave();
}

TEST_F(Reader, IncludeOfAnUnknownFileNamesTheFallBackPath) {
    std::string expected = "Unable to open rules file \"" + dir.path() +
                           "/missing.conf\": No such file or directory.\n";
    EXPECT_EXIT(Parse("include missing.conf\n"), testing::ExitedWithCode(1), FatalOutput(expected));
}

TEST_F(Reader, IncludeCyclesEndWithAFatalNotARecursion) {
    Write("a.conf", "include " + dir.PathOf("b.conf") + "\n");
    Write("b.conf", "\n\ninclude " + dir.PathOf("a.conf") + "\n");
    EXPECT_EXIT(Parse("include " + dir.PathOf("a.conf") + "\n"), testing::ExitedWithCode(1),
                FatalOutput(dir.PathOf("b.conf") + "(3) Include cycle: \"" + dir.PathOf("a.conf") +
                            "\" is already being read.\n"));
    // The main file under another spelling is caught by the same chain.
    std::string other = dir.path() + "/./main.conf";
    EXPECT_EXIT(
        Parse("include " + other + "\n"), testing::ExitedWithCode(1),
        FatalOutput(Main() + "(1) Include cycle: \"" + other + "\" is already being read.\n"));
    EXPECT_EXIT(
        Parse("include " + Main() + "\n"), testing::ExitedWithCode(1),
        FatalOutput(Main() + "(1) Cannot include \"" + Main() + "\" in an include directive.\n"));
}

TEST_F(Reader, IncludeChainsAreCapped) {
    for (int i = 0; i < INCLUDE_DEPTH_MAX + 1; i++) {
        Write("d" + std::to_string(i) + ".conf",
              "include " + dir.PathOf("d" + std::to_string(i + 1) + ".conf") + "\n");
    }
    EXPECT_EXIT(Parse("include " + dir.PathOf("d0.conf") + "\n"), testing::ExitedWithCode(1),
                "Includes nested deeper than 64 files");
}

TEST_F(Reader, LineLengthLimits) {
    const std::string prefix = "var X ";
    std::string longest(32765 - prefix.size(), 'a');
    Parse(prefix + longest + "\n");
    EXPECT_EXIT(
        Parse(prefix + longest + "a\n"), testing::ExitedWithCode(1),
        FatalOutput(Main() + "(1) Line greater than or equal to 32768 characters which is more "
                             "than the parser is willing to handle.  Try splitting it up on "
                             "multiple lines if possible.\n"));
    // Three pieces joined: 6 + 30000 + 30000 + the rest + the line end.
    std::string piece(30000, 'b');
    std::string joined = prefix + piece + "\\\n" + piece + "\\\n";
    std::string rest(65533 - 6 - 60000 - 1, 'c');
    FreeParsedConfig(parsed);
    VeltoConfigFree(parsed);
    Parse(joined + rest + "\n");
    Enter(parsed);
    EXPECT_EQ(strlen(LookupVarValue("X")), 65533u - 6 - 1);
    Leave();
    EXPECT_EXIT(Parse(joined + rest + "c\n"), testing::ExitedWithCode(1),
                "^ERROR: .*main\\.conf\\(3\\) Rule greater than or equal to 65535 characters");
}

TEST_F(Reader, RuleTypesAndTheirDropRules) {
    command_line->run_flags |= RUN_FLAG_INLINE;
    ParseBoth(
        "config policy_mode: tap\n"
        "ruletype redalert\n"
        "{\n"
        "  type alert\n"
        "  output alert_fast: red\\:alerts.txt\n"
        "}\n"
        "ruletype harddrop {\n"
        "  type DROP\n"
        "  output log_null\n"
        "}\n"
        "redalert tcp any any -> any any (sid:1;)\n"
        "harddrop tcp any any -> any any (sid:2;)\n"
        "drop tcp any any -> any any (sid:3;)\n"
        "activation tcp any any -> any any (sid:4;)\n");
    ASSERT_NE(parsed->rule_type_output_declarations, nullptr);
    EXPECT_STREQ(parsed->rule_type_output_declarations->keyword, "alert_fast");
    EXPECT_STREQ(parsed->rule_type_output_declarations->arguments, "red\\:alerts.txt");
    EXPECT_EQ(parsed->num_rule_types, 8);
    EXPECT_EQ(RulesOfType(RULE_TYPE_ALERT), 1);
    // The declared drop type follows the default policy's mode (tap), the
    // built-in drop keyword the inline flag.
    EXPECT_EQ(RulesOfType(RULE_TYPE_DROP), 1);
    EXPECT_EQ(RulesOfType(RULE_TYPE_ACTIVATE), 1);
}

TEST_F(Reader, BoundPoliciesIgnoreDefaultOnlyKeywordsSilently) {
    Write("vlan.conf",
          "output alert_fast\n"
          "dynamicengine /no/such/library.so\n"
          "config logdir: /not/taken\n"
          "config disable_decode_alerts\n"
          "config checksum_mode: tcp udp\n"
          "config policy_mode: inline\n"
          "var IN_POLICY 10.1.0.0/16\n"
          "ruletype skipped\n{\n type alert\n}\n");
    Parse("config binding: vlan.conf vlan 7\nconfig logdir: /taken\n");
    ASSERT_EQ(parsed->num_policies, 2u);
    PolicyConfig* bound = parsed->policies[1];
    EXPECT_EQ(parsed->output_declarations, nullptr);
    EXPECT_EQ(parsed->dyn_engines, nullptr);
    EXPECT_STREQ(parsed->log_dir, "/taken");
    EXPECT_EQ(bound->decoder_alert_flags, 0u);  // zero-filled, not the defaults
    EXPECT_EQ(bound->checksum_flags, 0x6u);
    EXPECT_EQ(bound->policy_mode, POLICY_MODE_INLINE);
    EXPECT_EQ(parsed->policies[0]->policy_mode, POLICY_MODE_TAP);
    Enter(parsed, 1);
    EXPECT_STREQ(LookupVarValue("IN_POLICY"), "10.1.0.0/16");
    Enter(parsed, 0);
    EXPECT_EXIT(LookupVarValue("IN_POLICY"), testing::ExitedWithCode(1),
                "Undefined variable name: IN_POLICY\\.");
    Leave();
}

TEST_F(Reader, LibraryKeywordsListFilesAndDirectories) {
    std::string library = Write("lib/engine.so", "");
    Parse("dynamicengine " + library + "\ndynamicengine directory " + dir.PathOf("lib") +
          "\ndynamicpreprocessor file " + library + "\n");
    ASSERT_NE(parsed->dyn_engines, nullptr);
    EXPECT_EQ(parsed->dyn_engines->count, 2u);
    EXPECT_EQ(parsed->dyn_engines->paths[1]->type, DYNAMIC_LIB_PATH_DIRECTORY);
    EXPECT_EQ(parsed->dyn_preprocs->paths[0]->type, DYNAMIC_LIB_PATH_FILE);
    std::string many;
    for (int i = 0; i < 17; i++) {
        many += "dynamicdetection " + library + "\n";
    }
    EXPECT_EXIT(
        Parse(many), testing::ExitedWithCode(1),
        FatalOutput(Main() + "(17) Maximum number of loaded libriaries of this dynamic library "
                             "type exceeded: 16.\n"));
}

TEST_F(Reader, ReplaceTopLevelCommasKeepsBracketedLists) {
    char text[] = "  track by_src, count [1,2], seconds 3";
    EXPECT_STREQ(ReplaceTopLevelCommas(text, ';', nullptr), "track by_src; count [1,2]; seconds 3");
    char bad[] = "a;b";
    parse_file_name = "f.conf";
    parse_file_line = 4;
    EXPECT_EXIT(ReplaceTopLevelCommas(bad, ';', "suppress"), testing::ExitedWithCode(1),
                FatalOutput("f.conf(4) => suppress: ';' not allowed in argument\n"));
    parse_file_name = nullptr;
}

// Every error of the reader's own keywords, with its file and line.
TEST_F(Reader, BrokenFilesAreFatalWithTheirMessages) {
    struct Case {
        std::string text;
        std::string message;  // after "<main>(" ; empty file part for ReportFatal texts
    } cases[] = {
        {"config\n", "1) Invalid configuration line: config"},
        {"\n}\n", "2) Invalid configuration line: }"},
        {"ipvar HOME_NET any\n", "1) Unknown rule type: ipvar."},
        {"ruletype alert {\n", "1) Duplicate rule type declaration found: alert."},
        {"ruletype Log {\n", "1) Duplicate rule type declaration found: Log."},
        {"ruletype activation {\n", "1) Duplicate rule type declaration found: activation."},
        {"ruletype x (\n", "1) Rule type declaration syntax error: x (."},
        {"ruletype x\nnot a brace\n", "2) Rule type declaration syntax error: x."},
        {"ruletype x {\nkind alert\n", "2) Rule type declaration syntax error: x {."},
        {"ruletype x {\ntype block\n", "2) Invalid type for rule type declaration: block."},
        {"ruletype x {\ntype alert\n}\n",
         "3) Rule type declaration requires an output configuration."},
        {"ruletype x {\ntype alert\nlog_null now\n",
         "3) Rule type declaration syntax error: log_null.  This line should contain an output "
         "declaration."},
        {"ruletype x {\ntype alert\noutput log_null\n",
         "3) Rule type declaration syntax error: x {."},
        {"dynamicengine file a b\n", "1) Missing/incorrect dynamic engine lib specifier."},
        {"dynamicengine dir /tmp\n",
         "1) Invalid specifier for Dynamic library specifier.  Should be file|directory "
         "pathname."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EXIT(Parse(c.text), testing::ExitedWithCode(1),
                    FatalOutput(Main() + "(" + c.message + "\n"));
    }
}

TEST_F(Reader, RuleTypeBlocksAreSkippedInTheRulesPass) {
    ParseBoth("ruletype x {\ntype alert\noutput log_null\n}\nx udp any any -> any any (sid:9;)\n");
    EXPECT_EQ(RulesOfType(RULE_TYPE_ALERT), 1);
    EXPECT_EQ(parsed->num_rule_types, 7);
}

TEST_F(Reader, WithoutAMainFileNothingIsRead) {
    parsed = ParseRulesFile(nullptr);
    ASSERT_EQ(parsed->num_policies, 1u);
    BuildRuleChains(parsed);
    EXPECT_EQ(parsed->num_rule_types, 6);
}

}  // namespace
