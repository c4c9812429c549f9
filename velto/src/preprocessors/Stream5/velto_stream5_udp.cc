// UDP sessions (see velto_stream5_udp.h).
//
// Per packet: the policy (the session's, else the first bound to the
// destination, else the default), the port filter (a packet no rule or
// preprocessor wants a session for is only counted), the session found or
// made, a restart once it has expired, then the session's own work: drops
// after a block or an ICMP unreachable, the first packet's sender as client,
// the ignored sides, the expected channels, and the seen and established
// flags.  No allocation per packet: sessions and UDP records come from the
// cache's nodes and a fixed pool.
#include "preprocessors/Stream5/velto_stream5_udp.h"

#include <arpa/inet.h>
#include <pcap/pcap.h>
#include <strings.h>

#include <cstdlib>

#include "addrlist.h"
#include "decode.h"
#include "decode_events.h"
#include "detect.h"
#include "mempool.h"
#include "messages_alloc.h"
#include "parse_report.h"
#include "parser.h"
#include "preprocessors/Stream5/session_cache.h"
#include "preprocessors/Stream5/stream5_expect.h"
#include "preprocessors/perf_base.h"
#include "preprocessors/perf_flow.h"
#include "str_search.h"
#include "velto_config.h"

SessionCache* udp_session_cache = nullptr;
MemPool udp_session_pool = {};

namespace {

// The UDP cache's stale timeout and cleanup count.
constexpr uint32_t kStaleSeconds = 30;
constexpr uint32_t kCleanupSessions = 5;
// A stream5_udp line holds at most this many items of at most 3 words.
constexpr int kUdpItems = 6;
constexpr int kUdpItemWords = 3;
constexpr const char* kSourceName = "../../../../src/preprocessors/Stream5/velto_stream5_udp";
constexpr int kPoolLine = 118;

void* NewConfig() {
    return ZeroAlloc(sizeof(Stream5UdpConfig));
}

void Parse(void* config, char* args) {
    Stream5UdpParsePolicy(static_cast<Stream5UdpConfig*>(config), args);
}

int Verify(void* config, uint32_t policy_id) {
    return Stream5UdpVerifyConfig(static_cast<Stream5UdpConfig*>(config), policy_id);
}

void FreeConfig(void* config) {
    Stream5UdpFreeConfig(static_cast<Stream5UdpConfig*>(config));
}

SessionCache* Cache() {
    return udp_session_cache;
}

int Process(Packet* packet, StreamSession* session, void* policy, SessionKey* key) {
    return Stream5UdpProcess(packet, session, static_cast<Stream5UdpPolicy*>(policy), key);
}

uint8_t* PortFilter(void* config) {
    return static_cast<Stream5UdpConfig*>(config)->port_filter;
}

[[noreturn]] void FatalAtLine(const char* format) {
    ReportFatal(format, parse_file_name, parse_file_line);
}

void ParseTimeout(Stream5UdpPolicy* policy, char** words, int count) {
    if (count < 2) {
        FatalAtLine("%s(%d) => Invalid timeout in config file.  Integer parameter required.\n");
    }
    char* end = nullptr;
    long value = strtol(words[1], &end, 10);
    if (end == words[1]) {
        FatalAtLine("%s(%d) => Invalid timeout in config file.  Integer parameter required.\n");
    }
    if (value < long{STREAM5_MIN_TIMEOUT} || value > long{STREAM5_MAX_TIMEOUT}) {
        ReportFatal("%s(%d) => Invalid timeout in config file.  Must be between %d and %d\n",
                    parse_file_name, parse_file_line, static_cast<int>(STREAM5_MIN_TIMEOUT),
                    static_cast<int>(STREAM5_MAX_TIMEOUT));
    }
    if (count > 2) {
        FatalAtLine("%s(%d) => Invalid Stream5 UDP Policy option.  Missing comma?\n");
    }
    policy->timeout = static_cast<uint32_t>(value);
}

void ParsePolicyItem(Stream5UdpPolicy* policy, const char* item) {
    int count = 0;
    char** words = str_split(item, " \t", kUdpItemWords, &count, 0);
    if (count == 0) {
        FatalAtLine("%s(%d) => Missing parameter in Stream5 UDP config.\n");
    }
    if (strcasecmp(words[0], "timeout") == 0) {
        ParseTimeout(policy, words, count);
    } else if (strcasecmp(words[0], "ignore_any_rules") == 0) {
        if (count > 1) {
            FatalAtLine("%s(%d) => Invalid Stream5 UDP Policy option.  Missing comma?\n");
        }
        policy->flags |= STREAM5_CONFIG_IGNORE_ANY;
    } else {
        FatalAtLine("%s(%d) => Invalid Stream5 UDP Policy option\n");
    }
    str_split_free(&words, count);
}

void PrintPolicy(const Stream5UdpPolicy* policy) {
    ReportInfo("Stream5 UDP Policy config:\n");
    ReportInfo("    Timeout: %d seconds\n", static_cast<int>(policy->timeout));
    if (policy->flags != 0) {
        ReportInfo("    Options:\n");
        if ((policy->flags & STREAM5_CONFIG_IGNORE_ANY) != 0) {
            ReportInfo("        Ignore Any -> Any Rules: YES\n");
        }
    }
}

// The policy of a packet without a session: the first bound to its
// destination, else the default one.
Stream5UdpPolicy* PolicyForPacket(const Packet* packet) {
    const Stream5UdpConfig* config = stream5_running_config.udp_config;
    if (config == nullptr) {
        return nullptr;
    }
    uint32_t destination = PacketIpv4Address(packet, IPV4_DESTINATION_OFFSET);
    for (uint8_t i = 0; i < config->num_policies; i++) {
        Stream5UdpPolicy* policy = config->policy_list[i];
        if (policy->bind_to != nullptr && IpAddrListContains(policy->bind_to, destination) != 0) {
            return policy;
        }
    }
    return config->default_policy;
}

// Drop flags act in inline mode only; in tap mode the session is inspected
// as usual.  True when the packet was dropped.
bool DropBlockedSide(StreamSession* session, Packet* packet) {
    if ((session->session_flags & (SSNFLAG_DROP_CLIENT | SSNFLAG_DROP_SERVER)) == 0 ||
        !RuntimePolicyIsInline()) {
        return false;
    }
    SessionSetPacketDirection(packet, session);
    bool blocked =
        ((packet->flags & PKT_FROM_SERVER) != 0 &&
         (session->session_flags & SSNFLAG_DROP_SERVER)) ||
        ((packet->flags & PKT_FROM_CLIENT) != 0 && (session->session_flags & SSNFLAG_DROP_CLIENT));
    if (!blocked) {
        return false;
    }
    packet->preprocessor_mask = PREPROC_MASK_DROPPED;
    do_detect_content = 0;
    InlineDrop(packet);
    return true;
}

// The first packet of a new or restarted session: its sender is the client.
void StartSession(StreamSession* session, Packet* packet, const Stream5UdpPolicy* policy) {
    session->direction = 1;
    session->client_ip = PacketIpv4Address(packet, IPV4_SOURCE_OFFSET);
    session->server_ip = PacketIpv4Address(packet, IPV4_DESTINATION_OFFSET);
    session->client_port = htons(packet->source_port);
    session->server_port = htons(packet->destination_port);
    session->session_state |= STREAM5_STATE_UDP_STARTED;
    MemPoolBucket* bucket = mempool_alloc(&udp_session_pool);
    if (bucket == nullptr) {
        return;  // the next packet tries again
    }
    auto* udp = static_cast<UdpSession*>(bucket->data);
    udp->session = session;
    udp->start_seconds = static_cast<uint64_t>(packet->capture_header->ts.tv_sec);
    udp->start_microseconds = static_cast<uint64_t>(packet->capture_header->ts.tv_usec);
    session->protocol_data = bucket;
    session->session_flags |= SSNFLAG_SEEN_CLIENT;
    session->protocol = packet->ip_header[IPV4_PROTOCOL_OFFSET];
    StreamSessionSetExpiry(packet, session, policy->timeout);
    stream5_stats.udp_sessions_created++;
    PerfBaseAddUdpSession(&perf_base_stats);
    if (PerfFlowStats* flows = PerfFlowIpStatsInUse()) {
        PerfFlowIpCountState(flows, session->client_ip, session->server_ip,
                             PERF_FLOW_IP_UDP_CREATED);
    }
}

}  // namespace

const Stream5ProtocolPart stream5_udp_part = {
    .new_config = NewConfig,
    .init = Stream5UdpInit,
    .parse = Parse,
    .verify = Verify,
    .free_config = FreeConfig,
    .cache = Cache,
    .process = Process,
    .port_filter = PortFilter,
    .reset = Stream5UdpReset,
    .clean_exit = Stream5UdpCleanExit,
};

void Stream5UdpInit(Stream5GlobalConfig* global) {
    if (global->track_udp_sessions == 0 || udp_session_cache != nullptr) {
        return;
    }
    udp_session_cache = SessionCacheNew(global->max_udp_sessions, kStaleSeconds, kCleanupSessions,
                                        0, Stream5UdpSessionCleanup);
    if (udp_session_cache == nullptr) {
        ReportFatal("Unable to init stream5 UDP session cache, no UDP stream inspection!\n");
    }
    if (mempool_init(&udp_session_pool, global->max_udp_sessions, sizeof(UdpSession)) != 0) {
        ReportFatal("%s(%d) Could not initialize udp session memory pool.\n", kSourceName,
                    kPoolLine);
    }
}

void Stream5UdpParsePolicy(Stream5UdpConfig* config, char* args) {
    auto* policy = static_cast<Stream5UdpPolicy*>(ZeroAlloc(sizeof(Stream5UdpPolicy)));
    policy->timeout = STREAM5_UDP_DEFAULT_TIMEOUT;
    if (args != nullptr && args[0] != '\0') {
        int count = 0;
        char** items = str_split(args, ",", kUdpItems, &count, 0);
        for (int i = 0; i < count; i++) {
            ParsePolicyItem(policy, items[i]);
        }
        str_split_free(&items, count);
    }
    if (policy->bind_to == nullptr) {
        if (config->default_policy != nullptr) {
            FatalAtLine(
                "%s(%d) => Default Stream5 UDP Policy already set. This policy must be bound to a specific host or network.\n");
        }
        config->default_policy = policy;
    } else if ((policy->flags & STREAM5_CONFIG_IGNORE_ANY) != 0) {
        FatalAtLine(
            "%s(%d) => \"ignore_any_rules\" option can be used only with Default Stream5 UDP Policy\n");
    }
    size_t bytes = sizeof(Stream5UdpPolicy*) * (config->num_policies + 1u);
    auto** list = static_cast<Stream5UdpPolicy**>(realloc(config->policy_list, bytes));
    if (list == nullptr) {
        ReportFatal("Unable to allocate memory!  (%lu requested)\n",
                    static_cast<unsigned long>(bytes));
    }
    list[config->num_policies++] = policy;
    config->policy_list = list;
    PrintPolicy(policy);
}

int Stream5UdpVerifyConfig(Stream5UdpConfig* config, uint32_t policy_id) {
    if (config == nullptr || udp_session_cache == nullptr || config->num_policies == 0 ||
        config->default_policy == nullptr) {
        return -1;
    }
    Stream5ComputePortFilter(config->port_filter, IP_PROTOCOL_UDP,
                             config->default_policy->flags & STREAM5_CONFIG_IGNORE_ANY, policy_id);
    return 0;
}

int Stream5UdpProcess(Packet* packet, StreamSession* session, Stream5UdpPolicy* policy,
                      SessionKey* key) {
    if (policy == nullptr) {
        policy = PolicyForPacket(packet);
        if (policy == nullptr) {
            return 0;
        }
    }
    // Every packet meets the filter, those of existing sessions too.
    if (Stream5ApplyPortFilter(packet, policy->flags & STREAM5_CONFIG_IGNORE_ANY) != 0) {
        PerfBaseCountFiltered(&perf_base_stats, IP_PROTOCOL_UDP);
        return 0;
    }
    if (session == nullptr) {
        session = SessionCacheNewSession(udp_session_cache, packet, key, policy);
        stream5_stats.total_udp_sessions++;
        if (session == nullptr) {
            ReportInfo("Stream5: Failed to retrieve session object.  Out of memory?\n");
            return -1;
        }
    }
    packet->session = session;
    if ((session->session_state & STREAM5_STATE_TIMEDOUT) != 0 ||
        StreamSessionExpired(packet, session) != 0) {
        session->session_flags |= SSNFLAG_TIMEDOUT;
        Stream5UdpSessionCleanup(session);
    }
    Stream5UdpProcessSession(session, packet, policy);
    StreamSessionStateToPacket(packet, session);
    StreamSessionSetExpiry(packet, session, policy->timeout);
    return 0;
}

void Stream5UdpProcessSession(StreamSession* session, Packet* packet, Stream5UdpPolicy* policy) {
    if (session->protocol != IP_PROTOCOL_UDP || DropBlockedSide(session, packet)) {
        return;
    }
    if (session->protocol_data == nullptr) {
        StartSession(session, packet, policy);
    }
    SessionSetPacketDirection(packet, session);
    const bool from_server = (packet->flags & PKT_FROM_SERVER) != 0;
    const bool from_client = (packet->flags & PKT_FROM_CLIENT) != 0;
    if ((from_server && (session->ignore_direction & SSN_DIR_CLIENT) != 0) ||
        (from_client && (session->ignore_direction & SSN_DIR_SERVER) != 0)) {
        Stream5DisableDetection(packet);
        return;
    }
    uint16_t app_id = 0;
    if (uint8_t side = Stream5ExpectCheck(packet, &app_id)) {
        session->ignore_direction = side;
        Stream5DisableDetection(packet);
        return;
    }
    session->session_flags |= from_server ? SSNFLAG_SEEN_SERVER : SSNFLAG_SEEN_CLIENT;
    constexpr uint32_t kBothSides = SSNFLAG_SEEN_CLIENT | SSNFLAG_SEEN_SERVER;
    if ((session->session_flags & SSNFLAG_ESTABLISHED) == 0 &&
        (session->session_flags & kBothSides) == kBothSides) {
        session->session_flags |= SSNFLAG_ESTABLISHED;
    }
}

void Stream5UdpSessionCleanup(StreamSession* session) {
    if (session->protocol_data == nullptr) {
        return;
    }
    mempool_free(&udp_session_pool, session->protocol_data);
    session->protocol_data = nullptr;
    session->session_state = 0;
    session->session_flags = 0;
    session->expire_time = 0;
    session->ignore_direction = 0;
    stream5_stats.udp_sessions_released++;
    PerfBaseRemoveUdpSession(&perf_base_stats);
}

StreamSession* Stream5UdpFindSession(const SessionKey* key) {
    return SessionCacheFind(udp_session_cache, key);
}

void Stream5UdpMarkPortFilter(uint16_t port, uint8_t status, uint32_t policy_id) {
    if (uint8_t* table = Stream5PortFilterTable(IP_PROTOCOL_UDP, policy_id)) {
        table[port] |= status;
    }
}

uint8_t Stream5UdpPortFilterOf(uint16_t port, uint32_t policy_id) {
    const uint8_t* table = Stream5PortFilterTable(IP_PROTOCOL_UDP, policy_id);
    return table != nullptr ? table[port] : 0;
}

void Stream5UdpReset() {
    if (udp_session_cache != nullptr) {
        SessionCachePurge(udp_session_cache);
    }
    mempool_clean(&udp_session_pool);
}

void Stream5UdpCleanExit() {
    SessionCacheDelete(udp_session_cache);
    udp_session_cache = nullptr;
    mempool_destroy(&udp_session_pool);
}

void Stream5UdpFreeConfig(Stream5UdpConfig* config) {
    if (config == nullptr) {
        return;
    }
    for (uint8_t i = 0; i < config->num_policies; i++) {
        Stream5UdpPolicy* policy = config->policy_list[i];
        if (policy->bind_to != nullptr) {
            IpAddrListFreeNodes(policy->bind_to);
            free(policy->bind_to);
        }
        free(policy);
    }
    free(config->policy_list);
    free(config);
}
