// Plug-in registries and callback lists: the spine every output,
// preprocessor and rule option plugs into.
//
// At start-up each plug-in registers its configuration keyword with an init
// function (SetupOutputPlugins, SetupPreprocessors, SetupRuleOptionPlugins
// over the driver's lists, builtin_plugins.h);
// when the configuration names the keyword, the init runs with the keyword's
// argument text and adds the functions the engine calls later: per-packet
// preprocessor functions, alert and log outputs, and the life-cycle
// callbacks (configuration checks, post-configuration work, shutdown, clean
// exit, reset, statistics).
//
// Every registry and list is a singly linked list that owns its nodes (the
// keyword registries also own a copy of the keyword); additions go to the
// tail unless said otherwise, and the priority lists keep ascending priority
// with ties in the order added.  Keywords compare without regard to case.
// Registration runs during start-up only, on the engine's one thread; every
// failure here (duplicate keyword, no configuration being parsed, unknown
// output type, no memory) ends the program through ReportFatal.
#pragma once

#include <cstdint>
#include <span>

struct AlertEvent;
struct OptTreeNode;
struct Packet;
struct VeltoConfig;

// Output type bits of OutputKeywordEntry and AddOutputFunc.
inline constexpr uint32_t OUTPUT_TYPE_FLAG_ALERT = 0x1;
inline constexpr uint32_t OUTPUT_TYPE_FLAG_LOG = 0x2;

// Protocol mask of AddPreprocEvalFunc that selects every packet.
inline constexpr uint32_t PROTO_BIT_ALL = 0xFFFF;

// Argument the driver hands to the shutdown and clean-exit callbacks, and
// the one the main loop hands to the reset callbacks between capture files.
inline constexpr int PLUGIN_SIGNAL_EXIT = 3;
inline constexpr int PLUGIN_SIGNAL_RESET = -1;

using PreprocInitFunc = void (*)(char* args);    // args: nullptr for none
using PreprocStatsFunc = void (*)(int exiting);  // 1 at exit, 0 otherwise
using OutputInitFunc = void (*)(char* args);     // args: nullptr for none
using RuleOptionParseFunc = void (*)(char* args, OptTreeNode* rule, int protocol);
using RuleOptionFinishFunc = void (*)(OptTreeNode* rule);
// Parse function of an extension word of another component's rule option:
// (owner keyword, extension word, whole argument text, rule).
using RuleOptionOverrideParseFunc = int (*)(char* owner, char* word, char* args, OptTreeNode* rule);
// Receives an extension word for the option that registered it.
using RuleOptionOverrideFunc = void (*)(char* keyword, char* extension,
                                        RuleOptionOverrideParseFunc parse);
using SignalFunc = void (*)(int signal, void* data);
using DataFunc = void (*)(void* data);
using PlainFunc = void (*)();
using PluginSetupFunc = void (*)();  // registers one plug-in
using OutputFunc = void (*)(Packet* packet, char* message, void* data, AlertEvent* event);
using PreprocEvalFunc = void (*)(Packet* packet, void* context);
using ReassembledPacketFunc = Packet* (*)();  // next rebuilt packet, or nullptr
// A rule option's evaluation: 0 no match, 1 match, 2 match without alert,
// 3 failed flowbit test.
using OptionEvalFunc = int (*)(void* option_data, Packet* packet);

// ---- Keyword registries ----

struct PreprocKeywordEntry {
    char* keyword;
    PreprocInitFunc init;
    PreprocKeywordEntry* next;
};

struct PreprocStatsEntry {
    char* keyword;
    PreprocStatsFunc print;
    PreprocStatsEntry* next;
};

struct OutputKeywordEntry {
    char* keyword;
    uint32_t type;  // OUTPUT_TYPE_FLAG_ALERT and/or OUTPUT_TYPE_FLAG_LOG
    OutputInitFunc init;
    OutputKeywordEntry* next;
};

struct RuleOptionEntry {
    char* keyword;
    int option_type;  // option class: 1 session, 2 detection
    RuleOptionParseFunc parse;
    RuleOptionFinishFunc finish;  // nullptr for none
    RuleOptionEntry* next;
};

struct RuleOptionOverrideEntry {
    char* keyword;
    int option_type;
    RuleOptionOverrideFunc registrar;
    RuleOptionFinishFunc finish;
    RuleOptionOverrideEntry* next;
};

// ---- Callback list nodes ----

struct PriorityFuncNode {
    void* data;
    uint16_t priority;
    uint32_t preproc_id;
    SignalFunc func;
    PriorityFuncNode* next;
};

// The post-configuration init list calls data_func(data); every other list
// of this node calls signal_func(signal, data).  Which member a node holds
// is fixed by the list it is on.
struct FuncDataNode {
    void* data;
    union {
        SignalFunc signal_func;
        DataFunc data_func;
    };
    FuncDataNode* next;
};

struct FuncNode {
    PlainFunc func;
    FuncNode* next;
};

struct OutputCallbackNode {
    void* data;
    OutputFunc func;
    OutputCallbackNode* next;
};

struct RuleListNode;

// Where the events of one rule type go (filled by the outputs' set-ups
// through SetOutputFuncTarget); the rule type (rules.h) is detection's.
struct RuleTypeOutputs {
    OutputCallbackNode* log_list;
    OutputCallbackNode* alert_list;
    RuleListNode* type;  // back pointer
};

// Per policy (PolicyConfig::preproc_eval_funcs), ascending priority.  The
// registrant may fill `context` in the node AddPreprocEvalFunc returns.
struct PreprocEvalNode {
    void* context;
    uint16_t priority;
    uint32_t preproc_id;
    uint32_t preproc_bit;  // 1 << (preproc_id & 31)
    uint32_t proto_mask;   // PROTO_BIT_ALL: every protocol
    PreprocEvalFunc func;
    PreprocEvalNode* next;
};

// Per policy (PolicyConfig::reassembly_funcs), newest first.
struct ReassemblyFuncNode {
    uint32_t preproc_id;
    ReassembledPacketFunc func;
    ReassemblyFuncNode* next;
};

// ---- Global registries and lists (empty until registration) ----

extern PreprocKeywordEntry* preproc_keywords;
extern PreprocStatsEntry* preproc_stats_printers;
extern OutputKeywordEntry* output_keywords;
extern RuleOptionEntry* rule_options;
extern RuleOptionOverrideEntry* rule_option_overrides;

extern PriorityFuncNode* preproc_restart_funcs;
extern PriorityFuncNode* preproc_clean_exit_funcs;
extern PriorityFuncNode* preproc_shutdown_funcs;
extern PriorityFuncNode* preproc_reset_funcs;
extern PriorityFuncNode* preproc_reset_stats_funcs;
extern FuncDataNode* plugin_shutdown_funcs;
extern FuncDataNode* plugin_clean_exit_funcs;
extern FuncDataNode* plugin_restart_funcs;
extern FuncNode* post_rule_build_funcs;
extern OutputCallbackNode* alert_output_funcs;
extern OutputCallbackNode* log_output_funcs;

// ---- Registration (a duplicate keyword, in any letter case, is fatal) ----

// Each returns the registry's own copy of the keyword (owned by the entry).
char* RegisterPreprocKeyword(const char* keyword, PreprocInitFunc init);
char* RegisterPreprocStats(const char* keyword, PreprocStatsFunc print);
void RegisterOutputKeyword(const char* keyword, uint32_t type, OutputInitFunc init);
// With an override registrar the option is also entered in the override
// registry, so that other components can give it extension words.
char* RegisterRuleOption(const char* keyword, RuleOptionParseFunc parse,
                         RuleOptionOverrideFunc registrar, int option_type,
                         RuleOptionFinishFunc finish);

// ---- Lookups (nullptr or 0 for an unknown keyword) ----

PreprocKeywordEntry* FindPreprocKeyword(const char* keyword);
uint32_t OutputKeywordType(const char* keyword);
OutputInitFunc OutputKeywordInit(const char* keyword);
RuleOptionEntry* FindRuleOption(const char* keyword);
// Hands (keyword, extension, parse) to the override registrar of the first
// override entry of `keyword`; nothing when the option has none.
void CallRuleOptionOverride(const char* keyword, const char* extension,
                            RuleOptionOverrideParseFunc parse);

// ---- List additions ----

void AddPreprocRestartFunc(SignalFunc fn, void* data, uint16_t priority, uint32_t preproc_id);
void AddPreprocCleanExitFunc(SignalFunc fn, void* data, uint16_t priority, uint32_t preproc_id);
void AddPreprocShutdownFunc(SignalFunc fn, void* data, uint16_t priority, uint32_t preproc_id);
void AddPreprocResetFunc(SignalFunc fn, void* data, uint16_t priority, uint32_t preproc_id);
void AddPreprocResetStatsFunc(SignalFunc fn, void* data, uint16_t priority, uint32_t preproc_id);
void AddPluginShutdownFunc(SignalFunc fn, void* data);
void AddPluginCleanExitFunc(SignalFunc fn, void* data);
void AddPluginRestartFunc(SignalFunc fn, void* data);
void AddPostRuleBuildFunc(PlainFunc fn);

// These add to lists of `parse_config` and are fatal without it.
void AddPostConfigInitFunc(DataFunc fn, void* data);
void AddOutputPostConfigFunc(SignalFunc fn, void* data);
void AddConfigCheckFunc(PlainFunc fn);

// Type OUTPUT_TYPE_FLAG_ALERT appends to the alert list, OUTPUT_TYPE_FLAG_LOG
// to the log list: those set by SetOutputFuncTarget while a rule type's
// outputs are instantiated, else the global ones.  Any other type is fatal.
void AddOutputFunc(OutputFunc fn, uint32_t type, void* data);
// Redirects AddOutputFunc to a rule type's alert and log lists; nullptr for
// both puts it back on the global lists.  The lists stay the caller's.
void SetOutputFuncTarget(OutputCallbackNode** alert_list, OutputCallbackNode** log_list);

// Inserts into the evaluation list of the policy `parse_policy_id` of
// `parse_config` and returns the node (owned by the policy).  Fatal without
// `parse_config` and for an id the policy already has; nullptr, with nothing
// added, when the configuration has no such policy.
PreprocEvalNode* AddPreprocEvalFunc(PreprocEvalFunc fn, uint16_t priority, uint32_t preproc_id,
                                    uint32_t proto_mask);
// 1 when the parse policy's evaluation list holds the id, else 0 (also when
// nothing is being parsed).
int IsPreprocRegistered(uint32_t preproc_id);
// Pushes onto the parse policy's reassembled-packet list (newest first).
// Fatal without `parse_config`; nothing when the policy does not exist.
void AddReassembledPacketFunc(ReassembledPacketFunc fn, uint32_t preproc_id);

// Generic helpers: each does nothing for an absent list pointer.
void InsertPriorityFuncNode(SignalFunc fn, void* data, PriorityFuncNode** list, uint16_t priority,
                            uint32_t preproc_id);
void AppendFuncDataNode(SignalFunc fn, void* data, FuncDataNode** list);
void AppendFuncDataNode(DataFunc fn, void* data, FuncDataNode** list);
void AppendOutputFuncNode(OutputFunc fn, void* data, OutputCallbackNode** list);

// ---- Runners ----

void RunPostRuleBuildFuncs();
// Makes `config` the one being parsed while each node's data_func(data)
// runs; fatal for nullptr.
void RunPostConfigInitFuncs(VeltoConfig* config);
// Calls each node's signal_func(signal, data), in order.
void RunFuncDataList(const FuncDataNode* list, int signal = 0);
// Calls each node's func(signal, data), in priority order.
void RunPriorityFuncList(const PriorityFuncNode* list, int signal);
// Reports "Verifying Preprocessor Configurations!" and runs every check of
// `config` with it as the one being parsed; fatal for nullptr.
void RunConfigCheckFuncs(VeltoConfig* config);

// ---- Start-up ----

// Run each set-up function of a list (the driver's built-in lists,
// builtin_plugins.h), in order, which is also the order of the registries.
void SetupOutputPlugins(std::span<const PluginSetupFunc> setups);
void SetupPreprocessors(std::span<const PluginSetupFunc> setups);
void SetupRuleOptionPlugins(std::span<const PluginSetupFunc> setups);

// ---- Release: each frees the whole list and empties its head ----

void FreePreprocKeywords(PreprocKeywordEntry** list);
void FreePreprocStatsPrinters(PreprocStatsEntry** list);
void FreeOutputKeywords(OutputKeywordEntry** list);
void FreeRuleOptions(RuleOptionEntry** list);
void FreeRuleOptionOverrides(RuleOptionOverrideEntry** list);
void FreePriorityFuncList(PriorityFuncNode** list);
void FreeFuncDataList(FuncDataNode** list);
void FreeFuncList(FuncNode** list);
void FreeOutputFuncList(OutputCallbackNode** list);
void FreePreprocEvalList(PreprocEvalNode** list);
void FreeReassemblyFuncList(ReassemblyFuncNode** list);
// Every global registry and list above, in the order the clean exit
// releases them.
void FreePluginRegistries();
