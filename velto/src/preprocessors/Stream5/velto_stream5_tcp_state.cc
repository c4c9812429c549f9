// TCP session tracking (see velto_stream5_tcp.h): the per-packet road of a
// TCP packet (its policy, the port filter, making the session, expiry and
// restart) and the connection state machine that follows both endpoints:
// handshakes, acknowledgements, resets, closes, PAWS, windows and hijack
// checks per target operating system, and the events of generators 129 and
// 135.
//
// The talker is the tracker of the packet's sender, the listener the other
// one; the data a talker sends goes to the listener's queue.  Sequence
// numbers compare modulo 2^32 (a is before b when a - b, taken as signed 32
// bits, is negative).  What a step decides about the packet is the result
// code: 0, reset (0x100), refused (0x400, counted in "TCP Discards"),
// removed (0x800: the session is gone and the packet has none).  One pass
// per packet, a constant number of steps, no allocation.
#include <arpa/inet.h>
#include <pcap/pcap.h>

#include <cstring>

#include "decode.h"
#include "decode_events.h"
#include "detect.h"
#include "event_queue.h"
#include "messages_alloc.h"
#include "preprocessors/Stream5/session_cache.h"
#include "preprocessors/Stream5/stream5_expect.h"
#include "preprocessors/Stream5/velto_stream5_tcp.h"
#include "preprocessors/perf_base.h"
#include "rate_filter.h"
#include "util_net.h"
#include "velto_config.h"

uint8_t tcp_handshake_grace = 0;

namespace {

// The events of generator 129, by their bit in the state machine's set.
struct StreamEvent {
    uint32_t bit;
    uint32_t sid;
    const char* message;
};

constexpr StreamEvent kStreamEvents[] = {
    {.bit = STREAM5_EVENT_SYN_ON_EST, .sid = 1, .message = "Syn on established session"},
    {.bit = STREAM5_EVENT_DATA_ON_SYN, .sid = 2, .message = "Data on SYN packet"},
    {.bit = STREAM5_EVENT_DATA_ON_CLOSED,
     .sid = 3,
     .message = "Data sent on stream not accepting data"},
    {.bit = STREAM5_EVENT_BAD_TIMESTAMP,
     .sid = 4,
     .message = "TCP Timestamp is outside of PAWS window"},
    {.bit = STREAM5_EVENT_BAD_SEGMENT, .sid = 5, .message = "Bad segment, adjusted size <= 0"},
    {.bit = STREAM5_EVENT_WINDOW_TOO_LARGE,
     .sid = 6,
     .message = "Window size (after scaling) larger than policy allows"},
    {.bit = STREAM5_EVENT_EXCESSIVE_OVERLAP,
     .sid = 7,
     .message = "Limit on number of overlapping TCP packets reached"},
    {.bit = STREAM5_EVENT_DATA_AFTER_RESET,
     .sid = 8,
     .message = "Data sent on stream after TCP Reset"},
    {.bit = STREAM5_EVENT_CLIENT_HIJACKED,
     .sid = 9,
     .message = "TCP Client possibly hijacked, different Ethernet Address"},
    {.bit = STREAM5_EVENT_SERVER_HIJACKED,
     .sid = 10,
     .message = "TCP Server possibly hijacked, different Ethernet Address"},
    {.bit = STREAM5_EVENT_DATA_WITHOUT_FLAGS,
     .sid = 11,
     .message = "TCP Data with no TCP Flags set"},
    {.bit = STREAM5_EVENT_4WHS, .sid = 13, .message = "4-way handshake detected"},
    {.bit = STREAM5_EVENT_NO_TIMESTAMP, .sid = 14, .message = "TCP Timestamp is missing"},
    {.bit = STREAM5_EVENT_SMALL_SEGMENTS,
     .sid = 12,
     .message = "Consecutive TCP small segments exceeding threshold"},
};

// Revision, classification and priority of every stream event.
constexpr uint32_t kEventRevision = 1;
constexpr uint32_t kEventClassification = 0;
constexpr uint32_t kEventPriority = 3;

// State machine results.
constexpr uint32_t kResultReset = 0x100;
constexpr uint32_t kResultRefused = 0x400;
constexpr uint32_t kResultRemoved = 0x800;

// A timestamp older than this many seconds is not held against a packet
// (RFC 7323's 24 days of idleness).
constexpr uint32_t kPawsIdleSeconds = 2073600;

constexpr size_t kEthernetDestinationOffset = 0;
constexpr size_t kEthernetSourceOffset = 6;
constexpr size_t kMacLength = 6;

// One packet's pass through the state machine.
struct Pass {
    StreamSession* session;
    Packet* packet;
    TcpPacketInfo* info;
    Stream5TcpPolicy* policy;  // the packet's
    TcpSession* tcp;
    StreamTracker* talker;
    StreamTracker* listener;
    uint8_t flags;  // the TCP header's
    uint32_t now;   // packet seconds
    uint32_t events;
    uint32_t result;
    bool made;  // the TCP part was made by this packet
    bool has_timestamp;
};

bool Has(const Pass& pass, uint8_t flag) {
    return (pass.flags & flag) != 0;
}
bool IsSynOnly(const Pass& pass) {
    return Has(pass, TCP_FLAG_SYN) && !Has(pass, TCP_FLAG_ACK);
}
bool IsSynAck(const Pass& pass) {
    return Has(pass, TCP_FLAG_SYN) && Has(pass, TCP_FLAG_ACK);
}
bool FromServer(const Pass& pass) {
    return (pass.packet->flags & PKT_FROM_SERVER) != 0;
}
bool FromClient(const Pass& pass) {
    return (pass.packet->flags & PKT_FROM_CLIENT) != 0;
}
bool Requires3whs(const Stream5TcpPolicy* policy) {
    return (policy->flags & STREAM5_TCP_REQUIRE_3WHS) != 0;
}
uint16_t OsOf(const StreamTracker* tracker) {
    return tracker->os_policy;
}

// Events go with the listener's policy, or the packet's while there is no
// TCP part.
void QueuePassEvents(const Pass& pass) {
    Stream5TcpQueueEvents(pass.listener != nullptr ? pass.listener->tcp_policy : pass.policy,
                          pass.events);
}

uint32_t Refuse(const Pass& pass) {
    stream5_stats.tcp_discards++;
    QueuePassEvents(pass);
    return pass.result;
}

uint32_t Finish(const Pass& pass) {
    QueuePassEvents(pass);
    return 0;
}

void SetClient(StreamSession* session, const Packet* packet, bool source_is_client) {
    uint32_t source = PacketIpv4Address(packet, IPV4_SOURCE_OFFSET);
    uint32_t destination = PacketIpv4Address(packet, IPV4_DESTINATION_OFFSET);
    uint16_t source_port = htons(packet->source_port);
    uint16_t destination_port = htons(packet->destination_port);
    session->client_ip = source_is_client ? source : destination;
    session->server_ip = source_is_client ? destination : source;
    session->client_port = source_is_client ? source_port : destination_port;
    session->server_port = source_is_client ? destination_port : source_port;
    session->direction = source_is_client ? 1 : 0;
}

void MakeTcpPart(Pass& pass) {
    if (Stream5TcpNewSession(pass.packet, pass.session, pass.info, pass.policy) != 0) {
        pass.tcp = Stream5TcpSessionOf(pass.session);
        pass.made = true;
    }
}

void CountEstablished(StreamSession* session) {
    Stream5TcpCountState(&perf_base_stats, session, S5_TCP_COUNT_ESTABLISHED);
}

void Establish(StreamSession* session) {
    session->session_state |= STREAM5_STATE_ESTABLISHED;
    session->session_flags |= SSNFLAG_ESTABLISHED;
    CountEstablished(session);
}

// Step 2: in inline mode the traffic of a blocked side is dropped.
bool DropBlockedSide(Pass& pass) {
    StreamSession* session = pass.session;
    if ((session->session_flags & (SSNFLAG_DROP_CLIENT | SSNFLAG_DROP_SERVER)) == 0 ||
        !RuntimePolicyIsInline()) {
        return false;
    }
    SessionSetPacketDirection(pass.packet, session);
    bool blocked = (FromServer(pass) && (session->session_flags & SSNFLAG_DROP_SERVER) != 0) ||
                   (FromClient(pass) && (session->session_flags & SSNFLAG_DROP_CLIENT) != 0);
    if (!blocked) {
        return false;
    }
    pass.packet->preprocessor_mask = PREPROC_MASK_DROPPED;
    do_detect_content = 0;
    InlineDrop(pass.packet);
    return true;
}

// Step 3: the handshake as the session state records it, when the policy
// does not require the handshake for tracking.
void NoteHandshake(Pass& pass) {
    StreamSession* session = pass.session;
    if (pass.tcp == nullptr || Requires3whs(pass.policy) ||
        (session->session_state & STREAM5_STATE_ESTABLISHED) != 0) {
        return;
    }
    if (IsSynAck(pass)) {
        if (session->session_state != 0) {
            session->session_state |= STREAM5_STATE_SYN_ACK;
        }
    } else if (Has(pass, TCP_FLAG_ACK) && (session->session_state & STREAM5_STATE_SYN_ACK) != 0) {
        session->session_state |= STREAM5_STATE_ACK | STREAM5_STATE_ESTABLISHED;
        CountEstablished(session);
    }
}

// Step 4: a session without TCP part, by the packet's flags.  False when
// the packet is done with (data-less packets that start nothing).
bool StartTracking(Pass& pass) {
    StreamSession* session = pass.session;
    const Packet* packet = pass.packet;
    if (IsSynOnly(pass)) {
        SetClient(session, packet, true);
        session->session_state |= STREAM5_STATE_SYN;
        if (Requires3whs(pass.policy) ||
            Stream5TcpFindOption(packet, TCP_OPTION_KIND_WSCALE) != nullptr ||
            (packet->payload_size > 0 && pass.policy->os_policy == STREAM_POLICY_MACOS)) {
            MakeTcpPart(pass);
        }
        return true;
    }
    if (IsSynAck(pass)) {
        if (session->session_state == 0 || (session->session_flags & SSNFLAG_RESET) != 0) {
            SetClient(session, packet, false);
        }
        session->session_state |= STREAM5_STATE_SYN_ACK;
        if (!Requires3whs(pass.policy)) {
            MakeTcpPart(pass);
        }
        return true;
    }
    if (Has(pass, TCP_FLAG_ACK) && !Has(pass, TCP_FLAG_RST) &&
        (session->session_state & STREAM5_STATE_SYN_ACK) != 0) {
        session->session_state |= STREAM5_STATE_ACK | STREAM5_STATE_ESTABLISHED;
        MakeTcpPart(pass);
        CountEstablished(session);
        return true;
    }
    if (packet->payload_size == 0) {
        return false;
    }
    if (!Requires3whs(pass.policy) || tcp_handshake_grace == 1) {
        // Picked up in mid-stream: the endpoint with the larger port is the
        // client (the destination when the ports are equal).
        SetClient(session, packet, packet->source_port > packet->destination_port);
        session->session_state |= STREAM5_STATE_MIDSTREAM;
        session->session_flags |= SSNFLAG_MIDSTREAM;
        MakeTcpPart(pass);
        if ((session->session_state & STREAM5_STATE_ESTABLISHED) != 0) {
            CountEstablished(session);
        }
    }
    return true;
}

// Step 5: the packet's side, its talker and listener, and a session picked
// up in mid-stream becoming established once both sides were seen.
void TakeSides(Pass& pass) {
    StreamSession* session = pass.session;
    SessionSetPacketDirection(pass.packet, session);
    const bool midstream_pending = (session->session_state & STREAM5_STATE_MIDSTREAM) != 0 &&
                                   (session->session_state & STREAM5_STATE_ESTABLISHED) == 0;
    if (FromServer(pass)) {
        session->session_flags |= SSNFLAG_SEEN_SERVER;
        if (pass.tcp != nullptr) {
            pass.talker = &pass.tcp->server;
            pass.listener = &pass.tcp->client;
            if (pass.talker->state == TCP_STATE_LISTEN && IsSynOnly(pass)) {
                pass.events = STREAM5_EVENT_4WHS;
            }
        }
        if (midstream_pending) {
            if (pass.tcp != nullptr) {
                Stream5TcpRecordSynAck(pass.packet, pass.info, pass.tcp);
            }
            if (Has(pass, TCP_FLAG_ECE) &&
                (session->session_flags & SSNFLAG_ECN_CLIENT_QUERY) != 0) {
                session->session_flags |= SSNFLAG_ECN_SERVER_REPLY;
            }
            if ((session->session_flags & SSNFLAG_SEEN_CLIENT) != 0) {
                Establish(session);
            }
        }
        return;
    }
    session->session_flags |= SSNFLAG_SEEN_CLIENT;
    if (pass.tcp != nullptr) {
        pass.talker = &pass.tcp->client;
        pass.listener = &pass.tcp->server;
    }
    if (midstream_pending && (session->session_flags & SSNFLAG_SEEN_SERVER) != 0) {
        Establish(session);
    }
}

// The memory a clean-up freed, reported past the prune log limit.
void ReportPruned(const StreamSession& before, uint32_t memory_before, const char* reason) {
    const Stream5GlobalConfig* global = stream5_running_config.global_config;
    uint32_t freed = memory_before - stream5_mem_in_use;
    if (global == nullptr || global->prune_log_max == 0 || freed <= global->prune_log_max) {
        return;
    }
    const char* client = ipv4_to_str(before.client_ip);
    const char* server = ipv4_to_str(before.server_ip);
    ReportInfo(
        "S5: Pruned session from cache that was using %d bytes (%s). %s %d --> %s %d (%d) : LWstate 0x%x LWFlags 0x%x\n",
        static_cast<int>(freed), reason, client, ntohs(before.client_port), server,
        ntohs(before.server_port), 0, before.session_state, before.session_flags);
}

// The session's TCP part goes; the session itself stays for the packet.
void CleanUpTcpPart(StreamSession* session, const char* reason) {
    const StreamSession before = *session;
    const uint32_t memory_before = stream5_mem_in_use;
    Stream5TcpSessionCleanup(session);
    ReportPruned(before, memory_before, reason);
}

// Step 6: a SYN on a session a valid RST ended starts it afresh.  True with
// the result when the packet is done with.
bool RestartAfterReset(Pass& pass, uint32_t* result) {
    StreamSession* session = pass.session;
    if ((session->session_flags & SSNFLAG_RESET) == 0 || !Has(pass, TCP_FLAG_SYN)) {
        return false;
    }
    if (pass.tcp != nullptr && pass.tcp->client.state != TCP_STATE_CLOSED &&
        pass.tcp->server.state != TCP_STATE_CLOSED) {
        return false;
    }
    CleanUpTcpPart(session, "SYN on RST ssn");
    pass.tcp = nullptr;
    pass.talker = nullptr;
    pass.listener = nullptr;
    if (Has(pass, TCP_FLAG_RST)) {
        *result = kResultReset;
        return true;
    }
    // The flags are set before the part is made, which adds its own.
    const bool syn_only = IsSynOnly(pass);
    SetClient(session, pass.packet, syn_only);
    session->session_state = syn_only ? STREAM5_STATE_SYN : STREAM5_STATE_SYN_ACK;
    session->session_flags = syn_only ? SSNFLAG_SEEN_CLIENT : SSNFLAG_SEEN_SERVER;
    MakeTcpPart(pass);
    if (pass.tcp != nullptr) {
        pass.talker = syn_only ? &pass.tcp->client : &pass.tcp->server;
        pass.listener = syn_only ? &pass.tcp->server : &pass.tcp->client;
    }
    return false;
}

int8_t TrackerSide(const Pass& pass, const StreamTracker* tracker) {
    return tracker == &pass.tcp->client ? SSN_DIR_CLIENT : SSN_DIR_SERVER;
}

// A tracker's pending forced flush is carried out.
void FlushPending(Pass& pass, StreamTracker* tracker) {
    if (tracker == nullptr || (tracker->flags & TF_FORCE_FLUSH) == 0) {
        return;
    }
    Stream5TcpFlushSide(pass.session, pass.packet, TrackerSide(pass, tracker));
    tracker->flags &= static_cast<uint8_t>(~TF_FORCE_FLUSH);
}

// Step 7: a side whose packets skip inspection.
bool IgnoredSide(Pass& pass) {
    const uint8_t ignore = pass.session->ignore_direction;
    if (!((FromServer(pass) && (ignore & SSN_DIR_CLIENT) != 0) ||
          (FromClient(pass) && (ignore & SSN_DIR_SERVER) != 0))) {
        return false;
    }
    FlushPending(pass, pass.talker);
    FlushPending(pass, pass.listener);
    Stream5DisableDetection(pass.packet);
    return true;
}

// Step 8: an expected channel announced for the flow turns a side off.
bool AskExpectedChannels(Pass& pass) {
    uint16_t app_id = 0;
    uint8_t side = Stream5ExpectCheck(pass.packet, &app_id);
    if (side == 0) {
        return false;
    }
    pass.session->ignore_direction = side;
    Stream5DisableDetection(pass.packet);
    return true;
}

void ReadTimestamp(Pass& pass) {
    pass.has_timestamp = Stream5TcpGetTimestamp(pass.packet, &pass.info->ts) != 0;
}

bool AckInRange(const StreamTracker* listener, uint32_t ack) {
    return (listener->unacked_seq == 0 && listener->next_seq == 0) ||
           (SeqLeq(listener->unacked_seq, ack) && SeqLeq(ack, listener->next_seq));
}

// Step 12: the answer to a SYN.  Returns the pass's end.
uint32_t AnswerSyn(Pass& pass) {
    StreamTracker* talker = pass.talker;
    if (Has(pass, TCP_FLAG_ACK) && !AckInRange(pass.listener, pass.info->ack)) {
        pass.result = kResultRefused;
        return Refuse(pass);
    }
    ReadTimestamp(pass);
    if (pass.has_timestamp) {
        talker->flags |= TF_TSTAMP;
    }
    if (pass.info->ts == 0) {
        talker->flags |= TF_TSTAMP_ZERO;
    }
    if (Has(pass, TCP_FLAG_RST)) {
        if (Stream5TcpRstAcceptable(pass.listener, pass.info) == 0) {
            return Refuse(pass);
        }
        pass.session->session_flags |= SSNFLAG_RESET;
        talker->state = TCP_STATE_CLOSED;
        Stream5TcpCountState(&perf_base_stats, pass.session, S5_TCP_COUNT_CLOSING);
        QueuePassEvents(pass);
        return kResultReset;
    }
    if (Has(pass, TCP_FLAG_SYN)) {
        Stream5TcpRecordSynAck(pass.packet, pass.info, pass.tcp);
        if ((talker->flags & TF_TSTAMP) != 0) {
            talker->ts_last_packet = pass.now;
            talker->ts_last = pass.info->ts;
        }
    }
    if (Has(pass, TCP_FLAG_ECE) && (pass.session->session_flags & SSNFLAG_ECN_CLIENT_QUERY) != 0) {
        pass.session->session_flags |= SSNFLAG_ECN_SERVER_REPLY;
    }
    return Finish(pass);
}

// Step 14: the endpoints' Ethernet addresses against those of the packet
// that made the session.
void CheckHijacking(Pass& pass) {
    const uint8_t* ethernet = pass.packet->ethernet_header;
    if (ethernet == nullptr ||
        (pass.listener->tcp_policy->flags & STREAM5_TCP_CHECK_HIJACKING) == 0) {
        return;
    }
    const bool from_client = FromClient(pass);
    const uint32_t sender =
        from_client ? STREAM5_EVENT_CLIENT_HIJACKED : STREAM5_EVENT_SERVER_HIJACKED;
    const uint32_t receiver =
        from_client ? STREAM5_EVENT_SERVER_HIJACKED : STREAM5_EVENT_CLIENT_HIJACKED;
    if (memcmp(pass.talker->mac_addr, ethernet + kEthernetSourceOffset, kMacLength) != 0) {
        pass.events |= sender;
    }
    if (memcmp(pass.listener->mac_addr, ethernet + kEthernetDestinationOffset, kMacLength) != 0) {
        pass.events |= receiver;
    }
}

// The PAWS test of step 16: a timestamp behind the sender's last one, or a
// last one older than 24 days while it was set, fails.
void Paws(Pass& pass) {
    const StreamTracker* talker = pass.talker;
    const StreamTracker* listener = pass.listener;
    const uint16_t os = OsOf(listener);
    if (os == STREAM_POLICY_HPUX11 &&
        ((listener->flags & TF_MISSING_PKT) != 0 || pass.info->seq != listener->expected_seq)) {
        return;
    }
    int32_t behind = static_cast<int32_t>(pass.info->ts - talker->ts_last);
    if (os == STREAM_POLICY_LINUX) {
        behind++;
    }
    if (behind < 0 ||
        (talker->ts_last != 0 && talker->ts_last_packet + kPawsIdleSeconds < pass.now)) {
        pass.events |= STREAM5_EVENT_BAD_TIMESTAMP;
        pass.result = kResultRefused;
    }
}

// Step 16: both sides use timestamps.
void CheckBothTimestamps(Pass& pass) {
    StreamTracker* talker = pass.talker;
    StreamTracker* listener = pass.listener;
    ReadTimestamp(pass);
    const uint16_t os = OsOf(listener);
    if (!pass.has_timestamp) {
        pass.events |= STREAM5_EVENT_NO_TIMESTAMP;
        if (os == STREAM_POLICY_SOLARIS) {
            listener->flags &= static_cast<uint8_t>(~TF_TSTAMP);
        }
        return;
    }
    if ((talker->flags & TF_TSTAMP_ZERO) != 0) {
        switch (os) {
            case STREAM_POLICY_LINUX:
            case STREAM_POLICY_WINDOWS2K3:
                talker->flags &= static_cast<uint8_t>(~TF_TSTAMP);
                listener->flags &= static_cast<uint8_t>(~TF_TSTAMP);
                return;
            case STREAM_POLICY_OLD_LINUX:
            case STREAM_POLICY_WINDOWS:
            case STREAM_POLICY_VISTA:
                talker->flags &= static_cast<uint8_t>(~TF_TSTAMP_ZERO);
                if (pass.info->seq == listener->expected_seq) {
                    talker->ts_last = pass.info->ts;
                    return;
                }
                break;
            default:
                break;
        }
    }
    Paws(pass);
}

// Step 17: not both sides use timestamps (yet).
void CheckOneTimestamp(Pass& pass) {
    StreamTracker* talker = pass.talker;
    const StreamTracker* listener = pass.listener;
    ReadTimestamp(pass);
    if (!pass.has_timestamp) {
        return;
    }
    if ((talker->flags & TF_TSTAMP) == 0) {
        talker->flags |= TF_TSTAMP;
        if (pass.info->ts == 0) {
            talker->flags |= TF_TSTAMP_ZERO;
        }
    }
    if (pass.info->ts != 0 || (listener->flags & TF_TSTAMP) == 0) {
        return;
    }
    switch (OsOf(listener)) {
        case STREAM_POLICY_OLD_LINUX:
        case STREAM_POLICY_WINDOWS:
        case STREAM_POLICY_SOLARIS:
        case STREAM_POLICY_VISTA:
        case STREAM_POLICY_WINDOWS2K3:
            return;
        default:
            pass.events |= STREAM5_EVENT_BAD_TIMESTAMP;
            pass.result = kResultRefused;
    }
}

// The receive window of step 18: the listener's, or while capture files
// are read and it is 0, what it has acknowledged beyond expected_seq.
int64_t ReceiveWindow(const StreamTracker* listener) {
    int64_t window = listener->window;
    if (window == 0 && current_config != nullptr &&
        (current_config->run_flags & RUN_FLAG_READ_CAPTURE_FILES) != 0) {
        window = static_cast<int32_t>(listener->expected_seq + 1 - listener->ack_base);
    }
    return window < 0 ? 0 : window;
}

// The sequence test of step 18 and of RST acceptance: data from ack_base
// on whose start is less than a window past expected_seq.
bool InWindow(const StreamTracker* listener, const TcpPacketInfo* info) {
    if (SeqLt(info->end_seq, listener->ack_base)) {
        return false;
    }
    return int64_t{static_cast<int32_t>(info->seq - listener->expected_seq)} <
           ReceiveWindow(listener);
}

// Step 19: the sender's newest timestamp, for data in order.
void TakeTimestamp(Pass& pass) {
    StreamTracker* talker = pass.talker;
    if (!pass.has_timestamp || pass.info->seq != pass.listener->expected_seq) {
        return;
    }
    if (!SeqLt(pass.info->ts, talker->ts_last) ||
        pass.now >= talker->ts_last_packet + kPawsIdleSeconds) {
        talker->ts_last = pass.info->ts;
        talker->ts_last_packet = pass.now;
    }
}

uint32_t ResetSession(Pass& pass, uint32_t events) {
    pass.session->session_flags |= SSNFLAG_RESET;
    pass.talker->state = TCP_STATE_CLOSED;
    pass.events |= events;
    QueuePassEvents(pass);
    return kResultReset;
}

// Step 20: a SYN on a session this packet did not make, by the receiving
// host's policy.  True with the result when it reset the session.
bool SecondSyn(Pass& pass, uint32_t* result) {
    if (!IsSynOnly(pass) || pass.made) {
        return false;
    }
    bool reset = false;
    switch (OsOf(pass.listener)) {
        case STREAM_POLICY_WINDOWS:
        case STREAM_POLICY_VISTA:
        case STREAM_POLICY_WINDOWS2K3:
            reset = pass.info->seq == pass.listener->expected_seq;
            break;
        case STREAM_POLICY_MACOS:
            break;
        default:
            reset = pass.info->seq != pass.talker->isn;
            break;
    }
    if (reset) {
        *result = ResetSession(pass, STREAM5_EVENT_SYN_ON_EST);
        return true;
    }
    stream5_stats.tcp_discards++;
    return false;
}

// The two updates of step 23.
void NoteAck(Pass& pass) {
    StreamTracker* listener = pass.listener;
    if (SeqGt(pass.info->ack, listener->unacked_seq) && SeqGt(pass.info->ack, listener->next_seq)) {
        listener->unacked_seq = pass.info->ack;
    }
}

void NoteTalker(Pass& pass) {
    StreamTracker* talker = pass.talker;
    talker->unacked_seq = pass.info->seq;
    if (SeqGt(pass.info->end_seq, talker->next_seq)) {
        talker->next_seq = pass.info->end_seq;
    }
    if (talker->ack_base != pass.info->ack) {
        talker->small_seg_count = 0;
    }
    talker->ack_base = pass.info->ack;
    talker->window = pass.info->win;
}

void NoteAckAndTalker(Pass& pass) {
    NoteAck(pass);
    NoteTalker(pass);
}

// SYN-RECEIVED: the handshake's ACK.
void AckSynReceived(Pass& pass) {
    StreamTracker* talker = pass.talker;
    StreamTracker* listener = pass.listener;
    const bool handshake_done =
        !Requires3whs(pass.policy) ||
        (talker->handshake_seen == (HANDSHAKE_SENT_SYN | HANDSHAKE_SENT_ACK) &&
         listener->handshake_seen == (HANDSHAKE_SENT_SYN | HANDSHAKE_SENT_ACK));
    if (AckInRange(listener, pass.info->ack) && handshake_done) {
        NoteAckAndTalker(pass);
        pass.session->session_flags |= SSNFLAG_ESTABLISHED;
        pass.session->session_state |= STREAM5_STATE_ESTABLISHED;
        talker->state = TCP_STATE_ESTABLISHED;
        listener->state = TCP_STATE_ESTABLISHED;
        CountEstablished(pass.session);
        pass.packet->flags |= PKT_SESSION_HANDSHAKE;
    }
    if (pass.has_timestamp) {
        talker->flags |= TF_TSTAMP;
        if (pass.info->seq == listener->expected_seq) {
            talker->ts_last_packet = pass.now;
            talker->ts_last = pass.info->ts;
        }
    }
}

void AckFinWait1(Pass& pass) {
    StreamTracker* talker = pass.talker;
    StreamTracker* listener = pass.listener;
    NoteAckAndTalker(pass);
    if (pass.info->ack != listener->next_seq) {
        return;
    }
    listener->state = TCP_STATE_FIN_WAIT_2;
    if (Has(pass, TCP_FLAG_FIN)) {
        if (talker->queued_state == TCP_STATE_NONE) {
            talker->state = TCP_STATE_LAST_ACK;
        }
        listener->queued_state = TCP_STATE_TIME_WAIT;
        listener->transition_seq = pass.info->end_seq;
        listener->expected_flags = TCP_FLAG_ACK;
    } else if (listener->queued_state == TCP_STATE_CLOSING) {
        listener->queued_state = TCP_STATE_TIME_WAIT;
    }
}

// Step 23: what the talker's acknowledgement does to the listener.
void Acknowledge(Pass& pass) {
    StreamTracker* listener = pass.listener;
    if (!Has(pass, TCP_FLAG_ACK) || listener->state > TCP_STATE_CLOSING) {
        return;
    }
    switch (listener->state) {
        case TCP_STATE_SYN_SENT:
            if (Requires3whs(pass.policy)) {
                AckSynReceived(pass);
            }
            break;
        case TCP_STATE_SYN_RCVD:
            AckSynReceived(pass);
            break;
        case TCP_STATE_ESTABLISHED:
            if (pass.talker == &pass.tcp->client && pass.talker->ttl == 0) {
                pass.talker->ttl = pass.packet->ip_header[IPV4_TTL_OFFSET];
            }
            NoteAckAndTalker(pass);
            break;
        case TCP_STATE_CLOSE_WAIT:
            NoteAckAndTalker(pass);
            break;
        case TCP_STATE_LAST_ACK:
            if (!SeqLt(pass.info->end_seq, listener->expected_seq)) {
                listener->state = TCP_STATE_CLOSED;
            }
            break;
        case TCP_STATE_FIN_WAIT_1:
            AckFinWait1(pass);
            break;
        case TCP_STATE_CLOSING:
            NoteAckAndTalker(pass);
            if (!SeqLt(pass.info->end_seq, listener->expected_seq)) {
                listener->state = TCP_STATE_TIME_WAIT;
            }
            break;
        default:
            break;
    }
}

// Step 24's queueing of data the listener accepts.  False when the data
// goes nowhere because the listener's window is closed.
void QueueData(Pass& pass) {
    StreamTracker* listener = pass.listener;
    const bool open = ReceiveWindow(listener) > 0;
    if (pass.info->seq == listener->expected_seq) {
        if (!open) {
            return;
        }
        if (listener->queued_state == TCP_STATE_NONE) {
            listener->expected_seq = pass.info->end_seq;
        }
        Stream5TcpQueueSegment(listener, pass.tcp, pass.packet, pass.info, pass.policy);
        return;
    }
    if (listener->queued_state != TCP_STATE_NONE) {
        Stream5TcpQueueSegment(listener, pass.tcp, pass.packet, pass.info, pass.policy);
        return;
    }
    if (!open) {
        return;
    }
    if (listener->state == TCP_STATE_ESTABLISHED &&
        listener->flush_policy == STREAM_FLPOLICY_IGNORE &&
        SeqLt(listener->expected_seq, pass.info->end_seq)) {
        listener->expected_seq = pass.info->end_seq;
    }
    Stream5TcpQueueSegment(listener, pass.tcp, pass.packet, pass.info, pass.policy);
}

// Step 24: payload.  False when the FIN step is to be skipped.
bool TakePayload(Pass& pass) {
    if (pass.packet->payload_size == 0) {
        return true;
    }
    const uint8_t talker_state = pass.talker->state;
    if (talker_state == TCP_STATE_FIN_WAIT_2 || talker_state == TCP_STATE_TIME_WAIT) {
        pass.events |= STREAM5_EVENT_DATA_ON_CLOSED;
    } else if (talker_state == TCP_STATE_CLOSED) {
        pass.events |= (pass.session->session_flags & SSNFLAG_RESET) != 0
                           ? STREAM5_EVENT_DATA_AFTER_RESET
                           : STREAM5_EVENT_DATA_ON_CLOSED;
    } else if (pass.flags == 0 && pass.policy->os_policy != STREAM_POLICY_LINUX) {
        pass.events |= STREAM5_EVENT_DATA_WITHOUT_FLAGS;
        return false;
    } else if (Has(pass, TCP_FLAG_SYN) && OsOf(pass.listener) != STREAM_POLICY_MACOS) {
        // not queued
    } else {
        QueueData(pass);
    }
    return true;
}

// Step 25: a FIN in order from an open talker.
void TakeFin(Pass& pass) {
    StreamTracker* talker = pass.talker;
    StreamTracker* listener = pass.listener;
    const bool data = pass.packet->payload_size > 0;
    if (!Has(pass, TCP_FLAG_FIN) || pass.info->end_seq - (data ? 0 : 1) != listener->expected_seq ||
        (talker->state != TCP_STATE_SYN_RCVD && talker->state != TCP_STATE_ESTABLISHED)) {
        return;
    }
    if (talker->queued_state == TCP_STATE_CLOSE_WAIT) {
        talker->queued_state = TCP_STATE_CLOSING;
    }
    talker->state = TCP_STATE_FIN_WAIT_1;
    Stream5TcpCountState(&perf_base_stats, pass.session, S5_TCP_COUNT_CLOSING);
    if (listener->state == TCP_STATE_FIN_WAIT_1) {
        listener->queued_state = TCP_STATE_CLOSING;
    } else if (listener->state != TCP_STATE_TIME_WAIT && listener->state != TCP_STATE_CLOSED) {
        listener->queued_state = TCP_STATE_CLOSE_WAIT;
    } else {
        return;
    }
    listener->transition_seq = data ? pass.info->end_seq : listener->expected_seq + 1;
    listener->expected_flags = TCP_FLAG_ACK;
}

// Step 26: both sides are done; what they still hold is flushed (the
// client's data first) and the session removed.
bool CloseIfDone(Pass& pass) {
    const uint8_t talker = pass.talker->state;
    const uint8_t listener = pass.listener->state;
    if (!((talker == TCP_STATE_TIME_WAIT && listener == TCP_STATE_CLOSED) ||
          (listener == TCP_STATE_TIME_WAIT && talker == TCP_STATE_CLOSED))) {
        return false;
    }
    StreamSession* session = pass.session;
    TcpSession* tcp = pass.tcp;
    if (tcp->server.seg_bytes_logical != 0) {
        Stream5TcpFlushTracker(tcp, &tcp->server, pass.packet, session->client_ip,
                               session->server_ip, session->client_port, session->server_port,
                               PKT_FROM_CLIENT);
    }
    if (tcp->client.seg_bytes_logical != 0) {
        Stream5TcpFlushTracker(tcp, &tcp->client, pass.packet, session->server_ip,
                               session->client_ip, session->server_port, session->client_port,
                               PKT_FROM_SERVER);
    }
    QueuePassEvents(pass);
    SessionCacheDeleteSession(tcp_session_cache, session, "closed normally");
    pass.packet->session = nullptr;
    return true;
}

// Step 28: a RST the receiving host would take resets the session.
uint32_t TakeReset(Pass& pass) {
    if (Stream5TcpRstAcceptable(pass.listener, pass.info) == 0 || pass.result != 0) {
        return Refuse(pass);
    }
    pass.session->session_flags |= SSNFLAG_RESET;
    pass.talker->state = TCP_STATE_CLOSED;
    Stream5TcpCountState(&perf_base_stats, pass.session, S5_TCP_COUNT_CLOSING);
    QueuePassEvents(pass);
    return kResultReset;
}

// Steps 13 to 27 for a session with its TCP part and both trackers.
uint32_t TrackConnection(Pass& pass) {
    StreamTracker* talker = pass.talker;
    StreamTracker* listener = pass.listener;
    if ((talker->flags & TF_WSCALE) != 0 && (listener->flags & TF_WSCALE) != 0) {
        pass.info->win <<= talker->wscale;
    }
    CheckHijacking(pass);
    if (Has(pass, TCP_FLAG_RST)) {
        return TakeReset(pass);
    }
    if ((talker->flags & TF_TSTAMP) != 0 && (listener->flags & TF_TSTAMP) != 0) {
        CheckBothTimestamps(pass);
    } else {
        CheckOneTimestamp(pass);
    }
    if (pass.result != 0 || !InWindow(listener, pass.info)) {
        return Refuse(pass);
    }
    TakeTimestamp(pass);
    uint32_t result = 0;
    if (SecondSyn(pass, &result)) {
        return result;
    }
    const uint32_t max_window = listener->tcp_policy->max_window;
    if (max_window != 0 && max_window < pass.info->win) {
        pass.events |= STREAM5_EVENT_WINDOW_TOO_LARGE;
        pass.result = kResultRefused;
        return Refuse(pass);
    }
    if (talker->queued_state != TCP_STATE_NONE && pass.info->ack == talker->transition_seq) {
        talker->state = talker->queued_state;
        talker->queued_state = TCP_STATE_NONE;
    }
    Acknowledge(pass);
    if (TakePayload(pass)) {
        TakeFin(pass);
    }
    if (CloseIfDone(pass)) {
        return kResultRemoved;
    }
    if (listener->state == TCP_STATE_CLOSED && talker->state == TCP_STATE_SYN_SENT &&
        IsSynOnly(pass) && !Has(pass, TCP_FLAG_RST)) {
        StreamSessionSetExpiry(pass.packet, pass.session, pass.policy->timeout);
    }
    Stream5TcpCheckFlush(pass.tcp, talker, pass.packet);
    return Finish(pass);
}

// ---- The per-packet road ----

// Step 5 of the road: whether a packet without session may make one, and
// with which session state.
bool MayStartSession(const Packet* packet, const Stream5TcpPolicy* policy, uint16_t* state) {
    const uint8_t flags = packet->tcp_header[TCP_FLAGS_OFFSET];
    const bool syn = (flags & TCP_FLAG_SYN) != 0;
    const bool ack = (flags & TCP_FLAG_ACK) != 0;
    if (Requires3whs(policy)) {
        if (syn && !ack) {
            *state = STREAM5_STATE_SYN;
            return true;
        }
        const int64_t since_start = packet->capture_header->ts.tv_sec - stream5_first_packet_time;
        if (since_start >= int64_t{policy->handshake_timeout}) {
            tcp_handshake_grace = 0;
            return false;
        }
        tcp_handshake_grace = 1;
    }
    if ((syn && ack) || packet->payload_size > 0) {
        return true;
    }
    if (syn && Stream5TcpFindOption(packet, TCP_OPTION_KIND_WSCALE) != nullptr) {
        *state = STREAM5_STATE_SYN;
        return true;
    }
    return false;
}

}  // namespace

void Stream5TcpFillPacketInfo(const Packet* packet, TcpPacketInfo* info) {
    const uint8_t* tcp = packet->tcp_header;
    const uint8_t flags = tcp[TCP_FLAGS_OFFSET];
    info->src_addr = ntohl(PacketIpv4Address(packet, IPV4_SOURCE_OFFSET));
    info->dst_addr = ntohl(PacketIpv4Address(packet, IPV4_DESTINATION_OFFSET));
    info->seq = ReadBe32(tcp + TCP_SEQUENCE_OFFSET);
    info->ack = ReadBe32(tcp + TCP_ACK_OFFSET);
    info->win = ReadBe16(tcp + TCP_WINDOW_OFFSET);
    info->end_seq = info->seq + packet->payload_size + ((flags & TCP_FLAG_SYN) != 0 ? 1 : 0) +
                    ((flags & TCP_FLAG_FIN) != 0 ? 1 : 0);
    info->ts = 0;
}

int Stream5TcpProcess(Packet* packet, StreamSession* session, Stream5TcpPolicy* policy,
                      SessionKey* key) {
    if (policy == nullptr) {
        policy = Stream5TcpPolicyForAddress(PacketIpv4Address(packet, IPV4_DESTINATION_OFFSET));
        if (policy == nullptr) {
            return 0;
        }
    }
    // Every packet meets the filter, with the flag the table was computed
    // under: only the default policy may carry ignore_any_rules.
    const Stream5TcpPolicy* defaults = stream5_running_config.tcp_config->default_policy;
    if (Stream5ApplyPortFilter(packet, defaults->flags & STREAM5_TCP_IGNORE_ANY) != 0) {
        PerfBaseCountFiltered(&perf_base_stats, IP_PROTOCOL_TCP);
        return 0;
    }
    TcpPacketInfo info;
    Stream5TcpFillPacketInfo(packet, &info);
    const uint8_t flags = packet->tcp_header[TCP_FLAGS_OFFSET];
    if ((flags & TCP_FLAG_SYN) != 0 && (flags & TCP_FLAG_ACK) == 0) {
        Stream5TcpInternalEvent(INTERNAL_EVENT_SYN_RECEIVED);
    }
    if (session == nullptr) {
        uint16_t state = 0;
        if (!MayStartSession(packet, policy, &state)) {
            return 0;
        }
        session = SessionCacheNewSession(tcp_session_cache, packet, key, policy);
        stream5_stats.total_tcp_sessions++;
        if (session == nullptr) {
            ReportInfo("Stream5: Failed to retrieve session object.  Out of memory?\n");
            return -1;
        }
        session->session_state = state;
    }
    packet->session = session;
    if ((session->session_state & STREAM5_STATE_TIMEDOUT) != 0 ||
        StreamSessionExpired(packet, session) != 0) {
        session->session_flags |= SSNFLAG_TIMEDOUT;
        CleanUpTcpPart(session, (session->session_flags & SSNFLAG_RESET) != 0
                                    ? "new data/reset"
                                    : "new data/timedout");
    }
    if (Stream5TcpStateMachine(session, packet, &info, policy) != kResultRemoved) {
        StreamSessionStateToPacket(packet, session);
        StreamSessionSetExpiry(packet, session, policy->timeout);
    }
    return 0;
}

uint32_t Stream5TcpStateMachine(StreamSession* session, Packet* packet, TcpPacketInfo* info,
                                Stream5TcpPolicy* policy) {
    if (session->protocol != IP_PROTOCOL_TCP) {
        return 0;
    }
    Pass pass = {};
    pass.session = session;
    pass.packet = packet;
    pass.info = info;
    pass.policy = policy;
    pass.tcp = Stream5TcpSessionOf(session);
    pass.flags = packet->tcp_header[TCP_FLAGS_OFFSET];
    pass.now = static_cast<uint32_t>(packet->capture_header->ts.tv_sec);
    if (DropBlockedSide(pass)) {
        return 0;
    }
    NoteHandshake(pass);
    if (pass.tcp == nullptr && !StartTracking(pass)) {
        return 0;
    }
    TakeSides(pass);
    uint32_t result = 0;
    if (RestartAfterReset(pass, &result) || IgnoredSide(pass) || AskExpectedChannels(pass)) {
        return result;
    }
    if (Has(pass, TCP_FLAG_SYN) && packet->payload_size > 0 &&
        policy->os_policy != STREAM_POLICY_MACOS) {
        pass.events |= STREAM5_EVENT_DATA_ON_SYN;
        if (pass.tcp == nullptr) {
            pass.result = kResultRefused;
        }
    }
    if (pass.tcp == nullptr) {
        Stream5TcpQueueEvents(policy, pass.events);
        return pass.result;
    }
    pass.talker->handshake_seen |= (Has(pass, TCP_FLAG_SYN) ? HANDSHAKE_SENT_SYN : 0) |
                                   (Has(pass, TCP_FLAG_ACK) ? HANDSHAKE_SENT_ACK : 0);
    if (pass.listener->state == TCP_STATE_SYN_SENT && pass.talker->state == TCP_STATE_LISTEN) {
        return AnswerSyn(pass);
    }
    return TrackConnection(pass);
}

int Stream5TcpRstAcceptable(const StreamTracker* listener, const TcpPacketInfo* info) {
    switch (listener->os_policy) {
        case STREAM_POLICY_FIRST:
        case STREAM_POLICY_BSD:
        case STREAM_POLICY_LAST:
        case STREAM_POLICY_WINDOWS:
        case STREAM_POLICY_IRIX:
        case STREAM_POLICY_MACOS:
        case STREAM_POLICY_HPUX10:
        case STREAM_POLICY_VISTA:
        case STREAM_POLICY_WINDOWS2K3:
            return info->seq == listener->expected_seq ? 1 : 0;
        case STREAM_POLICY_LINUX:
        case STREAM_POLICY_OLD_LINUX:
        case STREAM_POLICY_SOLARIS:
            return InWindow(listener, info) ? 1 : 0;
        case STREAM_POLICY_HPUX11:
            return SeqLt(info->seq, listener->expected_seq) ? 0 : 1;
        default:
            return 0;
    }
}

void Stream5TcpQueueEvents(const Stream5TcpPolicy* policy, uint32_t events) {
    if (events == 0 || policy == nullptr || (policy->flags & STREAM5_TCP_DETECT_ANOMALIES) == 0) {
        return;
    }
    for (const StreamEvent& event : kStreamEvents) {
        if ((events & event.bit) != 0) {
            EventQueueAdd(GENERATOR_STREAM, event.sid, kEventRevision, kEventClassification,
                          kEventPriority, event.message, nullptr);
            stream5_stats.events++;
        }
    }
}

void Stream5TcpBadSegmentEvent(const Stream5TcpPolicy* policy) {
    Stream5TcpQueueEvents(policy, STREAM5_EVENT_BAD_SEGMENT);
}
