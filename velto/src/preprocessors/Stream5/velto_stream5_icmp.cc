// ICMP destination-unreachables and the sessions they quote (see
// velto_stream5_icmp.h).
//
// Per ICMP packet: only a destination-unreachable that quotes an IPv4
// header is looked at; the quoted flow's key finds its TCP or UDP session,
// which is marked for dropping both ways and as unreachable.  In inline
// mode a TCP session is marked only when the quoted sequence number is one
// its sender may still have in flight (RFC 5927), so that a forged
// unreachable cannot cut a connection off.  The lookup is one hash; nothing
// is allocated.
#include "preprocessors/Stream5/velto_stream5_icmp.h"

#include <strings.h>

#include <cstdlib>

#include "decode.h"
#include "detect.h"
#include "messages_alloc.h"
#include "parse_report.h"
#include "preprocessors/Stream5/session_cache.h"
#include "preprocessors/Stream5/velto_stream5_tcp.h"
#include "preprocessors/Stream5/velto_stream5_udp.h"
#include "str_search.h"

SessionCache* icmp_session_cache = nullptr;
MemPool icmp_session_pool = {};

namespace {

// The ICMP cache's stale timeout and cleanup count.
constexpr uint32_t kStaleSeconds = 30;
constexpr uint32_t kCleanupSessions = 5;
constexpr uint32_t kMinTimeout = 1;
constexpr uint32_t kMaxTimeout = 86400;
// An item is at most `timeout N`; a third word means a missing comma.
constexpr int kItemWords = 3;
constexpr uint8_t kIcmpDestinationUnreachable = 3;
constexpr const char* kSourceName = "../../../../src/preprocessors/Stream5/velto_stream5_icmp";
constexpr int kPoolLine = 92;

// The element of the ICMP pool.
struct IcmpSession {
    StreamSession* session;
};

void* NewConfig() {
    return ZeroAlloc(sizeof(Stream5IcmpConfig));
}

void Parse(void* config, char* args) {
    Stream5IcmpParseConfig(static_cast<Stream5IcmpConfig*>(config), args);
}

int Verify(void* config, uint32_t policy_id) {
    return Stream5IcmpVerifyConfig(static_cast<Stream5IcmpConfig*>(config), policy_id);
}

void FreeConfig(void* config) {
    Stream5IcmpFreeConfig(static_cast<Stream5IcmpConfig*>(config));
}

SessionCache* Cache() {
    return icmp_session_cache;
}

int Process(Packet* packet, StreamSession*, void*, SessionKey*) {
    return Stream5IcmpProcess(packet);
}

[[noreturn]] void FatalAtLine(const char* format) {
    ReportFatal(format, parse_file_name, parse_file_line);
}

void ParseItem(Stream5IcmpConfig* config, const char* item) {
    int count = 0;
    char** words = str_split(item, " \t", kItemWords, &count, 0);
    if (count == 0) {
        FatalAtLine("%s(%d) => Missing parameter in Stream5 ICMP config.\n");
    }
    if (strcasecmp(words[0], "timeout") != 0) {
        FatalAtLine("%s(%d) => Invalid Stream5 ICMP policy option\n");
    }
    char* end = nullptr;
    long value = count >= 2 ? strtol(words[1], &end, 10) : 0;
    if (count < 2 || end == words[1]) {
        FatalAtLine("%s(%d) => Invalid timeout in config file.  Integer parameter required.\n");
    }
    if (value < long{kMinTimeout} || value > long{kMaxTimeout}) {
        ReportFatal("%s(%d) => Invalid timeout in config file.  Must be between %d and %d\n",
                    parse_file_name, parse_file_line, static_cast<int>(kMinTimeout),
                    static_cast<int>(kMaxTimeout));
    }
    if (count > 2) {
        FatalAtLine("%s(%d) => Invalid Stream5 ICMP Policy option.  Missing comma?\n");
    }
    config->timeout = static_cast<uint32_t>(value);
    str_split_free(&words, count);
}

// The session of the flow the unreachable quotes, or nullptr.
StreamSession* QuotedSession(const Packet* packet, uint8_t protocol) {
    const uint8_t* quoted = packet->orig_ip_header;
    const bool ports = protocol == IP_PROTOCOL_TCP || protocol == IP_PROTOCOL_UDP;
    SessionKey key;
    SessionKeyFromEndpoints(
        ReadRaw32(quoted + IPV4_SOURCE_OFFSET), ports ? packet->orig_source_port : 0,
        ReadRaw32(quoted + IPV4_DESTINATION_OFFSET), ports ? packet->orig_destination_port : 0,
        protocol, packet->vlan_tag, &key);
    switch (protocol) {
        case IP_PROTOCOL_TCP:
            return Stream5TcpFindSession(&key);
        case IP_PROTOCOL_UDP:
            return Stream5UdpFindSession(&key);
        case IP_PROTOCOL_ICMP:
            return SessionCacheFind(icmp_session_cache, &key);
        default:
            return nullptr;
    }
}

// Inline, a TCP session is cut off only by an unreachable that answers a
// segment its sender may still have in flight.
bool QuoteFitsSession(const Packet* packet, const StreamSession* session) {
    if (session->protocol != IP_PROTOCOL_TCP || !RuntimePolicyIsInline()) {
        return true;
    }
    if (packet->orig_tcp_header == nullptr) {
        return false;
    }
    return Stream5TcpQuotedSequenceInWindow(
        session, ReadRaw32(packet->orig_ip_header + IPV4_SOURCE_OFFSET), packet->orig_source_port,
        ReadBe32(packet->orig_tcp_header + TCP_SEQUENCE_OFFSET));
}

}  // namespace

const Stream5ProtocolPart stream5_icmp_part = {
    .new_config = NewConfig,
    .init = Stream5IcmpInit,
    .parse = Parse,
    .verify = Verify,
    .free_config = FreeConfig,
    .cache = Cache,
    .process = Process,
    .port_filter = nullptr,
    .reset = Stream5IcmpReset,
    .clean_exit = Stream5IcmpCleanExit,
};

void Stream5IcmpInit(Stream5GlobalConfig* global) {
    if (global->track_icmp_sessions == 0 || icmp_session_cache != nullptr) {
        return;
    }
    icmp_session_cache =
        SessionCacheNew(global->max_icmp_sessions, kStaleSeconds, kCleanupSessions, 0, nullptr);
    if (icmp_session_cache == nullptr) {
        ReportFatal("Unable to init stream5 ICMP session cache, no ICMP stream inspection!\n");
    }
    if (mempool_init(&icmp_session_pool, global->max_icmp_sessions, sizeof(IcmpSession)) != 0) {
        ReportFatal("%s(%d) Could not initialize icmp session memory pool.\n", kSourceName,
                    kPoolLine);
    }
}

void Stream5IcmpParseConfig(Stream5IcmpConfig* config, char* args) {
    config->lines++;
    config->timeout = STREAM5_ICMP_DEFAULT_TIMEOUT;
    if (args != nullptr && args[0] != '\0') {
        int count = 0;
        char** items = str_split(args, ",", 0, &count, 0);
        for (int i = 0; i < count; i++) {
            ParseItem(config, items[i]);
        }
        str_split_free(&items, count);
    }
    ReportInfo("Stream5 ICMP Policy config:\n");
    ReportInfo("    Timeout: %d seconds\n", static_cast<int>(config->timeout));
}

int Stream5IcmpVerifyConfig(Stream5IcmpConfig* config, uint32_t) {
    return config != nullptr && icmp_session_cache != nullptr && config->lines > 0 ? 0 : -1;
}

int Stream5IcmpProcess(Packet* packet) {
    if (packet->icmp_header[0] != kIcmpDestinationUnreachable ||
        packet->orig_ip_header == nullptr) {
        return 0;
    }
    StreamSession* session = QuotedSession(packet, packet->orig_ip_header[IPV4_PROTOCOL_OFFSET]);
    if (session != nullptr && QuoteFitsSession(packet, session)) {
        session->session_flags |= SSNFLAG_DROP_CLIENT | SSNFLAG_DROP_SERVER;
        session->session_state |= STREAM5_STATE_UNREACH;
    }
    return 0;
}

void Stream5IcmpReset() {
    if (icmp_session_cache != nullptr) {
        SessionCachePurge(icmp_session_cache);
    }
    mempool_clean(&icmp_session_pool);
}

void Stream5IcmpCleanExit() {
    SessionCacheDelete(icmp_session_cache);
    icmp_session_cache = nullptr;
    mempool_destroy(&icmp_session_pool);
}

void Stream5IcmpFreeConfig(Stream5IcmpConfig* config) {
    free(config);
}
