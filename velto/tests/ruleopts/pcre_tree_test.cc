// pcre inside option trees: when the options below a pcre fail, the tree
// searches the expression again from the end of each match, so every
// occurrence is tried once, and an expression that matches the empty string
// still ends the walk.
#include <gtest/gtest.h>

#include <string>

#include "detect/detect_fixture.h"
#include "detection-plugins/vp_pcre.h"

namespace {

class PcreTree : public detect_test::DetectFixture {
  protected:
    PcreTree() { in_force_ = velto_test::ScopedConfig::InForce::kYes; }
    void SetUp() override {
        DetectFixture::SetUp();
        // Another test of this binary may have released the registries.
        if (FindRuleOption("content") == nullptr) {
            ContentOptionSetup();
        }
        if (FindRuleOption("pcre") == nullptr) {
            PcreOptionSetup();
        }
        config_->pcre_match_limit = -1;
        config_->pcre_match_limit_recursion = -1;
    }
    void TearDown() override {
        DetectOptRootListFree(roots_);
        roots_ = nullptr;
        DetectFixture::TearDown();
    }
    int Matches(OptTreeNode* rule, const std::string& payload) {
        if (roots_ == nullptr) {
            fpAddRuleToOptionTree(rule, &roots_);
            fpFinishOptionTrees(roots_);
        }
        return EvaluateRoots(roots_, PacketOver(payload));
    }
    DetectOptRootList* roots_ = nullptr;
};

TEST_F(PcreTree, RelativeChildrenAreTriedAfterEveryMatch) {
    // The "X" must follow an "a" and one character: only the third pair
    // qualifies, so the expression is searched again twice.
    OptTreeNode* rule =
        Rule({{"pcre", "\"/a./\""}, {"content", "\"X\""}, {"distance", "0"}, {"within", "1"}});
    EXPECT_EQ(Matches(rule, "a1 a2 a3X"), 1);
    EXPECT_EQ(Matches(rule, "a1 a2 a3 X"), 0);
    // Adjacent candidates: searching on from the match end, none is skipped.
    EXPECT_EQ(Matches(rule, "a1a2X"), 1);
}

TEST_F(PcreTree, EmptyMatchesEndTheWalk) {
    OptTreeNode* rule = Rule({{"pcre", "\"/z*/\""}, {"content", "\"never\""}, {"distance", "0"}});
    EXPECT_EQ(Matches(rule, std::string(200, 'q')), 0);
    EXPECT_EQ(Matches(rule, "qqq never"), 1);
}

TEST_F(PcreTree, AnchoredExpressionsAreNotSearchedAgain) {
    OptTreeNode* rule =
        Rule({{"pcre", "\"/^a./\""}, {"content", "\"X\""}, {"distance", "0"}, {"within", "1"}});
    EXPECT_EQ(Matches(rule, "a1Xa2"), 1);
    EXPECT_EQ(Matches(rule, "a1 a2X"), 0);
}

}  // namespace
