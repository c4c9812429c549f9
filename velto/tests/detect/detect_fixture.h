// Shared fixture of the detection tests: a parse configuration with one
// policy, rules built from option text through the registered keywords, and
// packets over byte buffers.
#pragma once

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "decode.h"
#include "detect.h"
#include "detection-plugins/detection_options.h"
#include "detection-plugins/vp_content.h"
#include "detection-plugins/vp_ip_proto.h"
#include "detection_filter.h"
#include "event_filter.h"
#include "kvutil/kvlist.h"
#include "kvutil/str_search.h"
#include "messages_alloc.h"
#include "plugbase.h"
#include "rules.h"
#include "signature.h"
#include "stats.h"
#include "support/scoped_engine.h"
#include "tag.h"
#include "velto_config.h"

namespace detect_test {

inline void HttpInspectStandIn(Packet*, void*) {}

class DetectFixture : public testing::Test {
  protected:
    void SetUp() override {
        // Registered per test and released after it, as the rule tests do.
        options_ = std::make_unique<velto_test::ScopedRegistries>(kOptionSetups);
        parsed_ = std::make_unique<velto_test::ScopedConfig>(
            velto_test::ScopedConfig::Parsing::kYes, velto_test::ScopedConfig::Policies::kDefault,
            in_force_);
        config_ = parsed_->get();
        runtime_policy_id = 0;
        header_ = static_cast<RuleHeaderNode*>(ZeroAlloc(sizeof(RuleHeaderNode)));
        header_slot_ = header_;
        // One match slot, for the rule type every test header has.
        match_outputs_.type = &match_type_;
        header_->list_outputs = &match_outputs_;
        queue_.slots = &match_slot_;
        queue_.count = 1;
        memset(&capture_header_, 0, sizeof capture_header_);
        capture_header_.ts.tv_sec = 1000;
        packet_counters.total_from_capture = 1;
    }

    void TearDown() override {
        for (OptTreeNode* rule : rules_) {
            FreeRuleNodes(rule);
        }
        OtnMapFree(config_->otn_map);
        config_->otn_map = nullptr;
        parsed_.reset();
        config_ = nullptr;
        options_.reset();
        free(header_);
    }

    // Registers HTTP inspection (preprocessor id 5) in the parse policy, as
    // the http content modifiers require.
    void EnableHttpInspect() { AddPreprocEvalFunc(HttpInspectStandIn, 0, 5, 0xFFFF); }

    // A rule made of `options` (keyword, argument; nullptr for none), then
    // finished as the rule builder does.  The fixture frees it.
    OptTreeNode* Rule(const std::vector<std::pair<const char*, const char*>>& options,
                      uint32_t sid = 1) {
        OptTreeNode* rule = BuildRule(options, sid, &header_slot_);
        rules_.push_back(rule);
        return rule;
    }

    // The same rule, indexed in the configuration's otn_map (which frees it).
    OptTreeNode* IndexedRule(const std::vector<std::pair<const char*, const char*>>& options,
                             uint32_t sid, uint32_t proto = RULE_PROTO_TCP) {
        auto** headers = static_cast<RuleHeaderNode**>(ZeroAlloc(sizeof(RuleHeaderNode*)));
        headers[0] = header_;
        OptTreeNode* rule = BuildRule(options, sid, headers, proto);
        if (config_->otn_map == nullptr) {
            config_->otn_map = OtnMapNew();
        }
        OtnLookupAdd(config_->otn_map, rule);
        return rule;
    }

    OptTreeNode* BuildRule(const std::vector<std::pair<const char*, const char*>>& options,
                           uint32_t sid, RuleHeaderNode** headers,
                           uint32_t proto = RULE_PROTO_TCP) {
        auto* rule = static_cast<OptTreeNode*>(ZeroAlloc(sizeof(OptTreeNode)));
        rule->gid = 1;
        rule->sid = sid;
        rule->proto = proto;
        rule->proto_nodes = headers;
        rule->proto_node_num = 1;
        rule->rule_state = RULE_STATE_ENABLED;
        for (const auto& [keyword, argument] : options) {
            RuleOptionEntry* entry = FindRuleOption(keyword);
            EXPECT_NE(entry, nullptr) << keyword;
            std::string copy = argument != nullptr ? argument : "";
            entry->parse(argument != nullptr ? copy.data() : nullptr, rule,
                         static_cast<int>(proto));
        }
        ContentOptionFinalize(rule);
        return rule;
    }

    static void FreeRuleNodes(OptTreeNode* rule) {
        OptionCheckNode* node = rule->opt_func;
        while (node != nullptr) {
            OptionCheckNode* next = node->next;
            free(node);
            node = next;
        }
        free(rule);
    }

    static ContentOptionData* FirstContent(OptTreeNode* rule) {
        return static_cast<ContentOptionData*>(rule->opt_func->option_data);
    }

    // A packet whose payload is `payload`, a new capture identity each call.
    Packet& PacketOver(const std::string& payload) {
        payload_.assign(payload.begin(), payload.end());
        memset(&packet_, 0, sizeof packet_);
        packet_.capture_header = &capture_header_;
        packet_.payload = payload_.data();
        packet_.payload_size = static_cast<uint16_t>(payload_.size());
        packet_counters.total_from_capture++;
        return packet_;
    }

    // Evaluates every root of `list` over the packet as the fast-pattern
    // search would; answers the number of leaves matched.
    int EvaluateRoots(DetectOptRootList* list, Packet& packet) {
        match_slot_.count = 0;
        PatternRuleRef* any_pattern = reinterpret_cast<PatternRuleRef*>(&queue_);
        DetectOptEvalContext context{&queue_, any_pattern, &packet, 0, 0};
        int matched = 0;
        for (int32_t i = 0; i < list->num_roots; i++) {
            detection_cursor = nullptr;
            matched += DetectOptNodeEvaluate(list->roots[i], &context);
        }
        return matched;
    }

    static constexpr PluginSetupFunc kOptionSetups[] = {ContentOptionSetup, IpProtoOptionSetup};
    std::unique_ptr<velto_test::ScopedRegistries> options_;
    // Fixtures whose code under test reads the configuration in force set
    // kYes in their constructor.
    velto_test::ScopedConfig::InForce in_force_ = velto_test::ScopedConfig::InForce::kNo;
    std::unique_ptr<velto_test::ScopedConfig> parsed_;
    VeltoConfig* config_ = nullptr;
    RuleHeaderNode* header_ = nullptr;
    RuleHeaderNode* header_slot_ = nullptr;
    pcap_pkthdr capture_header_{};
    std::vector<uint8_t> payload_;
    Packet packet_{};
    RuleMatchQueue queue_{};
    RuleMatchSlot match_slot_{};
    RuleListNode match_type_{};
    RuleTypeOutputs match_outputs_{};
    std::vector<OptTreeNode*> rules_;
};

}  // namespace detect_test
