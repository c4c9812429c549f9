// Rule options defined by preprocessors: registration per policy, the rule
// builder's use of the registry for keywords no built-in option took (read
// by the real configuration reader and rule builder), the sharing of equal
// options through the option table, extension words of byte_test, and the
// evaluation's hold on the detection cursor.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "builtin_plugins.h"
#include "decode.h"
#include "detection-plugins/vp_preprocopt.h"
#include "kvutil/str_search.h"
#include "parser/parser_fixture.h"
#include "plugbase.h"
#include "signature.h"
#include "support/run_velto.h"
#include "support/scoped_engine.h"

namespace {

// What the test options saw and do.
struct TestOptionLog {
    std::vector<std::string> init_keywords;
    std::vector<std::string> init_args;
    int cleanups = 0;
    int handled_rules = 0;
    int eval_result = 1;
    const uint8_t* eval_cursor = nullptr;  // what eval leaves in the copy
};
TestOptionLog log_;

// Data: the argument text, copied.
int TestInit(char* keyword, char* args, void** data) {
    log_.init_keywords.emplace_back(keyword);
    log_.init_args.emplace_back(args != nullptr ? args : "(none)");
    *data = strdup(args != nullptr ? args : "");
    return 0;
}
int TestEval(Packet*, const uint8_t** cursor, void*) {
    *cursor = log_.eval_cursor;
    return log_.eval_result;
}
void TestCleanup(void* data) {
    log_.cleanups++;
    free(data);
}
uint32_t TestHash(void* data) {
    return static_cast<uint32_t>(strlen(static_cast<char*>(data)));
}
int TestCompare(void* a, void* b) {
    return strcmp(static_cast<char*>(a), static_cast<char*>(b)) == 0 ? 0 : 1;
}
void TestRuleHandler(OptTreeNode*) {
    log_.handled_rules++;
}
int TestFastPattern(void*, int protocol, int direction, FastPatternCandidate**) {
    return protocol * 1000 + direction;
}

class PreprocOptionTest : public parser_test::ParserTest {
  protected:
    void SetUp() override {
        ParserTest::SetUp();
        log_ = TestOptionLog{};
        options_ = std::make_unique<velto_test::ScopedRegistries>(BUILTIN_RULE_OPTIONS);
    }
    void TearDown() override {
        ParserTest::TearDown();  // the option table frees the kept copies
        RunPostRuleBuildFuncs();
        RunFuncDataList(plugin_clean_exit_funcs, PLUGIN_SIGNAL_EXIT);
        options_.reset();
    }
    // Both passes over `rules` with `registrar` run between them for the
    // default policy, as a preprocessor's keyword handler runs.
    void Load(const std::string& rules, void (*registrar)()) {
        Parse(rules);
        Enter(parsed);
        registrar();
        Leave();
        BuildRuleChains(parsed);
    }
    // The preprocessor options of rule `sid`, in order.
    std::vector<OptionCheckNode*> OptionsOf(uint32_t sid) {
        std::vector<OptionCheckNode*> nodes;
        OptTreeNode* rule = OtnLookup(parsed->otn_map, 1, sid);
        EXPECT_NE(rule, nullptr) << sid;
        for (OptionCheckNode* node = rule != nullptr ? rule->opt_func : nullptr; node != nullptr;
             node = node->next) {
            if (node->type == RULE_OPTION_TYPE_PREPROCESSOR) {
                nodes.push_back(node);
            }
        }
        return nodes;
    }
    static PreprocRuleOption* Option(OptionCheckNode* node) {
        return static_cast<PreprocRuleOption*>(node->option_data);
    }
    std::unique_ptr<velto_test::ScopedRegistries> options_;
};

void RegisterSharedAndPlain() {
    RegisterPreprocOption("shared_opt", TestInit, TestEval, TestCleanup, TestHash, TestCompare,
                          TestRuleHandler, TestFastPattern);
    RegisterPreprocOption("plain_opt", TestInit, TestEval, TestCleanup);
}

TEST_F(PreprocOptionTest, RuleKeywordsFindTheRegistryAndEqualOptionsShareWhenTheyCanCompare) {
    Load(
        "alert tcp any any -> any any (shared_opt:abc; plain_opt:abc; sid:1;)\n"
        "alert tcp any any -> any any (shared_opt:abc; plain_opt:abc; sid:2;)\n"
        "alert tcp any any -> any any (shared_opt:xyz; plain_opt; sid:3;)\n",
        RegisterSharedAndPlain);
    EXPECT_EQ(log_.init_keywords,
              (std::vector<std::string>{"shared_opt", "plain_opt", "shared_opt", "plain_opt",
                                        "shared_opt", "plain_opt"}));
    EXPECT_EQ(log_.init_args,
              (std::vector<std::string>{"abc", "abc", "abc", "abc", "xyz", "(none)"}));
    std::vector<OptionCheckNode*> first = OptionsOf(1);
    std::vector<OptionCheckNode*> second = OptionsOf(2);
    std::vector<OptionCheckNode*> third = OptionsOf(3);
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 2u);
    ASSERT_EQ(third.size(), 2u);
    // With hash and compare functions equal arguments share one copy (the
    // second rule's was released with its data); without, each rule keeps
    // its own.
    EXPECT_EQ(Option(first[0]), Option(second[0]));
    EXPECT_NE(Option(first[1]), Option(second[1]));
    EXPECT_NE(Option(first[0]), Option(third[0]));
    EXPECT_EQ(log_.cleanups, 1);
    EXPECT_STREQ(static_cast<char*>(Option(first[0])->data), "abc");
    EXPECT_EQ(Option(first[0])->fast_pattern, TestFastPattern);
    EXPECT_EQ(first[0]->func, PreprocOptionEval);
    // The rule handler runs once per rule that has the option.
    EXPECT_EQ(log_.handled_rules, 3);
}

TEST_F(PreprocOptionTest, KeywordsAreRegisteredOncePerPolicy) {
    Parse("");
    Enter(parsed);
    RegisterPreprocOption("shared_opt", TestInit, TestEval, nullptr);
    PreprocOptionInitFunc init = nullptr;
    EXPECT_EQ(FindPreprocOption("shared_opt", &init, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(init, TestInit);
    EXPECT_EQ(FindPreprocOption("other", &init, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(AddPreprocOptionToRule("other", nullptr, nullptr), 0);
    // A second policy has a registry of its own.
    PolicyConfig* second = PolicyConfigNew();
    VeltoConfigAddPolicy(parsed, second);
    parse_policy_id = 1;
    EXPECT_EQ(FindPreprocOption("shared_opt", nullptr, nullptr, nullptr, nullptr), 0);
    RegisterPreprocOption("shared_opt", TestInit, TestEval, nullptr);
    EXPECT_EQ(FindPreprocOption("shared_opt", nullptr, nullptr, nullptr, nullptr), 1);
    // No policy: nothing found, nothing added.
    parse_policy_id = 7;
    EXPECT_EQ(FindPreprocOption("shared_opt", nullptr, nullptr, nullptr, nullptr), 0);
    parse_policy_id = 0;
    EXPECT_EXIT(RegisterPreprocOption("shared_opt", TestInit, TestEval, nullptr),
                ::testing::ExitedWithCode(1),
                parser_test::FatalOutput("Duplicate Preprocessor Rule Option 'shared_opt'\n"));
    Leave();
    EXPECT_EXIT(RegisterPreprocOption("x", TestInit, TestEval, nullptr),
                ::testing::ExitedWithCode(1), "Velto conf for parsing is NULL\\.");
}

void RegisterByteTestWord() {
    RegisterPreprocOptionExtension("byte_test", "myorder", TestInit, TestEval, TestCleanup, nullptr,
                                   nullptr, nullptr, nullptr);
}

TEST_F(PreprocOptionTest, AnExtensionWordHandsTheWholeByteTestToItsOwner) {
    Load(
        "alert tcp any any -> any any (byte_test:4,=,1,0,myorder; sid:1;)\n"
        "alert tcp any any -> any any (byte_test:4,=,1,0,relative; sid:2;)\n",
        RegisterByteTestWord);
    EXPECT_EQ(log_.init_keywords, std::vector<std::string>{"byte_test"});
    EXPECT_EQ(log_.init_args, std::vector<std::string>{"4,=,1,0,myorder"});
    std::vector<OptionCheckNode*> extended = OptionsOf(1);
    ASSERT_EQ(extended.size(), 1u);
    EXPECT_EQ(Option(extended[0])->init, TestInit);
    OptTreeNode* rule = OtnLookup(parsed->otn_map, 1, 1);
    EXPECT_EQ(rule->opt_func, extended[0]);  // no byte_test node of its own
    Enter(parsed);
    EXPECT_EQ(FindPreprocOption("byte_test myorder", nullptr, nullptr, nullptr, nullptr), 1);
    Leave();
    EXPECT_TRUE(OptionsOf(2).empty());
    EXPECT_EQ(OtnLookup(parsed->otn_map, 1, 2)->opt_func->type, RULE_OPTION_TYPE_BYTE_TEST);
}

TEST_F(PreprocOptionTest, EvaluationMovesTheCursorOnlyToWhereTheOptionLeftIt) {
    const uint8_t buffer[8] = {};
    PreprocRuleOption option{TestInit, TestEval, nullptr, nullptr,
                             nullptr,  nullptr,  nullptr, nullptr};
    Packet packet{};
    detection_cursor = buffer;
    log_.eval_cursor = nullptr;
    log_.eval_result = 5;
    EXPECT_EQ(PreprocOptionEval(&option, &packet), 1);
    EXPECT_EQ(detection_cursor, buffer);
    log_.eval_cursor = buffer + 3;
    log_.eval_result = 0;
    EXPECT_EQ(PreprocOptionEval(&option, &packet), 0);
    EXPECT_EQ(detection_cursor, buffer + 3);
    detection_cursor = nullptr;
}

TEST_F(PreprocOptionTest, FastPatternsComeOnlyFromAnOptionsOwnFunction) {
    FastPatternCandidate* list = nullptr;
    PreprocRuleOption without{TestInit, TestEval, nullptr, nullptr,
                              nullptr,  nullptr,  nullptr, nullptr};
    PreprocRuleOption with = without;
    with.fast_pattern = TestFastPattern;
    EXPECT_EQ(PreprocOptionFastPattern(&without, 6, 0x80, &list), -1);
    EXPECT_EQ(PreprocOptionFastPattern(nullptr, 6, 0x80, &list), -1);
    EXPECT_EQ(PreprocOptionFastPattern(&with, 6, 0x80, nullptr), -1);
    EXPECT_EQ(PreprocOptionFastPattern(&with, 6, 0x80, &list), 6128);
}

TEST_F(PreprocOptionTest, CompareAndHashFollowTheFunctionsAndTheData) {
    char abc[] = "abc";
    char abc_too[] = "abc";
    PreprocRuleOption left{TestInit, TestEval,    nullptr, abc,
                           TestHash, TestCompare, nullptr, nullptr};
    PreprocRuleOption right = left;
    right.data = abc_too;
    EXPECT_EQ(PreprocOptionCompare(&left, &right), 0);
    EXPECT_EQ(PreprocOptionHash(&left), PreprocOptionHash(&right));
    EXPECT_EQ(PreprocOptionCompare(&left, nullptr), 1);
    PreprocRuleOption other_eval = right;
    other_eval.eval = [](Packet*, const uint8_t**, void*) { return 0; };
    EXPECT_EQ(PreprocOptionCompare(&left, &other_eval), 1);
    EXPECT_NE(PreprocOptionHash(&left), PreprocOptionHash(&other_eval));
    // Without functions the data pointer is the identity.
    left.hash = right.hash = nullptr;
    left.compare = right.compare = nullptr;
    EXPECT_EQ(PreprocOptionCompare(&left, &right), 1);
    right.data = abc;
    EXPECT_EQ(PreprocOptionCompare(&left, &right), 0);
}

TEST(PreprocOptionRun, AnUnregisteredKeywordIsAnUnknownRuleOption) {
    velto_test::TempDir dir;
    std::string conf =
        dir.WriteFile("velto.conf", "alert tcp any any -> any any (msg:\"m\"; x; sid:1;)\n");
    velto_test::RunResult run = velto_test::RunVelto({"-T", "-c", conf});
    EXPECT_EQ(run.status, 1);
    const std::string end =
        "ERROR: " + conf + "(1) Unknown rule option: 'x'.\nFatal Error, Quitting..\n";
    EXPECT_TRUE(run.err.size() >= end.size() &&
                run.err.compare(run.err.size() - end.size(), end.size(), end) == 0)
        << run.err;
}

}  // namespace
