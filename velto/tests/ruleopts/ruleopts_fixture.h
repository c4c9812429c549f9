// Shared fixture of the rule-option tests: a configuration in force, a
// position in a configuration file for the fatal messages, packets over a
// plain payload buffer or decoded from frames made by the packet builder,
// the exact standard error of a refused argument, and the registered options
// run on empty rules as the rule builder runs them.
#pragma once

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "builtin_plugins.h"
#include "decode.h"
#include "detect.h"
#include "detection-plugins/vp_option_share.h"
#include "http_buffers.h"
#include "kvutil/str_search.h"
#include "messages_alloc.h"
#include "parse_report.h"
#include "parser/parser_fixture.h"
#include "plugbase.h"
#include "signature.h"
#include "support/packet_builder.h"
#include "support/scoped_engine.h"
#include "velto_config.h"

namespace ruleopts_test {

using velto_test::Bytes;

using parser_test::FatalOutput;

inline constexpr char kRuleFile[] = "rules.conf";
inline constexpr int kRuleLine = 7;

class RuleOptionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        config_in_force_ = std::make_unique<velto_test::ScopedConfig>(parsing_);
        config_ = config_in_force_->get();
        config_->run_mode = RUN_MODE_IDS;
        config_->pcre_match_limit = -1;
        config_->pcre_match_limit_recursion = -1;
        runtime_policy_id = 0;
        parse_file_name = kRuleFile;
        parse_file_line = kRuleLine;
        detection_cursor = nullptr;
        file_data_ptr = nullptr;
        memset(http_buffers, 0, sizeof http_buffers);
        InitSynToMulticastDstIp();
    }
    void TearDown() override {
        FreeSynToMulticastDstIp();
        parse_file_name = nullptr;
        parse_file_line = 0;
        detection_cursor = nullptr;
        config_in_force_.reset();
        config_ = nullptr;
    }

    // A packet whose payload is `bytes` (copied into an exact-size buffer so
    // that AddressSanitizer sees any read past it).
    Packet* PayloadPacket(const Bytes& bytes) {
        payload_.reset(new uint8_t[bytes.empty() ? 1 : bytes.size()]);
        if (!bytes.empty()) {
            memcpy(payload_.get(), bytes.data(), bytes.size());
        }
        packet_ = Packet{};
        packet_.payload = payload_.get();
        packet_.payload_size = static_cast<uint16_t>(bytes.size());
        return &packet_;
    }
    Packet* PayloadPacket(const std::string& text) {
        return PayloadPacket(Bytes(text.begin(), text.end()));
    }

    // Decodes an Ethernet frame.
    Packet* Decoded(const Bytes& frame) {
        frame_.reset(new uint8_t[frame.size()]);
        memcpy(frame_.get(), frame.data(), frame.size());
        header_ = pcap_pkthdr{};
        header_.caplen = header_.len = static_cast<bpf_u_int32>(frame.size());
        packet_ = Packet{};
        DecodeEthernetFrame(&packet_, &header_, frame_.get());
        return &packet_;
    }

    const uint8_t* Payload() const { return packet_.payload; }

    // OptionInitTest's configuration is also the one being parsed.
    velto_test::ScopedConfig::Parsing parsing_ = velto_test::ScopedConfig::Parsing::kNo;
    std::unique_ptr<velto_test::ScopedConfig> config_in_force_;
    VeltoConfig* config_ = nullptr;
    Packet packet_{};
    pcap_pkthdr header_{};
    std::unique_ptr<uint8_t[]> payload_;
    std::unique_ptr<uint8_t[]> frame_;
};

// The rule options registered as the rule builder sees them, over the
// fixture's configuration as the one being parsed, and two empty rules.
class OptionInitTest : public RuleOptionTest {
  protected:
    OptionInitTest() { parsing_ = velto_test::ScopedConfig::Parsing::kYes; }
    void SetUp() override {
        RuleOptionTest::SetUp();
        config_->logging_flags |= LOGGING_FLAG_QUIET;
        options_ = std::make_unique<velto_test::ScopedRegistries>(BUILTIN_RULE_OPTIONS);
        rule_ = NewRule();
        other_ = NewRule();
    }
    void TearDown() override {
        FreeRule(rule_);
        FreeRule(other_);
        RunPostRuleBuildFuncs();
        RunFuncDataList(plugin_clean_exit_funcs, PLUGIN_SIGNAL_EXIT);
        options_.reset();
        RuleOptionTest::TearDown();  // the configuration frees the option table
    }
    static OptTreeNode* NewRule() {
        return static_cast<OptTreeNode*>(ZeroAlloc(sizeof(OptTreeNode)));
    }
    // The rule with what it owns, as the parser frees a rule it discards:
    // its contents (never finalized here) too; the shared option data is
    // the table's.
    static void FreeRule(OptTreeNode* rule) {
        OtnFreeContentOptions(rule);
        OtnFree(rule);
    }
    // Runs the registered init of `keyword` as the rule builder would.
    void Add(OptTreeNode* rule, const char* keyword, const char* args,
             int protocol = RULE_PROTOCOL_TCP) {
        RuleOptionEntry* entry = FindRuleOption(keyword);
        ASSERT_NE(entry, nullptr) << keyword;
        std::string copy = args != nullptr ? args : "";
        entry->parse(args != nullptr ? copy.data() : nullptr, rule, protocol);
    }
    OptionCheckNode* Last(OptTreeNode* rule) {
        OptionCheckNode* node = *RuleOptionListHead(rule);
        while (node != nullptr && node->next != nullptr) {
            node = node->next;
        }
        return node;
    }
    OptTreeNode* rule_ = nullptr;
    OptTreeNode* other_ = nullptr;
    std::unique_ptr<velto_test::ScopedRegistries> options_;
};

// Message prefix of an option error at the fixture's position.
inline std::string At(const char* separator = "") {
    return std::string(kRuleFile) + separator + "(" + std::to_string(kRuleLine) + ")";
}

}  // namespace ruleopts_test
