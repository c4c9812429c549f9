// The stream preprocessor's front end (see vpp_stream5.h).
//
// `stream5_global` makes one Stream5Config per policy; each protocol line
// (`stream5_tcp`, `stream5_udp`, `stream5_icmp`) makes that protocol's part
// record in it through the protocol part of Stream5/ (stream5_parts) and
// hands it the line.  The caches and the memory cap are shared by every
// policy, so a bound policy's session limits are the default policy's.  The
// configuration check verifies each policy's parts and registers
// Stream5Process with the protocols that passed; per packet the front end
// finds the TCP or UDP session of the packet's flow and hands the packet to
// its protocol part.
#include "preprocessors/vpp_stream5.h"

#include <pcap/pcap.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "decode.h"
#include "messages_alloc.h"
#include "obfuscation_api.h"
#include "parse_report.h"
#include "plugbase.h"
#include "policy.h"
#include "preprocessors/Stream5/session_cache.h"
#include "preprocessors/Stream5/stream5_common.h"
#include "preprocessors/Stream5/stream5_expect.h"
#include "str_search.h"
#include "stream_api.h"
#include "velto_config.h"

namespace {

// What the front end says and reads of each protocol part.
struct ProtocolRow {
    const char* name;
    uint8_t ip_protocol;
    uint32_t proto_bit;
    uint8_t Stream5GlobalConfig::*track;
    uint32_t Stream5GlobalConfig::*max_sessions;
    const char* max_keyword;
    const char* track_keyword;
    const char* no_global;
    const char* misconfigured;
    const char* no_sessions;
    const char* max_not_integer;
    const char* max_out_of_range;
    const char* track_missing;
};

constexpr ProtocolRow kProtocols[STREAM5_PART_COUNT] = {
    {
        .name = "TCP",
        .ip_protocol = IP_PROTOCOL_TCP,
        .proto_bit = PROTO_BIT_TCP,
        .track = &Stream5GlobalConfig::track_tcp_sessions,
        .max_sessions = &Stream5GlobalConfig::max_tcp_sessions,
        .max_keyword = "max_tcp",
        .track_keyword = "track_tcp",
        .no_global = "Tried to config stream5 TCP policy without global config!\n",
        .misconfigured = "WARNING: Stream5 TCP misconfigured (policy %u)\n",
        .no_sessions = "TCP tracking disabled, no TCP sessions allocated\n",
        .max_not_integer =
            "%s(%d) => Invalid max_tcp in config file.  Requires integer parameter.\n",
        .max_out_of_range =
            "%s(%d) => 'max_tcp %d' invalid: value must be between 1 and %d sessions\n",
        .track_missing = "%s(%d) => 'track_tcp' missing option\n",
    },
    {
        .name = "UDP",
        .ip_protocol = IP_PROTOCOL_UDP,
        .proto_bit = PROTO_BIT_UDP,
        .track = &Stream5GlobalConfig::track_udp_sessions,
        .max_sessions = &Stream5GlobalConfig::max_udp_sessions,
        .max_keyword = "max_udp",
        .track_keyword = "track_udp",
        .no_global = "Tried to config stream5 UDP policy without global config!\n",
        .misconfigured = "WARNING: Stream5 UDP misconfigured (policy %u)\n",
        .no_sessions = "UDP tracking disabled, no UDP sessions allocated\n",
        .max_not_integer =
            "%s(%d) => Invalid max_udp in config file.  Requires integer parameter.\n",
        .max_out_of_range =
            "%s(%d) => 'max_udp %d' invalid: value must be between 1 and %d sessions\n",
        .track_missing = "%s(%d) => 'track_udp' missing option\n",
    },
    {
        .name = "ICMP",
        .ip_protocol = IP_PROTOCOL_ICMP,
        .proto_bit = PROTO_BIT_ICMP,
        .track = &Stream5GlobalConfig::track_icmp_sessions,
        .max_sessions = &Stream5GlobalConfig::max_icmp_sessions,
        .max_keyword = "max_icmp",
        .track_keyword = "track_icmp",
        .no_global = "Tried to config stream5 ICMP policy without global config!\n",
        .misconfigured = "WARNING: Stream5 ICMP misconfigured (policy %u)\n",
        .no_sessions = "ICMP tracking disabled, no ICMP sessions allocated\n",
        .max_not_integer =
            "%s(%d) => Invalid max_icmp in config file.  Requires integer parameter.\n",
        .max_out_of_range =
            "%s(%d) => 'max_icmp %d' invalid: value must be between 1 and %d sessions\n",
        .track_missing = "%s(%d) => 'track_icmp' missing option\n",
    },
};

// ---- stream5_global options ----

// One item of the line: its words (keyword first) and the whole item text.
struct GlobalItem {
    char** words;
    int count;
    const char* text;
};

using GlobalOptionFn = void (*)(Stream5GlobalConfig* config, const GlobalItem& item, int part);

struct GlobalOption {
    const char* keyword;
    GlobalOptionFn apply;
    int part;  // the protocol of max_ and track_ options
};

void SetMemcap(Stream5GlobalConfig* config, const GlobalItem& item, int part);
void SetMaxSessions(Stream5GlobalConfig* config, const GlobalItem& item, int part);
void SetTracking(Stream5GlobalConfig* config, const GlobalItem& item, int part);
void SetFlushOnAlert(Stream5GlobalConfig* config, const GlobalItem& item, int part);
void SetShowRebuiltPackets(Stream5GlobalConfig* config, const GlobalItem& item, int part);
void SetPruneLogMax(Stream5GlobalConfig* config, const GlobalItem& item, int part);
void SetDisabled(Stream5GlobalConfig* config, const GlobalItem& item, int part);

constexpr GlobalOption kGlobalOptions[] = {
    {.keyword = "memcap", .apply = SetMemcap, .part = 0},
    {.keyword = "max_tcp", .apply = SetMaxSessions, .part = STREAM5_PART_TCP},
    {.keyword = "track_tcp", .apply = SetTracking, .part = STREAM5_PART_TCP},
    {.keyword = "max_udp", .apply = SetMaxSessions, .part = STREAM5_PART_UDP},
    {.keyword = "track_udp", .apply = SetTracking, .part = STREAM5_PART_UDP},
    {.keyword = "max_icmp", .apply = SetMaxSessions, .part = STREAM5_PART_ICMP},
    {.keyword = "track_icmp", .apply = SetTracking, .part = STREAM5_PART_ICMP},
    {.keyword = "flush_on_alert", .apply = SetFlushOnAlert, .part = 0},
    {.keyword = "show_rebuilt_packets", .apply = SetShowRebuiltPackets, .part = 0},
    {.keyword = "prune_log_max", .apply = SetPruneLogMax, .part = 0},
    {.keyword = "disabled", .apply = SetDisabled, .part = 0},
};

// Messages that name the preprocessor's own source, as users have always
// seen them.
constexpr const char* kSourceName = "../../../src/preprocessors/vpp_stream5";
constexpr int kNoParseConfigLine = 428;
constexpr int kNoGlobalConfigLine = 879;
constexpr int kFlowbitsPoolLine = 1016;

// An item is split into at most this many words.
constexpr int kGlobalItemWords = 4;

// Per run: the session totals the flowbits pool is sized for, and the
// protocols some policy registered.
uint32_t session_totals[STREAM5_PART_COUNT];
uint32_t registered_protocols = 0;

[[noreturn]] void FatalAtLine(const char* format) {
    ReportFatal(format, parse_file_name, parse_file_line);
}

// A decimal number; fatal with `not_integer` when the word is missing or
// has no digit.
long ReadNumber(const GlobalItem& item, const char* not_integer) {
    if (item.count < 2) {
        FatalAtLine(not_integer);
    }
    char* end = nullptr;
    long value = strtol(item.words[1], &end, 10);
    if (end == item.words[1]) {
        FatalAtLine(not_integer);
    }
    return value;
}

void SetMemcap(Stream5GlobalConfig* config, const GlobalItem& item, int) {
    long value =
        ReadNumber(item, "%s(%d) => Invalid memcap in config file.  Requires integer parameter.\n");
    if (value < long{STREAM5_MIN_MEMCAP} || value > long{STREAM5_MAX_MEMCAP}) {
        ReportFatal("%s(%d) => 'memcap %s' invalid: value must be between %d and %d bytes\n",
                    parse_file_name, parse_file_line, item.words[1],
                    static_cast<int>(STREAM5_MIN_MEMCAP), static_cast<int>(STREAM5_MAX_MEMCAP));
    }
    config->memcap = static_cast<uint32_t>(value);
}

// The range applies while the protocol is tracked at this point of the
// line: "track_tcp no, max_tcp 0" is accepted, the other order is not.
void SetMaxSessions(Stream5GlobalConfig* config, const GlobalItem& item, int part) {
    const ProtocolRow& row = kProtocols[part];
    long value = ReadNumber(item, row.max_not_integer);
    if (config->*row.track != 0 && (value < 1 || value > long{STREAM5_MAX_SESSIONS})) {
        ReportFatal(row.max_out_of_range, parse_file_name, parse_file_line, static_cast<int>(value),
                    static_cast<int>(STREAM5_MAX_SESSIONS));
    }
    config->*row.max_sessions = static_cast<uint32_t>(value);
}

void SetTracking(Stream5GlobalConfig* config, const GlobalItem& item, int part) {
    const ProtocolRow& row = kProtocols[part];
    if (item.count < 2) {
        FatalAtLine(row.track_missing);
    }
    config->*row.track = strcasecmp(item.words[1], "no") == 0 ? 0 : 1;
}

void SetFlushOnAlert(Stream5GlobalConfig* config, const GlobalItem&, int) {
    config->flags |= STREAM5_CONFIG_FLUSH_ON_ALERT;
}

void SetShowRebuiltPackets(Stream5GlobalConfig* config, const GlobalItem&, int) {
    config->flags |= STREAM5_CONFIG_SHOW_PACKETS;
}

void SetPruneLogMax(Stream5GlobalConfig* config, const GlobalItem& item, int) {
    long value = ReadNumber(
        item, "%s(%d) => Invalid prune_log_max in config file.  Requires integer parameter.\n");
    if (value != 0 &&
        (value < long{STREAM5_MIN_PRUNE_LOG_MAX} || value > long{STREAM5_MAX_PRUNE_LOG_MAX})) {
        ReportFatal("%s(%d) => Invalid Prune Log Max.  Must be 0 (disabled) or between %d and %d\n",
                    parse_file_name, parse_file_line, static_cast<int>(STREAM5_MIN_PRUNE_LOG_MAX),
                    static_cast<int>(STREAM5_MAX_PRUNE_LOG_MAX));
    }
    config->prune_log_max = static_cast<uint32_t>(value);
}

void SetDisabled(Stream5GlobalConfig* config, const GlobalItem&, int) {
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

Stream5GlobalConfig* NewGlobalConfig() {
    auto* config = static_cast<Stream5GlobalConfig*>(ZeroAlloc(sizeof(Stream5GlobalConfig)));
    config->track_tcp_sessions = 1;
    config->track_udp_sessions = 1;
    config->track_icmp_sessions = 0;
    config->max_tcp_sessions = STREAM5_DEFAULT_MAX_TCP;
    config->max_udp_sessions = STREAM5_DEFAULT_MAX_UDP;
    config->max_icmp_sessions = STREAM5_DEFAULT_MAX_ICMP;
    config->memcap = STREAM5_DEFAULT_MEMCAP;
    config->prune_log_max = STREAM5_DEFAULT_PRUNE_LOG_MAX;
    return config;
}

void ParseGlobalArgs(Stream5GlobalConfig* config, const char* args) {
    int item_count = 0;
    char** items = str_split(args, ",", 0, &item_count, 0);
    for (int i = 0; i < item_count; i++) {
        GlobalItem item = {nullptr, 0, items[i]};
        item.words = str_split(items[i], " \t", kGlobalItemWords, &item.count, 0);
        if (item.count == 0) {
            FatalAtLine("%s(%d) => Missing parameter in Stream5 Global config.\n");
        }
        const GlobalOption* option = FindGlobalOption(item.words[0]);
        if (option == nullptr) {
            ReportFatal("%s(%d) => Unknown Stream5 global option (%s)\n", parse_file_name,
                        parse_file_line, item.text);
        }
        option->apply(config, item, option->part);
        str_split_free(&item.words, item.count);
    }
    str_split_free(&items, item_count);
}

// The caches and the memory cap are shared by every policy: a bound policy
// takes the default policy's limits.  A limit of 0 there (the default does
// not track that protocol) would leave this policy a cache of no session,
// which cannot be made, so it is refused here, at the line that asks for it.
void TakeDefaultLimits(Stream5GlobalConfig* config, const Stream5GlobalConfig* defaults) {
    config->memcap = defaults->memcap;
    for (const ProtocolRow& row : kProtocols) {
        config->*row.max_sessions = defaults->*row.max_sessions;
        if (config->*row.track != 0 && config->*row.max_sessions == 0) {
            ReportParseFatal(
                "Stream5 global config tracks %s sessions, but '%s' of the default policy is 0: give it a value between 1 and %d in the default policy's stream5_global line.",
                row.name, row.max_keyword, static_cast<int>(STREAM5_MAX_SESSIONS));
        }
    }
}

const char* ActiveText(uint8_t on) {
    return on != 0 ? "ACTIVE" : "INACTIVE";
}

void PrintGlobalConfig(const Stream5GlobalConfig* config) {
    ReportInfo("Stream5 global config:\n");
    ReportInfo("    Track TCP sessions: %s\n", ActiveText(config->track_tcp_sessions));
    if (config->track_tcp_sessions != 0) {
        ReportInfo("    Max TCP sessions: %lu\n",
                   static_cast<unsigned long>(config->max_tcp_sessions));
    }
    ReportInfo("    Memcap (for reassembly packet storage): %d\n",
               static_cast<int>(config->memcap));
    ReportInfo("    Track UDP sessions: %s\n", ActiveText(config->track_udp_sessions));
    if (config->track_udp_sessions != 0) {
        ReportInfo("    Max UDP sessions: %lu\n",
                   static_cast<unsigned long>(config->max_udp_sessions));
    }
    ReportInfo("    Track ICMP sessions: %s\n", ActiveText(config->track_icmp_sessions));
    if (config->track_icmp_sessions != 0) {
        ReportInfo("    Max ICMP sessions: %lu\n",
                   static_cast<unsigned long>(config->max_icmp_sessions));
    }
    if (config->prune_log_max != 0) {
        ReportInfo("    Log info if session memory consumption exceeds %d\n",
                   static_cast<int>(config->prune_log_max));
    }
}

// Registrations of the first stream5_global line of the run.
void StartStreamTracking() {
    stream5_configs = PolicyStoreNew();
    if (stream5_configs == nullptr) {
        ReportFatal("%s(%d) Could not allocate the stream configuration store.\n", kSourceName,
                    __LINE__);
    }
    AddPreprocCleanExitFunc(Stream5CleanExit, nullptr, PRIORITY_STREAM5_CALLBACKS, PP_STREAM5);
    AddPreprocRestartFunc(Stream5Restart, nullptr, PRIORITY_STREAM5_CALLBACKS, PP_STREAM5);
    AddPreprocResetFunc(Stream5Reset, nullptr, PRIORITY_STREAM5_CALLBACKS, PP_STREAM5);
    AddPreprocResetStatsFunc(Stream5ResetStats, nullptr, PRIORITY_STREAM5_CALLBACKS, PP_STREAM5);
    AddConfigCheckFunc(Stream5ConfigCheck);
    RegisterPreprocStats("stream5", Stream5PrintStats);
    stream_interface = &stream5_interface;
    obfuscation_segment_walk = stream5_interface.walkRebuiltSegments;
}

// ---- Protocol parts ----

void* PartConfig(const Stream5Config* config, int part) {
    switch (part) {
        case STREAM5_PART_TCP:
            return config->tcp_config;
        case STREAM5_PART_UDP:
            return config->udp_config;
        default:
            return config->icmp_config;
    }
}

void SetPartConfig(Stream5Config* config, int part, void* record) {
    switch (part) {
        case STREAM5_PART_TCP:
            config->tcp_config = static_cast<Stream5TcpConfig*>(record);
            break;
        case STREAM5_PART_UDP:
            config->udp_config = static_cast<Stream5UdpConfig*>(record);
            break;
        default:
            config->icmp_config = static_cast<Stream5IcmpConfig*>(record);
            break;
    }
}

void ConfigureProtocol(int part, char* args) {
    const ProtocolRow& row = kProtocols[part];
    Stream5Config* config = Stream5ConfigOf(stream5_configs, parse_policy_id);
    if (config == nullptr || config->global_config == nullptr) {
        ReportFatal("%s", row.no_global);
    }
    stream5_configs->current_policy_id = parse_policy_id;
    if (config->global_config->*row.track == 0) {
        return;
    }
    // A protocol whose part is not built takes no line; a policy that
    // tracks it fails the configuration check.
    const Stream5ProtocolPart* ops = stream5_parts[part];
    if (ops == nullptr) {
        return;
    }
    if (PartConfig(config, part) == nullptr) {
        SetPartConfig(config, part, ops->new_config());
        ops->init(config->global_config);
    }
    ops->parse(PartConfig(config, part), args);
}

// A tracked protocol passes when its part exists and verifies.
bool VerifyPart(const Stream5Config* config, int part, uint32_t policy_id) {
    void* record = PartConfig(config, part);
    const Stream5ProtocolPart* ops = stream5_parts[part];
    return record != nullptr && ops != nullptr && ops->verify(record, policy_id) == 0;
}

// Packets of a protocol with sessions (TCP, UDP): the flow's session, if
// any, decides the policy whose configuration the packet is handled under.
void ProcessSessionProtocol(int part, Packet* packet) {
    const Stream5ProtocolPart* ops = stream5_parts[part];
    if (ops == nullptr) {
        return;
    }
    const ProtocolRow& row = kProtocols[part];
    SessionKey key;
    StreamSession* session = SessionCacheFindForPacket(ops->cache(), packet, &key);
    void* protocol_policy = session != nullptr ? session->protocol_policy : nullptr;
    if (Stream5SelectPolicyConfig(session, row.ip_protocol) != 0 ||
        stream5_running_config.global_config->*row.track == 0) {
        return;
    }
    ops->process(packet, session, protocol_policy, &key);
}

void ProcessIcmp(Packet* packet) {
    const Stream5ProtocolPart* ops = stream5_parts[STREAM5_PART_ICMP];
    if (ops == nullptr || Stream5SelectPolicyConfig(nullptr, IP_PROTOCOL_ICMP) != 0 ||
        stream5_running_config.global_config->track_icmp_sessions == 0) {
        return;
    }
    ops->process(packet, nullptr, nullptr, nullptr);
}

}  // namespace

void Stream5Register() {
    RegisterPreprocKeyword("stream5_global", Stream5ConfigureGlobal);
    RegisterPreprocKeyword("stream5_tcp", Stream5ConfigureTcp);
    RegisterPreprocKeyword("stream5_udp", Stream5ConfigureUdp);
    RegisterPreprocKeyword("stream5_icmp", Stream5ConfigureIcmp);
}

void Stream5ConfigureGlobal(char* args) {
    if (parse_config == nullptr) {
        ReportFatal("%s(%d) Velto config for parsing is NULL.\n", kSourceName, kNoParseConfigLine);
    }
    if (stream5_configs == nullptr) {
        StartStreamTracking();
    }
    stream5_configs->current_policy_id = parse_policy_id;
    Stream5Config* defaults = Stream5ConfigOf(stream5_configs, 0);
    if (parse_policy_id != 0 && defaults == nullptr) {
        ReportParseFatal(
            "Stream5: Must configure default policy if other targeted policies are configured.\n");
    }
    if (Stream5ConfigOf(stream5_configs, parse_policy_id) != nullptr) {
        FatalAtLine("%s(%d) ==> Cannot duplicate Stream5 global configuration\n");
    }
    auto* config = static_cast<Stream5Config*>(ZeroAlloc(sizeof(Stream5Config)));
    if (PolicyStoreSet(stream5_configs, parse_policy_id, config) != 0) {
        ReportFatal("%s(%d) Could not store the stream configuration of policy %u.\n", kSourceName,
                    __LINE__, parse_policy_id);
    }
    Stream5GlobalConfig* global = NewGlobalConfig();
    config->global_config = global;
    ParseGlobalArgs(global, args);
    if (global->disabled == 0 && global->track_tcp_sessions == 0 &&
        global->track_udp_sessions == 0 && global->track_icmp_sessions == 0) {
        FatalAtLine("%s(%d) ==> Stream5 enabled, but not configured to track TCP, UDP, or ICMP.\n");
    }
    if (parse_policy_id != 0) {
        TakeDefaultLimits(global, defaults->global_config);
    }
    PrintGlobalConfig(global);
    parse_config->run_flags |= RUN_FLAG_STREAM_CONFIGURED;
}

void Stream5ConfigureTcp(char* args) {
    ConfigureProtocol(STREAM5_PART_TCP, args);
}

void Stream5ConfigureUdp(char* args) {
    ConfigureProtocol(STREAM5_PART_UDP, args);
}

void Stream5ConfigureIcmp(char* args) {
    ConfigureProtocol(STREAM5_PART_ICMP, args);
}

void Stream5ConfigCheck() {
    memset(session_totals, 0, sizeof session_totals);
    registered_protocols = 0;
    PolicyStoreIterate(stream5_configs, Stream5VerifyConfig);
    uint32_t total = 0;
    for (uint32_t sessions : session_totals) {
        total += sessions;
    }
    if (total == 0) {
        return;
    }
    const Stream5Config* defaults = Stream5ConfigOf(stream5_configs, 0);
    for (int part = 0; part < STREAM5_PART_COUNT; part++) {
        const ProtocolRow& row = kProtocols[part];
        if (defaults->global_config->*row.max_sessions != 0 && session_totals[part] == 0) {
            ReportInfo("%s", row.no_sessions);
        }
    }
    if (mempool_init(&flowbits_pool, total, sizeof(FlowbitsArray) + FLOWBITS_BYTE_COUNT) != 0) {
        ReportFatal("%s(%d) Could not initialize flow bits memory pool.\n", kSourceName,
                    kFlowbitsPoolLine);
    }
}

int Stream5VerifyConfig(PolicyStore*, uint32_t policy_id, void* data) {
    auto* config = static_cast<Stream5Config*>(data);
    const Stream5GlobalConfig* global = config->global_config;
    if (global == nullptr) {
        ReportFatal("%s(%d) Stream5 global config is NULL.\n", kSourceName, kNoGlobalConfigLine);
    }
    if (global->disabled != 0) {
        return 0;
    }
    uint32_t proto_mask = 0;
    bool failed = false;
    for (int part = 0; part < STREAM5_PART_COUNT; part++) {
        const ProtocolRow& row = kProtocols[part];
        if (global->*row.track == 0) {
            continue;
        }
        if (!VerifyPart(config, part, policy_id)) {
            ReportError(row.misconfigured, policy_id);
            failed = true;
            continue;
        }
        proto_mask |= row.proto_bit;
        if ((registered_protocols & row.proto_bit) == 0) {
            session_totals[part] += global->*row.max_sessions;
        }
    }
    if (failed) {
        ReportFatal("Stream5 not properly configured... exiting\n");
    }
    uint32_t saved_policy_id = parse_policy_id;
    parse_policy_id = policy_id;
    AddPreprocEvalFunc(Stream5Process, PRIORITY_TRANSPORT, PP_STREAM5, proto_mask);
    registered_protocols |= proto_mask;
    parse_policy_id = saved_policy_id;
    return 0;
}

void Stream5Process(Packet* packet, void*) {
    if (stream5_first_packet_time == 0) {
        stream5_first_packet_time = packet->capture_header->ts.tv_sec;
    }
    // Fragments come back rebuilt; rebuilt stream packets are this
    // preprocessor's own.
    if (packet->is_fragment != 0 || (packet->checksum_failures & CHECKSUM_BIT_IP) != 0 ||
        (packet->flags & PKT_REBUILT_STREAM) != 0 || packet->ip_header == nullptr) {
        return;
    }
    switch (packet->ip_header[IPV4_PROTOCOL_OFFSET]) {
        case IP_PROTOCOL_TCP:
            if (packet->tcp_header != nullptr &&
                (packet->checksum_failures & CHECKSUM_BIT_TCP) == 0) {
                ProcessSessionProtocol(STREAM5_PART_TCP, packet);
            }
            break;
        case IP_PROTOCOL_UDP:
            if (packet->udp_header != nullptr &&
                (packet->checksum_failures & CHECKSUM_BIT_UDP) == 0) {
                ProcessSessionProtocol(STREAM5_PART_UDP, packet);
            }
            break;
        case IP_PROTOCOL_ICMP:
            if (packet->icmp_header != nullptr &&
                (packet->checksum_failures & CHECKSUM_BIT_ICMP) == 0) {
                ProcessIcmp(packet);
            }
            break;
        default:
            break;
    }
}

void Stream5PrintStats(int) {
    const Stream5Stats& s = stream5_stats;
    auto lu = [](uint64_t value) { return static_cast<unsigned long>(value); };
    ReportInfo("Stream5 statistics:\n");
    ReportInfo("            Total sessions: %lu\n",
               lu(s.total_tcp_sessions + s.total_udp_sessions + s.total_icmp_sessions));
    ReportInfo("              TCP sessions: %lu\n", lu(s.total_tcp_sessions));
    ReportInfo("              UDP sessions: %lu\n", lu(s.total_udp_sessions));
    ReportInfo("             ICMP sessions: %lu\n", lu(s.total_icmp_sessions));
    ReportInfo("                TCP Prunes: %lu\n", lu(s.tcp_prunes));
    ReportInfo("                UDP Prunes: %lu\n", lu(s.udp_prunes));
    ReportInfo("               ICMP Prunes: %lu\n", lu(s.icmp_prunes));
    ReportInfo("TCP StreamTrackers Created: %lu\n", lu(s.tcp_streamtrackers_created));
    ReportInfo("TCP StreamTrackers Deleted: %lu\n", lu(s.tcp_streamtrackers_released));
    ReportInfo("              TCP Timeouts: %lu\n", lu(s.tcp_timeouts));
    ReportInfo("              TCP Overlaps: %lu\n", lu(s.tcp_overlaps));
    ReportInfo("       TCP Segments Queued: %lu\n", lu(s.tcp_streamsegs_created));
    ReportInfo("     TCP Segments Released: %lu\n", lu(s.tcp_streamsegs_released));
    ReportInfo("       TCP Rebuilt Packets: %lu\n", lu(s.tcp_rebuilt_packets));
    ReportInfo("         TCP Segments Used: %lu\n", lu(s.tcp_rebuilt_seqs_used));
    ReportInfo("              TCP Discards: %lu\n", lu(s.tcp_discards));
    ReportInfo("      UDP Sessions Created: %lu\n", lu(s.udp_sessions_created));
    ReportInfo("      UDP Sessions Deleted: %lu\n", lu(s.udp_sessions_released));
    ReportInfo("              UDP Timeouts: %lu\n", lu(s.udp_timeouts));
    ReportInfo("              UDP Discards: %lu\n", lu(s.udp_discards));
    ReportInfo("                    Events: %lu\n", lu(s.events));
    ReportInfo("           Internal Events: %lu\n", lu(s.internal_events));
    ReportInfo("           TCP Port Filter\n");
    ReportInfo("                   Dropped: %lu\n", lu(s.tcp_port_filter.dropped));
    ReportInfo("                 Inspected: %lu\n", lu(s.tcp_port_filter.inspected));
    ReportInfo("                   Tracked: %lu\n", lu(s.tcp_port_filter.session_tracked));
    ReportInfo("           UDP Port Filter\n");
    ReportInfo("                   Dropped: %lu\n", lu(s.udp_port_filter.dropped));
    ReportInfo("                 Inspected: %lu\n", lu(s.udp_port_filter.inspected));
    ReportInfo("                   Tracked: %lu\n", lu(s.udp_port_filter.session_tracked));
}

void Stream5Reset(int, void*) {
    if (stream5_configs == nullptr) {
        return;
    }
    for (const Stream5ProtocolPart* ops : stream5_parts) {
        if (ops != nullptr) {
            ops->reset();
        }
    }
    mempool_clean(&flowbits_pool);
}

void Stream5ResetStats(int, void*) {
    stream5_stats = {};
}

void Stream5CleanExit(int, void*) {
    for (const Stream5ProtocolPart* ops : stream5_parts) {
        if (ops != nullptr) {
            ops->clean_exit();
        }
    }
    mempool_destroy(&flowbits_pool);
    Stream5ExpectFreeTable();
    Stream5FreeConfigs(stream5_configs);
    stream5_configs = nullptr;
}

void Stream5Restart(int signal, void* data) {
    Stream5CleanExit(signal, data);
}

void Stream5FreePolicyConfig(Stream5Config* config) {
    if (config == nullptr) {
        return;
    }
    free(config->global_config);
    for (int part = 0; part < STREAM5_PART_COUNT; part++) {
        void* record = PartConfig(config, part);
        if (record != nullptr && stream5_parts[part] != nullptr) {
            stream5_parts[part]->free_config(record);
        }
    }
    free(config);
}

void Stream5FreeConfigs(PolicyStore* store) {
    if (store == nullptr) {
        return;
    }
    for (uint32_t id = 0; id < store->slot_count; id++) {
        Stream5FreePolicyConfig(static_cast<Stream5Config*>(PolicyStoreClear(store, id)));
    }
    PolicyStoreFree(store);
}
