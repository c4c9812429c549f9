// The rule options' refusals as `velto -T -c FILE` prints them: each way a
// message lays out the configuration file and line, with the file and line
// of the rule that was refused (an included file's own name and line when
// the rule is there), and the flowbits warning that lets the test go on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_velto.h"
#include "support/temp_dir.h"

namespace {

using velto_test::RunResult;

// Two lines before the rule, so that its line is not the first.
constexpr char kLead[] = "# rules under test\n\n";
constexpr int kRuleLine = 3;
constexpr char kStream[] =
    "preprocessor stream5_global: track_tcp yes\n"
    "preprocessor stream5_tcp\n";

class OptionMessagesTest : public ::testing::Test {
  protected:
    velto_test::TempDir dir;

    RunResult Test(const std::string& config, const std::vector<std::string>& extra = {}) {
        conf_ = dir.WriteFile("velto.conf", config);
        std::vector<std::string> args = extra;
        args.insert(args.end(), {"-T", "-c", conf_});
        return velto_test::RunVelto(args);
    }
    // `message` with FILE and LINE replaced by the file and line given.
    static std::string At(std::string message, const std::string& file, int line) {
        for (size_t at; (at = message.find("FILE")) != std::string::npos;) {
            message.replace(at, 4, file);
        }
        for (size_t at; (at = message.find("LINE")) != std::string::npos;) {
            message.replace(at, 4, std::to_string(line));
        }
        return message;
    }
    static bool EndsWith(const std::string& text, const std::string& end) {
        return text.size() >= end.size() &&
               text.compare(text.size() - end.size(), end.size(), end) == 0;
    }

    std::string conf_;
};

std::string Rule(const std::string& protocol, const std::string& options) {
    return "alert " + protocol + " any any -> any any (" + options + " sid:1;)\n";
}

TEST_F(OptionMessagesTest, EachLayoutCarriesTheFileAndLineOfTheRefusedRule) {
    struct Case {
        std::string rule;
        std::string message;  // FILE and LINE: the configuration file and the rule's line
        bool stream = false;
    };
    const Case cases[] = {
        {Rule("tcp", "dsize:1; dsize:2;"), "FILE(LINE): Multiple dsize options in rule\n"},
        {Rule("tcp", "dsize:abc;"), "FILE(LINE): Invalid 'dsize' argument.\n"},
        {Rule("tcp", "pcre:\"/a/Q\";"), "FILE (LINE): unknown/extra pcre option encountered\n"},
        {Rule("icmp", "itype:>;"), "FILE (LINE): Invalid ICMP itype in rule: >\n"},
        {Rule("icmp", "icode:;"), "FILE (LINE): No ICMP Code Specified\n"},
        {Rule("ip", "ipopts:bogus;"), "FILE(LINE) => Unknown IP option argument: bogus!\n"},
        {Rule("tcp", "flow:sideways;"), "FILE:LINE: Unknown Flow Option: 'sideways'\n"},
        {Rule("tcp", "flow:no_frag,only_stream;"), "FILE:LINE: Can't use no_stream and only_stream",
         true},
        {Rule("tcp", "pcre:abc;"), "FILE Line LINE => unable to parse pcre regex abc\n"},
        {Rule("udp", "seq:1;"), "Line FILE (LINE): TCP Options on non-TCP rule\n"},
        {Rule("tcp", "flags: ;"), "[!] Line FILE (LINE): Flags missing in TCP flag rule\n"},
        {Rule("tcp", "flags:S,x;"),
         " Line FILE (LINE): bad TCP flag = \"x\"\n  Valid otions: UAPRS12 \n"},
        {Rule("udp", "ack:1;"), "FILE(LINE) TCP Options on non-TCP rule\n"},
        {Rule("tcp", "stream_size:client,=;"),
         "FILE(LINE): Invalid parameters for stream_size option\n", true},
    };
    for (const Case& c : cases) {
        std::string config = c.stream ? kStream : "";
        int line = kRuleLine + (c.stream ? 2 : 0);
        RunResult run = Test(config + kLead + c.rule);
        EXPECT_EQ(run.status, 1) << c.rule;
        std::string fatal = "ERROR: " + At(c.message, conf_, line) + "Fatal Error, Quitting..\n";
        EXPECT_TRUE(EndsWith(run.err, fatal)) << c.rule << run.err;
    }
}

TEST_F(OptionMessagesTest, AnIncludedRuleIsReportedAtItsOwnFileAndLine) {
    std::string rules = dir.WriteFile("local.rules", kLead + Rule("tcp", "window:1; window:2;"));
    RunResult run = Test("# main\ninclude " + rules + "\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(EndsWith(
        run.err, At("ERROR: FILE(LINE): Multiple TCP window options in rule\n", rules, kRuleLine) +
                     "Fatal Error, Quitting..\n"))
        << run.err;
}

TEST_F(OptionMessagesTest, FlowbitsWithoutStreamWarnsOrEndsTheTestWithExitOnErrors) {
    const std::string rule = Rule("tcp", "flowbits:set,a;");
    RunResult warned = Test(kLead + rule);
    EXPECT_EQ(warned.status, 0) << warned.err;
    const std::string warning = At(
        "Warning: FILE (LINE) => flowbits without Stream5. Stream5 must be enabled for this plugin.\n",
        conf_, kRuleLine);
    EXPECT_NE(warned.err.find(warning), std::string::npos) << warned.err;

    RunResult refused = Test(kLead + rule, {"-x"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(EndsWith(refused.err, "ERROR: " + warning + "Fatal Error, Quitting..\n"))
        << refused.err;
}

}  // namespace
