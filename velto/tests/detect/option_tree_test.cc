// Option trees: building and sharing, the per-packet cache, relative
// re-search over several occurrences and its bounds.
#include <gtest/gtest.h>

#include <string>

#include "detect_fixture.h"

namespace detect_test {
namespace {

using OptionTreeTest = DetectFixture;
using Options = std::vector<std::pair<const char*, const char*>>;

// A test option: counts its evaluations and answers a fixed result without
// moving the cursor (like a pcre that matches the empty string).
struct ProbeData {
    int result;
    int evaluations;
};

int ProbeEval(void* data, Packet*) {
    auto* probe = static_cast<ProbeData*>(data);
    probe->evaluations++;
    return probe->result;
}

void AddProbe(OptTreeNode* rule, ProbeData* probe, uint32_t kind, uint8_t relative) {
    OptionCheckNode* node = AddOptionCheckFunc(ProbeEval, &rule->opt_func);
    node->option_data = probe;
    node->type = kind;
    node->relative = relative;
}

DetectOptRootList* TreeOf(const std::vector<OptTreeNode*>& rules) {
    DetectOptRootList* list = nullptr;
    for (OptTreeNode* rule : rules) {
        fpAddRuleToOptionTree(rule, &list);
    }
    return list;
}

void FreeOwnTrees(DetectOptRootList* list) {
    for (int32_t i = 0; i < list->num_roots; i++) {
        DetectOptTreeFree(list->roots[i]);
    }
    DetectOptRootListFree(list);
}

TEST_F(OptionTreeTest, RulesWithTheSameFirstContentShareItsNode) {
    ProbeData second_a{0, 0};
    OptTreeNode* first = Rule({{"content", "\"abc\""}, {"content", "\"def\""}}, 1);
    OptTreeNode* second = Rule({{"content", "\"abc\""}, {"content", "\"xyz\""}}, 2);
    AddProbe(second, &second_a, RULE_OPTION_TYPE_ASN1, 0);
    DetectOptRootList* list = TreeOf({first, second});
    ASSERT_EQ(list->num_roots, 1);
    EXPECT_EQ(list->roots[0]->num_children, 2);

    EXPECT_EQ(EvaluateRoots(list, PacketOver("..abc..def..")), 1);
    ASSERT_EQ(match_slot_.count, 1);
    EXPECT_EQ(match_slot_.rules[0], first);
    FreeOwnTrees(list);
}

int AnswerNoMatch(void*, Packet*) {
    return 0;
}
int AnswerMatch(void*, Packet*) {
    return 1;
}

void AddDatalessOption(OptTreeNode* rule, uint32_t kind, OptionEvalFunc eval) {
    OptionCheckNode* node = AddOptionCheckFunc(eval, &rule->opt_func);
    node->type = kind;
}

TEST_F(OptionTreeTest, OptionsWithoutDataOfDifferentKindsKeepTheirOwnNodes) {
    // sameip, file_data and ftpbounce all have no data: only the kind tells
    // their nodes apart.
    OptTreeNode* first = Rule({{"content", "\"abc\""}}, 1);
    AddDatalessOption(first, RULE_OPTION_TYPE_IP_SAME, AnswerNoMatch);
    OptTreeNode* second = Rule({{"content", "\"abc\""}}, 2);
    AddDatalessOption(second, RULE_OPTION_TYPE_FTPBOUNCE, AnswerMatch);
    DetectOptRootList* list = TreeOf({first, second});
    ASSERT_EQ(list->num_roots, 1);
    EXPECT_EQ(list->roots[0]->num_children, 2);
    EXPECT_EQ(EvaluateRoots(list, PacketOver("abc")), 1);
    ASSERT_EQ(match_slot_.count, 1);
    EXPECT_EQ(match_slot_.rules[0], second);
    FreeOwnTrees(list);
}

TEST_F(OptionTreeTest, CachedResultsAreReusedForTheSamePacketOnly) {
    ProbeData probe{1, 0};
    OptTreeNode* rule = Rule({{"content", "\"abc\""}});
    AddProbe(rule, &probe, RULE_OPTION_TYPE_ASN1, 0);
    DetectOptRootList* list = TreeOf({rule});
    Packet& packet = PacketOver("abc");
    EXPECT_EQ(EvaluateRoots(list, packet), 1);
    EXPECT_EQ(EvaluateRoots(list, packet), 1);
    EXPECT_EQ(probe.evaluations, 1);
    packet.http_request_number++;  // a second HTTP request in the packet
    EXPECT_EQ(EvaluateRoots(list, packet), 1);
    EXPECT_EQ(probe.evaluations, 2);
    EXPECT_EQ(EvaluateRoots(list, PacketOver("abc")), 1);
    EXPECT_EQ(probe.evaluations, 3);
    FreeOwnTrees(list);
}

TEST_F(OptionTreeTest, FailedFlowbitTestDefeatsTheCache) {
    ProbeData flowbit{DETECTION_OPTION_FAILED_BIT, 0};
    OptTreeNode* rule = Rule({{"content", "\"abc\""}});
    AddProbe(rule, &flowbit, RULE_OPTION_TYPE_FLOWBIT, 0);
    DetectOptRootList* list = TreeOf({rule});
    Packet& packet = PacketOver("abc");
    EXPECT_EQ(EvaluateRoots(list, packet), 0);
    EXPECT_EQ(list->roots[0]->failed_bit, 1);
    EXPECT_EQ(EvaluateRoots(list, packet), 0);
    EXPECT_EQ(flowbit.evaluations, 2);
    FreeOwnTrees(list);
}

TEST_F(OptionTreeTest, RelativeChildIsTriedAfterEachOccurrenceOfItsParent) {
    struct Case {
        Options options;
        const char* payload;
        int matches;
    };
    const Case cases[] = {
        // b right after an a: only the third a has one.
        {{{"content", "\"a\""}, {"content", "\"b\""}, {"distance", "0"}, {"within", "1"}},
         "a.a.ab",
         1},
        {{{"content", "\"a\""}, {"content", "\"b\""}, {"distance", "0"}, {"within", "1"}},
         "a.a.a.",
         0},
        // Overlapping occurrences: the second abaab starts inside the first.
        {{{"content", "\"abaab\""}, {"content", "\"X\""}, {"distance", "0"}, {"within", "1"}},
         "abaabaabX",
         1},
        // A parent with a distance is not searched beyond it.
        {{{"content", "\"x\""},
          {"content", "\"a\""},
          {"distance", "0"},
          {"content", "\"b\""},
          {"distance", "0"},
          {"within", "1"}},
         "x.a.ab",
         1},
        {{{"content", "\"x\""},
          {"content", "\"a\""},
          {"distance", "1"},
          {"content", "\"b\""},
          {"distance", "0"},
          {"within", "1"}},
         "x.a.ab",
         0},
    };
    for (const auto& c : cases) {
        OptTreeNode* rule = Rule(c.options);
        DetectOptRootList* list = TreeOf({rule});
        EXPECT_EQ(EvaluateRoots(list, PacketOver(c.payload)), c.matches) << c.payload;
        FreeOwnTrees(list);
    }
}

// Each re-search starts after the previous one: an option that matches
// without moving the cursor and whose relative child fails must not loop.
int StuckNextSearch(void*, const uint8_t* entry, const uint8_t* previous, const uint8_t** next) {
    *next = previous != nullptr ? previous : entry;
    return 1;
}

void CopyProbe(void* local, const void* data) {
    memcpy(local, data, sizeof(ProbeData));
}

TEST_F(OptionTreeTest, ReSearchWithoutProgressEnds) {
    DetectOptKindOps ops{};
    ops.copy_size = sizeof(ProbeData);
    ops.copy = CopyProbe;
    ops.next_search = StuckNextSearch;
    DetectOptRegisterKind(RULE_OPTION_TYPE_CVS, ops);
    ProbeData empty_match{1, 0};
    ProbeData failing_child{0, 0};
    OptTreeNode* rule = Rule({{"content", "\"B\""}});
    AddProbe(rule, &empty_match, RULE_OPTION_TYPE_CVS, 1);
    AddProbe(rule, &failing_child, RULE_OPTION_TYPE_ASN1, 1);
    DetectOptRootList* list = TreeOf({rule});
    EXPECT_EQ(EvaluateRoots(list, PacketOver("xxBBBB")), 0);
    EXPECT_LE(failing_child.evaluations, 8);
    FreeOwnTrees(list);
}

TEST_F(OptionTreeTest, MatchCountDoesNotWrapPast127Leaves) {
    std::vector<OptTreeNode*> rules;
    for (uint32_t sid = 1; sid <= 200; sid++) {
        rules.push_back(Rule({{"content", "\"abc\""}}, sid));
    }
    DetectOptRootList* list = TreeOf(rules);
    ASSERT_EQ(list->num_roots, 1);
    EXPECT_EQ(EvaluateRoots(list, PacketOver("abc")), 200);
    EXPECT_EQ(list->roots[0]->last_result, 200);
    FreeOwnTrees(list);
}

TEST_F(OptionTreeTest, IdenticalTreesAreStoredOnce) {
    OptTreeNode* rule = Rule({{"content", "\"abc\""}});
    DetectOptRootList* first = TreeOf({rule});
    DetectOptRootList* second = TreeOf({rule});
    EXPECT_NE(first->roots[0], second->roots[0]);
    EXPECT_TRUE(DetectOptTreeEqual(first->roots[0], second->roots[0]));
    EXPECT_EQ(DetectOptTreeHash(first->roots[0]), DetectOptTreeHash(second->roots[0]));
    fpFinishOptionTrees(first);
    fpFinishOptionTrees(second);
    EXPECT_EQ(first->roots[0], second->roots[0]);
    DetectOptRootListFree(first);
    DetectOptRootListFree(second);
}

TEST_F(OptionTreeTest, FastPatternOnlyContentsLeaveTheTree) {
    OptTreeNode* rule = Rule({{"content", "\"abc\""}, {"fast_pattern", "only"}});
    DetectOptRootList* list = TreeOf({rule});
    ASSERT_EQ(list->num_roots, 1);
    EXPECT_EQ(list->roots[0]->option_type, RULE_OPTION_TYPE_LEAF_NODE);
    FreeOwnTrees(list);
}

TEST_F(OptionTreeTest, NeverSharedKindsAndMissingConfiguration) {
    int a = 0;
    int b = 0;
    void* existing = nullptr;
    EXPECT_EQ(DetectOptTableAdd(RULE_OPTION_TYPE_FILE_DATA, &a, &existing), 1);
    EXPECT_EQ(DetectOptTableAdd(RULE_OPTION_TYPE_FILE_DATA, &b, &existing), 1);
    EXPECT_EQ(existing, nullptr);
    EXPECT_EQ(DetectOptTableAdd(RULE_OPTION_TYPE_CONTENT, nullptr, &existing), 0);
    parse_config = nullptr;
    EXPECT_EXIT(DetectOptTableAdd(RULE_OPTION_TYPE_ASN1, &a, &existing), testing::ExitedWithCode(1),
                "Velto config is NULL");
}

}  // namespace
}  // namespace detect_test
