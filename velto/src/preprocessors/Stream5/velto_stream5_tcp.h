// TCP sessions: the `stream5_tcp` keyword and its per-host policies, the
// TCP part of a session (two endpoint trackers) with its set-up and
// clean-up, the TCP session cache and record pool, and the per-port flush
// tables with their flush-point lists.
//
// A policy decides how the hosts it is bound to are modelled: the
// operating system whose TCP and overlap behaviour they show, timeouts and
// limits, and port by port which side of a connection is reassembled
// (Footprint) or not (Ignore).  The policy of a host is the first one bound
// to its address, else the configuration's default policy.
//
// A session's TCP part is a `TcpSession` from a fixed pool, made from the
// packet that starts tracking (a client SYN, a server SYN+ACK, the client's
// handshake ACK, or data of a session picked up in mid-stream) and released
// with its end reason by the session cache's cleanup callback.  The data an
// endpoint sends is queued on the other endpoint's tracker: the client
// tracker holds what the server sent, the server tracker what the client
// sent.  The front end reaches this part through `stream5_tcp_part`.
#pragma once

#include <pcap/pcap.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "mempool.h"
#include "preprocessors/Stream5/stream5_common.h"

struct IpAddrList;
struct Packet;
struct PacketOption;
struct PerfBaseStats;
struct SessionCache;
struct StreamSegment;

// TCP header flags (the byte at TCP_FLAGS_OFFSET) and the other fields
// and option kinds this part reads.
inline constexpr uint8_t TCP_FLAG_FIN = 0x01;
inline constexpr uint8_t TCP_FLAG_SYN = 0x02;
inline constexpr uint8_t TCP_FLAG_RST = 0x04;
inline constexpr uint8_t TCP_FLAG_PSH = 0x08;
inline constexpr uint8_t TCP_FLAG_ACK = 0x10;
inline constexpr uint8_t TCP_FLAG_URG = 0x20;
inline constexpr uint8_t TCP_FLAG_ECE = 0x40;
inline constexpr uint8_t TCP_FLAG_CWR = 0x80;
inline constexpr size_t TCP_ACK_OFFSET = 8;
inline constexpr size_t TCP_WINDOW_OFFSET = 14;
inline constexpr size_t TCP_CHECKSUM_OFFSET = 16;
inline constexpr size_t TCP_URGENT_OFFSET = 18;
inline constexpr uint8_t TCP_OPTION_KIND_MSS = 2;
inline constexpr uint8_t TCP_OPTION_KIND_WSCALE = 3;
inline constexpr uint8_t TCP_OPTION_KIND_TIMESTAMP = 8;
inline constexpr uint16_t TCP_MAX_WSCALE = 14;

// Generator of the TCP stream events, and the state machine's event bits
// (Stream5TcpQueueEvents raises 129:1 to 129:14 from them).
inline constexpr uint32_t GENERATOR_STREAM = 129;
inline constexpr uint32_t STREAM5_EVENT_SYN_ON_EST = 0x0001;
inline constexpr uint32_t STREAM5_EVENT_DATA_ON_SYN = 0x0002;
inline constexpr uint32_t STREAM5_EVENT_DATA_ON_CLOSED = 0x0004;
inline constexpr uint32_t STREAM5_EVENT_BAD_TIMESTAMP = 0x0008;
inline constexpr uint32_t STREAM5_EVENT_BAD_SEGMENT = 0x0010;
inline constexpr uint32_t STREAM5_EVENT_WINDOW_TOO_LARGE = 0x0020;
inline constexpr uint32_t STREAM5_EVENT_EXCESSIVE_OVERLAP = 0x0040;
inline constexpr uint32_t STREAM5_EVENT_DATA_AFTER_RESET = 0x0080;
inline constexpr uint32_t STREAM5_EVENT_CLIENT_HIJACKED = 0x0100;
inline constexpr uint32_t STREAM5_EVENT_SERVER_HIJACKED = 0x0200;
inline constexpr uint32_t STREAM5_EVENT_DATA_WITHOUT_FLAGS = 0x0400;
inline constexpr uint32_t STREAM5_EVENT_4WHS = 0x0800;
inline constexpr uint32_t STREAM5_EVENT_NO_TIMESTAMP = 0x1000;
inline constexpr uint32_t STREAM5_EVENT_SMALL_SEGMENTS = 0x2000;  // from the segment queue

// Sequence numbers compare modulo 2^32: a is before b when a - b, taken as
// signed 32 bits, is negative.
inline bool SeqLt(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) < 0;
}
inline bool SeqLeq(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) <= 0;
}
inline bool SeqGt(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) > 0;
}

// Stream5TcpPolicy::flags.
inline constexpr uint16_t STREAM5_TCP_DETECT_ANOMALIES = 0x0002;
inline constexpr uint16_t STREAM5_TCP_REQUIRE_3WHS = 0x0100;
inline constexpr uint16_t STREAM5_TCP_IGNORE_ANY = 0x0400;
inline constexpr uint16_t STREAM5_TCP_NO_LARGE_PACKETS = 0x0800;
inline constexpr uint16_t STREAM5_TCP_STATIC_FLUSHPOINTS = 0x1000;
inline constexpr uint16_t STREAM5_TCP_CHECK_HIJACKING = 0x4000;
inline constexpr uint16_t STREAM5_TCP_NO_ASYNC_REASSEMBLY = 0x8000;

// Operating-system policies (Stream5TcpPolicy::os_policy and the trackers'
// os_policy and reassembly_policy).
enum Stream5OsPolicy : uint16_t {
    STREAM_POLICY_NONE = 0,
    STREAM_POLICY_FIRST = 1,
    STREAM_POLICY_LINUX = 2,
    STREAM_POLICY_BSD = 3,
    STREAM_POLICY_OLD_LINUX = 4,
    STREAM_POLICY_LAST = 5,
    STREAM_POLICY_WINDOWS = 6,
    STREAM_POLICY_SOLARIS = 7,
    STREAM_POLICY_HPUX11 = 8,
    STREAM_POLICY_IRIX = 9,
    STREAM_POLICY_MACOS = 10,
    STREAM_POLICY_HPUX10 = 11,
    STREAM_POLICY_VISTA = 12,
    STREAM_POLICY_WINDOWS2K3 = 13,
};
inline constexpr uint16_t STREAM_POLICY_COUNT = 13;

// Flush policies of a tracker and of the per-port flush entries.
enum Stream5FlushPolicy : uint8_t {
    STREAM_FLPOLICY_NONE = 0,
    STREAM_FLPOLICY_FOOTPRINT = 1,
    STREAM_FLPOLICY_LOGICAL = 2,
    STREAM_FLPOLICY_RESPONSE = 3,
    STREAM_FLPOLICY_SLIDING_WINDOW = 4,
    STREAM_FLPOLICY_CONSUMED = 5,
    STREAM_FLPOLICY_IGNORE = 6,
};

// Tracker states (StreamTracker::state).
enum Stream5TcpState : uint8_t {
    TCP_STATE_NONE = 0,
    TCP_STATE_LISTEN = 1,
    TCP_STATE_SYN_RCVD = 2,
    TCP_STATE_SYN_SENT = 3,
    TCP_STATE_ESTABLISHED = 4,
    TCP_STATE_CLOSE_WAIT = 5,
    TCP_STATE_LAST_ACK = 6,
    TCP_STATE_FIN_WAIT_1 = 7,
    TCP_STATE_CLOSING = 8,
    TCP_STATE_FIN_WAIT_2 = 9,
    TCP_STATE_TIME_WAIT = 10,
    TCP_STATE_CLOSED = 11,
};

// StreamTracker::flags.
inline constexpr uint8_t TF_WSCALE = 0x01;
inline constexpr uint8_t TF_TSTAMP = 0x02;
inline constexpr uint8_t TF_TSTAMP_ZERO = 0x04;
inline constexpr uint8_t TF_MSS = 0x08;
inline constexpr uint8_t TF_FORCE_FLUSH = 0x10;
inline constexpr uint8_t TF_MISSING_PKT = 0x20;       // gap in the queued data
inline constexpr uint8_t TF_PKT_MISSED = 0x40;        // data was lost
inline constexpr uint8_t TF_MISSING_PREV_PKT = 0x80;  // data missing before the queue

// StreamTracker::handshake_seen.
inline constexpr uint8_t HANDSHAKE_SENT_SYN = 0x01;
inline constexpr uint8_t HANDSHAKE_SENT_ACK = 0x02;

// Stream5TcpCountState events: a session made, established, closing, gone.
inline constexpr uint8_t S5_TCP_COUNT_NEW = 3;
inline constexpr uint8_t S5_TCP_COUNT_ESTABLISHED = 4;
inline constexpr uint8_t S5_TCP_COUNT_CLOSING = 8;
inline constexpr uint8_t S5_TCP_COUNT_GONE = 11;

// Limits of the stream5_tcp options.
inline constexpr uint32_t STREAM5_TCP_DEFAULT_TIMEOUT = 30;
inline constexpr uint32_t STREAM5_TCP_MIN_TIMEOUT = 1;
inline constexpr uint32_t STREAM5_TCP_MAX_TIMEOUT = 86400;
inline constexpr uint32_t STREAM5_TCP_MAX_OVERLAP_LIMIT = 255;
inline constexpr uint32_t STREAM5_TCP_MAX_HANDSHAKE_TIMEOUT = 86400;
inline constexpr uint32_t STREAM5_TCP_MAX_WINDOW = 1073725440;  // 65535 << 14
inline constexpr uint32_t STREAM5_TCP_DEFAULT_MAX_QUEUED_BYTES = 1048576;
inline constexpr uint32_t STREAM5_TCP_MIN_MAX_QUEUED_BYTES = 1024;
inline constexpr uint32_t STREAM5_TCP_DEFAULT_MAX_QUEUED_SEGS = 2621;
inline constexpr uint32_t STREAM5_TCP_MIN_MAX_QUEUED_SEGS = 2;
inline constexpr uint32_t STREAM5_TCP_MAX_QUEUED_LIMIT = 1073741824;
inline constexpr uint32_t STREAM5_TCP_MAX_SMALL_SEGMENTS = 2048;
inline constexpr uint32_t STREAM5_TCP_MAX_POLICIES = 255;  // a policy count is 8 bits

// Ports of a per-port table, and the bytes of the small-segment ignore map.
inline constexpr uint32_t STREAM5_TCP_PORTS = 65536;
inline constexpr uint32_t STREAM5_TCP_PORT_MAP_BYTES = STREAM5_TCP_PORTS / 8;

// Flush points of one list.
inline constexpr int STREAM5_FLUSH_POINTS = 64;

// One direction of a port: how the data sent that way is flushed.
struct Stream5FlushEntry {
    uint32_t flush_point;
    uint8_t flush_policy;  // Stream5FlushPolicy
};

// A port's two directions: the client direction governs the data clients
// send to the port (queued on the server tracker), the server direction
// the data sent back (queued on the client tracker).
struct Stream5PortFlush {
    Stream5FlushEntry client;
    Stream5FlushEntry server;
};

// The sizes a policy deals to its reassembled ports and to new trackers in
// turn, so that stream boundaries cannot be predicted.
struct Stream5FlushPointList {
    uint8_t next;  // 0 to 63
    uint8_t made;
    uint32_t range;
    uint32_t base;
    uint32_t* points;  // STREAM5_FLUSH_POINTS values once made
};

// One `stream5_tcp` line.
struct Stream5TcpPolicy {
    uint16_t os_policy;          // Stream5OsPolicy
    uint16_t reassembly_policy;  // the overlap policy: os_policy for 1 to 13, else BSD
    uint16_t flags;              // STREAM5_TCP_*
    uint32_t timeout;            // seconds
    uint32_t max_window;         // 0: no limit
    uint32_t overlap_limit;      // 0: no limit
    uint32_t handshake_timeout;  // seconds, with require_3whs
    IpAddrList* bind_to;         // nullptr for the default policy
    Stream5PortFlush flush_config[STREAM5_TCP_PORTS];
    Stream5FlushPointList flush_points;
    uint32_t max_queued_bytes;  // 0: no limit
    uint32_t max_queued_segs;   // 0: no limit
    uint32_t small_seg_count;   // 0: off
    uint32_t small_seg_bytes;
    uint8_t small_seg_ignore[STREAM5_TCP_PORT_MAP_BYTES];  // bit p % 8 of byte p / 8
};

// The TCP part of a policy's Stream5Config.
struct Stream5TcpConfig {
    Stream5TcpPolicy* default_policy;
    Stream5TcpPolicy** policy_list;  // every policy in line order, the default one too
    uint8_t num_policies;
    uint8_t port_filter[STREAM5_PORT_FILTER_SIZE];
};

// An alert raised on data of a tracker's queue.
struct Stream5AlertInfo {
    uint32_t sid;
    uint32_t gid;
    uint32_t seq;  // the packet's TCP sequence number, network order
};
inline constexpr int STREAM5_MAX_ALERTS = 8;

// One endpoint of a TCP connection.
struct StreamTracker {
    uint16_t os_policy;
    uint16_t reassembly_policy;
    Stream5TcpPolicy* tcp_policy;  // the policy bound to this endpoint's address
    uint8_t mac_addr[6];           // as seen in the packet that made the session
    uint8_t flags;                 // TF_*
    uint8_t state;                 // Stream5TcpState
    uint8_t handshake_seen;        // HANDSHAKE_SENT_*
    uint8_t queued_state;          // state to enter on acknowledging transition_seq
    uint8_t expected_flags;
    uint32_t transition_seq;
    uint32_t flush_point;
    uint8_t flush_policy;
    uint32_t isn;
    uint8_t ttl;
    uint32_t ts_last_packet;  // packet seconds when ts_last was taken
    uint32_t ts_last;
    uint16_t wscale;
    uint16_t mss;
    uint32_t unacked_seq;   // lowest sequence number not yet acknowledged
    uint32_t next_seq;      // following the newest data of this endpoint
    uint32_t window;        // advertised, scaled
    uint32_t expected_seq;  // next sequence number expected from the other side
    uint32_t ack_base;      // newest acknowledgement this endpoint sent
    uint32_t gap_seq;
    StreamSegment* seg_head;  // data received by this endpoint
    StreamSegment* seg_tail;
    uint32_t base_seq;  // first sequence number of the queue not yet flushed
    uint32_t seg_count;
    uint32_t seg_bytes_total;
    uint32_t seg_bytes_logical;
    uint32_t bytes_queued;
    uint32_t segs_queued;
    uint32_t overlap_count;
    uint32_t alert_count;
    Stream5AlertInfo alerts[STREAM5_MAX_ALERTS];
    uint32_t small_seg_count;
};

// One queued piece of received data, with a copy of the whole captured
// packet it came in (record and copy are one allocation, the copy right
// after the record).
struct StreamSegment {
    pcap_pkthdr header;      // the packet's capture header
    uint8_t* packet_copy;    // the whole captured packet
    uint8_t* frame;          // its frame (the copy's start)
    uint32_t checksum;       // the TCP checksum field as carried
    uint32_t copy_length;    // bytes of the copy (the captured length)
    uint32_t ts;             // the packet's TCP timestamp value
    uint8_t* payload;        // the TCP payload inside the copy
    uint8_t* data;           // this segment's first byte inside the copy
    uint32_t size;           // bytes of data
    uint32_t seq;            // sequence number of the first data byte
    uint16_t urgent_offset;  // from the payload's start; 0 when none
    uint8_t used;            // went whole into a rebuilt packet
    uint8_t blocked;         // its packet was dropped inline
    StreamSegment* prev;
    StreamSegment* next;
};
// What one segment's record costs the stream memory beside its copy.
inline constexpr uint32_t STREAM5_SEGMENT_RECORD_BYTES = 104;
static_assert(sizeof(StreamSegment) == STREAM5_SEGMENT_RECORD_BYTES);

// The TCP record of a session (one element of the TCP session pool).
struct TcpSession {
    StreamSession* session;
    StreamTracker client;  // holds the data the server sent
    StreamTracker server;  // holds the data the client sent
};

// One packet as the TCP part sees it (built on the stack per packet).
struct TcpPacketInfo {
    uint32_t src_addr;  // host order
    uint32_t dst_addr;
    uint32_t seq;
    uint32_t ack;
    uint32_t win;
    uint32_t end_seq;  // seq + payload, + 1 for SYN, + 1 for FIN
    uint32_t ts;       // 0 until the timestamp option is read
};

extern const Stream5ProtocolPart stream5_tcp_part;
// The TCP bodies of the stream interface's TCP operations.
extern const Stream5TcpInterface stream5_tcp_operations;
// The TCP cache and record pool, made for the run by the first policy that
// configures TCP (nullptr / empty before and after the clean exit).
extern SessionCache* tcp_session_cache;
extern MemPool tcp_session_pool;
// 1 while the clean exit or the reset empties the cache.
extern uint32_t tcp_purge_active;
// The template every flush rebuilds its packet in, and its one buffer:
// capture header at 0, Ethernet at 28 (the frame's start; with a VLAN tag
// the frame starts at 24 and the 802.1Q tag sits at 36), IPv4 at 42, TCP
// at 62, payload from 82 to the end (65,495 bytes).  Made by the first
// configuration check, freed at the clean exit.
inline constexpr size_t STREAM5_REBUILT_BUFFER_SIZE = 65577;
inline constexpr size_t STREAM5_REBUILT_VLAN_FRAME_OFFSET = 24;
inline constexpr size_t STREAM5_REBUILT_ETHERNET_OFFSET = 28;
inline constexpr size_t STREAM5_REBUILT_IP_OFFSET = 42;
inline constexpr size_t STREAM5_REBUILT_TCP_OFFSET = 62;
inline constexpr size_t STREAM5_REBUILT_PAYLOAD_OFFSET = 82;
extern Packet* tcp_rebuilt_packet;
extern uint8_t* tcp_rebuilt_buffer;

// ---- Configuration ----

// Once for the run: the cache and pool (nothing when TCP is not tracked or
// they exist).  Failures are fatal.
void Stream5TcpInit(Stream5GlobalConfig* global);
// Seeds the flush-point generator and sets every template entry to Ignore.
void Stream5TcpInitPortTemplate();
// One `stream5_tcp` line into the configuration; every error is fatal and
// names the configuration file and line.
void Stream5TcpParsePolicy(Stream5TcpConfig* config, char* args);
// strtol in base 10 with errno cleared first.
long Stream5TcpParseLong(const char* text, char** end);
void Stream5TcpPrintPolicy(const Stream5TcpPolicy* policy);
// The policy bound to `address` (network order) in the running TCP
// configuration, else its default policy; nullptr without one.
Stream5TcpPolicy* Stream5TcpPolicyForAddress(uint32_t address);
// 0, or -1 without configuration, cache or default policy; makes the
// rebuilt-packet template and computes the port filter.
int Stream5TcpVerifyConfig(Stream5TcpConfig* config, uint32_t policy_id);
void Stream5TcpMarkPortFilter(uint16_t port, uint8_t status, uint32_t policy_id);
uint8_t Stream5TcpPortFilterOf(uint16_t port, uint32_t policy_id);
void Stream5TcpFreeConfig(Stream5TcpConfig* config);
void Stream5TcpFreeRebuiltPacket();
// Calls `callback` for every policy of the current configuration that has
// a TCP configuration.
void Stream5TcpForEachPolicy(void (*callback)(uint32_t policy_id));

// ---- Flush points ----

// Makes the list once: 192 everywhere under deterministic hashing (-H),
// else the static sizes with `use_static`, else random sizes of 128 to 255.
void Stream5TcpMakeFlushPoints(Stream5FlushPointList* list, bool use_static);
// Sets the entry's policy; Footprint and Logical take the list's next point.
void Stream5TcpAssignFlushPolicy(Stream5FlushEntry* entry, Stream5FlushPointList* list,
                                 uint8_t flush_policy);
// The same for a tracker, from its own policy's list.
void Stream5TcpAssignTrackerFlushPolicy(StreamTracker* tracker, uint8_t flush_policy);
// The reset callback's dealing of the policies' points again from the
// first (a PolicyStoreIterate callback over `stream5_configs`).
int Stream5TcpRefreshFlushPoints(PolicyStore* store, uint32_t policy_id, void* config);

// ---- The per-packet road and the state machine ----

// 1 while sessions may still be picked up in mid-stream under require_3whs
// (rewritten by every packet without session under such a policy).
extern uint8_t tcp_handshake_grace;

// One TCP packet: its policy (the session's, else the one bound to its
// destination), the port filter, the session made when the packet may
// start one, a restart once it has expired, the state machine.  0, or -1
// when no session could be made.
int Stream5TcpProcess(Packet* packet, StreamSession* session, Stream5TcpPolicy* policy,
                      SessionKey* key);
// The packet's addresses, numbers and end sequence number (host order).
void Stream5TcpFillPacketInfo(const Packet* packet, TcpPacketInfo* info);
// Both endpoints' model of the connection after the packet: 0, 0x100 the
// session was reset, 0x400 the packet was refused, 0x800 the session was
// removed (the packet has no session any more).
uint32_t Stream5TcpStateMachine(StreamSession* session, Packet* packet, TcpPacketInfo* info,
                                Stream5TcpPolicy* policy);
// 1 when the listener's host would take the RST.
int Stream5TcpRstAcceptable(const StreamTracker* listener, const TcpPacketInfo* info);
// Raises the events of the bits set (STREAM5_EVENT_*), each counted in
// "Events", when the policy has detect_anomalies.
void Stream5TcpQueueEvents(const Stream5TcpPolicy* policy, uint32_t events);
void Stream5TcpBadSegmentEvent(const Stream5TcpPolicy* policy);

// ---- The segment queue ----

// Queues the packet's payload (info: the packet's numbers; policy: the
// packet's) on `tracker`, the receiver's, resolving overlaps with what is
// queued by the tracker's reassembly policy.
void Stream5TcpQueueSegment(StreamTracker* tracker, TcpSession* tcp, Packet* packet,
                            const TcpPacketInfo* info, const Stream5TcpPolicy* policy);
// Queues payload_size - front_cut - end_cut bytes of the packet's payload
// from `front_cut` on as data at `seq`, linked after `after` (nullptr: at
// the head): 0, or 1 when no byte is left (a discard).  `added`, when not
// nullptr, receives the new segment.
int Stream5TcpAddSegment(StreamTracker* tracker, Packet* packet, uint32_t timestamp,
                         TcpSession* tcp, uint32_t payload_size, uint32_t front_cut,
                         uint32_t end_cut, uint32_t seq, StreamSegment* after,
                         StreamSegment** added);
// Zeroed memory charged to stream5_mem_in_use; past the memcap, other
// sessions than the packet's are pruned first (stale ones, else the least
// recent).  Running out of memory ends the program.
void* Stream5TcpAllocUnderMemcap(uint32_t size, Packet* packet);
void Stream5TcpSegmentFree(StreamSegment* segment);
// Takes the segment out of the tracker's queue and frees it; its copy
// length.
uint32_t Stream5TcpSegmentUnlink(StreamTracker* tracker, StreamSegment* segment);
// Frees the queued segments that start before `seq`, which becomes the
// queue's base, with the alerts remembered before it.
void Stream5TcpPurgeAcked(TcpSession* tcp, StreamTracker* tracker, uint32_t seq);
// Marks the queued segment of a dropped packet as blocked (interface slot
// 7's TCP body), so that its retransmissions are dropped too.
void Stream5TcpBlockPacket(StreamSession* session, Packet* packet);
// Frees every segment queued on the tracker.
void Stream5TcpFreeSegments(StreamTracker* tracker);

// ---- Flushing ----

// After a packet that reached the end of the state machine: flushes the
// talker's tracker (the data the packet's sender acknowledges) when its
// flush policy says enough is there.
void Stream5TcpCheckFlush(TcpSession* tcp, StreamTracker* tracker, Packet* packet);
// Rebuilds the tracker's acknowledged data into stream packets from
// `source` to `destination` (addresses and ports as in headers) with the
// direction flag, each inspected in turn, and frees what they consumed;
// the bytes flushed.  Nothing while only one segment is queued, unless a
// flush is forced.
int Stream5TcpFlushTracker(TcpSession* tcp, StreamTracker* tracker, Packet* packet, uint32_t source,
                           uint32_t destination, uint16_t source_port, uint16_t destination_port,
                           uint32_t direction);
// Copies the acknowledged data from the queue's head on into [payload,
// end), stopping at a gap or when the space is full; `copied_to` receives
// the sequence number after the last byte taken.  The payload bytes
// written, 0 when nothing is acknowledged, -1 for an empty queue.
int Stream5TcpCopyToRebuilt(StreamTracker* tracker, uint8_t* payload, const uint8_t* end,
                            uint32_t* copied_to);
// memcpy when `length` is not 0, every pointer is set and the destination
// range lies within [start, end): 1, else nothing copied and 0.
int Stream5TcpBoundedCopy(uint8_t* destination, const uint8_t* source, size_t length,
                          const uint8_t* start, const uint8_t* end);
// A forced flush of the client (SSN_DIR_CLIENT) or server tracker, rebuilt
// from the session's other endpoint (interface slots 3, 12 and 13); for a
// rebuilt stream packet only the mark is set, for a later packet.
void Stream5TcpFlushSide(StreamSession* session, Packet* packet, int8_t side);
// The clean-up's flush of what both trackers still hold, each with its
// first stored packet decoded again standing for the packet of the flush.
void Stream5TcpFlushStoredData(StreamSession* session);
// Interface slots 14 to 17 (the tracker that holds the packet's direction
// of data) and 19 to 24, 26 and 27 (side bits as the interface names
// them).
int Stream5TcpWalkRebuiltPackets(StreamSession* session, Packet* packet,
                                 StreamPacketCallback callback, void* user_data);
int Stream5TcpWalkRebuiltSegments(StreamSession* session, Packet* packet,
                                  StreamSegmentCallback callback, void* user_data);
void Stream5TcpRememberAlert(StreamSession* session, Packet* packet, uint32_t gid, uint32_t sid);
int Stream5TcpAlreadyAlerted(StreamSession* session, Packet* packet, uint32_t gid, uint32_t sid);
void Stream5TcpChangeReassembly(StreamSession* session, uint8_t flush_policy, int8_t sides,
                                int8_t mode);
int Stream5TcpReassemblingSides(StreamSession* session);
int Stream5TcpSideFlushPolicy(StreamSession* session, int8_t side);
int Stream5TcpSideInOrder(StreamSession* session, int8_t side);
int Stream5TcpSideGapState(StreamSession* session, int8_t side);
int Stream5TcpSideLossState(StreamSession* session, int8_t side);
uint32_t Stream5TcpReadFlushPoint(StreamSession* session, int8_t side);
void Stream5TcpWriteFlushPoint(StreamSession* session, int8_t side, uint32_t flush_point);

// ---- Sessions ----

// Makes the session's TCP part from the packet (policy: the packet's, by
// its destination): 1, or 0 when the packet cannot start one or the pool is
// empty.
int Stream5TcpNewSession(Packet* packet, StreamSession* session, const TcpPacketInfo* info,
                         Stream5TcpPolicy* policy);
// Fills the server tracker from a SYN+ACK that comes after the session's
// TCP part was made.
void Stream5TcpRecordSynAck(Packet* packet, const TcpPacketInfo* info, TcpSession* tcp);
// 2 with the timestamp value when the packet carries the option, else 0
// with 0.
int Stream5TcpGetTimestamp(const Packet* packet, uint32_t* value);
// The packet's first TCP option of `kind` (within its option count and at
// most PACKET_OPTION_MAX), or nullptr.
const PacketOption* Stream5TcpFindOption(const Packet* packet, uint8_t kind);
// Raises internal event 135:`sid` (INTERNAL_EVENT_*, rate_filter.h) when a
// rate filter asks for it.
void Stream5TcpInternalEvent(uint32_t sid);
// Counts the session's phases for the performance monitor (S5_TCP_COUNT_*).
void Stream5TcpCountState(PerfBaseStats* stats, StreamSession* session, uint8_t event);
void Stream5TcpMapOsPolicies(TcpSession* tcp);
// The cache's cleanup callback: releases the TCP part with its queues and
// settles the counts; the session's state starts afresh (addresses and
// ports stay).
void Stream5TcpSessionCleanup(StreamSession* session);
// Exchanges the session's two trackers whole (the endpoints were exchanged
// already; interface slot 1).
void Stream5TcpSwapTrackers(StreamSession* session);
// The session's TcpSession, or nullptr while it has none.
TcpSession* Stream5TcpSessionOf(const StreamSession* session);
StreamSession* Stream5TcpFindSession(const SessionKey* key);
void Stream5TcpReset();
void Stream5TcpCleanExit();

// Whether an ICMP error quoting a TCP header with `sequence` (host order),
// sent from `source` (network order) port `source_port` (host order),
// answers a segment the quoted sender may still have in flight: from its
// unacknowledged data (less one, for a sender of only a SYN) to before its
// next sequence number, modulo 2^32.  False without a TCP part, for an
// endpoint that is neither side, and for a sender whose next sequence
// number is still 0.
bool Stream5TcpQuotedSequenceInWindow(const StreamSession* session, uint32_t source,
                                      uint16_t source_port, uint32_t sequence);
