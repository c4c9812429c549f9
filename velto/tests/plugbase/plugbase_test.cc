// The plug-in registries and callback lists: keywords found in any letter
// case and refused twice, lists kept in priority or arrival order and run
// with the arguments and configuration they are owed, per-policy lists that
// only exist while a configuration is parsed, and the built-in set-ups.
#include "plugbase.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "alert_file.h"
#include "builtin_plugins.h"
#include "messages_alloc.h"
#include "signature.h"
#include "support/scoped_engine.h"
#include "support/temp_dir.h"
#include "velto_config.h"

namespace {

using testing::ElementsAre;

// What the callbacks saw, in call order: "name:argument".
std::vector<std::string> calls;

void Record(const std::string& name, long argument) {
    calls.push_back(name + ":" + std::to_string(argument));
}

// Callbacks whose data is the name they record under.
void SignalCallback(int signal, void* data) {
    Record(static_cast<const char*>(data), signal);
}
void DataCallback(void* data) {
    Record(static_cast<const char*>(data), parse_config != nullptr);
}
void PlainA() {
    Record("a", parse_config != nullptr);
}
void PlainB() {
    Record("b", parse_config != nullptr);
}
void InitNothing(char*) {}
void PrintNothing(int) {}
void ParseNothing(char*, OptTreeNode*, int) {}
void OutputNothing(Packet*, char*, void*, AlertEvent*) {}
int EvalNothing(void*, Packet*) {
    return 0;
}

class RegistryTest : public testing::Test {
  protected:
    void SetUp() override {
        calls.clear();
        config_in_force_ =
            std::make_unique<velto_test::ScopedConfig>(velto_test::ScopedConfig::Policies::kNone);
    }
    void TearDown() override {
        FreePluginRegistries();
        SetOutputFuncTarget(nullptr, nullptr);
        parse_config = nullptr;
        parse_policy_id = 0;
        config_in_force_.reset();
    }
    std::unique_ptr<velto_test::ScopedConfig> config_in_force_;
};

using RegistryDeathTest = RegistryTest;

TEST_F(RegistryTest, KeywordsAreCopiedAndFoundInAnyLetterCase) {
    char keyword[] = "http_inspect";
    char* stored = RegisterPreprocKeyword(keyword, InitNothing);
    EXPECT_NE(stored, keyword);
    strcpy(keyword, "changed_text");
    PreprocKeywordEntry* entry = FindPreprocKeyword("HTTP_Inspect");
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->keyword, "http_inspect");
    EXPECT_EQ(entry->init, InitNothing);

    RegisterOutputKeyword("alert_CSV", OUTPUT_TYPE_FLAG_ALERT, InitNothing);
    RegisterOutputKeyword("unified2", OUTPUT_TYPE_FLAG_ALERT | OUTPUT_TYPE_FLAG_LOG, InitNothing);
    EXPECT_EQ(OutputKeywordType("ALERT_csv"), OUTPUT_TYPE_FLAG_ALERT);
    EXPECT_EQ(OutputKeywordType("Unified2"), OUTPUT_TYPE_FLAG_ALERT | OUTPUT_TYPE_FLAG_LOG);
    EXPECT_EQ(OutputKeywordInit("alert_csv"), InitNothing);

    EXPECT_STREQ(RegisterRuleOption("content", ParseNothing, nullptr, 2, nullptr), "content");
    ASSERT_NE(FindRuleOption("CONTENT"), nullptr);
    EXPECT_EQ(FindRuleOption("CONTENT")->option_type, 2);
    EXPECT_EQ(rule_option_overrides, nullptr);  // no registrar, no override entry

    EXPECT_STREQ(RegisterPreprocStats("http_inspect", PrintNothing), "http_inspect");

    EXPECT_EQ(FindPreprocKeyword("http_inspect_server"), nullptr);
    EXPECT_EQ(FindPreprocKeyword(nullptr), nullptr);
    EXPECT_EQ(OutputKeywordType("alert_fast"), 0u);
    EXPECT_EQ(OutputKeywordInit("alert_fast"), nullptr);
    EXPECT_EQ(FindRuleOption("pcre"), nullptr);
}

TEST_F(RegistryTest, RegistriesKeepTheOrderOfRegistration) {
    for (const char* name : {"frag3_global", "frag3_engine", "stream5_global"}) {
        RegisterPreprocKeyword(name, InitNothing);
    }
    std::vector<std::string> order;
    for (const PreprocKeywordEntry* e = preproc_keywords; e != nullptr; e = e->next) {
        order.emplace_back(e->keyword);
    }
    EXPECT_THAT(order, ElementsAre("frag3_global", "frag3_engine", "stream5_global"));
}

TEST_F(RegistryDeathTest, ASecondKeywordInAnyLetterCaseEndsTheProgram) {
    struct Case {
        std::function<void()> register_twice;
        const char* message;
    };
    const Case cases[] = {
        {[] {
             RegisterPreprocKeyword("bo", InitNothing);
             RegisterPreprocKeyword("BO", InitNothing);
         },
         "ERROR: Duplicate preprocessor keyword: BO\\.\n"},
        {[] {
             RegisterPreprocStats("bo", PrintNothing);
             RegisterPreprocStats("Bo", PrintNothing);
         },
         "ERROR: Duplicate preprocessor keyword: Bo\\.\n"},
        {[] {
             RegisterOutputKeyword("alert_fast", OUTPUT_TYPE_FLAG_ALERT, InitNothing);
             RegisterOutputKeyword("ALERT_FAST", OUTPUT_TYPE_FLAG_LOG, InitNothing);
         },
         "ERROR: Duplicate output keyword: ALERT_FAST\n"},
        {[] {
             RegisterRuleOption("flow", ParseNothing, nullptr, 2, nullptr);
             RegisterRuleOption("Flow", ParseNothing, nullptr, 2, nullptr);
         },
         "ERROR: Duplicate detection plugin keyword: Flow\\.\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(c.register_twice(), testing::ExitedWithCode(1),
                    std::string(c.message) + "Fatal Error, Quitting\\.\\.\n");
    }
}

// Extension words of byte_test reach its registrar; options without one,
// and unknown options, ignore them.
std::vector<std::string> extensions;
RuleOptionOverrideParseFunc extension_parse = nullptr;

void KeepExtension(char* keyword, char* extension, RuleOptionOverrideParseFunc parse) {
    extensions.push_back(std::string(keyword) + " " + extension);
    extension_parse = parse;
}
int ParseExtension(char*, char*, char*, OptTreeNode*) {
    return 0;
}

TEST_F(RegistryTest, OverrideWordsReachOnlyAnOptionWithARegistrar) {
    extensions.clear();
    RegisterRuleOption("byte_test", ParseNothing, KeepExtension, 2, nullptr);
    RegisterRuleOption("pcre", ParseNothing, nullptr, 2, nullptr);
    ASSERT_NE(rule_option_overrides, nullptr);
    EXPECT_STREQ(rule_option_overrides->keyword, "byte_test");
    EXPECT_EQ(rule_option_overrides->next, nullptr);

    CallRuleOptionOverride("BYTE_TEST", "dce", ParseExtension);
    CallRuleOptionOverride("pcre", "dce", ParseExtension);
    CallRuleOptionOverride("byte_jump", "dce", ParseExtension);
    EXPECT_THAT(extensions, ElementsAre("BYTE_TEST dce"));
    EXPECT_EQ(extension_parse, ParseExtension);
}

TEST_F(RegistryDeathTest, ASecondOverrideEntryNamesBothKeywords) {
    // Only reachable when the option registry was emptied on its own: the
    // override registry still remembers the first registration.
    EXPECT_EXIT(
        {
            RegisterRuleOption("byte_test", ParseNothing, KeepExtension, 2, nullptr);
            FreeRuleOptions(&rule_options);
            RegisterRuleOption("BYTE_TEST", ParseNothing, KeepExtension, 2, nullptr);
        },
        testing::ExitedWithCode(1),
        "ERROR: RegisterRuleOption: Duplicate detection plugin keyword: \\(byte_test\\) "
        "\\(BYTE_TEST\\)!\n");
}

TEST_F(RegistryTest, PriorityListsRunAscendingWithTiesInArrivalOrder) {
    struct List {
        void (*add)(SignalFunc, void*, uint16_t, uint32_t);
        PriorityFuncNode** head;
    };
    const List lists[] = {
        {AddPreprocRestartFunc, &preproc_restart_funcs},
        {AddPreprocCleanExitFunc, &preproc_clean_exit_funcs},
        {AddPreprocShutdownFunc, &preproc_shutdown_funcs},
        {AddPreprocResetFunc, &preproc_reset_funcs},
        {AddPreprocResetStatsFunc, &preproc_reset_stats_funcs},
    };
    static char first[] = "first", second[] = "second", third[] = "third", last[] = "last";
    for (const auto& list : lists) {
        calls.clear();
        list.add(SignalCallback, first, 5, 1);
        list.add(SignalCallback, second, 1, 2);
        list.add(SignalCallback, third, 5, 3);
        list.add(SignalCallback, last, 65535, 4);
        RunPriorityFuncList(*list.head, PLUGIN_SIGNAL_RESET);
        EXPECT_THAT(calls, ElementsAre("second:-1", "first:-1", "third:-1", "last:-1"));
        EXPECT_EQ((*list.head)->preproc_id, 2u);
        EXPECT_EQ((*list.head)->priority, 1);
    }
    InsertPriorityFuncNode(SignalCallback, first, nullptr, 1, 1);  // no list: nothing
}

TEST_F(RegistryTest, PlugInListsRunInArrivalOrderWithTheSignalGiven) {
    static char one[] = "one", two[] = "two";
    AddPluginShutdownFunc(SignalCallback, one);
    AddPluginShutdownFunc(SignalCallback, two);
    AddPluginCleanExitFunc(SignalCallback, two);
    AddPluginRestartFunc(SignalCallback, one);
    RunFuncDataList(plugin_shutdown_funcs);
    RunFuncDataList(plugin_clean_exit_funcs, PLUGIN_SIGNAL_EXIT);
    RunFuncDataList(plugin_restart_funcs, 1);
    EXPECT_THAT(calls, ElementsAre("one:0", "two:0", "two:3", "one:1"));
    AppendFuncDataNode(SignalCallback, one, nullptr);  // no list: nothing
}

TEST_F(RegistryTest, PostRuleBuildFunctionsRunInOrderSkippingEmptyOnes) {
    AddPostRuleBuildFunc(PlainB);
    AddPostRuleBuildFunc(nullptr);
    AddPostRuleBuildFunc(PlainA);
    RunPostRuleBuildFuncs();
    EXPECT_THAT(calls, ElementsAre("b:0", "a:0"));
}

// The lists of a configuration: filled while it is parsed, run with it as
// the configuration being parsed, and released with it.
TEST_F(RegistryTest, ConfigurationListsRunWithTheirConfigurationBeingParsed) {
    VeltoConfig* config = VeltoConfigNew();
    static char post[] = "post", output[] = "output";
    parse_config = config;
    AddPostConfigInitFunc(DataCallback, post);
    AddOutputPostConfigFunc(SignalCallback, output);
    AddConfigCheckFunc(PlainA);
    AddConfigCheckFunc(PlainB);
    parse_config = nullptr;

    RunPostConfigInitFuncs(config);
    EXPECT_EQ(parse_config, nullptr);
    RunFuncDataList(config->output_post_config_funcs);
    testing::internal::CaptureStderr();
    RunConfigCheckFuncs(config);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Verifying Preprocessor Configurations!\n");
    EXPECT_EQ(parse_config, nullptr);
    EXPECT_THAT(calls, ElementsAre("post:1", "output:0", "a:1", "b:1"));
    VeltoConfigFree(config);
}

TEST_F(RegistryDeathTest, ConfigurationListsNeedAConfiguration) {
    static char data[] = "data";
    const std::function<void()> without_parse_config[] = {
        [] { AddPostConfigInitFunc(DataCallback, data); },
        [] { AddOutputPostConfigFunc(SignalCallback, data); },
        [] { AddConfigCheckFunc(PlainA); },
        [] { AddReassembledPacketFunc(nullptr, 5); },
        [] { AddPreprocEvalFunc(nullptr, 1, 5, PROTO_BIT_ALL); },
    };
    for (const auto& add : without_parse_config) {
        EXPECT_EXIT(add(), testing::ExitedWithCode(1),
                    "^ERROR: .*plugbase\\.cc\\([0-9]+\\) Velto config for parsing is NULL\\.\n");
    }
    EXPECT_EXIT(RunPostConfigInitFuncs(nullptr), testing::ExitedWithCode(1),
                "^ERROR: .*plugbase\\.cc\\([0-9]+\\) Velto config is NULL\\.\n");
    EXPECT_EXIT(RunConfigCheckFuncs(nullptr), testing::ExitedWithCode(1),
                "^ERROR: .*plugbase\\.cc\\([0-9]+\\) Velto config is NULL\\.\n");
}

std::vector<void*> Datas(const OutputCallbackNode* list) {
    std::vector<void*> datas;
    for (; list != nullptr; list = list->next) {
        EXPECT_EQ(list->func, OutputNothing);
        datas.push_back(list->data);
    }
    return datas;
}

TEST_F(RegistryTest, OutputsGoToTheGlobalListsOrToTheRuleTypeBeingInstantiated) {
    int a = 0, b = 0, c = 0, d = 0;
    AddOutputFunc(OutputNothing, OUTPUT_TYPE_FLAG_ALERT, &a);
    AddOutputFunc(OutputNothing, OUTPUT_TYPE_FLAG_LOG, &b);
    OutputCallbackNode* rule_type_alerts = nullptr;
    OutputCallbackNode* rule_type_logs = nullptr;
    SetOutputFuncTarget(&rule_type_alerts, &rule_type_logs);
    AddOutputFunc(OutputNothing, OUTPUT_TYPE_FLAG_ALERT, &c);
    AddOutputFunc(OutputNothing, OUTPUT_TYPE_FLAG_LOG, &d);
    SetOutputFuncTarget(nullptr, nullptr);
    AddOutputFunc(OutputNothing, OUTPUT_TYPE_FLAG_ALERT, &d);

    EXPECT_THAT(Datas(alert_output_funcs), ElementsAre(&a, &d));
    EXPECT_THAT(Datas(log_output_funcs), ElementsAre(&b));
    EXPECT_THAT(Datas(rule_type_alerts), ElementsAre(&c));
    EXPECT_THAT(Datas(rule_type_logs), ElementsAre(&d));
    FreeOutputFuncList(&rule_type_alerts);
    FreeOutputFuncList(&rule_type_logs);
    EXPECT_EQ(rule_type_alerts, nullptr);
}

TEST_F(RegistryDeathTest, AnOutputOfBothOrNoTypeIsABug) {
    for (uint32_t type : {0u, 3u, 4u}) {
        EXPECT_EXIT(AddOutputFunc(OutputNothing, type, nullptr), testing::ExitedWithCode(1),
                    "^ERROR: Unknown output type: " + std::to_string(type) +
                        ". Possible bug, please report.\n");
    }
}

TEST_F(RegistryTest, OptionCheckNodesAreAppendedInRuleOrder) {
    OptionCheckNode* options = nullptr;
    OptionCheckNode* first = AddOptionCheckFunc(EvalNothing, &options);
    first->relative = 1;
    OptionCheckNode* second = AddOptionCheckFunc(EvalNothing, &options);
    ASSERT_EQ(options, first);
    EXPECT_EQ(first->next, second);
    EXPECT_EQ(second->func, EvalNothing);
    EXPECT_EQ(second->option_data, nullptr);
    EXPECT_EQ(second->relative, 0);
    EXPECT_EQ(second->type, 0u);
    free(second);
    free(first);
}

// ---- Per-policy lists ----

// Packet protocol bits of the per-packet runner below.
constexpr uint32_t kProtoIp = 0x1;
constexpr uint32_t kProtoArp = 0x2;
constexpr uint32_t kProtoTcp = 0x4;
constexpr uint32_t kProtoUdp = 0x8;

void EvalRecorder(Packet*, void* context) {
    Record(static_cast<const char*>(context), 0);
}

// The preprocessor walk of one packet: a node runs when the packet's
// protocol bits meet its mask (or the mask is every protocol) and the
// packet's enabled mask holds its bit.
void RunPreprocessors(const PolicyConfig* policy, uint32_t proto_bits, uint32_t enabled) {
    for (const PreprocEvalNode* node = policy->preproc_eval_funcs; node != nullptr;
         node = node->next) {
        bool protocol = (node->proto_mask & proto_bits) != 0 || node->proto_mask == PROTO_BIT_ALL;
        if (protocol && (enabled & node->preproc_bit) != 0) {
            node->func(nullptr, node->context);
        }
    }
}

class PolicyListTest : public RegistryTest {
  protected:
    void SetUp() override {
        RegistryTest::SetUp();
        parsed_ = std::make_unique<velto_test::ScopedConfig>(
            velto_test::ScopedConfig::InForce::kNo, velto_test::ScopedConfig::Parsing::kYes);
        config = parsed_->get();
        VeltoConfigAddPolicy(config, PolicyConfigNew());
        parse_policy_id = 1;
    }
    void TearDown() override {
        parsed_.reset();
        config = nullptr;
        RegistryTest::TearDown();
    }
    PreprocEvalNode* Add(const char* name, uint16_t priority, uint32_t id, uint32_t mask) {
        PreprocEvalNode* node = AddPreprocEvalFunc(EvalRecorder, priority, id, mask);
        if (node != nullptr) {
            node->context = const_cast<char*>(name);
        }
        return node;
    }
    std::unique_ptr<velto_test::ScopedConfig> parsed_;  // two policies, not in force
    VeltoConfig* config = nullptr;
};

using PolicyListDeathTest = PolicyListTest;

TEST_F(PolicyListTest, EvaluationListKeepsPriorityOrderMasksAndBits) {
    Add("stream", 256, 13, kProtoTcp | kProtoUdp);
    Add("frag3", 16, 3, kProtoIp);
    Add("perfmon", 272, 6, PROTO_BIT_ALL);
    Add("arpspoof", 16, 15, kProtoArp);
    PreprocEvalNode* high = Add("high_id", 512, 37, kProtoTcp);

    EXPECT_EQ(high->preproc_bit, 1u << 5);  // ids wrap at 32 bits
    const PolicyConfig* policy = config->policies[1];
    EXPECT_EQ(policy->num_preprocs, 5u);
    EXPECT_EQ(policy->preproc_proto_mask, PROTO_BIT_ALL);
    EXPECT_EQ(policy->preproc_bit_mask,
              (1u << 13) | (1u << 3) | (1u << 6) | (1u << 15) | (1u << 5));
    EXPECT_EQ(config->policies[0]->preproc_eval_funcs, nullptr);

    RunPreprocessors(policy, kProtoIp | kProtoTcp, ~0u);
    EXPECT_THAT(calls, ElementsAre("frag3:0", "stream:0", "perfmon:0", "high_id:0"));

    calls.clear();  // every protocol: runs on ARP, but only with its bit enabled
    RunPreprocessors(policy, kProtoArp, 1u << 6);
    EXPECT_THAT(calls, ElementsAre("perfmon:0"));

    EXPECT_EQ(IsPreprocRegistered(13), 1);
    EXPECT_EQ(IsPreprocRegistered(14), 0);
    parse_policy_id = 0;
    EXPECT_EQ(IsPreprocRegistered(13), 0);
    parse_config = nullptr;
    EXPECT_EQ(IsPreprocRegistered(13), 0);
}

TEST_F(PolicyListTest, WithoutThePolicyRecordNothingIsAdded) {
    parse_policy_id = 2;
    EXPECT_EQ(Add("frag3", 16, 3, kProtoIp), nullptr);
    AddReassembledPacketFunc(nullptr, 3);
    for (const PolicyConfig* policy : {config->policies[0], config->policies[1]}) {
        EXPECT_EQ(policy->preproc_eval_funcs, nullptr);
        EXPECT_EQ(policy->reassembly_funcs, nullptr);
        EXPECT_EQ(policy->num_preprocs, 0u);
    }
}

TEST_F(PolicyListDeathTest, ASecondFunctionWithOneIdEndsTheProgram) {
    EXPECT_EXIT(
        {
            Add("first", 512, 7, kProtoTcp);
            Add("second", 10, 7, kProtoUdp);
        },
        testing::ExitedWithCode(1), "^ERROR: Preprocessor already registered with ID 7\n");
}

TEST_F(PolicyListTest, ASecondPolicyMayUseTheSameId) {
    Add("first", 512, 7, kProtoTcp);
    parse_policy_id = 0;
    EXPECT_NE(Add("second", 512, 7, kProtoTcp), nullptr);
}

Packet* RebuiltFive() {
    Record("rebuilt", 5);
    return nullptr;
}
Packet* RebuiltSeven() {
    Record("rebuilt", 7);
    return nullptr;
}

TEST_F(PolicyListTest, ReassembledPacketListIsNewestFirst) {
    AddReassembledPacketFunc(RebuiltFive, 5);
    AddReassembledPacketFunc(RebuiltSeven, 7);
    std::vector<uint32_t> ids;
    for (const ReassemblyFuncNode* node = config->policies[1]->reassembly_funcs; node != nullptr;
         node = node->next) {
        ids.push_back(node->preproc_id);
        node->func();
    }
    EXPECT_THAT(ids, ElementsAre(7u, 5u));
    EXPECT_THAT(calls, ElementsAre("rebuilt:7", "rebuilt:5"));
}

// ---- Built-in set-ups and release ----

TEST_F(RegistryTest, SetUpsAnnounceThemselvesAndRegisterTheDefaultOutputs) {
    testing::internal::CaptureStderr();
    SetupOutputPlugins(BUILTIN_OUTPUTS);
    SetupPreprocessors(BUILTIN_PREPROCESSORS);
    SetupRuleOptionPlugins(BUILTIN_RULE_OPTIONS);
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        "Initializing Output Plugins!\nInitializing Preprocessors!\nInitializing Plug-ins!\n");
    EXPECT_EQ(OutputKeywordType("alert_full"), OUTPUT_TYPE_FLAG_ALERT);
    EXPECT_EQ(OutputKeywordType("log_tcpdump"), OUTPUT_TYPE_FLAG_LOG);

    // Instantiated as the parser instantiates a declaration; the full alert
    // opens its file in a log directory of the test's own.
    velto_test::TempDir logs;
    current_config->log_dir = DupStringOrDie(logs.path().c_str());
    VeltoConfig* config = VeltoConfigNew();
    parse_config = config;
    OutputKeywordInit("alert_full")(nullptr);
    OutputKeywordInit("log_tcpdump")(nullptr);
    parse_config = nullptr;
    EXPECT_EQ(config->reopen_log_on_reset, 1);  // the tcpdump log rolls per capture file
    ASSERT_NE(alert_output_funcs, nullptr);
    EXPECT_EQ(alert_output_funcs->next, nullptr);
    ASSERT_NE(log_output_funcs, nullptr);
    EXPECT_EQ(log_output_funcs->next, nullptr);
    RunFuncDataList(plugin_clean_exit_funcs, PLUGIN_SIGNAL_EXIT);
    VeltoConfigFree(config);
}

TEST_F(RegistryTest, ReleaseEmptiesEveryGlobalList) {
    static char data[] = "data";
    RegisterPreprocKeyword("bo", InitNothing);
    RegisterPreprocStats("bo", PrintNothing);
    RegisterOutputKeyword("alert_fast", OUTPUT_TYPE_FLAG_ALERT, InitNothing);
    RegisterRuleOption("byte_jump", ParseNothing, KeepExtension, 2, nullptr);
    AddPreprocRestartFunc(SignalCallback, data, 1, 1);
    AddPreprocCleanExitFunc(SignalCallback, data, 1, 1);
    AddPreprocShutdownFunc(SignalCallback, data, 1, 1);
    AddPreprocResetFunc(SignalCallback, data, 1, 1);
    AddPreprocResetStatsFunc(SignalCallback, data, 1, 1);
    AddPluginShutdownFunc(SignalCallback, data);
    AddPluginCleanExitFunc(SignalCallback, data);
    AddPluginRestartFunc(SignalCallback, data);
    AddPostRuleBuildFunc(PlainA);
    AddOutputFunc(OutputNothing, OUTPUT_TYPE_FLAG_ALERT, data);
    AddOutputFunc(OutputNothing, OUTPUT_TYPE_FLAG_LOG, data);

    FreePluginRegistries();
    const void* heads[] = {preproc_keywords,         preproc_stats_printers,
                           output_keywords,          rule_options,
                           rule_option_overrides,    preproc_restart_funcs,
                           preproc_clean_exit_funcs, preproc_shutdown_funcs,
                           preproc_reset_funcs,      preproc_reset_stats_funcs,
                           plugin_shutdown_funcs,    plugin_clean_exit_funcs,
                           plugin_restart_funcs,     post_rule_build_funcs,
                           alert_output_funcs,       log_output_funcs};
    for (const void* head : heads) {
        EXPECT_EQ(head, nullptr);
    }
    RegisterPreprocKeyword("BO", InitNothing);  // a fresh start takes it again
}

}  // namespace
