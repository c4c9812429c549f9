// What every layer needs to read a frame: loads of wire-order (big-endian)
// and as-stored words (and stores of wire-order ones), the IP protocol numbers, and the bits of the
// packet flag word (Packet::flags) with the component that sets each.
//
// The loads take a pointer the caller has already checked against the bytes
// it may read; memcpy keeps them free of alignment assumptions and compiles
// to one load (and one byte swap for the wire-order forms).
#pragma once

#include <cstdint>
#include <cstring>

inline uint16_t ReadRaw16(const uint8_t* bytes) {
    uint16_t value;
    memcpy(&value, bytes, sizeof value);
    return value;
}
inline uint32_t ReadRaw32(const uint8_t* bytes) {
    uint32_t value;
    memcpy(&value, bytes, sizeof value);
    return value;
}
inline uint16_t ReadBe16(const uint8_t* bytes) {
    return __builtin_bswap16(ReadRaw16(bytes));
}
inline uint32_t ReadBe32(const uint8_t* bytes) {
    return __builtin_bswap32(ReadRaw32(bytes));
}
inline void WriteBe16(uint8_t* bytes, uint16_t value) {
    value = __builtin_bswap16(value);
    memcpy(bytes, &value, sizeof value);
}
inline void WriteBe32(uint8_t* bytes, uint32_t value) {
    value = __builtin_bswap32(value);
    memcpy(bytes, &value, sizeof value);
}

// IP protocol numbers (the IPv4 protocol byte, the IPv6 next header).
inline constexpr uint8_t IP_PROTOCOL_HOP_BY_HOP = 0;  // IPv6 extension header
inline constexpr uint8_t IP_PROTOCOL_ICMP = 1;
inline constexpr uint8_t IP_PROTOCOL_TCP = 6;
inline constexpr uint8_t IP_PROTOCOL_UDP = 17;
inline constexpr uint8_t IP_PROTOCOL_IPV6 = 41;
inline constexpr uint8_t IP_PROTOCOL_ROUTING = 43;         // IPv6 extension header
inline constexpr uint8_t IP_PROTOCOL_FRAGMENT = 44;        // IPv6 extension header
inline constexpr uint8_t IP_PROTOCOL_AUTHENTICATION = 51;  // IPv6 extension header
inline constexpr uint8_t IP_PROTOCOL_ICMPV6 = 58;
inline constexpr uint8_t IP_PROTOCOL_DESTINATION_OPTIONS = 60;  // IPv6 extension header

// Packet flag bits (Packet::flags), with who sets them.
inline constexpr uint32_t PKT_REBUILT_FRAG = 0x00000001;         // fragment reassembly
inline constexpr uint32_t PKT_REBUILT_STREAM = 0x00000002;       // stream reassembly
inline constexpr uint32_t PKT_SESSION_ONE_WAY = 0x00000004;      // stream: seen one way
inline constexpr uint32_t PKT_SESSION_BOTH_WAYS = 0x00000008;    // stream: not established
inline constexpr uint32_t PKT_SESSION_ESTABLISHED = 0x00000010;  // stream
inline constexpr uint32_t PKT_FROM_SERVER = 0x00000040;          // stream
inline constexpr uint32_t PKT_FROM_CLIENT = 0x00000080;          // stream
inline constexpr uint32_t PKT_HTTP_BUFFERS = 0x00000100;         // HTTP inspection
inline constexpr uint32_t PKT_STREAM_INSERT = 0x00000400;        // stream: data queued
inline constexpr uint32_t PKT_ALT_DECODE = 0x00000800;           // payload is in decode_buffer
inline constexpr uint32_t PKT_SESSION_HANDSHAKE = 0x00001000;    // stream: completed the handshake
inline constexpr uint32_t PKT_IGNORE_PORT = 0x00002000;          // TCP and UDP decoders
inline constexpr uint32_t PKT_PASS_RULE = 0x00004000;            // detection
inline constexpr uint32_t PKT_NO_INSPECT = 0x00008000;           // IPv6 decoder
inline constexpr uint32_t PKT_PREPROC_RPKT = 0x00010000;         // dynamic preprocessors
inline constexpr uint32_t PKT_DCE_REASSEMBLED = 0x00020000;
inline constexpr uint32_t PKT_IP_RULE = 0x00040000;  // detection, while it searches the IP payload
inline constexpr uint32_t PKT_IP_RULE_SECOND = 0x00080000;  // cleared with PKT_IP_RULE
inline constexpr uint32_t PKT_SMB_DESEGMENTED = 0x00100000;
inline constexpr uint32_t PKT_DCE_DESEGMENTED = 0x00200000;
inline constexpr uint32_t PKT_DCE_DEFRAGMENTED = 0x00400000;
inline constexpr uint32_t PKT_SMB_TRANS_REASSEMBLED = 0x00800000;
inline constexpr uint32_t PKT_UNCACHED = 0x01000000;         // set by none yet; no result cache
inline constexpr uint32_t PKT_RPC_REASSEMBLED = 0x02000000;  // RPC reassembly
inline constexpr uint32_t PKT_RESPONSE_BODY = 0x04000000;    // HTTP inspection
inline constexpr uint32_t PKT_STATELESS = 0x10000000;
inline constexpr uint32_t PKT_INLINE_DROP = 0x20000000;
inline constexpr uint32_t PKT_OBFUSCATED = 0x40000000;
inline constexpr uint32_t PKT_LOGGED = 0x80000000;  // packet display: printed once

// Bit of Packet::alternate_data: decompressed data lies in the decode buffer.
inline constexpr uint8_t PKT_ALTERNATE_DECOMPRESSED = 0x02;
