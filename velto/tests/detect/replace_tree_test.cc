// The option-tree walk queues a content's replacement: only when a rule
// below the content matched, at the occurrence that let it match, and only
// under an inline policy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "detect_fixture.h"
#include "detection-plugins/vp_replace.h"
#include "parser.h"

namespace detect_test {
namespace {

class ReplaceTree : public DetectFixture {
  protected:
    ReplaceTree() { in_force_ = velto_test::ScopedConfig::InForce::kYes; }
    void SetUp() override {
        DetectFixture::SetUp();
        config_->policies[0]->policy_mode = POLICY_MODE_INLINE;
        ReplaceQueueReset();
    }
    // The payload after the rule's tree was walked and the queue applied.
    std::string Walked(OptTreeNode* rule, const std::string& payload) {
        DetectOptRootList* list = nullptr;
        fpAddRuleToOptionTree(rule, &list);
        Packet& packet = PacketOver(payload);
        EvaluateRoots(list, packet);
        ReplaceQueueApply(&packet);
        for (int32_t i = 0; i < list->num_roots; i++) {
            DetectOptTreeFree(list->roots[i]);
        }
        DetectOptRootListFree(list);
        return std::string(payload_.begin(), payload_.end());
    }
    OptTreeNode* AbThenC() {
        return Rule({{"content", "\"ab\""},
                     {"replace", "\"XY\""},
                     {"content", "\"c\""},
                     {"distance", "0"},
                     {"within", "1"}});
    }
};

TEST_F(ReplaceTree, TheOccurrenceThatLetTheRuleMatchIsReplaced) {
    OptTreeNode* rule = AbThenC();
    EXPECT_EQ(Walked(rule, "ab..abc"), "ab..XYc");
    EXPECT_EQ(Walked(rule, "ab..ab"), "ab..ab");  // the rule does not match
    EXPECT_EQ(Walked(Rule({{"content", "\"ab\""}, {"replace", "\"XY\""}}, 2), "zab"), "zXY");
}

// The bytes of every content record of the rule, as the option table shares
// them.
std::vector<std::vector<uint8_t>> ContentRecords(const OptTreeNode* rule) {
    std::vector<std::vector<uint8_t>> records;
    for (const OptionCheckNode* node = rule->opt_func; node != nullptr; node = node->next) {
        if (node->type == RULE_OPTION_TYPE_CONTENT) {
            const auto* bytes = static_cast<const uint8_t*>(node->option_data);
            records.emplace_back(bytes, bytes + sizeof(ContentOptionData));
        }
    }
    return records;
}

// The walk searches the first content again and records where its
// replacement goes, in its own copy only.
TEST_F(ReplaceTree, TheWalkWritesNoSharedRecord) {
    OptTreeNode* rule = AbThenC();
    const auto before = ContentRecords(rule);
    ASSERT_EQ(before.size(), 2U);
    EXPECT_EQ(Walked(rule, "ab..abc"), "ab..XYc");
    EXPECT_EQ(ContentRecords(rule), before);
}

TEST_F(ReplaceTree, ATapPolicyAtRunTimeQueuesNothing) {
    OptTreeNode* rule = AbThenC();
    config_->policies[0]->policy_mode = POLICY_MODE_TAP;
    EXPECT_EQ(Walked(rule, "abc"), "abc");
}

}  // namespace
}  // namespace detect_test
