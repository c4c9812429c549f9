// What the decoders raise: decoder events (generator 116, and the two IPv6
// fragmentation events of generator 123) and decoder drops.
//
// The runtime policy that decides whether a finding is alerted on or dropped
// is chosen only after the frame is decoded, so the decoders only queue
// their findings on `decoderActionQ`; the packet loop runs the queue with
// RunDecoderActions once the policy is known.  The decoders call these
// functions in intrusion-detection mode only, and test the decoding policy's
// own gates (oversized, window scale, rule-present bytes) before they call.
//
// Every function here can't fail as far as the decoder is concerned: a full
// queue loses the finding (with a message) and decoding goes on.  The queue
// and the event pool are sized for the most one frame can queue, so that
// does not happen in practice.  None of them allocates once the queue exists.
#pragma once

#include <cstdint>

struct Packet;

inline constexpr uint32_t GENERATOR_DECODER = 116;
inline constexpr uint32_t DECODER_EVENT_REVISION = 1;
inline constexpr uint32_t DECODER_EVENT_CLASSIFICATION = 25;
inline constexpr uint32_t DECODER_EVENT_PRIORITY = 3;

// Signature ids and messages of the generator-116 events.
#define DECODER_EVENT_LIST(X)                                                                     \
    X(DECODE_NOT_IPV4_DGRAM, 1, "(velto_decoder) WARNING: Not IPv4 datagram!")                    \
    X(DECODE_IPV4_INVALID_HEADER_LEN, 2, "(velto_decoder) WARNING: hlen < IP_HEADER_LEN!")        \
    X(DECODE_IPV4_DGRAM_LT_IPHDR, 3, "(velto_decoder) WARNING: IP dgm len < IP Hdr len!")         \
    X(DECODE_IPV4OPT_BADLEN, 4, "(velto_decoder): Ipv4 Options found with bad lengths")           \
    X(DECODE_IPV4OPT_TRUNCATED, 5, "(velto_decoder): Truncated Ipv4 Options")                     \
    X(DECODE_IPV4_DGRAM_GT_CAPLEN, 6, "(velto_decoder) WARNING: IP dgm len > captured len!")      \
    X(DECODE_TCP_DGRAM_LT_TCPHDR, 45, "(velto_decoder) TCP packet len is smaller than 20 bytes!") \
    X(DECODE_TCP_INVALID_OFFSET, 46, "(velto_decoder) WARNING: TCP Data Offset is less than 5!")  \
    X(DECODE_TCP_LARGE_OFFSET, 47,                                                                \
      "(velto_decoder) WARNING: TCP Header length exceeds packet length!")                        \
    X(DECODE_TCPOPT_BADLEN, 54, "(velto_decoder): Tcp Options found with bad lengths")            \
    X(DECODE_TCPOPT_TRUNCATED, 55, "(velto_decoder): Truncated Tcp Options")                      \
    X(DECODE_TCPOPT_TTCP, 56, "(velto_decoder): T/TCP Detected")                                  \
    X(DECODE_TCPOPT_OBSOLETE, 57, "(velto_decoder): Obsolete TCP Options found")                  \
    X(DECODE_TCPOPT_EXPERIMENTAL, 58, "(velto_decoder): Experimental Tcp Options found")          \
    X(DECODE_TCPOPT_WSCALE_INVALID, 59,                                                           \
      "(velto_decoder): Tcp Window Scale Option found with length > 14")                          \
    X(DECODE_UDP_DGRAM_LT_UDPHDR, 95, "(velto_decoder) WARNING: Truncated UDP Header!")           \
    X(DECODE_UDP_DGRAM_INVALID_LENGTH, 96,                                                        \
      "(velto_decoder): Invalid UDP header, length field < 8")                                    \
    X(DECODE_UDP_DGRAM_SHORT_PACKET, 97,                                                          \
      "(velto_decoder): Short UDP packet, length field > payload length")                         \
    X(DECODE_UDP_DGRAM_LONG_PACKET, 98,                                                           \
      "(velto_decoder): Long UDP packet, length field < payload length")                          \
    X(DECODE_ICMP_DGRAM_LT_ICMPHDR, 105, "(velto_decoder) WARNING: ICMP Header Truncated!")       \
    X(DECODE_ICMP_DGRAM_LT_TIMESTAMPHDR, 106,                                                     \
      "(velto_decoder) WARNING: ICMP Timestamp Header Truncated!")                                \
    X(DECODE_ICMP_DGRAM_LT_ADDRHDR, 107,                                                          \
      "(velto_decoder) WARNING: ICMP Address Header Truncated!")                                  \
    X(DECODE_ARP_TRUNCATED, 109, "(velto_decoder) WARNING: Truncated ARP!")                       \
    X(DECODE_EAPOL_TRUNCATED, 110, "(velto_decoder) WARNING: Truncated EAP Header!")              \
    X(DECODE_EAPKEY_TRUNCATED, 111, "(velto_decoder) WARNING: EAP Key Truncated!")                \
    X(DECODE_EAP_TRUNCATED, 112, "(velto_decoder) WARNING: EAP Header Truncated!")                \
    X(DECODE_BAD_PPPOE, 120, "(velto_decoder) WARNING: Bad PPPOE frame detected!")                \
    X(DECODE_BAD_VLAN, 130, "(velto_decoder) WARNING: Bad VLAN Frame!")                           \
    X(DECODE_BAD_VLAN_ETHLLC, 131, "(velto_decoder) WARNING: Bad LLC header!")                    \
    X(DECODE_BAD_VLAN_OTHER, 132, "(velto_decoder) WARNING: Bad Extra LLC Info!")                 \
    X(DECODE_BAD_80211_ETHLLC, 133, "(velto_decoder) WARNING: Bad 802.11 LLC header!")            \
    X(DECODE_BAD_TRH, 140, "(velto_decoder) WARNING: Bad Token Ring Header!")                     \
    X(DECODE_BAD_TR_ETHLLC, 141, "(velto_decoder) WARNING: Bad Token Ring ETHLLC Header!")        \
    X(DECODE_BAD_TR_MR_LEN, 142, "(velto_decoder) WARNING: Bad Token Ring MRLENHeader!")          \
    X(DECODE_BAD_TRHMR, 143, "(velto_decoder) WARNING: Bad Token Ring MR Header!")                \
    X(DECODE_BAD_TRAFFIC_LOOPBACK, 150, "(velto decoder) Bad Traffic Loopback IP")                \
    X(DECODE_BAD_TRAFFIC_SAME_SRCDST, 151, "(velto decoder) Bad Traffic Same Src/Dst IP")         \
    X(DECODE_ICMP_ORIG_IP_TRUNCATED, 250,                                                         \
      "(velto_decoder) WARNING: ICMP Original IP Header Truncated!")                              \
    X(DECODE_ICMP_ORIG_IP_NOT_IPV4, 251,                                                          \
      "(velto_decoder) WARNING: ICMP Original IP Header Not IPv4!")                               \
    X(DECODE_ICMP_ORIG_DGRAM_LT_ORIG_IP, 252,                                                     \
      "(velto_decoder) WARNING: ICMP Original Datagram Length < Original IP Header Length!")      \
    X(DECODE_ICMP_ORIG_PAYLOAD_LT_64, 253,                                                        \
      "(velto_decoder) WARNING: ICMP Original IP Payload < 64 bits!")                             \
    X(DECODE_ICMP_ORIG_PAYLOAD_GT_576, 254,                                                       \
      "(velto_decoder) WARNING: ICMP Origianl IP Payload > 576 bytes!")                           \
    X(DECODE_ICMP_ORIG_IP_WITH_FRAGOFFSET, 255,                                                   \
      "(velto_decoder) WARNING: ICMP Original IP Fragmented and Offset Not 0!")                   \
    X(DECODE_IPV6_MIN_TTL, 270, "(velto decoder) IPV6 packet exceeded TTL limit")                 \
    X(DECODE_IPV6_IS_NOT, 271, "(velto decoder) IPv6 header claims to not be IPv6")               \
    X(DECODE_IPV6_TRUNCATED_EXT, 272, "(velto decoder) IPV6 truncated extension header")          \
    X(DECODE_IPV6_TRUNCATED, 273, "(velto decoder) IPV6 truncated header")                        \
    X(DECODE_TCP_XMAS, 400, "(velto_decoder) WARNING: XMAS Attack Detected!")                     \
    X(DECODE_TCP_NMAP_XMAS, 401, "(velto_decoder) WARNING: Nmap XMAS Attack Detected!")           \
    X(DECODE_DOS_NAPTHA, 402, "(velto_decoder) DOS NAPTHA Vulnerability Detected!")               \
    X(DECODE_SYN_TO_MULTICAST, 403, "(velto_decoder) Bad Traffic SYN to multicast address")       \
    X(DECODE_ZERO_TTL, 404, "(velto_decoder) WARNING: IPV4 packet with zero TTL")                 \
    X(DECODE_BAD_FRAGBITS, 405,                                                                   \
      "(velto_decoder) WARNING: IPV4 packet with bad frag bits (Both MF and DF set)")

#define DECODER_EVENT_DECLARE(name, sid, text) \
    inline constexpr uint32_t name = sid;      \
    inline constexpr const char* name##_STR = text;
DECODER_EVENT_LIST(DECODER_EVENT_DECLARE)
#undef DECODER_EVENT_DECLARE

// The IPv6 fragmentation findings carry the fragment reassembler's generator.
inline constexpr uint32_t GENERATOR_FRAG3 = 123;
inline constexpr uint32_t FRAG3_IPV6_BSD_ICMP_FRAG = 9;
inline constexpr const char* FRAG3_IPV6_BSD_ICMP_FRAG_STR =
    "(vpp_frag3) IPv6 BSD mbufs remote kernel buffer overflow";
inline constexpr uint32_t FRAG3_IPV6_BAD_FRAG_PKT = 10;
inline constexpr const char* FRAG3_IPV6_BAD_FRAG_PKT_STR =
    "(vpp_frag3) Bogus fragmentation packet. Possible BSD attack";

// The most one frame can queue, summed over every decoder it passes (each
// finding of a decoder that can follow another counted, exclusive findings
// once).  The worst frame is IPv4/TCP in an inline policy; each generic
// event is an event and a drop:
//   IPv4: zero TTL, same addresses, loopback address (3 events, 3 drops),
//         checksum (1 drop), bad options (1 event, 1 drop)               = 9
//   TCP:  XMAS and SYN to multicast (2 events, 2 drops), checksum (1 drop),
//         13 window-scale options above 14 in 40 option bytes (13 events,
//         13 drops) and a truncated last option (1 event, 1 drop)         = 33
// Link layers, VLAN, PPPoE and IPv6 end decoding with their one finding,
// and a fragment (bad fragment bits) carries no TCP header.
inline constexpr uint32_t DECODER_ACTIONS_PER_FRAME_MAX = 42;
inline constexpr uint32_t DECODER_EVENTS_PER_FRAME_MAX = 20;
// The event queue's default capacity; the queue and the pool hold at least
// twice the configured capacity.
inline constexpr uint32_t EVENT_QUEUE_MAX_DEFAULT = 8;

// Queued drop actions.  Each is tested against the runtime policy when the
// queue runs; queueing one never drops by itself.
enum DecoderDropKind : uint8_t {
    DECODER_DROP_GENERIC = 0,
    DECODER_DROP_IP_OPTION,
    DECODER_DROP_TCP_OPTION,
    DECODER_DROP_TCP_EXPERIMENTAL,
    DECODER_DROP_TCP_OBSOLETE,
    DECODER_DROP_TTCP,
    CHECKSUM_DROP_IP,
    CHECKSUM_DROP_TCP,
    CHECKSUM_DROP_UDP,
    CHECKSUM_DROP_ICMP,
};

// Creates `decoderActionQ` and the decoder event pool for an event queue of
// `max_queue_events` (each holds 2 x that, and never less than the worst
// frame needs); a second call does nothing.  Ends the program when the pool
// cannot be made.  The queueing functions create them with the default size
// when the driver has not.
void DecoderActionQueueInit(uint32_t max_queue_events);
// Releases both (shutdown); queued actions are dropped unrun.
void DecoderActionQueueFree();
// Runs every queued action, oldest first, under the runtime policy now in
// force, and empties the queue.  Called by the packet loop after the runtime
// policy is chosen, and by stream reassembly after it decodes a rebuilt
// segment.  Nothing happens when nothing is queued.
void RunDecoderActions();
// Actions waiting on the queue.
uint32_t DecoderActionsPending();

// Queues the generator-116 event `signature` with its message and, when the
// decoding policy is inline, the generic decode drop.
void RaiseDecoderEvent(Packet* packet, uint32_t signature, const char* message);

// Queues one decoder event without any drop (the findings whose drop is an
// option drop or an at-once drop).  Revision, classification and priority
// of generator-116 events are DECODER_EVENT_REVISION and so on.
void QueueDecoderEvent(uint32_t generator, uint32_t signature, uint32_t revision,
                       uint32_t classification, uint32_t priority, const char* message,
                       void* rule_reference);

// Where the decoder events go once their gate passes: the driver points it
// at detection's event queue (EventQueueAddDecoderEvent) at start-up; a test
// may point it at a recorder.  Without a sink the events are dropped.
using DecoderEventSink = int (*)(uint32_t generator, uint32_t signature, uint32_t revision,
                                 uint32_t classification, uint32_t priority, const char* message,
                                 void* rule_reference);
extern DecoderEventSink decoder_event_sink;

// The ip_proto rule test the IPv4 decoder runs in intrusion-detection mode
// (detection's fpCheckIpProtoRules, set by the driver at start-up); nothing
// is tested without it.
struct PtrList;
using IpProtoRuleCheck = void (*)(PtrList** lists, Packet* packet);
extern IpProtoRuleCheck ip_proto_rule_check;

// Queues one drop action for the packet; its condition is tested with the
// runtime policy when the queue runs.
void QueueDecoderDrop(Packet* packet, DecoderDropKind kind);

// The IPv6 fragmentation events: in intrusion-detection mode, queues the
// generator-123 event when the decoding policy alerts on `alert_bit`, then
// drops the packet at once when that policy is inline and drops on
// `drop_bit`.
void QueueIpv6FragEvent(Packet* packet, uint32_t signature, const char* message, uint32_t alert_bit,
                        uint32_t drop_bit);

// The packet loop's inline drop, called at once (not queued) for the
// oversized findings of an inline policy whose drop flags ask for it; drops
// only when the runtime policy is inline: marks the packet dropped
// (PKT_INLINE_DROP) and its fragment tracker for drop.  Returns 0.
int InlineDrop(Packet* packet);
// 1 when the current packet was dropped inline, else 0; the packet loop
// clears it with ClearPacketDropped before it decodes each frame.
int PacketWasDropped();
void ClearPacketDropped();
// Puts back a mark read with PacketWasDropped: a datagram rebuilt while its
// last fragment is processed goes down the packet road, which clears it.
void RestorePacketDropped(int dropped);

// A seam for tests: when set, the functions above that decoders call (and
// the IPv6 decoder) hand their arguments to it instead of queueing, so a
// test sees exactly what a decoder raised.  Empty in the engine.
struct DecoderEventsRecorder {
    void (*raise_event)(Packet* packet, uint32_t signature, const char* message);
    void (*queue_event)(uint32_t generator, uint32_t signature, const char* message);
    void (*queue_drop)(Packet* packet, DecoderDropKind kind);
    void (*inline_drop)(Packet* packet);
    void (*ipv6_header)(uint8_t* bytes, uint32_t count, Packet* packet);
};
extern const DecoderEventsRecorder* decoder_events_recorder;
