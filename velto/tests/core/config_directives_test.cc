// Handlers shared by the `config` directives and the command line: the
// checksum words, where checksum settings land, and the edges of the
// number and name setters.
#include "config_directives.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/scoped_engine.h"
#include "velto_config.h"

namespace {

struct ChecksumCase {
    const char* text;
    uint32_t flags;
};

TEST(ParseChecksumFlags, CombinesPositiveAndNegativeWords) {
    const ChecksumCase cases[] = {
        {nullptr, 0x7FFFFFFF},      {"all", 0x7FFFFFFF}, {"none", 0x0},
        {"noip notcp", 0x7FFFFFFC}, {"tcp udp", 0x6},    {"all noudp", 0x7FFFFFFB},
        {"none ip", 0x1},           {"ICMP", 0x8},       {"ip\ttcp  noip", 0x2},
        {"noicmp all", 0x7FFFFFFF}, {"", 0x7FFFFFFF},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseChecksumFlags(c.text), c.flags) << (c.text != nullptr ? c.text : "(none)");
    }
}

TEST(ParseChecksumFlags, AnEleventhWordIsNotSilentlyDropped) {
    // The tenth word takes the rest of the text, which is then unknown.
    EXPECT_EXIT(ParseChecksumFlags("ip ip ip ip ip ip ip ip ip ip ip"), testing::ExitedWithCode(1),
                testing::HasSubstr("Unknown command line checksum option: ip ip."));
}

class ConfigDirectivesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        scoped_config_ =
            std::make_unique<velto_test::ScopedConfig>(velto_test::ScopedConfig::Policies::kNone);
        config = scoped_config_->get();
    }
    void TearDown() override {
        scoped_config_.reset();
        parse_policy_id = 0;
    }
    std::unique_ptr<velto_test::ScopedConfig> scoped_config_;
    VeltoConfig* config = nullptr;
};

TEST_F(ConfigDirectivesTest, ChecksumSettingsGoToThePolicyBeingParsed) {
    VeltoConfigAddPolicy(config, PolicyConfigNew());
    VeltoConfigAddPolicy(config, PolicyConfigNew());
    parse_policy_id = 1;
    ApplyConfigChecksumMode(config, "tcp");
    ApplyConfigChecksumDrop(config, "noudp");
    EXPECT_EQ(config->policies[1]->checksum_flags, 0x2u);
    EXPECT_EQ(config->policies[1]->checksum_flags_set, 1u);
    EXPECT_EQ(config->policies[1]->checksum_drop_flags, 0x7FFFFFFBu);
    EXPECT_EQ(config->policies[1]->checksum_drop_flags_set, 1u);
    EXPECT_EQ(config->policies[0]->checksum_flags, 0x7FFFFFFFu);
    EXPECT_EQ(config->policies[0]->checksum_flags_set, 0u);
    EXPECT_EQ(config->checksum_flags_set, 0u);
}

TEST_F(ConfigDirectivesTest, FlagDirectivesIgnoreTheirValue) {
    ApplyConfigDaemon(config, "yes");
    EXPECT_EQ(config->run_flags, RUN_FLAG_DAEMON);
    EXPECT_EQ(config->logging_flags, LOGGING_FLAG_QUIET);
    ApplyConfigNoLog(config, "whatever");
    EXPECT_EQ(config->no_log, 1);
}

TEST_F(ConfigDirectivesTest, NumberEdges) {
    ApplyConfigSnaplen(config, "0");
    EXPECT_EQ(config->snaplen, 65535);
    ApplyConfigSnaplen(config, "0x44");
    EXPECT_EQ(config->snaplen, 68);
    ApplyConfigPktCount(config, "0");
    EXPECT_EQ(config->packet_count, 0u);
    ApplyConfigUmask(config, "511");
    EXPECT_EQ(config->file_mask, 0777u);
    EXPECT_EXIT(ApplyConfigSnaplen(config, ""), testing::ExitedWithCode(1),
                testing::HasSubstr("Invalid snaplen: ."));
}

TEST_F(ConfigDirectivesTest, UnknownNumericUserWithoutGroupIsFatal) {
    // No user has this id, and its group is needed because none is set.
    EXPECT_EXIT(ApplyConfigSetUid(config, "2147483000"), testing::ExitedWithCode(1),
                testing::HasSubstr("User \"2147483000\" unknown."));
    config->group_id = 5;
    ApplyConfigSetUid(config, "2147483000");
    EXPECT_EQ(config->user_id, 2147483000);
    EXPECT_EQ(config->group_id, 5);
}

TEST_F(ConfigDirectivesTest, PidPathFillsItsBufferToTheLastByte) {
    std::string longest(PID_PATH_SIZE - 1, 'p');
    SetPidPath(config, longest.c_str());
    EXPECT_EQ(std::string(config->pid_path), longest);
    EXPECT_TRUE(config->run_flags & RUN_FLAG_CREATE_PID_FILE);
}

TEST_F(ConfigDirectivesTest, DumpPathSetsTheModeFlag) {
    ApplyConfigDumpDynamicRulesPath(config, nullptr);
    EXPECT_EQ(config->mode_flags, MODE_FLAG_DUMP_DYNAMIC_RULES);
    EXPECT_EQ(config->dynamic_rules_dump_path, nullptr);
    ApplyConfigDumpDynamicRulesPath(config, "/tmp/d");
    EXPECT_STREQ(config->dynamic_rules_dump_path, "/tmp/d");
}

}  // namespace
