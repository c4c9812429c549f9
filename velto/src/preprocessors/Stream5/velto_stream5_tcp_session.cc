// TCP session set-up and clean-up (see velto_stream5_tcp.h): the TCP
// session cache and record pool for the run, making a session's TCP part
// from the packet that starts tracking, the server side of a later
// SYN+ACK, the reading of TCP options, the counts of session phases for the
// performance monitor, releasing a TCP part with its end reason, the
// exchange of the two trackers, and the window test of a quoted sequence
// number.
//
// No allocation per session: TCP parts come from a pool of `max_tcp`
// records made once, each zeroed when handed out; a session holds at most
// one, so the pool cannot run out while the cache keeps its limit.
#include "preprocessors/Stream5/velto_stream5_tcp.h"

#include <arpa/inet.h>
#include <pcap/pcap.h>

#include <cstring>

#include "decode.h"
#include "event_queue.h"
#include "messages_alloc.h"
#include "policy.h"
#include "preprocessors/Stream5/session_cache.h"
#include "preprocessors/perf_base.h"
#include "preprocessors/perf_flow.h"
#include "rate_filter.h"
#include "velto_config.h"

SessionCache* tcp_session_cache = nullptr;
MemPool tcp_session_pool = {};
uint32_t tcp_purge_active = 0;

namespace {

// The TCP cache's stale timeout and cleanup count.
constexpr uint32_t kStaleSeconds = 30;
constexpr uint32_t kCleanupSessions = 5;
constexpr const char* kSourceName = "../../../../src/preprocessors/Stream5/velto_stream5_tcp";
constexpr int kPoolLine = 735;
// Internal events: revision, classification and priority.
constexpr uint32_t kEventRevision = 1;
constexpr uint32_t kEventClassification = 0;
constexpr uint32_t kEventPriority = 3;
constexpr size_t kEthernetDestinationOffset = 0;
constexpr size_t kEthernetSourceOffset = 6;
constexpr size_t kMacLength = 6;
constexpr uint8_t kMssLength = 2;
constexpr uint8_t kWscaleLength = 1;
constexpr uint8_t kTimestampLength = 4;  // the value; the echo follows

// The packets that may start a TCP part, with the endpoint that sent them.
enum class StartCase {
    kNone,
    kSyn,           // client
    kSynAck,        // server
    kHandshakeAck,  // client, the handshake already complete
    kClientData,    // mid-stream data, the session started from its client
    kServerData,    // mid-stream data otherwise
};

uint8_t TcpFlags(const Packet* packet) {
    return packet->tcp_header[TCP_FLAGS_OFFSET];
}

uint32_t PacketSeconds(const Packet* packet) {
    return static_cast<uint32_t>(packet->capture_header->ts.tv_sec);
}

StartCase StartCaseOf(const Packet* packet, const StreamSession* session) {
    const uint8_t flags = TcpFlags(packet);
    if ((flags & TCP_FLAG_SYN) != 0) {
        return (flags & TCP_FLAG_ACK) != 0 ? StartCase::kSynAck : StartCase::kSyn;
    }
    if ((flags & TCP_FLAG_ACK) != 0 && (flags & TCP_FLAG_RST) == 0 &&
        (session->session_state & STREAM5_STATE_ESTABLISHED) != 0) {
        return StartCase::kHandshakeAck;
    }
    if (packet->payload_size > 0) {
        return session->direction == 1 ? StartCase::kClientData : StartCase::kServerData;
    }
    return StartCase::kNone;
}

bool FromClient(StartCase start) {
    return start == StartCase::kSyn || start == StartCase::kHandshakeAck ||
           start == StartCase::kClientData;
}

// The session flags of the packet that made the TCP part: who was seen,
// and an ECN query (client) or answer (server) with both CWR and ECE.
uint32_t StartFlags(StartCase start, uint8_t tcp_flags) {
    const bool ecn = (tcp_flags & (TCP_FLAG_CWR | TCP_FLAG_ECE)) == (TCP_FLAG_CWR | TCP_FLAG_ECE);
    switch (start) {
        case StartCase::kSynAck:
            return SSNFLAG_SEEN_SERVER | (ecn ? SSNFLAG_ECN_SERVER_REPLY : 0);
        case StartCase::kServerData:
            return SSNFLAG_SEEN_SERVER;
        default:
            return SSNFLAG_SEEN_CLIENT | (ecn ? SSNFLAG_ECN_CLIENT_QUERY : 0);
    }
}

// MSS and window scale of the sender's packet.
void ReadSizeOptions(StreamTracker* tracker, const Packet* packet) {
    const PacketOption* mss = Stream5TcpFindOption(packet, TCP_OPTION_KIND_MSS);
    if (mss != nullptr && mss->length >= kMssLength) {
        tracker->mss = ReadBe16(mss->data);
        tracker->flags |= TF_MSS;
    } else {
        tracker->mss = 0;
    }
    const PacketOption* wscale = Stream5TcpFindOption(packet, TCP_OPTION_KIND_WSCALE);
    if (wscale != nullptr && wscale->length >= kWscaleLength) {
        tracker->wscale = wscale->data[0] > TCP_MAX_WSCALE ? TCP_MAX_WSCALE : wscale->data[0];
        tracker->flags |= TF_WSCALE;
    } else {
        tracker->wscale = 0;
    }
}

// The state and sequence numbers of both trackers by the packet that made
// the TCP part.
void FillTrackers(StartCase start, const TcpPacketInfo* info, uint8_t ttl, uint32_t now,
                  StreamTracker* talker, StreamTracker* listener) {
    const uint32_t seq = info->seq;
    const uint32_t ack = info->ack;
    switch (start) {
        case StartCase::kSyn:
            talker->state = TCP_STATE_SYN_SENT;
            listener->state = TCP_STATE_LISTEN;
            break;
        case StartCase::kSynAck:
            talker->state = TCP_STATE_SYN_RCVD;
            listener->state = TCP_STATE_SYN_SENT;
            break;
        default:
            talker->state = TCP_STATE_ESTABLISHED;
            listener->state = TCP_STATE_ESTABLISHED;
            break;
    }
    talker->ttl = ttl;
    talker->isn = seq;
    talker->window = info->win;
    talker->ts_last_packet = now;
    // A SYN takes one sequence number; data of a session picked up in
    // mid-stream starts at its own.
    const bool opening = start == StartCase::kSyn || start == StartCase::kSynAck ||
                         start == StartCase::kHandshakeAck;
    const uint32_t first = opening ? seq + 1 : seq;
    talker->unacked_seq = first;
    talker->next_seq = first + 1;
    listener->base_seq = first;
    listener->expected_seq = first;
    listener->ack_base = first;
    if (start == StartCase::kSynAck || start == StartCase::kServerData) {
        talker->base_seq = start == StartCase::kSynAck ? ack : ack - 1;
        talker->expected_seq = ack;
        talker->ack_base = ack;
        listener->isn = ack - 1;
    }
    if (start == StartCase::kClientData) {
        listener->unacked_seq = ack - 1;
    }
    if (!opening) {
        listener->window = 0;
    }
}

void CopyMac(uint8_t* to, const Packet* packet, size_t offset) {
    memcpy(to, packet->ethernet_header + offset, kMacLength);
}

// Each reassembled tracker takes the flush policy of the server port's
// entry in its own policy: the client direction for the server tracker.
void AssignFlushPolicies(TcpSession* tcp, uint16_t server_port) {
    StreamTracker* server = &tcp->server;
    StreamTracker* client = &tcp->client;
    Stream5TcpAssignTrackerFlushPolicy(
        server, server->tcp_policy->flush_config[server_port].client.flush_policy);
    Stream5TcpAssignTrackerFlushPolicy(
        client, client->tcp_policy->flush_config[server_port].server.flush_policy);
}

void Decrement(uint64_t* counter) {
    if (*counter > 0) {
        (*counter)--;
    }
}

// The last count of a session that was made and maybe established.
void LeaveCount(PerfBaseStats* stats, const StreamSession* session) {
    if ((session->session_flags & SSNFLAG_COUNTED_ESTABLISH) != 0) {
        Decrement(&stats->sessions_established);
        if (PerfFlowStats* flows = PerfFlowIpStatsInUse()) {
            PerfFlowIpCountState(flows, session->client_ip, session->server_ip,
                                 PERF_FLOW_IP_CLOSED);
        }
    } else if ((session->session_flags & SSNFLAG_COUNTED_INITIALIZE) != 0) {
        Decrement(&stats->sessions_initializing);
    }
}

uint32_t EndReason(uint32_t session_flags) {
    if ((session_flags & SSNFLAG_PRUNED) != 0) {
        return PERF_SESSION_PRUNED;
    }
    if ((session_flags & SSNFLAG_TIMEDOUT) != 0) {
        return PERF_SESSION_TIMED_OUT;
    }
    return PERF_SESSION_CLOSED;
}

PolicyConfig* PolicyConfigOf(uint32_t policy_id) {
    if (current_config == nullptr || policy_id >= current_config->num_policies) {
        return nullptr;
    }
    return current_config->policies[policy_id];
}

// While stored packets are decoded again their decoder alerts and drops
// were already raised once: the flags wait in the saved copies.
void SetAsideDecoderFlags(PolicyConfig* policy) {
    if (policy == nullptr) {
        return;
    }
    policy->saved_decoder_alert_flags = policy->decoder_alert_flags;
    policy->saved_decoder_drop_flags = policy->decoder_drop_flags;
    policy->decoder_alert_flags = 0;
    policy->decoder_drop_flags = 0;
}

void RestoreDecoderFlags(PolicyConfig* policy) {
    if (policy == nullptr) {
        return;
    }
    policy->decoder_alert_flags = policy->saved_decoder_alert_flags;
    policy->decoder_drop_flags = policy->saved_decoder_drop_flags;
}

void ForEveryPolicy(void (*action)(PolicyConfig* policy)) {
    for (uint32_t id = 0; id < current_config->num_policies; id++) {
        action(current_config->policies[id]);
    }
}

}  // namespace

// ---- The cache and pool ----

void Stream5TcpInit(Stream5GlobalConfig* global) {
    if (global == nullptr || tcp_session_cache != nullptr || global->track_tcp_sessions == 0) {
        return;
    }
    tcp_session_cache = SessionCacheNew(global->max_tcp_sessions, kStaleSeconds, kCleanupSessions,
                                        0, Stream5TcpSessionCleanup);
    if (tcp_session_cache == nullptr) {
        ReportFatal("Unable to init stream5 TCP session cache, no TCP stream inspection!\n");
    }
    if (mempool_init(&tcp_session_pool, global->max_tcp_sessions, sizeof(TcpSession)) != 0) {
        ReportFatal("%s(%d) Could not initialize tcp session memory pool.\n", kSourceName,
                    kPoolLine);
    }
}

void Stream5TcpCleanExit() {
    if (current_config == nullptr) {
        ReportError("%s(%d) Velto configuration is NULL.\n", kSourceName, __LINE__);
        return;
    }
    ForEveryPolicy(SetAsideDecoderFlags);
    tcp_purge_active = 1;
    SessionCacheDelete(tcp_session_cache);
    tcp_session_cache = nullptr;
    Stream5TcpFreeRebuiltPacket();
    tcp_purge_active = 0;
    mempool_destroy(&tcp_session_pool);
    ForEveryPolicy(RestoreDecoderFlags);
}

void Stream5TcpReset() {
    if (current_config == nullptr) {
        ReportError("%s(%d) Velto configuration is NULL.\n", kSourceName, __LINE__);
        return;
    }
    ForEveryPolicy(SetAsideDecoderFlags);
    tcp_purge_active = 1;
    if (tcp_session_cache != nullptr) {
        SessionCachePurge(tcp_session_cache);
    }
    tcp_purge_active = 0;
    mempool_clean(&tcp_session_pool);
    ForEveryPolicy(RestoreDecoderFlags);
    PolicyStoreIterate(stream5_configs, Stream5TcpRefreshFlushPoints);
}

StreamSession* Stream5TcpFindSession(const SessionKey* key) {
    return SessionCacheFind(tcp_session_cache, key);
}

TcpSession* Stream5TcpSessionOf(const StreamSession* session) {
    if (session == nullptr || session->protocol_data == nullptr) {
        return nullptr;
    }
    return static_cast<TcpSession*>(session->protocol_data->data);
}

// ---- Options and events ----

const PacketOption* Stream5TcpFindOption(const Packet* packet, uint8_t kind) {
    const int count =
        packet->tcp_option_count < PACKET_OPTION_MAX ? packet->tcp_option_count : PACKET_OPTION_MAX;
    for (int i = 0; i < count; i++) {
        if (packet->tcp_options[i].code == kind) {
            return &packet->tcp_options[i];
        }
    }
    return nullptr;
}

int Stream5TcpGetTimestamp(const Packet* packet, uint32_t* value) {
    const PacketOption* option = Stream5TcpFindOption(packet, TCP_OPTION_KIND_TIMESTAMP);
    if (option == nullptr || option->length < kTimestampLength) {
        *value = 0;
        return 0;
    }
    *value = ReadBe32(option->data);
    return TF_TSTAMP;
}

void Stream5TcpInternalEvent(uint32_t sid) {
    const RateFilterSettings* filters =
        current_config != nullptr ? current_config->rate_filter_settings : nullptr;
    if (filters == nullptr || (filters->internal_event_mask & (1u << sid)) == 0) {
        return;
    }
    EventQueueAdd(GENERATOR_INTERNAL, sid, kEventRevision, kEventClassification, kEventPriority, "",
                  nullptr);
    stream5_stats.internal_events++;
}

// ---- Making a TCP part ----

int Stream5TcpNewSession(Packet* packet, StreamSession* session, const TcpPacketInfo* info,
                         Stream5TcpPolicy* policy) {
    const StartCase start = StartCaseOf(packet, session);
    if (start == StartCase::kNone) {
        return 0;
    }
    MemPoolBucket* bucket = mempool_alloc(&tcp_session_pool);
    if (bucket == nullptr) {
        return 0;
    }
    auto* tcp = static_cast<TcpSession*>(bucket->data);
    const bool from_client = FromClient(start);
    StreamTracker* talker = from_client ? &tcp->client : &tcp->server;
    StreamTracker* listener = from_client ? &tcp->server : &tcp->client;
    const uint32_t now = PacketSeconds(packet);

    session->session_flags |= StartFlags(start, TcpFlags(packet));
    FillTrackers(start, info, packet->ip_header[IPV4_TTL_OFFSET], now, talker, listener);

    uint32_t timestamp = 0;
    talker->flags |= static_cast<uint8_t>(Stream5TcpGetTimestamp(packet, &timestamp));
    talker->ts_last = timestamp;
    if (timestamp == 0) {
        talker->flags |= TF_TSTAMP_ZERO;
    }
    ReadSizeOptions(talker, packet);

    Stream5TcpPolicy* talker_policy =
        Stream5TcpPolicyForAddress(PacketIpv4Address(packet, IPV4_SOURCE_OFFSET));
    talker->tcp_policy = talker_policy != nullptr ? talker_policy : policy;
    listener->tcp_policy = policy;
    if (packet->ethernet_header != nullptr) {
        CopyMac(talker->mac_addr, packet, kEthernetSourceOffset);
        CopyMac(listener->mac_addr, packet, kEthernetDestinationOffset);
    }
    const uint16_t server_port = from_client ? packet->destination_port : packet->source_port;

    session->protocol_data = bucket;
    session->protocol = packet->ip_header[IPV4_PROTOCOL_OFFSET];
    tcp->session = session;
    session->session_flags &= ~SSNFLAG_RESET;
    Stream5TcpMapOsPolicies(tcp);
    AssignFlushPolicies(tcp, server_port);
    StreamSessionSetExpiry(packet, session, policy->timeout);

    stream5_stats.tcp_streamtrackers_created++;
    PerfBaseAddSession(&perf_base_stats, (session->session_state & STREAM5_STATE_MIDSTREAM) != 0
                                             ? SSNFLAG_MIDSTREAM
                                             : 0);
    Stream5TcpCountState(&perf_base_stats, session, S5_TCP_COUNT_NEW);
    Stream5TcpInternalEvent(INTERNAL_EVENT_SESSION_ADD);
    return 1;
}

void Stream5TcpRecordSynAck(Packet* packet, const TcpPacketInfo* info, TcpSession* tcp) {
    StreamTracker* server = &tcp->server;
    StreamTracker* client = &tcp->client;
    server->window = info->win;
    server->unacked_seq = info->seq + 1;
    server->next_seq = info->seq + 2;
    server->isn = info->seq;
    server->ttl = packet->ip_header[IPV4_TTL_OFFSET];
    if ((tcp->session->session_state & STREAM5_STATE_MIDSTREAM) == 0) {
        server->state = TCP_STATE_SYN_RCVD;
    }
    client->expected_seq = info->end_seq;
    client->base_seq = info->seq + 1;
    client->ack_base = info->end_seq;

    uint32_t timestamp = 0;
    server->flags |= static_cast<uint8_t>(Stream5TcpGetTimestamp(packet, &timestamp));
    server->ts_last = timestamp;
    if (timestamp != 0) {
        server->ts_last_packet = PacketSeconds(packet);
    } else {
        server->flags |= TF_TSTAMP_ZERO;
    }
    ReadSizeOptions(server, packet);
}

void Stream5TcpMapOsPolicies(TcpSession* tcp) {
    for (StreamTracker* tracker : {&tcp->client, &tcp->server}) {
        if (tracker->os_policy != STREAM_POLICY_NONE || tracker->tcp_policy == nullptr) {
            continue;
        }
        tracker->os_policy = tracker->tcp_policy->os_policy;
        const bool known =
            tracker->os_policy >= STREAM_POLICY_FIRST && tracker->os_policy <= STREAM_POLICY_COUNT;
        tracker->reassembly_policy = known ? tracker->os_policy : uint16_t{STREAM_POLICY_BSD};
    }
}

void Stream5TcpCountState(PerfBaseStats* stats, StreamSession* session, uint8_t event) {
    if (session == nullptr) {
        return;
    }
    uint32_t& flags = session->session_flags;
    switch (event) {
        case S5_TCP_COUNT_NEW:
            if ((flags & SSNFLAG_COUNTED_INITIALIZE) == 0) {
                stats->sessions_initializing++;
                flags |= SSNFLAG_COUNTED_INITIALIZE;
            }
            break;
        case S5_TCP_COUNT_ESTABLISHED:
            if ((flags & SSNFLAG_COUNTED_ESTABLISH) == 0) {
                stats->sessions_established++;
                if (PerfFlowStats* flows = PerfFlowIpStatsInUse()) {
                    PerfFlowIpCountState(flows, session->client_ip, session->server_ip,
                                         PERF_FLOW_IP_ESTABLISHED);
                }
                flags |= SSNFLAG_COUNTED_ESTABLISH;
                if ((flags & SSNFLAG_COUNTED_INITIALIZE) != 0) {
                    Decrement(&stats->sessions_initializing);
                }
            }
            break;
        case S5_TCP_COUNT_CLOSING:
            if ((flags & SSNFLAG_COUNTED_CLOSING) == 0) {
                stats->sessions_closing++;
                flags |= SSNFLAG_COUNTED_CLOSING;
                LeaveCount(stats, session);
            }
            break;
        case S5_TCP_COUNT_GONE:
            if ((flags & SSNFLAG_COUNTED_CLOSING) != 0) {
                Decrement(&stats->sessions_closing);
            } else {
                LeaveCount(stats, session);
            }
            break;
        default:
            break;
    }
}

// ---- Releasing a TCP part ----

void Stream5TcpSessionCleanup(StreamSession* session) {
    TcpSession* tcp = Stream5TcpSessionOf(session);
    if (tcp == nullptr) {
        Stream5TcpCountState(&perf_base_stats, session, S5_TCP_COUNT_GONE);
        return;
    }
    PolicyConfig* policy = tcp_purge_active != 0 ? nullptr : PolicyConfigOf(session->policy_id);
    SetAsideDecoderFlags(policy);
    Stream5TcpFlushStoredData(session);
    RestoreDecoderFlags(policy);
    Stream5TcpFreeSegments(&tcp->client);
    Stream5TcpFreeSegments(&tcp->server);

    Stream5TcpCountState(&perf_base_stats, session, S5_TCP_COUNT_GONE);
    PerfBaseCountSessionEnd(&perf_base_stats, EndReason(session->session_flags));
    mempool_free(&tcp_session_pool, session->protocol_data);
    session->protocol_data = nullptr;
    session->session_flags = 0;
    session->session_state = 0;
    session->expire_time = 0;
    session->ignore_direction = 0;
    StreamSessionFreeAppData(session);

    stream5_stats.tcp_streamtrackers_released++;
    PerfBaseRemoveSession(&perf_base_stats);
    Stream5TcpInternalEvent(INTERNAL_EVENT_SESSION_DEL);
}

// The endpoints were exchanged already; the trackers follow them whole.
void Stream5TcpSwapTrackers(StreamSession* session) {
    TcpSession* tcp = Stream5TcpSessionOf(session);
    if (tcp == nullptr) {
        return;
    }
    StreamTracker held = tcp->client;
    tcp->client = tcp->server;
    tcp->server = held;
}

bool Stream5TcpQuotedSequenceInWindow(const StreamSession* session, uint32_t source,
                                      uint16_t source_port, uint32_t sequence) {
    const TcpSession* tcp = Stream5TcpSessionOf(session);
    if (tcp == nullptr) {
        return false;
    }
    const uint16_t port = htons(source_port);
    const StreamTracker* sender = nullptr;
    if (source == session->client_ip && port == session->client_port) {
        sender = &tcp->client;
    } else if (source == session->server_ip && port == session->server_port) {
        sender = &tcp->server;
    }
    if (sender == nullptr || sender->next_seq == 0) {
        return false;
    }
    // SND.UNA <= s < SND.NXT modulo 2^32, from one below unacked_seq, which
    // takes in the SYN of a sender that sent nothing else (it stands at
    // isn + 1).
    const uint32_t low = sender->unacked_seq - 1;
    return sequence - low < sender->next_seq - low;
}
