// Configuration records: defaults, release, and the merge in which the
// command line wins over the configuration file.
#include "velto_config.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>

#include <memory>
#include <string>
#include <vector>
#include "config_directives.h"
#include "plugbase.h"

#include "builtin_plugins.h"
#include "event_queue.h"
#include "fpcreate.h"
#include "kvutil/kvghash.h"
#include "messages_alloc.h"
#include "parser_declarations.h"
#include "rules.h"
#include "signature.h"
#include "support/scoped_engine.h"

namespace {

TEST(VeltoConfigNew, CarriesTheDefaults) {
    VeltoConfig* config = VeltoConfigNew();
    EXPECT_EQ(config->packet_count, UINT64_MAX);
    EXPECT_EQ(config->snaplen, -1);
    EXPECT_EQ(config->user_id, -1);
    EXPECT_EQ(config->group_id, -1);
    EXPECT_EQ(config->checksum_flags, 0x7FFFFFFFu);
    EXPECT_EQ(config->tagged_packet_limit, 256u);
    EXPECT_EQ(config->default_rule_state, 1u);
    EXPECT_EQ(config->pcre_match_limit, 1500);
    EXPECT_EQ(config->pcre_match_limit_recursion, 1500);
    EXPECT_EQ(config->ipv6_max_frag_sessions, 10000u);
    EXPECT_EQ(config->ipv6_frag_timeout, 60u);
    EXPECT_STREQ(config->pid_path, "");
    EXPECT_EQ(config->num_policies, 0u);
    VeltoConfigFree(config);
    VeltoConfigFree(nullptr);
}

TEST(PolicyConfigNew, CarriesTheDecoderDefaultsAndAnEmptyOptionRegistry) {
    PolicyConfig* policy = PolicyConfigNew();
    EXPECT_EQ(policy->decoder_alert_flags, 0x1FDu);
    EXPECT_EQ(policy->decoder_drop_flags, 0x80u);
    EXPECT_EQ(policy->checksum_flags, 0x7FFFFFFFu);
    ASSERT_NE(policy->preproc_rule_options, nullptr);
    EXPECT_EQ(policy->preproc_rule_options->count, 0);
    VeltoConfig* config = VeltoConfigNew();
    VeltoConfigAddPolicy(config, policy);
    VeltoConfigFree(config);  // the registry goes with the policy
}

class MergeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        scoped_command_line_ =
            std::make_unique<velto_test::ScopedConfig>(velto_test::ScopedConfig::Policies::kNone);
        command_line = scoped_command_line_->get();
        scoped_parsed_ =
            std::make_unique<velto_test::ScopedConfig>(velto_test::ScopedConfig::InForce::kNo);
        parsed = scoped_parsed_->get();
        VeltoConfigAddPolicy(parsed, PolicyConfigNew());
    }
    void TearDown() override {
        scoped_parsed_.reset();
        scoped_command_line_.reset();
    }
    std::unique_ptr<velto_test::ScopedConfig> scoped_command_line_;
    std::unique_ptr<velto_test::ScopedConfig> scoped_parsed_;  // two policies, never in force
    VeltoConfig* command_line = nullptr;
    VeltoConfig* parsed = nullptr;
};

TEST_F(MergeTest, LogDirectoryOfTheCommandLineWinsAndDefaultsOtherwise) {
    command_line->log_dir = strdup("/tmp/x");
    parsed->log_dir = strdup("/var/x");
    EXPECT_EQ(MergeCommandLineConfig(command_line, parsed), parsed);
    EXPECT_STREQ(parsed->log_dir, "/tmp/x");

    VeltoConfig* bare_command_line = VeltoConfigNew();
    VeltoConfig* bare_parsed = VeltoConfigNew();
    MergeCommandLineConfig(bare_command_line, bare_parsed);
    EXPECT_STREQ(bare_parsed->log_dir, "/var/log/velto");
    EXPECT_EQ(MergeCommandLineConfig(bare_command_line, nullptr), bare_command_line);
    EXPECT_STREQ(bare_command_line->log_dir, "/var/log/velto");
    VeltoConfigFree(bare_command_line);
    VeltoConfigFree(bare_parsed);
}

TEST_F(MergeTest, TestModeClearsTheDaemonOfTheFile) {
    command_line->run_mode = RUN_MODE_TEST;
    command_line->run_flags = RUN_FLAG_STATIC_HASH;
    parsed->run_flags = RUN_FLAG_DAEMON | RUN_FLAG_NO_PROMISCUOUS;
    MergeCommandLineConfig(command_line, parsed);
    EXPECT_EQ(parsed->run_mode, RUN_MODE_TEST);
    EXPECT_EQ(parsed->run_flags, RUN_FLAG_STATIC_HASH | RUN_FLAG_NO_PROMISCUOUS);
}

TEST_F(MergeTest, ChecksumModeOfTheCommandLineReachesEveryPolicy) {
    ApplyConfigChecksumMode(command_line, "none");
    MergeCommandLineConfig(command_line, parsed);
    for (uint32_t i = 0; i < parsed->num_policies; i++) {
        EXPECT_EQ(parsed->policies[i]->checksum_flags, 0u) << i;
        EXPECT_EQ(parsed->policies[i]->checksum_flags_set, 1u) << i;
        EXPECT_EQ(parsed->policies[i]->checksum_drop_flags_set, 0u) << i;
    }
}

TEST_F(MergeTest, ValuesSetOnTheCommandLineReplaceThoseOfTheFile) {
    parsed->snaplen = 1000;
    parsed->user_id = 5;
    parsed->interface = strdup("eth1");
    parsed->file_mask = 022;
    command_line->interface = strdup("eth0");
    command_line->packet_count = 10;
    command_line->group_id = 7;
    command_line->event_id_base = 0x10000;
    BoundedStrcpy(command_line->pidfile_suffix, "id", sizeof command_line->pidfile_suffix);
    BoundedStrcpy(command_line->pid_path, "/run/v", sizeof command_line->pid_path);
    command_line->obfuscation_net = htonl(0x0a000000);
    command_line->obfuscation_mask = htonl(0x00ffffff);
    MergeCommandLineConfig(command_line, parsed);
    EXPECT_EQ(parsed->snaplen, 1000);  // -1 on the command line: kept
    EXPECT_EQ(parsed->user_id, 5);
    EXPECT_EQ(parsed->group_id, 7);
    EXPECT_EQ(parsed->packet_count, 10u);
    EXPECT_STREQ(parsed->interface, "eth0");
    EXPECT_EQ(parsed->file_mask, 022u);
    EXPECT_EQ(parsed->event_id_base, 0x10000u);
    EXPECT_STREQ(parsed->pidfile_suffix, "id");
    EXPECT_STREQ(parsed->pid_path, "/run/v");
    EXPECT_TRUE(parsed->run_flags & RUN_FLAG_CREATE_PID_FILE);
    EXPECT_EQ(parsed->obfuscation_net, htonl(0x0a000000));
    EXPECT_EQ(parsed->obfuscation_mask, htonl(0x00ffffff));
}

TEST_F(MergeTest, LibraryListsAndSearchMethodAreCopied) {
    command_line->dyn_engines =
        static_cast<DynamicLibPathList*>(calloc(1, sizeof(DynamicLibPathList)));
    command_line->dyn_engines->count = 1;
    command_line->dyn_engines->paths[0] =
        static_cast<DynamicLibPath*>(calloc(1, sizeof(DynamicLibPath)));
    command_line->dyn_engines->paths[0]->type = DYNAMIC_LIB_PATH_DIRECTORY;
    command_line->dyn_engines->paths[0]->path = strdup("/lib/x");
    command_line->detection = fpConfigNew();
    ASSERT_EQ(fpConfigSetSearchMethod(command_line->detection, "ac-split"), 0);
    MergeCommandLineConfig(command_line, parsed);
    ASSERT_NE(parsed->dyn_engines, nullptr);
    ASSERT_NE(parsed->dyn_engines, command_line->dyn_engines);
    EXPECT_EQ(parsed->dyn_engines->count, 1u);
    EXPECT_STREQ(parsed->dyn_engines->paths[0]->path, "/lib/x");
    EXPECT_NE(parsed->dyn_engines->paths[0]->path, command_line->dyn_engines->paths[0]->path);
    ASSERT_NE(parsed->detection, nullptr);
    EXPECT_EQ(parsed->detection->search_method, 12);
    EXPECT_EQ(parsed->detection->split_any_any, 1);
}

TEST_F(MergeTest, OutputsAndSwitchesOfTheCommandLineReachTheParsedConfiguration) {
    // Registered: log_tcpdump (log), alert_full and alert_fast (alert).
    SetupOutputPlugins(BUILTIN_OUTPUTS);
    OnKeywordOutput(command_line, 0, "alert_fast: stdout");
    OnKeywordOutput(command_line, 0, "log_tcpdump");
    OnKeywordOutput(parsed, 0, "alert_full");
    command_line->no_alert = 1;
    MergeCommandLineConfig(command_line, parsed);
    std::vector<std::string> keywords;
    for (const OutputDeclaration* d = parsed->output_declarations; d != nullptr; d = d->next) {
        keywords.push_back(d->keyword);
    }
    FreeOutputKeywords(&output_keywords);
    // Every alert output, the file's and the command line's, went with
    // no-alert; a log output is there, so no default is added.
    EXPECT_EQ(keywords, (std::vector<std::string>{"log_tcpdump"}));
    EXPECT_EQ(parsed->no_alert, 1);
    EXPECT_EQ(parsed->no_log, 0);
}

TEST(MergeCommandLineConfigDeath, WithoutCommandLineConfigurationIsFatal) {
    EXPECT_EXIT(MergeCommandLineConfig(nullptr, nullptr), ::testing::ExitedWithCode(1),
                "Merging velto configs: velto conf is NULL.\n");
}

}  // namespace
