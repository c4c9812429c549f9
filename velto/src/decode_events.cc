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
#include "kvActionQueue.h"
#include "mempool.h"
#include "standins/event_queue.h"
#include "standins/stream.h"
#include "util.h"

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

// The decoder alert bit that gates a signature, 0 for signatures that pass
// without a test (the oversized findings and 401-405 were gated when they
// were raised; generator 123's 9 and 10 too).  Only the signature id is
// looked at, not the generator.
uint32_t GateBitOf(uint32_t signature) {
    switch (signature) {
        case 1:
        case 2:
        case 3:
        case 45:
        case 46:
        case 95:
        case 96:
        case 97:
        case 105:
        case 106:
        case 107:
        case 109:
        case 110:
        case 111:
        case 112:
        case 120:
        case 130:
        case 131:
        case 132:
        case 133:
        case 140:
        case 141:
        case 142:
        case 143:
        case 150:
        case 151:
        case 250:
        case 251:
        case 252:
        case 253:
        case 254:
        case 255:
        case 270:
        case 271:
        case 272:
        case 273:
        case 400:
            return DECODE_EVENT_FLAG_DECODE;
        case 4:
        case 5:
            return DECODE_EVENT_FLAG_IPOPT;
        case 54:
        case 55:
        case 59:
            return DECODE_EVENT_FLAG_TCPOPT;
        case 56:
            return DECODE_EVENT_FLAG_TCPOPT_TTCP;
        case 57:
            return DECODE_EVENT_FLAG_TCPOPT_OBSOLETE;
        case 58:
            return DECODE_EVENT_FLAG_TCPOPT_EXPERIMENTAL;
        default:
            return 0;
    }
}

void LogQueuedDecoderEvent(void* data) {
    auto* bucket = static_cast<MemPoolBucket*>(data);
    const auto* event = static_cast<const DecoderEvent*>(bucket->data);
    uint32_t gate = GateBitOf(event->signature);
    if (gate == 0 || (RuntimePolicy()->decoder_alert_flags & gate) != 0) {
        EventQueueAdd(event->generator, event->signature, event->revision, event->classification,
                      event->priority, event->message, event->rule_reference);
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
    // Blocking the packet's stream session waits for the stream interface
    // record; until stream tracking exists no packet has a session.
    Frag3MarkDrop(packet);
    return 0;
}

int PacketWasDropped() {
    return packet_dropped ? 1 : 0;
}

void ClearPacketDropped() {
    packet_dropped = false;
}
