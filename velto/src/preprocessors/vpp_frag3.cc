// IP defragmentation: configuration, the tracker table, fragment memory,
// statistics and the services the packet road calls (see vpp_frag3.h).
//
// The first frag3_global line of the run makes the configuration store, the
// tracker table (sized from its max_frags) and the rebuild buffer, and
// registers the life-cycle callbacks; each line adds Frag3Process to its
// policy unless it says `disabled`.  Each frag3_engine line appends an engine
// to the policy of the file being read.
//
// Fragment memory comes in one of two modes for the whole run, chosen by the
// default policy: under a memory cap every stored fragment allocates a node
// and a copy of its payload, charged to `frag3_mem_in_use`; with
// preallocation the post-configuration step makes the nodes, each with a
// buffer of the snap length then in force, and fragments take them from
// `frag3_free_nodes`.  Either way, running short prunes the least recently
// used trackers, sparing the one being worked on.
#include "preprocessors/vpp_frag3.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "addrlist.h"
#include "capture.h"
#include "decode.h"
#include "frag3_api.h"
#include "kvxhash.h"
#include "messages_alloc.h"
#include "parse_report.h"
#include "plugbase.h"
#include "policy.h"
#include "preprocessors/Stream5/session_cache.h"
#include "preprocessors/perf_base.h"
#include "rules.h"
#include "str_search.h"
#include "velto_config.h"

PolicyStore* frag3_configs = nullptr;
XHashTable* frag3_trackers = nullptr;
Frag3GlobalConfig* frag3_running_config = nullptr;
Frag3Stats frag3_stats = {};
uint32_t frag3_mem_in_use = 0;
FragNode* frag3_free_nodes = nullptr;
uint32_t frag3_prealloc_in_use = 0;
uint32_t frag3_prealloc_buffer_size = 0;
uint8_t* frag3_rebuild_buffer = nullptr;
uint32_t frag3_rebuild_buffer_size = 0;

namespace {

constexpr Frag3Interface kFrag3Interface = {
    .markDrop = Frag3MarkDrop,
    .isAlerted = Frag3IsAlerted,
    .addAlert = Frag3AddAlert,
};

// ---- frag3_global options ----

// One comma-separated item of the line: its words (keyword first).
struct GlobalItem {
    char** words;
    int count;
    const char* text;
};

using GlobalOptionFn = void (*)(Frag3GlobalConfig* config, const GlobalItem& item);

struct GlobalOption {
    const char* keyword;
    GlobalOptionFn apply;
};

void SetMaxFrags(Frag3GlobalConfig* config, const GlobalItem& item);
void SetMemcap(Frag3GlobalConfig* config, const GlobalItem& item);
void SetPreallocMemcap(Frag3GlobalConfig* config, const GlobalItem& item);
void SetPreallocFrags(Frag3GlobalConfig* config, const GlobalItem& item);
void SetDisabled(Frag3GlobalConfig* config, const GlobalItem& item);

constexpr GlobalOption kGlobalOptions[] = {
    {.keyword = "max_frags", .apply = SetMaxFrags},
    {.keyword = "memcap", .apply = SetMemcap},
    {.keyword = "prealloc_memcap", .apply = SetPreallocMemcap},
    {.keyword = "prealloc_frags", .apply = SetPreallocFrags},
    {.keyword = "disabled", .apply = SetDisabled},
};

// ---- frag3_engine options ----

// `value` is nullptr when the line ends after the keyword.
using EngineOptionFn = void (*)(Frag3EngineConfig* engine, const char* value);

struct EngineOption {
    const char* keyword;
    bool takes_value;
    EngineOptionFn apply;
};

void SetTimeout(Frag3EngineConfig* engine, const char* value);
void SetMinTtl(Frag3EngineConfig* engine, const char* value);
void SetDetectAnomalies(Frag3EngineConfig* engine, const char* value);
void SetPolicy(Frag3EngineConfig* engine, const char* value);
void SetBindTo(Frag3EngineConfig* engine, const char* value);
void SetMinFragmentLength(Frag3EngineConfig* engine, const char* value);
void SetOverlapLimit(Frag3EngineConfig* engine, const char* value);

constexpr EngineOption kEngineOptions[] = {
    {.keyword = "timeout", .takes_value = true, .apply = SetTimeout},
    {.keyword = "min_ttl", .takes_value = true, .apply = SetMinTtl},
    {.keyword = "detect_anomalies", .takes_value = false, .apply = SetDetectAnomalies},
    {.keyword = "policy", .takes_value = true, .apply = SetPolicy},
    {.keyword = "bind_to", .takes_value = true, .apply = SetBindTo},
    {.keyword = "min_fragment_length", .takes_value = true, .apply = SetMinFragmentLength},
    {.keyword = "overlap_limit", .takes_value = true, .apply = SetOverlapLimit},
};

struct PolicyNameRow {
    const char* keyword;  // as configured, any letter case
    uint16_t policy;
};

constexpr PolicyNameRow kPolicyKeywords[] = {
    {.keyword = "first", .policy = FRAG3_POLICY_FIRST},
    {.keyword = "linux", .policy = FRAG3_POLICY_LINUX},
    {.keyword = "bsd", .policy = FRAG3_POLICY_BSD},
    {.keyword = "bsd-right", .policy = FRAG3_POLICY_BSD_RIGHT},
    {.keyword = "last", .policy = FRAG3_POLICY_LAST},
    {.keyword = "windows", .policy = FRAG3_POLICY_WINDOWS},
    {.keyword = "solaris", .policy = FRAG3_POLICY_SOLARIS},
};

// Names in messages, by policy number.
constexpr const char* kPolicyNames[] = {
    "no policy!", "FIRST", "LINUX", "BSD", "BSD_RIGHT", "LAST", "WINDOWS", "SOLARIS",
};

constexpr const char* kSourceName = "vpp_frag3.cc";

// A frag3_engine line is split into at most this many words.
constexpr int kEngineWords = 13;
// The tracker table has this many rows per tracked datagram (truncated).
constexpr double kRowsPerTracker = 1.4;
// Memory-cap mode prunes while more trackers than max_frags minus this exist.
constexpr int64_t kTrackerHeadroom = 5;
// What the tracker table charges per node beyond key and data, and for the
// row array beyond its pointers (kvxhash.h).
constexpr uint64_t kTableNodeOverhead = 64;
constexpr uint64_t kTableRowCost = 8;
constexpr uint64_t kTableArrayOverhead = 8;
// Room kept in front of the datagram in the rebuild buffer: the longest
// fixed link header the decoders read (a long PF log header).  A frame with
// more (nested VLAN tags) grows the buffer.
constexpr uint32_t kRebuildLinkRoom = 64;
constexpr uint32_t kMaxDatagram = 65535;

// The preallocated nodes and their buffers, one block each.
FragNode* prealloc_nodes = nullptr;
uint8_t* prealloc_buffers = nullptr;

[[noreturn]] void FatalAtLine(const char* format) {
    ReportFatal(format, parse_file_name, parse_file_line);
}

Frag3GlobalConfig* ConfigOf(const PolicyStore* store, uint32_t policy_id) {
    return static_cast<Frag3GlobalConfig*>(PolicyStoreSlot(store, policy_id));
}

// The configuration memory decisions follow: the running one, else the
// default policy's (the mode and limits are the same in every policy).
const Frag3GlobalConfig* MemoryConfig() {
    return frag3_running_config != nullptr ? frag3_running_config : ConfigOf(frag3_configs, 0);
}

bool PreallocOn() {
    const Frag3GlobalConfig* config = MemoryConfig();
    return config != nullptr && config->use_prealloc != 0;
}

// ---- frag3_global ----

// N of "keyword N": a decimal number above 0 that fits 32 bits.
uint32_t ReadGlobalNumber(const GlobalItem& item, const char* missing, const char* invalid) {
    if (item.count != 2) {
        FatalAtLine(missing);
    }
    char* end = nullptr;
    errno = 0;
    long value = strtol(item.words[1], &end, 10);
    if (end == item.words[1] || errno == ERANGE || value <= 0 || value > long{UINT32_MAX}) {
        FatalAtLine(invalid);
    }
    return static_cast<uint32_t>(value);
}

void SetMaxFrags(Frag3GlobalConfig* config, const GlobalItem& item) {
    config->max_frags = ReadGlobalNumber(
        item, "%s(%d) => Missing argument to max_frags in config file.\n",
        "%s(%d) => Invalid max_frags in config file. Integer parameter required.\n");
}

void SetMemcap(Frag3GlobalConfig* config, const GlobalItem& item) {
    uint32_t value =
        ReadGlobalNumber(item, "%s(%d) => Missing argument to memcap in config file.\n",
                         "%s(%d) => Invalid memcap in config file. Integer parameter required.\n");
    if (value < FRAG3_MIN_MEMCAP) {
        ReportInfo(
            "WARNING %s(%d) => Ludicrous (<16k) memcap size, setting to default (%d bytes)\n",
            parse_file_name, parse_file_line, static_cast<int>(FRAG3_DEFAULT_MEMCAP));
        config->memcap = FRAG3_DEFAULT_MEMCAP;
        config->memory_margin = FRAG3_DEFAULT_MEMCAP_MARGIN;
        return;
    }
    config->memcap = value;
    config->memory_margin = value / 64 + value / 32;
}

void SetPreallocMemcap(Frag3GlobalConfig* config, const GlobalItem& item) {
    uint32_t value = ReadGlobalNumber(
        item, "%s(%d) => Missing argument to prealloc_memcap in config file.\n",
        "%s(%d) => Invalid prealloc_memcap in config file. Integer parameter required.\n");
    if (value < FRAG3_MIN_MEMCAP) {
        ReportInfo(
            "WARNING %s(%d) => Ludicrous (<16k) prealloc_memcap size, setting to default (%d bytes)\n",
            parse_file_name, parse_file_line, static_cast<int>(FRAG3_DEFAULT_MEMCAP));
        value = FRAG3_DEFAULT_MEMCAP;
    }
    config->use_prealloc = 1;
    config->memcap = value;
}

void SetPreallocFrags(Frag3GlobalConfig* config, const GlobalItem& item) {
    config->static_frags = ReadGlobalNumber(
        item, "%s(%d) => Missing argument to prealloc_frags in config file.\n",
        "%s(%d) => Invalid prealloc_frags in config file. Integer parameter required.\n");
    config->use_prealloc = 1;
}

void SetDisabled(Frag3GlobalConfig* config, const GlobalItem&) {
    config->disabled = 1;
}

const GlobalOption* FindGlobalOption(const char* keyword) {
    for (const GlobalOption& option : kGlobalOptions) {
        if (strcasecmp(option.keyword, keyword) == 0) {
            return &option;
        }
    }
    return nullptr;
}

Frag3GlobalConfig* NewGlobalConfig() {
    auto* config = static_cast<Frag3GlobalConfig*>(ZeroAlloc(sizeof(Frag3GlobalConfig)));
    config->max_frags = FRAG3_DEFAULT_MAX_FRAGS;
    config->memcap = FRAG3_DEFAULT_MEMCAP;
    return config;
}

void ParseGlobalArgs(Frag3GlobalConfig* config, const char* args) {
    int item_count = 0;
    char** items = str_split(args, ",", 0, &item_count, 0);
    for (int i = 0; i < item_count; i++) {
        GlobalItem item = {nullptr, 0, items[i]};
        item.words = str_split(items[i], " \t", 0, &item.count, 0);
        const GlobalOption* option = item.count > 0 ? FindGlobalOption(item.words[0]) : nullptr;
        if (option == nullptr) {
            ReportFatal("%s(%d) => Invalid Frag3 global option (%s)\n", parse_file_name,
                        parse_file_line, item.text);
        }
        option->apply(config, item);
        str_split_free(&item.words, item.count);
    }
    str_split_free(&items, item_count);
}

// A bound policy shares the default policy's table and fragment memory, so
// it takes the default policy's limits (its margin too, which goes with
// them).
void TakeDefaultLimits(Frag3GlobalConfig* config, const Frag3GlobalConfig* defaults) {
    config->memcap = defaults->memcap;
    config->max_frags = defaults->max_frags;
    config->use_prealloc = defaults->use_prealloc;
    config->static_frags = defaults->static_frags;
    config->memory_margin = defaults->memory_margin;
}

void PrintGlobalConfig(const Frag3GlobalConfig* config) {
    ReportInfo("Frag3 global config:\n");
    ReportInfo("    Max frags: %d\n", static_cast<int>(config->max_frags));
    if (config->use_prealloc != 0) {
        ReportInfo("    Preallocated frag nodes: %lu\n",
                   static_cast<unsigned long>(config->static_frags));
    } else {
        ReportInfo("    Fragment memory cap: %lu bytes\n",
                   static_cast<unsigned long>(config->memcap));
    }
}

// Rows and memory cap of the tracker table: room for max_frags trackers by
// the table's own accounting.
XHashTable* NewTrackerTable(uint32_t max_frags) {
    auto rows = static_cast<int64_t>(max_frags * kRowsPerTracker);
    if (rows <= 0 || rows > INT_MAX) {
        return nullptr;
    }
    uint64_t rounded = next_power_of_two(static_cast<uint32_t>(rows));
    uint64_t node_cost = kTableNodeOverhead + sizeof(FragKey) + sizeof(FragTracker);
    uint64_t cap = uint64_t{max_frags} * node_cost + rounded * kTableRowCost + kTableArrayOverhead;
    XHashTable* table = kvxhash_new(static_cast<int>(rows), sizeof(FragKey), sizeof(FragTracker),
                                    cap > UINT32_MAX ? 0 : static_cast<uint32_t>(cap), 1,
                                    Frag3TrackerAutoFree, Frag3TrackerUserFree, 1);
    if (table == nullptr) {
        return nullptr;
    }
    kvxhash_set_max_nodes(table, max_frags > INT_MAX ? INT_MAX : static_cast<int>(max_frags));
    kvxhash_set_keyops(table, Frag3KeyHash, Frag3KeyCompare);
    return table;
}

// Registrations of the first frag3_global line of the run.
void StartDefragmentation() {
    frag3_configs = PolicyStoreNew();
    if (frag3_configs == nullptr) {
        ReportFatal("%s(%d) Could not allocate the frag3 configuration store.\n", kSourceName,
                    __LINE__);
    }
    frag3_rebuild_buffer_size = kRebuildLinkRoom + kMaxDatagram;
    frag3_rebuild_buffer = static_cast<uint8_t*>(ZeroAlloc(frag3_rebuild_buffer_size));
    AddPreprocCleanExitFunc(Frag3CleanExit, nullptr, PRIORITY_FRAG3_CALLBACKS, PP_FRAG3);
    AddPreprocRestartFunc(Frag3Restart, nullptr, PRIORITY_FRAG3_CALLBACKS, PP_FRAG3);
    AddPreprocResetFunc(Frag3Reset, nullptr, PRIORITY_FRAG3_CALLBACKS, PP_FRAG3);
    AddPreprocResetStatsFunc(Frag3ResetStats, nullptr, PRIORITY_FRAG3_CALLBACKS, PP_FRAG3);
    AddConfigCheckFunc(Frag3ConfigCheck);
    AddPostConfigInitFunc(Frag3PostConfigInit, nullptr);
    RegisterPreprocStats("frag3", Frag3PrintStats);
    frag3_interface = &kFrag3Interface;
}

// ---- frag3_engine ----

// A decimal number read to its end, from 0 to `max`.
bool ReadEngineNumber(const char* value, unsigned long max, uint32_t* out) {
    if (value == nullptr) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    long number = strtol(value, &end, 10);
    if (end == value || *end != '\0' || errno == ERANGE || number < 0 ||
        static_cast<unsigned long>(number) > max) {
        return false;
    }
    *out = static_cast<uint32_t>(number);
    return true;
}

void SetTimeout(Frag3EngineConfig* engine, const char* value) {
    if (!ReadEngineNumber(value, UINT32_MAX, &engine->frag_timeout)) {
        ReportParseFatal("Bad timeout in frag3 config.  Positive integer parameter required.");
    }
}

void SetMinTtl(Frag3EngineConfig* engine, const char* value) {
    uint32_t ttl = 0;
    if (!ReadEngineNumber(value, UINT8_MAX, &ttl)) {
        ReportParseFatal("Bad min_ttl in frag3 config.  Positive integer less than 256 required.");
    }
    engine->min_ttl = static_cast<uint8_t>(ttl);
}

void SetDetectAnomalies(Frag3EngineConfig* engine, const char*) {
    engine->frag3_alerts |= FRAG3_DETECT_ANOMALIES;
}

void SetPolicy(Frag3EngineConfig* engine, const char* value) {
    if (value == nullptr) {
        ReportParseFatal("Frag3 policy requires a policy identifier argument.");
    }
    for (const PolicyNameRow& row : kPolicyKeywords) {
        if (strcasecmp(row.keyword, value) == 0) {
            engine->frag_policy = row.policy;
            return;
        }
    }
    ReportParseFatal("Bad policy name \"%s\" in frag3 config.", value);
}

void SetBindTo(Frag3EngineConfig* engine, const char* value) {
    if (value == nullptr) {
        ReportParseFatal("Frag3 bind_to requires an IP list or CIDR block argument.");
    }
    if (engine->bound_addrs != nullptr) {
        IpAddrListFreeNodes(engine->bound_addrs);
        free(engine->bound_addrs);
    }
    engine->bound_addrs = IpAddrListNew(value);
}

void SetMinFragmentLength(Frag3EngineConfig* engine, const char* value) {
    if (!ReadEngineNumber(value, UINT32_MAX, &engine->min_fragment_length)) {
        ReportParseFatal(
            "Bad min_fragment_length in frag3 config.  Positive integer parameter required.");
    }
}

void SetOverlapLimit(Frag3EngineConfig* engine, const char* value) {
    if (!ReadEngineNumber(value, UINT32_MAX, &engine->overlap_limit)) {
        ReportParseFatal(
            "Bad overlap_limit in frag3 config.  Positive integer parameter required.");
    }
}

const EngineOption* FindEngineOption(const char* keyword) {
    for (const EngineOption& option : kEngineOptions) {
        if (strcasecmp(option.keyword, keyword) == 0) {
            return &option;
        }
    }
    return nullptr;
}

Frag3EngineConfig* NewEngine() {
    auto* engine = static_cast<Frag3EngineConfig*>(ZeroAlloc(sizeof(Frag3EngineConfig)));
    engine->frag_policy = FRAG3_POLICY_DEFAULT;
    engine->frag_timeout = FRAG3_DEFAULT_TIMEOUT;
    engine->min_ttl = FRAG3_DEFAULT_MIN_TTL;
    return engine;
}

void ParseEngineArgs(Frag3EngineConfig* engine, const char* args) {
    int count = 0;
    char** words = str_split(args, " \t", kEngineWords, &count, 0);
    for (int i = 0; i < count;) {
        const EngineOption* option = FindEngineOption(words[i]);
        if (option == nullptr) {
            ReportParseFatal("Invalid Frag3 engine option (%s).", words[i]);
        }
        const char* value = option->takes_value && i + 1 < count ? words[i + 1] : nullptr;
        option->apply(engine, value);
        i += option->takes_value ? 2 : 1;
    }
    str_split_free(&words, count);
}

void AddEngine(Frag3GlobalConfig* config, Frag3EngineConfig* engine) {
    if (engine->bound_addrs == nullptr) {
        if (config->default_engine != nullptr) {
            ReportParseFatal("Frag3 => only one non-bound engine can be specified.\n");
        }
        config->default_engine = engine;
    }
    if (config->num_engines >= FRAG3_MAX_ENGINES) {
        ReportParseFatal("Frag3 => at most %d engines can be configured in one policy.",
                         static_cast<int>(FRAG3_MAX_ENGINES));
    }
    size_t count = config->num_engines;
    auto** engines = static_cast<Frag3EngineConfig**>(
        realloc(config->engines, (count + 1) * sizeof(Frag3EngineConfig*)));
    if (engines == nullptr) {
        ReportFatal("%s(%d) Could not allocate the frag3 engine list.\n", kSourceName, __LINE__);
    }
    engines[count] = engine;
    config->engines = engines;
    config->num_engines = static_cast<uint8_t>(count + 1);
}

void PrintEngineConfig(const Frag3EngineConfig* engine) {
    ReportInfo("Frag3 engine config:\n");
    ReportInfo("    Target-based policy: %s\n", Frag3PolicyName(engine->frag_policy));
    ReportInfo("    Fragment timeout: %d seconds\n", static_cast<int>(engine->frag_timeout));
    ReportInfo("    Fragment min_ttl:   %d\n", engine->min_ttl);
    ReportInfo("    Fragment Problems: %X\n", engine->frag3_alerts);
    if (engine->bound_addrs != nullptr) {
        IpAddrListPrint("    Bound Addresses: ", engine->bound_addrs);
    }
    ReportInfo("    Overlap Limit:     %d\n", static_cast<int>(engine->overlap_limit));
    ReportInfo("    Min fragment Length:     %d\n", static_cast<int>(engine->min_fragment_length));
}

void FreeEngine(Frag3EngineConfig* engine) {
    if (engine->bound_addrs != nullptr) {
        IpAddrListFreeNodes(engine->bound_addrs);
        free(engine->bound_addrs);
    }
    free(engine);
}

void FreeGlobalConfig(Frag3GlobalConfig* config) {
    if (config == nullptr) {
        return;
    }
    for (int i = 0; i < config->num_engines; i++) {
        FreeEngine(config->engines[i]);
    }
    free(config->engines);
    free(config);
}

// Drops the tracker's reference on its configuration; a configuration no
// longer in force goes with its last tracker (and its store with its last
// configuration).
void ReleaseTrackerConfig(FragTracker* tracker) {
    PolicyStore* store = tracker->config_store;
    Frag3GlobalConfig* config = ConfigOf(store, tracker->policy_id);
    tracker->config_store = nullptr;
    if (config == nullptr || config->ref_count == 0) {
        return;
    }
    config->ref_count--;
    if (config->ref_count != 0 || store == frag3_configs) {
        return;
    }
    PolicyStoreClear(store, tracker->policy_id);
    FreeGlobalConfig(config);
    if (store->set_count == 0) {
        PolicyStoreFree(store);
    }
}

// Both free callbacks release the same things and count in the performance
// monitor's tracker counters.
void ReleaseTracker(FragTracker* tracker) {
    Frag3TrackerFreeFrags(tracker);
    perf_base_stats.frag_deletes++;
    if (perf_base_stats.current_frags > 0) {
        perf_base_stats.current_frags--;
    }
    ReleaseTrackerConfig(tracker);
}

bool OverMemoryLimits(const Frag3GlobalConfig* config) {
    if (config->use_prealloc != 0) {
        // Pruning runs when no node is free; without a margin (prealloc_frags
        // given alone) the count test alone would never free one.
        return frag3_free_nodes == nullptr ||
               int64_t{frag3_prealloc_in_use} >
                   int64_t{config->static_frags} - int64_t{config->memory_margin};
    }
    return frag3_mem_in_use > config->memcap ||
           int64_t{kvxhash_count(frag3_trackers)} > int64_t{config->max_frags} - kTrackerHeadroom;
}

FragNode* TakePreallocatedNode(FragTracker* tracker) {
    while (frag3_free_nodes == nullptr) {
        if (Frag3Prune(tracker) == 0) {
            return nullptr;
        }
    }
    FragNode* node = frag3_free_nodes;
    frag3_free_nodes = node->next;
    frag3_prealloc_in_use++;
    uint8_t* buffer = node->fptr;
    uint32_t size = node->flen;
    *node = {};
    node->fptr = buffer;
    node->flen = size;
    return node;
}

// The cap is tested before the allocation, so the memory in use may pass it
// by the one fragment being stored.  One allocation holds the node and,
// right behind it, the copy of the payload.
FragNode* AllocateNode(FragTracker* tracker, uint32_t length) {
    const Frag3GlobalConfig* config = MemoryConfig();
    if (config->memcap < frag3_mem_in_use && Frag3Prune(tracker) == 0) {
        return nullptr;
    }
    auto* node = static_cast<FragNode*>(malloc(sizeof(FragNode) + length));
    if (node == nullptr) {
        ReportFatal("Unable to allocate memory!  (%lu requested)\n",
                    static_cast<unsigned long>(sizeof(FragNode) + length));
    }
    *node = {};
    node->fptr = reinterpret_cast<uint8_t*>(node + 1);
    node->flen = length;
    frag3_mem_in_use += static_cast<uint32_t>(sizeof(FragNode)) + length;
    return node;
}

void FreePreallocatedNodes() {
    free(prealloc_nodes);
    free(prealloc_buffers);
    prealloc_nodes = nullptr;
    prealloc_buffers = nullptr;
    frag3_free_nodes = nullptr;
    frag3_prealloc_in_use = 0;
    frag3_prealloc_buffer_size = 0;
}

}  // namespace

// ---- Configuration ----

void Frag3Register() {
    RegisterPreprocKeyword("frag3_global", Frag3ConfigureGlobal);
    RegisterPreprocKeyword("frag3_engine", Frag3ConfigureEngine);
}

void Frag3ConfigureGlobal(char* args) {
    if (parse_config == nullptr) {
        ReportFatal("%s(%d) Velto config for parsing is NULL.\n", kSourceName, __LINE__);
    }
    if (frag3_configs == nullptr) {
        StartDefragmentation();
    }
    frag3_configs->current_policy_id = parse_policy_id;
    const Frag3GlobalConfig* defaults = ConfigOf(frag3_configs, 0);
    if (parse_policy_id != 0 && defaults == nullptr) {
        ReportParseFatal(
            "Frag3: Must configure default policy if other policies are going to be used.\n");
    }
    if (ConfigOf(frag3_configs, parse_policy_id) != nullptr) {
        FatalAtLine("%s(%d) The frag3 global configuration can only be configured once.\n");
    }
    Frag3GlobalConfig* config = NewGlobalConfig();
    if (PolicyStoreSet(frag3_configs, parse_policy_id, config) != 0) {
        ReportFatal("%s(%d) Could not store the frag3 configuration of policy %u.\n", kSourceName,
                    __LINE__, parse_policy_id);
    }
    ParseGlobalArgs(config, args);
    if (parse_policy_id != 0) {
        TakeDefaultLimits(config, defaults);
    }
    if (frag3_trackers == nullptr) {
        frag3_trackers = NewTrackerTable(config->max_frags);
        if (frag3_trackers == nullptr) {
            ReportInfo(
                "WARNING: Unable to generate new kvxhash for frag3, defragmentation disabled!\n");
            return;
        }
    }
    PrintGlobalConfig(config);
    if (config->disabled == 0) {
        AddPreprocEvalFunc(Frag3Process, PRIORITY_NETWORK, PP_FRAG3, PROTO_BIT_IP);
    }
}

void Frag3ConfigureEngine(char* args) {
    Frag3GlobalConfig* config = ConfigOf(frag3_configs, parse_policy_id);
    if (config == nullptr) {
        ReportFatal(
            "[!] Unable to configure frag3 engine!\nFrag3 global config has not been established, please issue a \"preprocessor frag3_global\" directive\n");
    }
    Frag3EngineConfig* engine = NewEngine();
    ParseEngineArgs(engine, args);
    AddEngine(config, engine);
    PrintEngineConfig(engine);
}

void Frag3ConfigCheck() {
    PolicyStoreIterate(frag3_configs, Frag3VerifyConfig);
}

int Frag3VerifyConfig(PolicyStore*, uint32_t policy_id, void* data) {
    const auto* config = static_cast<const Frag3GlobalConfig*>(data);
    if (policy_id != 0 && config->disabled == 0 && config->num_engines == 0) {
        ReportFatal("Frag3VerifyConfig: PolicyId %d, policy engine required but not configured.\n",
                    static_cast<int>(policy_id));
    }
    return 0;
}

// The count follows from the memcap unless prealloc_frags gave it; every
// policy then shares the count and its margin.
void Frag3PostConfigInit(void*) {
    Frag3GlobalConfig* defaults = ConfigOf(frag3_configs, 0);
    if (defaults == nullptr || defaults->use_prealloc == 0 || prealloc_nodes != nullptr) {
        return;
    }
    auto buffer_size = static_cast<uint32_t>(capture_snaplen > 0 ? capture_snaplen : 0);
    if (defaults->static_frags == 0) {
        defaults->static_frags =
            static_cast<uint32_t>(defaults->memcap / (buffer_size + sizeof(FragNode)) + 1);
        defaults->memory_margin = defaults->static_frags / 32;
    }
    for (uint32_t id = 1; id < frag3_configs->slot_count; id++) {
        Frag3GlobalConfig* config = ConfigOf(frag3_configs, id);
        if (config != nullptr) {
            config->static_frags = defaults->static_frags;
            config->memory_margin = defaults->memory_margin;
        }
    }
    uint32_t count = defaults->static_frags;
    prealloc_nodes = static_cast<FragNode*>(ZeroAlloc(sizeof(FragNode) * count));
    prealloc_buffers = static_cast<uint8_t*>(
        ZeroAlloc(static_cast<size_t>(buffer_size) * count != 0 ? size_t{buffer_size} * count : 1));
    for (uint32_t i = 0; i < count; i++) {
        prealloc_nodes[i].fptr = prealloc_buffers + size_t{buffer_size} * i;
        prealloc_nodes[i].flen = buffer_size;
        prealloc_nodes[i].next = i + 1 < count ? &prealloc_nodes[i + 1] : nullptr;
    }
    frag3_free_nodes = count != 0 ? prealloc_nodes : nullptr;
    frag3_prealloc_in_use = 0;
    frag3_prealloc_buffer_size = buffer_size;
}

void Frag3PrintStats(int) {
    const Frag3Stats& s = frag3_stats;
    auto lu = [](uint32_t value) { return static_cast<unsigned long>(value); };
    ReportInfo("Frag3 statistics:\n");
    ReportInfo("        Total Fragments: %lu\n", lu(s.total));
    ReportInfo("      Frags Reassembled: %lu\n", lu(s.reassembles));
    ReportInfo("               Discards: %lu\n", lu(s.discards));
    ReportInfo("          Memory Faults: %lu\n", lu(s.prunes));
    ReportInfo("               Timeouts: %lu\n", lu(s.timeouts));
    ReportInfo("               Overlaps: %lu\n", lu(s.overlaps));
    ReportInfo("              Anomalies: %lu\n", lu(s.anomalies));
    ReportInfo("                 Alerts: %lu\n", lu(s.alerts));
    ReportInfo("                  Drops: %lu\n", lu(s.drops));
    ReportInfo("     FragTrackers Added: %lu\n", lu(s.fragtrackers_created));
    ReportInfo("    FragTrackers Dumped: %lu\n", lu(s.fragtrackers_released));
    ReportInfo("FragTrackers Auto Freed: %lu\n", lu(s.fragtrackers_autoreleased));
    ReportInfo("    Frag Nodes Inserted: %lu\n", lu(s.fragnodes_created));
    ReportInfo("     Frag Nodes Deleted: %lu\n", lu(s.fragnodes_released));
}

void Frag3CleanExit(int, void*) {
    kvxhash_delete(frag3_trackers);
    frag3_trackers = nullptr;
    FreePreallocatedNodes();
    Frag3FreeConfigs(frag3_configs);
    frag3_configs = nullptr;
    frag3_running_config = nullptr;
    free(frag3_rebuild_buffer);
    frag3_rebuild_buffer = nullptr;
    frag3_rebuild_buffer_size = 0;
    frag3_interface = nullptr;
}

void Frag3Restart(int, void*) {}

void Frag3Reset(int, void*) {
    if (frag3_trackers != nullptr) {
        kvxhash_make_empty(frag3_trackers);
    }
}

void Frag3ResetStats(int, void*) {
    frag3_stats = {};
}

void Frag3FreeConfigs(PolicyStore* store) {
    if (store == nullptr) {
        return;
    }
    for (uint32_t id = 0; id < store->slot_count; id++) {
        FreeGlobalConfig(static_cast<Frag3GlobalConfig*>(PolicyStoreClear(store, id)));
    }
    PolicyStoreFree(store);
}

const char* Frag3PolicyName(uint32_t policy) {
    return policy < std::size(kPolicyNames) ? kPolicyNames[policy] : kPolicyNames[0];
}

// ---- Trackers ----

uint32_t Frag3KeyHash(HashFunc* unused, const uint8_t* key, int length) {
    return SessionKeyHash(unused, key, length);
}

int Frag3KeyCompare(const void* a, const void* b, size_t length) {
    return SessionKeyCompare(a, b, length);
}

int Frag3TrackerAutoFree(void*, void* data) {
    auto* tracker = static_cast<FragTracker*>(data);
    ReleaseTracker(tracker);
    perf_base_stats.frag_autofrees++;
    frag3_stats.fragtrackers_autoreleased++;
    return 0;
}

int Frag3TrackerUserFree(void*, void* data) {
    ReleaseTracker(static_cast<FragTracker*>(data));
    frag3_stats.fragtrackers_released++;
    return 0;
}

void Frag3RemoveTracker(const void* key, FragTracker*) {
    FragKey copy;
    memcpy(&copy, key, sizeof copy);
    if (kvxhash_remove(frag3_trackers, &copy) != 0) {
        ReportError("kvxhash_remove() failed in frag3!\n");
    }
}

void Frag3TrackerFreeFrags(FragTracker* tracker) {
    FragNode* node = tracker->fraglist;
    while (node != nullptr) {
        FragNode* next = node->next;
        Frag3NodeFree(node);
        node = next;
    }
    tracker->fraglist = nullptr;
    tracker->fraglist_tail = nullptr;
    tracker->fraglist_count = 0;
    memset(tracker->offset_index, 0, sizeof tracker->offset_index);
    tracker->ip_options_len = 0;
    tracker->ip_option_count = 0;
    tracker->copied_ip_option_count = 0;
}

int Frag3Prune(FragTracker* keep) {
    frag3_stats.prunes++;
    perf_base_stats.frag_faults++;
    const Frag3GlobalConfig* config = MemoryConfig();
    int pruned = 0;
    bool kept_once = false;
    while (config != nullptr && OverMemoryLimits(config)) {
        XHashNode* node = kvxhash_least_recent_node(frag3_trackers);
        if (node == nullptr) {
            break;
        }
        if (node->data == keep) {
            if (kept_once) {
                break;
            }
            kept_once = true;
            kvxhash_move_to_front(frag3_trackers, node);
            continue;
        }
        Frag3RemoveTracker(node->key, static_cast<FragTracker*>(node->data));
        pruned++;
    }
    return pruned;
}

int Frag3NodeFits(uint32_t length) {
    return !PreallocOn() || length <= frag3_prealloc_buffer_size ? 1 : 0;
}

FragNode* Frag3NodeNew(FragTracker* tracker, const uint8_t* payload, uint32_t length) {
    if (Frag3NodeFits(length) == 0) {
        return nullptr;
    }
    FragNode* node = PreallocOn() ? TakePreallocatedNode(tracker) : AllocateNode(tracker, length);
    if (node == nullptr) {
        return nullptr;
    }
    // A preallocated buffer has the snap length of its time, which a later
    // capture file may pass: every copy is tested against the node's own.
    if (length > node->flen) {
        Frag3NodeFree(node);
        return nullptr;
    }
    memcpy(node->fptr, payload, length);
    node->data = node->fptr;
    return node;
}

void Frag3NodeFree(FragNode* node) {
    if (PreallocOn()) {
        node->next = frag3_free_nodes;
        frag3_free_nodes = node;
        frag3_prealloc_in_use--;
    } else {
        frag3_mem_in_use -= node->flen + static_cast<uint32_t>(sizeof(FragNode));
        free(node);
    }
    frag3_stats.fragnodes_released++;
}

// ---- Services of the packet road ----

int Frag3MarkDrop(Packet* packet) {
    auto* tracker = static_cast<FragTracker*>(packet->fragment_tracker);
    if (tracker != nullptr) {
        tracker->frag_flags |= FRAG_DROP_FRAGMENTS;
    }
    return 0;
}

int Frag3AddAlert(Packet* packet, OptTreeNode* rule) {
    auto* tracker = static_cast<FragTracker*>(packet->fragment_tracker);
    if (tracker == nullptr || tracker->alert_count >= FRAG3_MAX_ALERTS) {
        return 0;
    }
    tracker->alert_gid[tracker->alert_count] = rule->gid;
    tracker->alert_sid[tracker->alert_count] = rule->sid;
    tracker->alert_count++;
    return 1;
}

int Frag3IsAlerted(Packet* packet, OptTreeNode* rule) {
    auto* tracker = static_cast<FragTracker*>(packet->fragment_tracker);
    if ((packet->flags & PKT_REBUILT_FRAG) == 0 || tracker == nullptr) {
        return 0;
    }
    for (int i = 0; i < tracker->alert_count; i++) {
        if (tracker->alert_gid[i] == rule->gid && tracker->alert_sid[i] == rule->sid) {
            return 1;
        }
    }
    return 0;
}
