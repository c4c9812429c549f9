// flow and flowbits as a user meets them in `velto -T -c FILE`: every
// refusal ends the test with its exact message and exit status 1, accepted
// rule sets pass, and the flowbit registry reports its names after the
// rules are loaded.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/run_velto.h"
#include "support/temp_dir.h"

namespace {

using velto_test::RunResult;

// Stream tracking without TCP (UDP sessions only): two configuration lines.
constexpr char kStream[] =
    "preprocessor stream5_global: track_tcp no\n"
    "preprocessor stream5_udp\n";
constexpr int kStreamLines = 2;

class FlowRulesTest : public ::testing::Test {
  protected:
    velto_test::TempDir dir;

    RunResult Test(const std::string& config, const std::vector<std::string>& extra = {}) {
        conf_ = dir.WriteFile("velto.conf", config);
        std::vector<std::string> args = extra;
        args.insert(args.end(), {"-T", "-c", conf_});
        return velto_test::RunVelto(args);
    }
    // The end of standard error of a run that ended with `message`, where
    // FILE stands for the configuration file.
    std::string Fatal(std::string message) const {
        size_t at = message.find("FILE");
        if (at != std::string::npos) {
            message.replace(at, 4, conf_);
        }
        return "ERROR: " + message + "Fatal Error, Quitting..\n";
    }
    static bool EndsWith(const std::string& text, const std::string& end) {
        return text.size() >= end.size() &&
               text.compare(text.size() - end.size(), end.size(), end) == 0;
    }

    std::string conf_;
};

std::string Rule(const std::string& protocol, const std::string& options, int sid = 1) {
    return "alert " + protocol + " any any -> any any (" + options + " sid:" + std::to_string(sid) +
           ";)\n";
}

TEST_F(FlowRulesTest, RefusedFlowArgumentsEndTheTestWithTheirMessage) {
    struct Case {
        bool stream;
        std::string rules;  // its first (or only) line is line 1, or 3 after the stream lines
        std::string message;
    };
    const std::string line = std::to_string(kStreamLines + 1);
    const Case cases[] = {
        {false, Rule("tcp", "flow:established,to_server;"),
         "FILE(1): Stream5 must be enabled to use the 'established' option.\n"},
        {false, Rule("tcp", "flow:stateless,only_frag,to_client;"),
         "FILE(1): Stream5 must be enabled to use the 'to_client' option.\n"},
        {false, Rule("udp", "flow:stateless;"),
         "FILE(1): Cannot check flow connection for UDP traffic\n"},
        {true, Rule("tcp", "flow:no_frag,only_stream;"),
         "FILE:" + line + ": Can't use no_stream and only_stream"},
        {true, Rule("tcp", "flow:to_server,from_server;"),
         "FILE:" + line + ": Can't use both from_clientand flow_from server"},
        {true, Rule("tcp", "flow:stateless,to_client;"),
         "FILE:" + line + ": Can't use flow: stateless option with other options"},
        {true, Rule("tcp", "flow:stateless,established;"),
         "FILE:" + line + ": Can't specify established and stateless options in same rule\n"},
        {true, Rule("tcp", "flow:not_established,stateless;"),
         "FILE:" + line + ": Can't specify unestablished and stateless options in same rule\n"},
        {true, Rule("tcp", "flow:established,not_established;"),
         "FILE:" + line + ": Can't specify unestablished and established options in same rule\n"},
        {true, Rule("tcp", "flow:to_server; flow:established;"),
         "FILE(" + line + "): Multiple flow options in rule\n"},
        {true, Rule("tcp", "flow:to_server,sideways;"),
         "FILE:" + line + ": Unknown Flow Option: 'sideways'\n"},
        {true, Rule("tcp", "flow:established ,to_server;"),
         "FILE:" + line + ": Unknown Flow Option: 'established '\n"},
        {true, Rule("icmp", "flow:stateless;"),
         "FILE(" + line + "): Cannot check flow connection for ICMP traffic\n"},
        {true, Rule("icmp", "flow:only_frag,no_stream;"),
         "FILE:" + line + ": Can't use no_stream and only_stream"},
    };
    for (const Case& c : cases) {
        RunResult run = Test((c.stream ? kStream : "") + c.rules);
        EXPECT_EQ(run.status, 1) << c.rules;
        EXPECT_TRUE(EndsWith(run.err, Fatal(c.message))) << c.rules << run.err;
    }
}

TEST_F(FlowRulesTest, AcceptedFlowArguments) {
    const std::string accepted[] = {
        Rule("icmp", "flow:only_frag;"),
        Rule("icmp", "flow:no_frag;"),
        Rule("tcp", "flow:stateless;"),
        Rule("tcp", "flow: FROM_CLIENT,,Established ;"),  // letter case, blanks, empty words
        Rule("udp", "flow:to_client,not_established,no_stream;"),
    };
    for (const std::string& rules : accepted) {
        RunResult run = Test(kStream + rules);
        EXPECT_EQ(run.status, 0) << rules << run.err;
    }
    // Without stream tracking only the words that need no sessions pass.
    RunResult plain =
        Test(Rule("tcp", "flow:stateless,no_frag;") + Rule("icmp", "flow:no_frag;", 2));
    EXPECT_EQ(plain.status, 0) << plain.err;
}

TEST_F(FlowRulesTest, RefusedFlowbitsArgumentsEndTheTestWithTheirMessage) {
    struct Case {
        std::string rules;
        std::string message;  // a regular expression when `pattern`
        bool pattern = false;
    };
    const std::string line = std::to_string(kStreamLines + 1);
    const std::string second = std::to_string(kStreamLines + 2);
    const std::string group_taken =
        R"(ERROR: \.\./\.\./\.\./src/detection-plugins/vp_flowbits\.cc\([0-9]+\) Flowbits already belongs to a group
Fatal Error, Quitting\.\.
$)";
    const Case cases[] = {
        {Rule("tcp", "flowbits:isset,a,g;"),
         "FILE (" + line + "): Group name can be specified only with set and toggle operations \n"},
        {Rule("tcp", "flowbits:noalert,a;"),
         "FILE (" + line + "): Do not specify a flowbits tag id for the keyword 'noalert'.\n"},
        {Rule("tcp", "flowbits:reset,a;"),
         "FILE (" + line + "): Do not specify a flowbits tag id for the keyword 'reset'.\n"},
        {Rule("tcp", "flowbits:set,a b;"),
         "FILE (" + line + "): flowbits tag id cannot include spaces or commas.\n"},
        {Rule("tcp", "flowbits:set;"), "FILE (" + line + "): flowbits tag id must be provided\n"},
        {Rule("tcp", "flowbits:;"),
         "FILE (" + line + "): ParseFlowArgs: Must specify flowbits operation.\n"},
        {Rule("tcp", "flowbits:flip,a;"), "FILE(" + line + ") ParseFlowArgs: Invalid token flip\n"},
        {Rule("tcp", "flowbits:set,a,g;") + Rule("tcp", "flowbits:set,a,h;", 2), group_taken, true},
        {Rule("tcp", "flowbits:set,a,g;") + Rule("tcp", "flowbits:set,a;", 2), group_taken, true},
        {Rule("tcp", "flowbits:set,a;") + Rule("tcp", "flowbits:toggle,a,g;", 2), group_taken,
         true},
    };
    for (const Case& c : cases) {
        RunResult run = Test(kStream + c.rules);
        EXPECT_EQ(run.status, 1) << c.rules;
        if (c.pattern) {
            EXPECT_TRUE(std::regex_search(run.err, std::regex(c.message))) << c.rules << run.err;
        } else {
            EXPECT_TRUE(EndsWith(run.err, Fatal(c.message))) << c.rules << run.err;
        }
    }
}

TEST_F(FlowRulesTest, The513thFlowbitNameIsRefused) {
    std::string rules = kStream;
    for (int i = 0; i < 512; i++) {
        rules += Rule("tcp", "flowbits:isset,n" + std::to_string(i) + ";", 100 + i);
    }
    RunResult fits = Test(rules);
    EXPECT_EQ(fits.status, 0) << fits.err.substr(fits.err.size() > 400 ? fits.err.size() - 400 : 0);
    EXPECT_NE(fits.err.find("512 out of 512 flowbits in use.\n"), std::string::npos);

    rules += Rule("tcp", "flowbits:set,one_more;", 99);
    RunResult refused = Test(rules);
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(EndsWith(
        refused.err,
        Fatal(
            "FLOWBITS: The number of flowbit IDs in the current ruleset (513) exceed the maximum number of IDs that are allowed (512).\n")))
        << refused.err.substr(refused.err.size() > 400 ? refused.err.size() - 400 : 0);
}

TEST_F(FlowRulesTest, TheRegistryReportsNamesSetOrTestedOnlyAndTheIdsInUse) {
    RunResult run = Test(std::string(kStream) + Rule("tcp", "flowbits:set,a;") +
                         Rule("tcp", "flowbits:isset,b;", 2) +
                         Rule("tcp", "flowbits:set,c,g; flowbits:isnotset,c;", 3) +
                         Rule("tcp", "flowbits:isset,c; flowbits:noalert;", 4) +
                         Rule("tcp", "flowbits:reset;", 5));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("Warning: flowbits key 'a' is set but not ever checked.\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("Warning: flowbits key 'b' is checked but not ever set.\n"),
              std::string::npos);
    EXPECT_EQ(run.err.find("flowbits key 'c'"), std::string::npos);
    EXPECT_NE(run.err.find("3 out of 512 flowbits in use.\n"), std::string::npos);
    // A group named only in sets, tests of its members and a group
    // spelled "Default" (an ordinary group) are accepted.
    RunResult groups =
        Test(std::string(kStream) + Rule("tcp", "flowbits:set,x,Default;") +
             Rule("tcp", "flowbits:isset,x;", 2) + Rule("tcp", "flowbits:toggle,x,Default;", 3));
    EXPECT_EQ(groups.status, 0) << groups.err;
    EXPECT_NE(groups.err.find("1 out of 512 flowbits in use.\n"), std::string::npos);
}

TEST_F(FlowRulesTest, FlowbitsWithoutStreamTrackingWarnOrEndTheTestUnderX) {
    const std::string rules = Rule("tcp", "flowbits:set,a;") + Rule("tcp", "flowbits:isset,a;", 2);
    RunResult warned = Test(rules);
    EXPECT_EQ(warned.status, 0) << warned.err;
    EXPECT_NE(warned.err.find(
                  "Warning: " + conf_ +
                  " (1) => flowbits without Stream5. Stream5 must be enabled for this plugin.\n"),
              std::string::npos)
        << warned.err;
    RunResult refused = Test(rules, {"-x"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(EndsWith(
        refused.err,
        Fatal(
            "Warning: FILE (1) => flowbits without Stream5. Stream5 must be enabled for this plugin.\n")))
        << refused.err;
}

}  // namespace
