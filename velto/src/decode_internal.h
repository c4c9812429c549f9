// Helpers the decoder files share: the configuration questions every decoder
// asks (mode, verbosity, decoding policy), and the raising of events in
// intrusion-detection mode.  Internal to decode_*.cc; the wire-order loads
// and protocol numbers are wire.h's.
#pragma once

#include <cstdint>

#include "decode.h"
#include "decode_events.h"
#include "stats.h"
#include "velto_config.h"
#include "wire.h"

namespace decode {

// EtherTypes and link protocol numbers the decoders dispatch on.
inline constexpr uint16_t ETHERNET_TYPE_IP = 0x0800;
inline constexpr uint16_t ETHERNET_TYPE_ARP = 0x0806;
inline constexpr uint16_t ETHERNET_TYPE_REVARP = 0x8035;
inline constexpr uint16_t ETHERNET_TYPE_8021Q = 0x8100;
inline constexpr uint16_t ETHERNET_TYPE_IPV6 = 0x86DD;
inline constexpr uint16_t ETHERNET_TYPE_IPX = 0x8137;
inline constexpr uint16_t ETHERNET_TYPE_LOOP = 0x9000;
inline constexpr uint16_t ETHERNET_TYPE_PPPOE_DISC = 0x8863;
inline constexpr uint16_t ETHERNET_TYPE_PPPOE_SESS = 0x8864;
inline constexpr uint16_t ETHERNET_TYPE_EAPOL = 0x888E;

inline constexpr uint32_t IPV4_HEADER_SIZE = 20;  // without options
inline constexpr uint8_t LLC_SNAP_SAP = 0xAA;     // DSAP and SSAP of an LLC/SNAP header

// The types behind a link header that only some links decode or count; the
// rest (IPv4, ARP and RARP, VLAN, IPv6) every EtherType link decodes.
inline constexpr unsigned ETHER_ACCEPT_IPX = 0x1;    // counted as IPX
inline constexpr unsigned ETHER_ACCEPT_LOOP = 0x2;   // counted as ETHLOOP
inline constexpr unsigned ETHER_ACCEPT_EAPOL = 0x4;  // decoded as EAPOL

// Hands `count` bytes at `bytes` to the decoder of EtherType `type`;
// anything not decoded or counted by this link is counted as OTHER.
void DecodeEtherTypePayload(uint16_t type, uint8_t* bytes, uint32_t count, Packet* packet,
                            unsigned accepted);

inline bool InIdsMode() {
    return current_config->run_mode == RUN_MODE_IDS;
}
inline bool IsVerbose() {
    return (current_config->logging_flags & LOGGING_FLAG_VERBOSE) != 0;
}
inline bool ReadsCaptureFiles() {
    return (current_config->run_flags & RUN_FLAG_READ_CAPTURE_FILES) != 0;
}

// The policy in force while the frame is decoded; a configuration without
// policy records (or an id past them) decodes under the defaults.
const PolicyConfig* DecodingPolicy();
// The checksum mode comes from the default policy whatever the runtime policy
// (every check on without one).  Asked by each layer of every frame, so kept
// inline.
inline uint32_t ChecksumMode() {
    const VeltoConfig* config = current_config;
    if (config->policies != nullptr && config->num_policies > 0 && config->policies[0] != nullptr) {
        return config->policies[0]->checksum_flags;
    }
    return CHECKSUM_MODE_ALL;
}

inline constexpr uint32_t POLICY_MODE_INLINE = 2;
inline bool PolicyIsInline(const PolicyConfig* policy) {
    return policy->policy_mode == POLICY_MODE_INLINE;
}

// Event n in intrusion-detection mode (the generic drop is the queue's).
inline void Event(Packet* packet, uint32_t signature, const char* message) {
    if (InIdsMode()) {
        RaiseDecoderEvent(packet, signature, message);
    }
}

// Event n without the generic drop, in intrusion-detection mode.
inline void EventWithoutDrop(uint32_t signature, const char* message) {
    if (InIdsMode()) {
        QueueDecoderEvent(GENERATOR_DECODER, signature, DECODER_EVENT_REVISION,
                          DECODER_EVENT_CLASSIFICATION, DECODER_EVENT_PRIORITY, message, nullptr);
    }
}

}  // namespace decode

// Verbose messages are written only with the verbose logging flag.
#define DECODE_VERBOSE(...)           \
    do {                              \
        if (decode::IsVerbose()) {    \
            ReportError(__VA_ARGS__); \
        }                             \
    } while (0)
