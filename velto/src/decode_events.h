// What the decoders raise: decoder events (generator 116) and decoder drops.
//
// The runtime policy that decides whether a finding is alerted on or dropped
// is chosen only after the frame is decoded, so the decoders only queue
// their findings here; the packet loop runs the queue once the policy is
// known.  The decoders call these functions in intrusion-detection mode
// only, and test the decoding policy's own gates (oversized, window scale,
// rule-present bytes) before they call.
//
// Every function here can't fail as far as the decoder is concerned: a full
// queue loses the finding (with a message) and decoding goes on.  None of
// them allocates.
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

// Queues the generator-116 event `signature` with its message and, when the
// decoding policy is inline, the generic decode drop.
void RaiseDecoderEvent(Packet* packet, uint32_t signature, const char* message);

// Queues one decoder event without any drop (the findings whose drop is an
// option drop or an at-once drop).  Revision, classification and priority
// of generator-116 events are DECODER_EVENT_REVISION and so on.
void QueueDecoderEvent(uint32_t generator, uint32_t signature, uint32_t revision,
                       uint32_t classification, uint32_t priority, const char* message,
                       void* rule_reference);

// Queues one drop action for the packet.
void QueueDecoderDrop(Packet* packet, DecoderDropKind kind);

// The packet loop's inline drop, called at once (not queued) for the
// oversized findings of an inline policy whose drop flags ask for it; drops
// only when the runtime policy is inline.
void InlineDrop(Packet* packet);
