// The stream interface: the one record of operations through which every
// other component reaches stream tracking.
//
// Detection, the outputs that log rebuilt TCP streams, HTTP inspection,
// port-scan detection, RPC record reassembly, the flow options, the inline
// drop routine and outside libraries call stream tracking only through
// `stream_interface`.  The pointer is empty until the first `stream5_global`
// line is read and then stays set for the whole run; callers test it before
// every use, and an empty pointer means that no packet has a session.
//
// The record is handed to outside libraries, which call by position: its
// layout is fixed (version at 0, slot k at 8 + 8k) and checked below; the
// record itself is plain C, in stream_interface_record.h.
// Sessions are opaque to callers (`void*`); a packet's session is
// `Packet::session`, valid for that packet's pass only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stream_interface_record.h"

// The version the record carries; callers that check refuse 4 and below.
inline constexpr int32_t STREAM_API_VERSION = 5;

// Sides of a session (every operation that names one): the client, the
// server, or both.
inline constexpr int8_t SSN_DIR_CLIENT = 0x1;
inline constexpr int8_t SSN_DIR_SERVER = 0x2;
inline constexpr int8_t SSN_DIR_BOTH = 0x3;

// Modes of changeReassembly: set the flush policy of the named sides, or
// only of those whose flush policy is none.
inline constexpr int8_t STREAM_CHANGE_REASSEMBLY_SET = 0x1;
inline constexpr int8_t STREAM_CHANGE_REASSEMBLY_IF_NONE = 0x2;

// Session flags (Stream5ReadFlagBits, Stream5AddFlagBits).
inline constexpr uint32_t SSNFLAG_SEEN_CLIENT = 0x00000001;
inline constexpr uint32_t SSNFLAG_SEEN_SERVER = 0x00000002;
inline constexpr uint32_t SSNFLAG_ESTABLISHED = 0x00000004;  // UDP: both sides seen
inline constexpr uint32_t SSNFLAG_ECN_CLIENT_QUERY = 0x00000010;
inline constexpr uint32_t SSNFLAG_ECN_SERVER_REPLY = 0x00000020;
inline constexpr uint32_t SSNFLAG_MIDSTREAM = 0x00000100;
inline constexpr uint32_t SSNFLAG_COUNTED_INITIALIZE = 0x00002000;
inline constexpr uint32_t SSNFLAG_COUNTED_ESTABLISH = 0x00004000;
inline constexpr uint32_t SSNFLAG_COUNTED_CLOSING = 0x00008000;
inline constexpr uint32_t SSNFLAG_TIMEDOUT = 0x00010000;
inline constexpr uint32_t SSNFLAG_PRUNED = 0x00020000;
inline constexpr uint32_t SSNFLAG_RESET = 0x00040000;
inline constexpr uint32_t SSNFLAG_DROP_CLIENT = 0x00080000;
inline constexpr uint32_t SSNFLAG_DROP_SERVER = 0x00100000;
inline constexpr uint32_t SSNFLAG_LOGGED_QUEUE_FULL = 0x00200000;

// Owners of application data hung on a session (their preprocessor ids).
inline constexpr uint32_t STREAM_APP_DATA_HTTP_INSPECT = 5;
inline constexpr uint32_t STREAM_APP_DATA_RPC_DECODE = 7;
inline constexpr uint32_t STREAM_APP_DATA_SHARED_RULES = 8;

// Port-filter status bits (Stream5MarkPortFilter).
inline constexpr uint8_t PORT_MONITOR_INSPECT = 0x1;
inline constexpr uint8_t PORT_MONITOR_SESSION = 0x2;

// Bytes and bits of a session's flowbit storage.
inline constexpr uint32_t FLOWBITS_BYTE_COUNT = 64;
inline constexpr uint32_t FLOWBITS_BIT_COUNT = FLOWBITS_BYTE_COUNT * 8;

// Outside libraries call by position: version at 0, slot k at 8 + 8k.
static_assert(offsetof(StreamInterface, version) == 0);
static_assert(offsetof(StreamInterface, alertMidstreamDrops) == 8 + 8 * 0);
static_assert(offsetof(StreamInterface, setClientEndpoint) == 8 + 8 * 1);
static_assert(offsetof(StreamInterface, markPacketDirection) == 8 + 8 * 2);
static_assert(offsetof(StreamInterface, haltInspection) == 8 + 8 * 3);
static_assert(offsetof(StreamInterface, anticipateSession) == 8 + 8 * 4);
static_assert(offsetof(StreamInterface, continueInspection) == 8 + 8 * 5);
static_assert(offsetof(StreamInterface, blockDirections) == 8 + 8 * 6);
static_assert(offsetof(StreamInterface, blockPacket) == 8 + 8 * 7);
static_assert(offsetof(StreamInterface, attachAppData) == 8 + 8 * 8);
static_assert(offsetof(StreamInterface, findAppData) == 8 + 8 * 9);
static_assert(offsetof(StreamInterface, addFlagBits) == 8 + 8 * 10);
static_assert(offsetof(StreamInterface, readFlagBits) == 8 + 8 * 11);
static_assert(offsetof(StreamInterface, flushOnAlert) == 8 + 8 * 12);
static_assert(offsetof(StreamInterface, flushOnResponse) == 8 + 8 * 13);
static_assert(offsetof(StreamInterface, walkRebuiltPackets) == 8 + 8 * 14);
static_assert(offsetof(StreamInterface, walkRebuiltSegments) == 8 + 8 * 15);
static_assert(offsetof(StreamInterface, rememberAlert) == 8 + 8 * 16);
static_assert(offsetof(StreamInterface, alreadyAlerted) == 8 + 8 * 17);
static_assert(offsetof(StreamInterface, sessionFlowbits) == 8 + 8 * 18);
static_assert(offsetof(StreamInterface, changeReassembly) == 8 + 8 * 19);
static_assert(offsetof(StreamInterface, reassemblingSides) == 8 + 8 * 20);
static_assert(offsetof(StreamInterface, sideFlushPolicy) == 8 + 8 * 21);
static_assert(offsetof(StreamInterface, sideInOrder) == 8 + 8 * 22);
static_assert(offsetof(StreamInterface, sideGapState) == 8 + 8 * 23);
static_assert(offsetof(StreamInterface, sideLossState) == 8 + 8 * 24);
static_assert(offsetof(StreamInterface, markPortFilter) == 8 + 8 * 25);
static_assert(offsetof(StreamInterface, readFlushPoint) == 8 + 8 * 26);
static_assert(offsetof(StreamInterface, writeFlushPoint) == 8 + 8 * 27);
static_assert(sizeof(StreamInterface) == 8 + 8 * 28);
static_assert(sizeof(FlowbitsArray) == 16);

// The record, or nullptr while stream tracking is not configured.
extern const StreamInterface* stream_interface;
