// Preprocessor and output declarations: recording, default outputs, no-log,
// command-line outputs replacing the file's of their type, instantiation
// into rule-type lists, and the log file path rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser_declarations.h"
#include "rules_fixture.h"
#include "velto_config.h"

namespace {

using rules_test::RulesTest;
using Declarations = RulesTest;

std::vector<std::string> Keywords(const OutputDeclaration* list) {
    std::vector<std::string> keywords;
    for (; list != nullptr; list = list->next) {
        keywords.push_back(list->keyword);
    }
    return keywords;
}

// Recording output: each init function notes its keyword and arguments.
std::vector<std::string> initialised;
void RecordAlert(char* args) {
    initialised.push_back(std::string("alert_rec:") + (args != nullptr ? args : "-"));
}
void RecordLog(char* args) {
    initialised.push_back(std::string("log_rec:") + (args != nullptr ? args : "-"));
}
void RecordOutput(Packet*, char*, void*, AlertEvent*) {}
void RecordIntoList(char* args) {
    RecordAlert(args);
    AddOutputFunc(RecordOutput, OUTPUT_TYPE_FLAG_ALERT, nullptr);
}

TEST_F(Declarations, DefaultsFillWhatNoDeclarationGives) {
    struct Case {
        std::string config;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"", {"log_tcpdump", "alert_full"}},
        {"output alert_full: x\n", {"alert_full", "log_tcpdump"}},
        {"config nolog\n", {"alert_full"}},
        {"config nolog\noutput log_tcpdump\n", {"alert_full"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        TearDown();
        SetUp();
        Parse(c.config);
        AddDefaultOutputs(command_line, parsed);
        EXPECT_EQ(Keywords(parsed->output_declarations), c.expected);
    }
}

TEST_F(Declarations, CommandLineOutputReplacesFileOutputsOfItsType) {
    Parse("output log_tcpdump: file.pcap\noutput alert_full: a\noutput log_tcpdump: other.pcap\n");
    OnKeywordOutput(command_line, 0, "log_tcpdump: cmd.pcap");
    AddDefaultOutputs(command_line, parsed);
    EXPECT_EQ(Keywords(parsed->output_declarations),
              (std::vector<std::string>{"log_tcpdump", "alert_full"}));
    EXPECT_STREQ(parsed->output_declarations->arguments, "cmd.pcap");
    EXPECT_EQ(parsed->output_declarations->file_name, nullptr);
}

TEST_F(Declarations, TestModeAddsNoDefaults) {
    command_line->run_mode = RUN_MODE_TEST;
    Parse("");
    AddDefaultOutputs(command_line, parsed);
    EXPECT_EQ(parsed->output_declarations, nullptr);
}

TEST_F(Declarations, OutputsInstantiateIntoTheirRuleTypeLists) {
    RegisterOutputKeyword("alert_rec", OUTPUT_TYPE_FLAG_ALERT, RecordIntoList);
    RegisterOutputKeyword("log_rec", OUTPUT_TYPE_FLAG_LOG, RecordLog);
    initialised.clear();
    Parse(
        "output log_rec\n"
        "ruletype loud {\n type alert\n output alert_rec: loud.txt\n}\n"
        "preprocessor nothing_registered: x\n");
    InstantiateOutputs(parsed);
    EXPECT_EQ(initialised, (std::vector<std::string>{"log_rec:-", "alert_rec:loud.txt"}));
    RuleListNode* loud = FindRuleType(parsed, "loud");
    ASSERT_NE(loud, nullptr);
    EXPECT_NE(loud->outputs->alert_list, nullptr);
    EXPECT_EQ(alert_output_funcs, nullptr);
    const PreprocDeclaration* preprocessor = parsed->policies[0]->preproc_declarations;
    ASSERT_NE(preprocessor, nullptr);
    EXPECT_STREQ(preprocessor->keyword, "nothing_registered");
    EXPECT_STREQ(preprocessor->arguments, "x");
    EXPECT_EQ(preprocessor->file_line, 6u);
    // Tolerated in the first instantiation, refused in the second.
    InstantiatePreprocessors(parsed, 0);
    EXPECT_EXIT(InstantiatePreprocessors(parsed, 1), testing::ExitedWithCode(1),
                FatalAt(6, "Unknown preprocessor: \"nothing_registered\"."));
}

TEST_F(Declarations, UnknownOutputsNameTheirDeclaration) {
    Parse("output nope\n");
    EXPECT_EXIT(InstantiateOutputs(parsed), testing::ExitedWithCode(1),
                FatalAt(1, "Unknown output plugin: \"nope\""));
    TearDown();
    SetUp();
    Parse("ruletype loud {\n type alert\n output nope\n}\n");
    EXPECT_EXIT(InstantiateOutputs(parsed), testing::ExitedWithCode(1),
                FatalAt(3, "Unknown output plugin \"nope\""));
}

TEST_F(Declarations, LogFilePaths) {
    char* resolved = ResolveLogFilePath(command_line, "alert.csv");
    EXPECT_STREQ(resolved, "/var/log/velto/alert.csv");
    free(resolved);
    command_line->log_dir = strdup("/tmp/logs");
    resolved = ResolveLogFilePath(nullptr, "x");
    EXPECT_STREQ(resolved, "/tmp/logs/x");
    free(resolved);
    resolved = ResolveLogFilePath(command_line, "/abs/file");
    EXPECT_STREQ(resolved, "/abs/file");
    free(resolved);
    for (const char* name : {"../x", "a/../b"}) {
        SCOPED_TRACE(name);
        EXPECT_EXIT(ResolveLogFilePath(command_line, name), testing::ExitedWithCode(1),
                    "file definition contains \"\\.\\.\"\\.  Do not do that!");
    }
    EXPECT_EXIT(ResolveLogFilePath(command_line, nullptr), testing::ExitedWithCode(1),
                "no arguement in this file option");
    // A path that does not fit is refused rather than cut to another name.
    std::string long_name(1024 - strlen("/tmp/logs/"), 'n');
    EXPECT_EXIT(ResolveLogFilePath(command_line, long_name.c_str()), testing::ExitedWithCode(1),
                "is longer than 1023 characters");
    long_name.pop_back();
    resolved = ResolveLogFilePath(command_line, long_name.c_str());
    EXPECT_EQ(strlen(resolved), 1023u);
    free(resolved);
}

}  // namespace
