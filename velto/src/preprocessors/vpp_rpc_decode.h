// RPC record reassembly: joins the record-marked fragments of ONC RPC calls
// over TCP into one record in the decode buffer, so that content rules see
// a call whole, and raises events of generator 106 for fragmented,
// multiple, oversized, incomplete and zero-length records.
//
// Configuration: `preprocessor rpc_decode: [PORT ...] [alert_fragments]
// [no_alert_multiple_requests] [no_alert_large_fragments]
// [no_alert_incomplete]`, once per policy (ports 111 and 32271 when none is
// given).  The ports are marked for session tracking in the stream port
// filter while the configuration is checked.
//
// On a session the stream tracks, the first client packet and the rebuilt
// packets of the client's data are joined across packets: a record mark or
// fragment cut by a packet end waits in the session's pending buffer, the
// fragments of an unfinished record in its record buffer, and each record
// completed is inspected at once (DetectPacket).  Every other packet, and
// every packet of a session that lost data, is checked on its own: the
// fragments inside it are joined when they lie wholly inside it.  The
// buffers of all sessions count against one process-wide budget
// (RPC_MEMORY_LIMIT); a session that cannot have memory is checked packet
// by packet.
#pragma once

#include <cstdint>

struct Packet;

// Generator and signatures of the events; a kind is its signature.
inline constexpr uint32_t GENERATOR_SPP_RPC_DECODE = 106;
inline constexpr uint32_t RPC_FRAG_TRAFFIC = 1;
inline constexpr uint32_t RPC_MULTIPLE_RECORD = 2;
inline constexpr uint32_t RPC_LARGE_FRAGSIZE = 3;
inline constexpr uint32_t RPC_INCOMPLETE_SEGMENT = 4;
inline constexpr uint32_t RPC_ZERO_LENGTH_FRAGMENT = 5;

// A record mark: four bytes in network order, the last-fragment bit and
// the fragment's data length.
inline constexpr uint32_t RPC_MARK_SIZE = 4;
inline constexpr uint32_t RPC_LAST_FRAGMENT = 0x80000000u;
inline constexpr uint32_t RPC_FRAGMENT_LENGTH_MASK = 0x7fffffffu;

// The process-wide budget: a session record counts RPC_SESSION_COST bytes,
// a buffer its allocated size; the count stays below RPC_MEMORY_LIMIT.
inline constexpr uint32_t RPC_SESSION_COST = 56;
inline constexpr uint32_t RPC_MEMORY_LIMIT = 1048511;
// The server tracker's flush point while a session is joined across packets.
inline constexpr uint32_t RPC_FLUSH_POINT = 28;

struct RpcDecodeConfig {
    uint8_t alert_fragments;
    uint8_t alert_incomplete;
    uint8_t alert_multiple_requests;
    uint8_t alert_large_fragments;
    uint8_t ports[65536 / 8];  // bit p % 8 of byte p / 8: destination port p
};

// A growable byte buffer; `data` is nullptr while nothing is allocated.
struct RpcBuffer {
    uint8_t* data;
    uint32_t length;
    uint32_t size;
};

// One TCP session's state, kept as the session's application data.
struct RpcDecodeSession {
    int32_t reassembling;        // 1 while joined across packets
    uint32_t alerted;            // bit k: event kind k was considered
    uint32_t fragment_length;    // of the fragment being gathered
    uint32_t skip;               // bytes left of a fragment given up
    uint32_t next_sequence;      // expected TCP sequence number ...
    uint8_t expecting;           // ... when this is 1
    uint32_t saved_flush_point;  // the server tracker's, put back on giving up
    RpcBuffer pending;           // a mark and fragment cut by a packet end
    RpcBuffer record;            // fragments of the current record, no marks
};

// Bytes the budget holds now (sessions and buffers of every session).
extern uint32_t rpc_decode_memory;

void RpcDecodeRegister();
void RpcDecodeConfigure(char* args);
// Fills a zeroed configuration from the argument text (nullptr or empty:
// the default ports) and prints it; errors are fatal.
void RpcDecodeParseArgs(RpcDecodeConfig* config, char* args);
void RpcDecodeProcess(Packet* packet, void* context);
void RpcDecodeCleanExit(int signal, void* data);
// The configuration of a policy, or nullptr.
const RpcDecodeConfig* RpcDecodePolicyConfig(uint32_t policy_id);

// Raises the event of `kind` (0: nothing) when its switch is on; with a
// session only the first time the kind comes up in it.
void RpcDecodeAlert(const RpcDecodeConfig* config, RpcDecodeSession* session, uint32_t kind);
// Checks the packet's payload alone, joining its fragments into the decode
// buffer (see the .cc), and raises the outcome's event.
void RpcDecodeCheckAlone(const RpcDecodeConfig* config, RpcDecodeSession* session, Packet* packet);
// Joins the packet's data into the session's records (the packet of a
// tracked session, `stream_session`, that starts the session or was rebuilt
// by the stream); gives joining up for good on lost data or memory.
void RpcDecodeReassemble(const RpcDecodeConfig* config, RpcDecodeSession* session, Packet* packet,
                         void* stream_session);
// The fragment whose mark is at `mark` (its data follows it): 0 more
// fragments follow, 2 the record is complete, 1 no memory for the record.
int RpcDecodeCheckFragment(const RpcDecodeConfig* config, RpcDecodeSession* session,
                           const uint8_t* mark);
// Appends `length` bytes: 0, or 1 when the budget refuses (the buffer is
// freed then).
int RpcDecodeBufferAppend(RpcBuffer* buffer, const uint8_t* data, uint32_t length);
// The record buffer, or the pending buffer as it stands, into the decode
// buffer for the packet: 0, or 1 when it does not fit.
int RpcDecodeEmitRecord(RpcDecodeSession* session, Packet* packet);
int RpcDecodeEmitBuffered(RpcDecodeSession* session, Packet* packet);
// Frees a session record and its buffers (the stream calls it with the
// session's application data).
void RpcDecodeFreeSession(void* session);
