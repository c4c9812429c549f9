// Decoder events and decoder drops: the deferred actions the decoders queue
// on `decoderActionQ` while a frame is decoded, and what each does when the
// packet loop runs the queue under the runtime policy.
//
// An event is a `DecoderEvent` taken from a fixed pool; its action applies
// the per-signature gate of the runtime policy's decoder alert flags and
// hands the event to the event queue.  A drop is one callback per kind whose
// data is the packet record, which lives on the packet loop's stack until the
// queue has run.  Queueing and running never allocate.
#include "decode_events.h"

#include <algorithm>

#include "decode.h"
#include "decode_internal.h"
#include "frag3_api.h"
#include "kvActionQueue.h"
#include "mempool.h"
#include "messages_alloc.h"
#include "stream_api.h"

using namespace decode;

struct DecoderEvent {
    uint32_t generator;
    uint32_t signature;
    uint32_t revision;
    uint32_t classification;
    uint32_t priority;
    const char* message;
    void* rule_reference;
};

ActionQueue* decoderActionQ = nullptr;
const DecoderEventsRecorder* decoder_events_recorder = nullptr;

namespace {

MemPool decoder_event_pool;
bool packet_dropped = false;

// The policy in force when the queue runs (the same lookup the decoders make
// while decoding, taken later, after the packet loop chose the policy).
const PolicyConfig* RuntimePolicy() {
    return DecodingPolicy();
}

void EnsureDecoderActionQueue() {
    if (decoderActionQ == nullptr) {
        DecoderActionQueueInit(EVENT_QUEUE_MAX_DEFAULT);
    }
}

// The decoder alert bit that gates each signature.  Signatures not listed
// pass without a test: the oversized findings and 401-405 were gated when
// they were raised, and so were generator 123's 9 and 10.  Only the
// signature id is looked at, not the generator.
struct SignatureGate {
    uint32_t signature;
    uint32_t alert_bit;
};
constexpr SignatureGate kGates[] = {
    {DECODE_NOT_IPV4_DGRAM, DECODE_EVENT_FLAG_DECODE},
    {DECODE_IPV4_INVALID_HEADER_LEN, DECODE_EVENT_FLAG_DECODE},
    {DECODE_IPV4_DGRAM_LT_IPHDR, DECODE_EVENT_FLAG_DECODE},
    {DECODE_IPV4OPT_BADLEN, DECODE_EVENT_FLAG_IPOPT},
    {DECODE_IPV4OPT_TRUNCATED, DECODE_EVENT_FLAG_IPOPT},
    {DECODE_TCP_DGRAM_LT_TCPHDR, DECODE_EVENT_FLAG_DECODE},
    {DECODE_TCP_INVALID_OFFSET, DECODE_EVENT_FLAG_DECODE},
    {DECODE_TCPOPT_BADLEN, DECODE_EVENT_FLAG_TCPOPT},
    {DECODE_TCPOPT_TRUNCATED, DECODE_EVENT_FLAG_TCPOPT},
    {DECODE_TCPOPT_TTCP, DECODE_EVENT_FLAG_TCPOPT_TTCP},
    {DECODE_TCPOPT_OBSOLETE, DECODE_EVENT_FLAG_TCPOPT_OBSOLETE},
    {DECODE_TCPOPT_EXPERIMENTAL, DECODE_EVENT_FLAG_TCPOPT_EXPERIMENTAL},
    {DECODE_TCPOPT_WSCALE_INVALID, DECODE_EVENT_FLAG_TCPOPT},
    {DECODE_UDP_DGRAM_LT_UDPHDR, DECODE_EVENT_FLAG_DECODE},
    {DECODE_UDP_DGRAM_INVALID_LENGTH, DECODE_EVENT_FLAG_DECODE},
    {DECODE_UDP_DGRAM_SHORT_PACKET, DECODE_EVENT_FLAG_DECODE},
    {DECODE_ICMP_DGRAM_LT_ICMPHDR, DECODE_EVENT_FLAG_DECODE},
    {DECODE_ICMP_DGRAM_LT_TIMESTAMPHDR, DECODE_EVENT_FLAG_DECODE},
    {DECODE_ICMP_DGRAM_LT_ADDRHDR, DECODE_EVENT_FLAG_DECODE},
    {DECODE_ARP_TRUNCATED, DECODE_EVENT_FLAG_DECODE},
    {DECODE_EAPOL_TRUNCATED, DECODE_EVENT_FLAG_DECODE},
    {DECODE_EAPKEY_TRUNCATED, DECODE_EVENT_FLAG_DECODE},
    {DECODE_EAP_TRUNCATED, DECODE_EVENT_FLAG_DECODE},
    {DECODE_BAD_PPPOE, DECODE_EVENT_FLAG_DECODE},
    {DECODE_BAD_VLAN, DECODE_EVENT_FLAG_DECODE},
    {DECODE_BAD_VLAN_ETHLLC, DECODE_EVENT_FLAG_DECODE},
    {DECODE_BAD_VLAN_OTHER, DECODE_EVENT_FLAG_DECODE},
    {DECODE_BAD_80211_ETHLLC, DECODE_EVENT_FLAG_DECODE},
    {DECODE_BAD_TRH, DECODE_EVENT_FLAG_DECODE},
    {DECODE_BAD_TR_ETHLLC, DECODE_EVENT_FLAG_DECODE},
    {DECODE_BAD_TR_MR_LEN, DECODE_EVENT_FLAG_DECODE},
    {DECODE_BAD_TRHMR, DECODE_EVENT_FLAG_DECODE},
    {DECODE_BAD_TRAFFIC_LOOPBACK, DECODE_EVENT_FLAG_DECODE},
    {DECODE_BAD_TRAFFIC_SAME_SRCDST, DECODE_EVENT_FLAG_DECODE},
    {DECODE_ICMP_ORIG_IP_TRUNCATED, DECODE_EVENT_FLAG_DECODE},
    {DECODE_ICMP_ORIG_IP_NOT_IPV4, DECODE_EVENT_FLAG_DECODE},
    {DECODE_ICMP_ORIG_DGRAM_LT_ORIG_IP, DECODE_EVENT_FLAG_DECODE},
    {DECODE_ICMP_ORIG_PAYLOAD_LT_64, DECODE_EVENT_FLAG_DECODE},
    {DECODE_ICMP_ORIG_PAYLOAD_GT_576, DECODE_EVENT_FLAG_DECODE},
    {DECODE_ICMP_ORIG_IP_WITH_FRAGOFFSET, DECODE_EVENT_FLAG_DECODE},
    {DECODE_IPV6_MIN_TTL, DECODE_EVENT_FLAG_DECODE},
    {DECODE_IPV6_IS_NOT, DECODE_EVENT_FLAG_DECODE},
    {DECODE_IPV6_TRUNCATED_EXT, DECODE_EVENT_FLAG_DECODE},
    {DECODE_IPV6_TRUNCATED, DECODE_EVENT_FLAG_DECODE},
    {DECODE_TCP_XMAS, DECODE_EVENT_FLAG_DECODE},
};

// At most one pass over the 45 rows, for a finding only.
uint32_t GateBitOf(uint32_t signature) {
    for (const SignatureGate& gate : kGates) {
        if (gate.signature == signature) {
            return gate.alert_bit;
        }
    }
    return 0;
}

void LogQueuedDecoderEvent(void* data) {
    auto* bucket = static_cast<MemPoolBucket*>(data);
    const auto* event = static_cast<const DecoderEvent*>(bucket->data);
    uint32_t gate = GateBitOf(event->signature);
    if (decoder_event_sink != nullptr &&
        (gate == 0 || (RuntimePolicy()->decoder_alert_flags & gate) != 0)) {
        decoder_event_sink(event->generator, event->signature, event->revision,
                           event->classification, event->priority, event->message,
                           event->rule_reference);
    }
    mempool_free(&decoder_event_pool, bucket);
}

// The drop actions: each tests the runtime policy, then InlineDrop (which
// drops only in an inline policy).
bool InlineDropsOn(uint32_t drop_bit) {
    const PolicyConfig* policy = RuntimePolicy();
    return PolicyIsInline(policy) && (policy->decoder_drop_flags & drop_bit) != 0;
}
bool InlineChecksumDropsOn(uint32_t checksum_bit) {
    const PolicyConfig* policy = RuntimePolicy();
    return PolicyIsInline(policy) && (policy->checksum_drop_flags & checksum_bit) != 0;
}
void DropIf(bool condition, void* packet) {
    if (condition) {
        InlineDrop(static_cast<Packet*>(packet));
    }
}

// The generic drop needs the decode bit in both words: a policy that
// silences decode alerts never drops on them either.
void DecoderDropGeneric(void* packet) {
    const PolicyConfig* policy = RuntimePolicy();
    DropIf((policy->decoder_alert_flags & DECODE_EVENT_FLAG_DECODE) != 0 &&
               (policy->decoder_drop_flags & DECODE_EVENT_FLAG_DECODE) != 0,
           packet);
}
void DecoderDropIpOption(void* packet) {
    DropIf(InlineDropsOn(DECODE_EVENT_FLAG_IPOPT), packet);
}
void DecoderDropTcpOption(void* packet) {
    DropIf(InlineDropsOn(DECODE_EVENT_FLAG_TCPOPT), packet);
}
void DecoderDropTcpExperimental(void* packet) {
    DropIf(InlineDropsOn(DECODE_EVENT_FLAG_TCPOPT_EXPERIMENTAL), packet);
}
void DecoderDropTcpObsolete(void* packet) {
    DropIf(InlineDropsOn(DECODE_EVENT_FLAG_TCPOPT_OBSOLETE), packet);
}
void DecoderDropTtcp(void* packet) {
    DropIf(InlineDropsOn(DECODE_EVENT_FLAG_TCPOPT_TTCP), packet);
}
void ChecksumDropIp(void* packet) {
    DropIf(InlineChecksumDropsOn(CHECKSUM_BIT_IP), packet);
}
void ChecksumDropTcp(void* packet) {
    DropIf(InlineChecksumDropsOn(CHECKSUM_BIT_TCP), packet);
}
void ChecksumDropUdp(void* packet) {
    DropIf(InlineChecksumDropsOn(CHECKSUM_BIT_UDP), packet);
}
void ChecksumDropIcmp(void* packet) {
    DropIf(InlineChecksumDropsOn(CHECKSUM_BIT_ICMP), packet);
}

// Indexed by DecoderDropKind.
constexpr ActionCallback kDropActions[] = {
    DecoderDropGeneric,     DecoderDropIpOption, DecoderDropTcpOption, DecoderDropTcpExperimental,
    DecoderDropTcpObsolete, DecoderDropTtcp,     ChecksumDropIp,       ChecksumDropTcp,
    ChecksumDropUdp,        ChecksumDropIcmp,
};
static_assert(sizeof kDropActions / sizeof kDropActions[0] == CHECKSUM_DROP_ICMP + 1);

void QueueDrop(Packet* packet, DecoderDropKind kind) {
    EnsureDecoderActionQueue();
    if (kvActionQueueAdd(decoderActionQ, kDropActions[kind], packet) != 0) {
        ReportError("Could not add inlineDrop() to decoderActionQ\n");
    }
}

}  // namespace

void DecoderActionQueueInit(uint32_t max_queue_events) {
    if (decoderActionQ != nullptr) {
        return;
    }
    uint32_t doubled = 2 * max_queue_events;
    uint32_t actions = std::max(doubled, DECODER_ACTIONS_PER_FRAME_MAX);
    uint32_t events = std::max(doubled, DECODER_EVENTS_PER_FRAME_MAX);
    if (mempool_init(&decoder_event_pool, events, sizeof(DecoderEvent)) != 0) {
        ReportFatal("%s(%d) Could not initialize decoder action queue memory pool.\n", __FILE__,
                    __LINE__);
    }
    decoderActionQ = kvActionQueueNew(actions);
}

void DecoderActionQueueFree() {
    kvActionQueueFree(decoderActionQ);
    decoderActionQ = nullptr;
    mempool_destroy(&decoder_event_pool);
}

void RunDecoderActions() {
    if (decoderActionQ != nullptr) {
        kvActionQueueExecAll(decoderActionQ);
    }
}

uint32_t DecoderActionsPending() {
    return decoderActionQ != nullptr ? decoderActionQ->pool.used : 0;
}

void QueueDecoderEvent(uint32_t generator, uint32_t signature, uint32_t revision,
                       uint32_t classification, uint32_t priority, const char* message,
                       void* rule_reference) {
    if (decoder_events_recorder != nullptr) {
        decoder_events_recorder->queue_event(generator, signature, message);
        return;
    }
    EnsureDecoderActionQueue();
    MemPoolBucket* bucket = mempool_alloc(&decoder_event_pool);
    if (bucket == nullptr) {
        return;  // lost without a message, as an empty pool always was
    }
    auto* event = static_cast<DecoderEvent*>(bucket->data);
    *event = {generator, signature, revision, classification, priority, message, rule_reference};
    if (kvActionQueueAdd(decoderActionQ, LogQueuedDecoderEvent, bucket) != 0) {
        ReportError("Could not add event to decoderActionQ\n");
        mempool_free(&decoder_event_pool, bucket);
    }
}

void RaiseDecoderEvent(Packet* packet, uint32_t signature, const char* message) {
    if (decoder_events_recorder != nullptr) {
        decoder_events_recorder->raise_event(packet, signature, message);
        return;
    }
    if (!InIdsMode()) {
        return;
    }
    QueueDecoderEvent(GENERATOR_DECODER, signature, DECODER_EVENT_REVISION,
                      DECODER_EVENT_CLASSIFICATION, DECODER_EVENT_PRIORITY, message, nullptr);
    if (PolicyIsInline(DecodingPolicy())) {
        QueueDrop(packet, DECODER_DROP_GENERIC);
    }
}

void QueueDecoderDrop(Packet* packet, DecoderDropKind kind) {
    if (decoder_events_recorder != nullptr) {
        decoder_events_recorder->queue_drop(packet, kind);
        return;
    }
    QueueDrop(packet, kind);
}

void QueueIpv6FragEvent(Packet* packet, uint32_t signature, const char* message, uint32_t alert_bit,
                        uint32_t drop_bit) {
    if (!InIdsMode()) {
        return;
    }
    const PolicyConfig* policy = DecodingPolicy();
    if (policy->decoder_alert_flags & alert_bit) {
        QueueDecoderEvent(GENERATOR_FRAG3, signature, DECODER_EVENT_REVISION,
                          DECODER_EVENT_CLASSIFICATION, DECODER_EVENT_PRIORITY, message, nullptr);
    }
    if (PolicyIsInline(policy) && (policy->decoder_drop_flags & drop_bit)) {
        InlineDrop(packet);
    }
}

int InlineDrop(Packet* packet) {
    if (decoder_events_recorder != nullptr) {
        decoder_events_recorder->inline_drop(packet);
        return 0;
    }
    if (!PolicyIsInline(RuntimePolicy())) {
        return 0;
    }
    packet_dropped = true;
    packet->flags |= PKT_INLINE_DROP;
    // Blocking the packet blocks both directions of its session already, so
    // sparing a stateless packet's session the second call changes nothing;
    // both calls stay as the drop has always made them.
    if (packet->session != nullptr && stream_interface != nullptr) {
        stream_interface->blockPacket(packet);
        if ((packet->flags & PKT_STATELESS) == 0) {
            stream_interface->blockDirections(packet->session, SSN_DIR_BOTH);
        }
    }
    if (frag3_interface != nullptr) {
        frag3_interface->markDrop(packet);
    }
    return 0;
}

int PacketWasDropped() {
    return packet_dropped ? 1 : 0;
}

void ClearPacketDropped() {
    packet_dropped = false;
}

void RestorePacketDropped(int dropped) {
    packet_dropped = dropped != 0;
}

DecoderEventSink decoder_event_sink = nullptr;
IpProtoRuleCheck ip_proto_rule_check = nullptr;
