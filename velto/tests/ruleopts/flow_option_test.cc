// The flow option in process: its answer for every kind of packet flags
// (direction, session state, rebuilt stream packets and datagrams) with and
// without stream tracking configured, the rule markers it sets, and the
// sharing of equal arguments written differently.
#include <gtest/gtest.h>

#include <string>

#include "detection-plugins/vp_flow.h"
#include "ruleopts/session_fixture.h"

namespace ruleopts_test {
namespace {

class FlowOption : public SessionOptionTest {
  protected:
    // The record `args` parses to (shared through the option table).
    FlowData* Parse(const char* args, OptTreeNode* rule = nullptr,
                    int protocol = RULE_PROTOCOL_TCP) {
        rule = rule != nullptr ? rule : NewRuleKept();
        Add(rule, "flow", args, protocol);
        return static_cast<FlowData*>(*RuleOptionSlot(rule, PLUGIN_CLIENTSERVER));
    }
    OptTreeNode* NewRuleKept() {
        rules_.push_back(NewRule());
        return rules_.back();
    }
    void TearDown() override {
        for (OptTreeNode* rule : rules_) {
            FreeRule(rule);
        }
        SessionOptionTest::TearDown();
    }
    std::vector<OptTreeNode*> rules_;
};

TEST_F(FlowOption, AnswersFromThePacketFlags) {
    constexpr uint32_t kEst = PKT_SESSION_ESTABLISHED;
    constexpr uint32_t kClient = PKT_FROM_CLIENT;
    constexpr uint32_t kServer = PKT_FROM_SERVER;
    constexpr uint32_t kStream = PKT_REBUILT_STREAM;
    constexpr uint32_t kFrag = PKT_REBUILT_FRAG;
    struct Case {
        const char* args;
        uint32_t flags;
        int with_stream;     // stream tracking configured
        int without_stream;  // run flag clear: direction and state are not tested
    };
    const Case cases[] = {
        {"established", kEst | kClient, 1, 1},
        {"established", kClient, 0, 1},
        {"established", 0, 0, 1},  // a packet of no known session
        {"not_established", kEst, 0, 1},
        {"not_established", kClient, 1, 1},
        {"to_server", kClient, 1, 1},
        {"to_server", kServer, 0, 1},
        {"to_server", 0, 1, 1},                    // neither direction flag
        {"from_client", kClient | kServer, 1, 1},  // both
        {"to_client", kClient, 0, 1},
        {"from_server", kServer | kEst, 1, 1},
        {"established,to_server", kEst | kServer, 0, 1},
        {"no_stream", kStream | kEst, 0, 0},
        {"no_stream", kEst, 1, 1},
        {"no_frag", kFrag, 0, 0},
        {"no_frag", kStream, 1, 1},
        {"only_stream", kEst, 0, 0},
        {"only_stream", kStream | kEst, 1, 1},
        {"only_frag", kFrag, 1, 1},
        {"only_frag", kStream, 0, 0},
        {"only_frag,established", kFrag, 0, 1},
        {"no_stream,no_frag", kFrag, 0, 0},
        {"stateless", kServer | kStream | kFrag, 1, 1},
    };
    for (const Case& c : cases) {
        FlowData* data = Parse(c.args);
        Packet* packet = SessionPacket(c.flags);
        config_->run_flags |= RUN_FLAG_STREAM_CONFIGURED;
        EXPECT_EQ(FlowOptionEval(data, packet), c.with_stream) << c.args << " " << c.flags;
        config_->run_flags &= ~RUN_FLAG_STREAM_CONFIGURED;
        EXPECT_EQ(FlowOptionEval(data, packet), c.without_stream) << c.args << " " << c.flags;
    }
}

TEST_F(FlowOption, SetsTheRulesMarkersAndAppendsOneSharedNode) {
    OptTreeNode* stateless = NewRuleKept();
    Parse("stateless", stateless);
    EXPECT_EQ(stateless->stateless, 1);
    EXPECT_EQ(stateless->established, 0);
    OptTreeNode* established = NewRuleKept();
    Parse("to_server,established", established);
    EXPECT_EQ(established->established, 1);
    EXPECT_EQ(established->stateless, 0);
    OptTreeNode* unestablished = NewRuleKept();
    Parse("not_established", unestablished);
    EXPECT_EQ(unestablished->unestablished, 1);

    // Equal words in another order and spelling share one record and node
    // kind; a different direction does not, though it hashes the same.
    OptTreeNode* other = NewRuleKept();
    FlowData* same = Parse("established,from_client", other);
    EXPECT_EQ(same, *RuleOptionSlot(established, PLUGIN_CLIENTSERVER));
    OptionCheckNode* node = Last(other);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->type, RULE_OPTION_TYPE_FLOW);
    EXPECT_EQ(node->option_data, same);
    EXPECT_EQ(node->relative, 0);
    FlowData* to_client = Parse("established,to_client");
    EXPECT_NE(to_client, same);
    EXPECT_EQ(FlowOptionHash(to_client), FlowOptionHash(same));
    EXPECT_NE(FlowOptionCompare(to_client, same), 0);
}

TEST_F(FlowOption, IcmpRulesTakeOnlyTheDefragmentationWords) {
    EXPECT_EQ(Parse("only_frag", nullptr, RULE_PROTOCOL_ICMP)->only_reassembled, FLOW_REBUILT_FRAG);
    EXPECT_EQ(Parse("no_frag", nullptr, RULE_PROTOCOL_ICMP)->ignore_reassembled, FLOW_REBUILT_FRAG);
    EXPECT_EXIT(Parse("only_frag,only_stream", nullptr, RULE_PROTOCOL_ICMP),
                ::testing::ExitedWithCode(1), "Cannot check flow connection for ICMP traffic");
    // A UDP rule needs a stream interface of the current version.
    interface_.version = STREAM_API_VERSION - 1;
    EXPECT_EXIT(Parse("stateless", nullptr, RULE_PROTOCOL_UDP), ::testing::ExitedWithCode(1),
                "Cannot check flow connection for UDP traffic");
}

}  // namespace
}  // namespace ruleopts_test
