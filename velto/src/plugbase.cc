// Plug-in registries and callback lists (see plugbase.h).  The lists of
// built-in plug-ins the start-up runs are the driver's (builtin_plugins.cc).
#include "plugbase.h"

#include <strings.h>
#include <cstdlib>

#include "messages_alloc.h"
#include "velto_config.h"

namespace {

constexpr uint32_t kPreprocBitIndexMask = 31;

// Output lists AddOutputFunc fills while a rule type's outputs are
// instantiated; nullptr means the global lists.
OutputCallbackNode** target_alert_list = nullptr;
OutputCallbackNode** target_log_list = nullptr;

template <typename Node>
Node* NewNode() {
    return static_cast<Node*>(ZeroAlloc(sizeof(Node)));
}

// Appends `node` at the tail of the list whose head is `*head`.
template <typename Node>
void AppendNode(Node** head, Node* node) {
    while (*head != nullptr) {
        head = &(*head)->next;
    }
    *head = node;
}

// Before the first node whose priority is greater: ascending, ties in order.
template <typename Node>
void InsertByPriority(Node** head, Node* node) {
    while (*head != nullptr && (*head)->priority <= node->priority) {
        head = &(*head)->next;
    }
    node->next = *head;
    *head = node;
}

template <typename Entry>
Entry* FindKeyword(Entry* list, const char* keyword) {
    if (keyword == nullptr) {
        return nullptr;
    }
    for (Entry* entry = list; entry != nullptr; entry = entry->next) {
        if (strcasecmp(entry->keyword, keyword) == 0) {
            return entry;
        }
    }
    return nullptr;
}

template <typename Node>
void FreeNodes(Node** head) {
    Node* node = *head;
    while (node != nullptr) {
        Node* next = node->next;
        free(node);
        node = next;
    }
    *head = nullptr;
}

template <typename Entry>
void FreeKeywordEntries(Entry** head) {
    for (Entry* entry = *head; entry != nullptr; entry = entry->next) {
        free(entry->keyword);
    }
    FreeNodes(head);
}

void RequireParseConfig(const char* file, int line) {
    if (parse_config == nullptr) {
        ReportFatal("%s(%d) Velto config for parsing is NULL.\n", file, line);
    }
}

// The policy being parsed, or nullptr when the configuration has none.
PolicyConfig* ParsePolicy() {
    if (parse_config == nullptr || parse_policy_id >= parse_config->num_policies) {
        return nullptr;
    }
    return parse_config->policies[parse_policy_id];
}

}  // namespace

PreprocKeywordEntry* preproc_keywords = nullptr;
PreprocStatsEntry* preproc_stats_printers = nullptr;
OutputKeywordEntry* output_keywords = nullptr;
RuleOptionEntry* rule_options = nullptr;
RuleOptionOverrideEntry* rule_option_overrides = nullptr;

PriorityFuncNode* preproc_restart_funcs = nullptr;
PriorityFuncNode* preproc_clean_exit_funcs = nullptr;
PriorityFuncNode* preproc_shutdown_funcs = nullptr;
PriorityFuncNode* preproc_reset_funcs = nullptr;
PriorityFuncNode* preproc_reset_stats_funcs = nullptr;
FuncDataNode* plugin_shutdown_funcs = nullptr;
FuncDataNode* plugin_clean_exit_funcs = nullptr;
FuncDataNode* plugin_restart_funcs = nullptr;
FuncNode* post_rule_build_funcs = nullptr;
OutputCallbackNode* alert_output_funcs = nullptr;
OutputCallbackNode* log_output_funcs = nullptr;

// ---- Registration ----

char* RegisterPreprocKeyword(const char* keyword, PreprocInitFunc init) {
    if (FindKeyword(preproc_keywords, keyword) != nullptr) {
        ReportFatal("Duplicate preprocessor keyword: %s.\n", keyword);
    }
    auto* entry = NewNode<PreprocKeywordEntry>();
    entry->keyword = DupStringOrDie(keyword);
    entry->init = init;
    AppendNode(&preproc_keywords, entry);
    return entry->keyword;
}

char* RegisterPreprocStats(const char* keyword, PreprocStatsFunc print) {
    if (FindKeyword(preproc_stats_printers, keyword) != nullptr) {
        ReportFatal("Duplicate preprocessor keyword: %s.\n", keyword);
    }
    auto* entry = NewNode<PreprocStatsEntry>();
    entry->keyword = DupStringOrDie(keyword);
    entry->print = print;
    AppendNode(&preproc_stats_printers, entry);
    return entry->keyword;
}

void RegisterOutputKeyword(const char* keyword, uint32_t type, OutputInitFunc init) {
    if (FindKeyword(output_keywords, keyword) != nullptr) {
        ReportFatal("Duplicate output keyword: %s\n", keyword);
    }
    auto* entry = NewNode<OutputKeywordEntry>();
    entry->keyword = DupStringOrDie(keyword);
    entry->type = type;
    entry->init = init;
    AppendNode(&output_keywords, entry);
}

char* RegisterRuleOption(const char* keyword, RuleOptionParseFunc parse,
                         RuleOptionOverrideFunc registrar, int option_type,
                         RuleOptionFinishFunc finish) {
    if (FindKeyword(rule_options, keyword) != nullptr) {
        ReportFatal("Duplicate detection plugin keyword: %s.\n", keyword);
    }
    auto* entry = NewNode<RuleOptionEntry>();
    entry->keyword = DupStringOrDie(keyword);
    entry->option_type = option_type;
    entry->parse = parse;
    entry->finish = finish;
    AppendNode(&rule_options, entry);
    if (registrar != nullptr) {
        RuleOptionOverrideEntry* stored = FindKeyword(rule_option_overrides, keyword);
        if (stored != nullptr) {
            ReportFatal("RegisterRuleOption: Duplicate detection plugin keyword: (%s) (%s)!\n",
                        stored->keyword, keyword);
        }
        auto* override_entry = NewNode<RuleOptionOverrideEntry>();
        override_entry->keyword = DupStringOrDie(keyword);
        override_entry->option_type = option_type;
        override_entry->registrar = registrar;
        override_entry->finish = finish;
        AppendNode(&rule_option_overrides, override_entry);
    }
    return entry->keyword;
}

// ---- Lookups ----

PreprocKeywordEntry* FindPreprocKeyword(const char* keyword) {
    return FindKeyword(preproc_keywords, keyword);
}

uint32_t OutputKeywordType(const char* keyword) {
    const OutputKeywordEntry* entry = FindKeyword(output_keywords, keyword);
    return entry != nullptr ? entry->type : 0;
}

OutputInitFunc OutputKeywordInit(const char* keyword) {
    const OutputKeywordEntry* entry = FindKeyword(output_keywords, keyword);
    return entry != nullptr ? entry->init : nullptr;
}

RuleOptionEntry* FindRuleOption(const char* keyword) {
    return FindKeyword(rule_options, keyword);
}

void CallRuleOptionOverride(const char* keyword, const char* extension,
                            RuleOptionOverrideParseFunc parse) {
    RuleOptionOverrideEntry* entry = FindKeyword(rule_option_overrides, keyword);
    if (entry != nullptr && entry->registrar != nullptr) {
        // The registrar copies both texts; the signature is the C one that
        // outside libraries also call through.
        entry->registrar(const_cast<char*>(keyword), const_cast<char*>(extension), parse);
    }
}

// ---- List additions ----

void InsertPriorityFuncNode(SignalFunc fn, void* data, PriorityFuncNode** list, uint16_t priority,
                            uint32_t preproc_id) {
    if (list == nullptr) {
        return;
    }
    auto* node = NewNode<PriorityFuncNode>();
    node->func = fn;
    node->data = data;
    node->priority = priority;
    node->preproc_id = preproc_id;
    InsertByPriority(list, node);
}

void AppendFuncDataNode(SignalFunc fn, void* data, FuncDataNode** list) {
    if (list == nullptr) {
        return;
    }
    auto* node = NewNode<FuncDataNode>();
    node->signal_func = fn;
    node->data = data;
    AppendNode(list, node);
}

void AppendFuncDataNode(DataFunc fn, void* data, FuncDataNode** list) {
    if (list == nullptr) {
        return;
    }
    auto* node = NewNode<FuncDataNode>();
    node->data_func = fn;
    node->data = data;
    AppendNode(list, node);
}

void AppendOutputFuncNode(OutputFunc fn, void* data, OutputCallbackNode** list) {
    if (list == nullptr) {
        return;
    }
    auto* node = NewNode<OutputCallbackNode>();
    node->func = fn;
    node->data = data;
    AppendNode(list, node);
}

void AddPreprocRestartFunc(SignalFunc fn, void* data, uint16_t priority, uint32_t preproc_id) {
    InsertPriorityFuncNode(fn, data, &preproc_restart_funcs, priority, preproc_id);
}

void AddPreprocCleanExitFunc(SignalFunc fn, void* data, uint16_t priority, uint32_t preproc_id) {
    InsertPriorityFuncNode(fn, data, &preproc_clean_exit_funcs, priority, preproc_id);
}

void AddPreprocShutdownFunc(SignalFunc fn, void* data, uint16_t priority, uint32_t preproc_id) {
    InsertPriorityFuncNode(fn, data, &preproc_shutdown_funcs, priority, preproc_id);
}

void AddPreprocResetFunc(SignalFunc fn, void* data, uint16_t priority, uint32_t preproc_id) {
    InsertPriorityFuncNode(fn, data, &preproc_reset_funcs, priority, preproc_id);
}

void AddPreprocResetStatsFunc(SignalFunc fn, void* data, uint16_t priority, uint32_t preproc_id) {
    InsertPriorityFuncNode(fn, data, &preproc_reset_stats_funcs, priority, preproc_id);
}

void AddPluginShutdownFunc(SignalFunc fn, void* data) {
    AppendFuncDataNode(fn, data, &plugin_shutdown_funcs);
}

void AddPluginCleanExitFunc(SignalFunc fn, void* data) {
    AppendFuncDataNode(fn, data, &plugin_clean_exit_funcs);
}

void AddPluginRestartFunc(SignalFunc fn, void* data) {
    AppendFuncDataNode(fn, data, &plugin_restart_funcs);
}

void AddPostRuleBuildFunc(PlainFunc fn) {
    auto* node = NewNode<FuncNode>();
    node->func = fn;
    AppendNode(&post_rule_build_funcs, node);
}

void AddPostConfigInitFunc(DataFunc fn, void* data) {
    RequireParseConfig(__FILE__, __LINE__);
    AppendFuncDataNode(fn, data, &parse_config->post_config_funcs);
}

void AddOutputPostConfigFunc(SignalFunc fn, void* data) {
    RequireParseConfig(__FILE__, __LINE__);
    AppendFuncDataNode(fn, data, &parse_config->output_post_config_funcs);
}

void AddConfigCheckFunc(PlainFunc fn) {
    RequireParseConfig(__FILE__, __LINE__);
    auto* node = NewNode<FuncNode>();
    node->func = fn;
    AppendNode(&parse_config->config_check_funcs, node);
}

void SetOutputFuncTarget(OutputCallbackNode** alert_list, OutputCallbackNode** log_list) {
    target_alert_list = alert_list;
    target_log_list = log_list;
}

void AddOutputFunc(OutputFunc fn, uint32_t type, void* data) {
    bool rule_type = target_alert_list != nullptr || target_log_list != nullptr;
    switch (type) {
        case OUTPUT_TYPE_FLAG_ALERT:
            AppendOutputFuncNode(fn, data, rule_type ? target_alert_list : &alert_output_funcs);
            break;
        case OUTPUT_TYPE_FLAG_LOG:
            AppendOutputFuncNode(fn, data, rule_type ? target_log_list : &log_output_funcs);
            break;
        default:
            ReportFatal("Unknown output type: %i. Possible bug, please report.\n",
                        static_cast<int>(type));
    }
}

PreprocEvalNode* AddPreprocEvalFunc(PreprocEvalFunc fn, uint16_t priority, uint32_t preproc_id,
                                    uint32_t proto_mask) {
    RequireParseConfig(__FILE__, __LINE__);
    PolicyConfig* policy = ParsePolicy();
    if (policy == nullptr) {
        return nullptr;
    }
    if (IsPreprocRegistered(preproc_id)) {
        ReportFatal("Preprocessor already registered with ID %d\n", static_cast<int>(preproc_id));
    }
    auto* node = NewNode<PreprocEvalNode>();
    node->func = fn;
    node->priority = priority;
    node->preproc_id = preproc_id;
    node->preproc_bit = 1u << (preproc_id & kPreprocBitIndexMask);
    node->proto_mask = proto_mask;
    InsertByPriority(&policy->preproc_eval_funcs, node);
    policy->num_preprocs++;
    policy->preproc_proto_mask |= proto_mask;
    policy->preproc_bit_mask |= node->preproc_bit;
    return node;
}

int IsPreprocRegistered(uint32_t preproc_id) {
    const PolicyConfig* policy = ParsePolicy();
    if (policy == nullptr) {
        return 0;
    }
    for (const PreprocEvalNode* node = policy->preproc_eval_funcs; node != nullptr;
         node = node->next) {
        if (node->preproc_id == preproc_id) {
            return 1;
        }
    }
    return 0;
}

void AddReassembledPacketFunc(ReassembledPacketFunc fn, uint32_t preproc_id) {
    RequireParseConfig(__FILE__, __LINE__);
    PolicyConfig* policy = ParsePolicy();
    if (policy == nullptr) {
        return;
    }
    auto* node = NewNode<ReassemblyFuncNode>();
    node->func = fn;
    node->preproc_id = preproc_id;
    node->next = policy->reassembly_funcs;
    policy->reassembly_funcs = node;
}

// ---- Runners ----

void RunPostRuleBuildFuncs() {
    for (const FuncNode* node = post_rule_build_funcs; node != nullptr; node = node->next) {
        if (node->func != nullptr) {
            node->func();
        }
    }
}

void RunPostConfigInitFuncs(VeltoConfig* config) {
    if (config == nullptr) {
        ReportFatal("%s(%d) Velto config is NULL.\n", __FILE__, __LINE__);
    }
    parse_config = config;
    for (const FuncDataNode* node = config->post_config_funcs; node != nullptr; node = node->next) {
        node->data_func(node->data);
    }
    parse_config = nullptr;
}

void RunFuncDataList(const FuncDataNode* list, int signal) {
    for (const FuncDataNode* node = list; node != nullptr; node = node->next) {
        node->signal_func(signal, node->data);
    }
}

void RunPriorityFuncList(const PriorityFuncNode* list, int signal) {
    for (const PriorityFuncNode* node = list; node != nullptr; node = node->next) {
        node->func(signal, node->data);
    }
}

void RunConfigCheckFuncs(VeltoConfig* config) {
    if (config == nullptr) {
        ReportFatal("%s(%d) Velto config is NULL.\n", __FILE__, __LINE__);
    }
    parse_config = config;
    ReportInfo("Verifying Preprocessor Configurations!\n");
    for (const FuncNode* node = config->config_check_funcs; node != nullptr; node = node->next) {
        node->func();
    }
    parse_config = nullptr;
}

// ---- Start-up ----

void SetupOutputPlugins(std::span<const PluginSetupFunc> setups) {
    ReportInfo("Initializing Output Plugins!\n");
    for (PluginSetupFunc setup : setups) {
        setup();
    }
}

void SetupPreprocessors(std::span<const PluginSetupFunc> setups) {
    ReportInfo("Initializing Preprocessors!\n");
    for (PluginSetupFunc setup : setups) {
        setup();
    }
}

void SetupRuleOptionPlugins(std::span<const PluginSetupFunc> setups) {
    ReportInfo("Initializing Plug-ins!\n");
    for (PluginSetupFunc setup : setups) {
        setup();
    }
}

// ---- Release ----

void FreePreprocKeywords(PreprocKeywordEntry** list) {
    FreeKeywordEntries(list);
}

void FreePreprocStatsPrinters(PreprocStatsEntry** list) {
    FreeKeywordEntries(list);
}

void FreeOutputKeywords(OutputKeywordEntry** list) {
    FreeKeywordEntries(list);
}

void FreeRuleOptions(RuleOptionEntry** list) {
    FreeKeywordEntries(list);
}

void FreeRuleOptionOverrides(RuleOptionOverrideEntry** list) {
    FreeKeywordEntries(list);
}

void FreePriorityFuncList(PriorityFuncNode** list) {
    FreeNodes(list);
}

void FreeFuncDataList(FuncDataNode** list) {
    FreeNodes(list);
}

void FreeFuncList(FuncNode** list) {
    FreeNodes(list);
}

void FreeOutputFuncList(OutputCallbackNode** list) {
    FreeNodes(list);
}

void FreePreprocEvalList(PreprocEvalNode** list) {
    FreeNodes(list);
}

void FreeReassemblyFuncList(ReassemblyFuncNode** list) {
    FreeNodes(list);
}

void FreePluginRegistries() {
    FreeOutputKeywords(&output_keywords);
    FreePreprocKeywords(&preproc_keywords);
    FreeRuleOptions(&rule_options);
    FreeRuleOptionOverrides(&rule_option_overrides);
    FreeFuncList(&post_rule_build_funcs);
    FreeOutputFuncList(&alert_output_funcs);
    FreeOutputFuncList(&log_output_funcs);
    FreePreprocStatsPrinters(&preproc_stats_printers);
    FreePriorityFuncList(&preproc_shutdown_funcs);
    FreePriorityFuncList(&preproc_clean_exit_funcs);
    FreePriorityFuncList(&preproc_restart_funcs);
    FreePriorityFuncList(&preproc_reset_funcs);
    FreePriorityFuncList(&preproc_reset_stats_funcs);
    FreeFuncDataList(&plugin_shutdown_funcs);
    FreeFuncDataList(&plugin_clean_exit_funcs);
    FreeFuncDataList(&plugin_restart_funcs);
}
