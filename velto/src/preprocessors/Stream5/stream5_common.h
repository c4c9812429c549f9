// What every part of stream tracking shares: the session record and its
// key, the per-policy configuration records and the configuration in force,
// the statistics, the flowbits pool, the protocol parts the front end
// drives, and the port filter.
//
// Stream tracking keeps one `Stream5Config` per policy in `stream5_configs`
// (a PolicyStore indexed by policy id); each holds the policy's
// `stream5_global` settings and the part records its `stream5_tcp`,
// `stream5_udp` and `stream5_icmp` lines made.  Every operation first selects
// the configuration of the session (or of the runtime policy) into
// `stream5_running_config` with Stream5SelectPolicyConfig and then reads it
// there.
//
// The protocol parts plug in through `Stream5ProtocolPart`, one record per
// protocol in `stream5_parts` (empty while a part is not built); the TCP
// operations of the stream interface reach the TCP part through
// `stream5_tcp_interface`.  Tests put their own records there.
#pragma once

#include <cstdint>

#include "mempool.h"
#include "stream_api.h"
#include "wire.h"

struct Packet;
struct PolicyStore;
struct SessionCache;
struct Stream5TcpConfig;
struct Stream5UdpConfig;
struct Stream5IcmpConfig;

// Preprocessor id and priority of stream tracking.
inline constexpr uint32_t PP_STREAM5 = 13;
inline constexpr uint16_t PRIORITY_TRANSPORT = 256;
// Priority of its life-cycle callbacks.
inline constexpr uint16_t PRIORITY_STREAM5_CALLBACKS = 0;

// Enabled-preprocessor masks of a packet whose inspection is turned off:
// only the performance monitor (id 6) and port-scan detection (id 9) still
// run; of a dropped packet only the performance monitor.
inline constexpr uint32_t PREPROC_MASK_INSPECTION_OFF = (1u << 6) | (1u << 9);
inline constexpr uint32_t PREPROC_MASK_DROPPED = 1u << 6;

// Session state (StreamSession::session_state).
inline constexpr uint16_t STREAM5_STATE_SYN = 0x0001;
inline constexpr uint16_t STREAM5_STATE_SYN_ACK = 0x0002;
inline constexpr uint16_t STREAM5_STATE_ACK = 0x0004;
inline constexpr uint16_t STREAM5_STATE_ESTABLISHED = 0x0008;
inline constexpr uint16_t STREAM5_STATE_MIDSTREAM = 0x0040;
inline constexpr uint16_t STREAM5_STATE_TIMEDOUT = 0x0400;
inline constexpr uint16_t STREAM5_STATE_UNREACH = 0x0800;
inline constexpr uint16_t STREAM5_STATE_UDP_STARTED = 0x1000;

// Stream5GlobalConfig::flags.
inline constexpr uint32_t STREAM5_CONFIG_SHOW_PACKETS = 0x40;
inline constexpr uint32_t STREAM5_CONFIG_FLUSH_ON_ALERT = 0x80;
// Drops of sessions picked up in mid-stream are silent (set by no keyword).
inline constexpr uint32_t STREAM5_CONFIG_MIDSTREAM_DROP_NOALERT = 0x200;

// Defaults and limits of stream5_global.
inline constexpr uint32_t STREAM5_DEFAULT_MAX_TCP = 262144;
inline constexpr uint32_t STREAM5_DEFAULT_MAX_UDP = 131072;
inline constexpr uint32_t STREAM5_DEFAULT_MAX_ICMP = 65536;
inline constexpr uint32_t STREAM5_DEFAULT_MEMCAP = 8388608;
inline constexpr uint32_t STREAM5_DEFAULT_PRUNE_LOG_MAX = 1048576;
inline constexpr uint32_t STREAM5_MIN_MEMCAP = 32768;
inline constexpr uint32_t STREAM5_MAX_MEMCAP = 1073741824;
inline constexpr uint32_t STREAM5_MAX_SESSIONS = 1048576;
inline constexpr uint32_t STREAM5_MIN_PRUNE_LOG_MAX = 1024;
inline constexpr uint32_t STREAM5_MAX_PRUNE_LOG_MAX = 1073741824;

// Entries of a TCP or UDP port filter (one byte per port).
inline constexpr uint32_t STREAM5_PORT_FILTER_SIZE = 65536;

// The key of a session, the same for both directions of a flow: the lower
// address with its port first.  Compared as two 64-bit words, hashed as
// four 32-bit words.
struct SessionKey {
    uint32_t ip_l;  // as stored in the IPv4 header
    uint32_t ip_h;
    uint16_t prt_l;  // host order; 0 for protocols without ports
    uint16_t prt_h;
    uint16_t vlan_tag;  // 802.1Q VLAN id, 0 without a tag
    uint8_t protocol;
    uint8_t pad;
};
static_assert(sizeof(SessionKey) == 16);

// Data another component hangs on a session, at most one node per id; the
// session owns the data once attached.
struct StreamAppData {
    uint32_t id;
    void* data;
    StreamAppData* next;
    StreamAppData* prev;
    StreamAppDataFree free_data;  // nullptr: the data is not freed
};

// One tracked flow; lives inside its protocol's session cache.
struct StreamSession {
    SessionKey key;
    uint32_t client_ip;  // network order, as in the IPv4 header
    uint32_t server_ip;
    // The protocol part's own record (TcpSession, UdpSession), which begins
    // with a pointer back to this session; nullptr until the part fills it.
    MemPoolBucket* protocol_data;
    StreamAppData* app_data;
    MemPoolBucket* flowbits;    // a FlowbitsArray followed by its bits
    void* protocol_policy;      // the TCP or UDP policy the session was made under
    int64_t last_data_seen;     // packet seconds
    uint64_t expire_time;       // packet centiseconds; 0 for none
    PolicyStore* config_store;  // holds one reference on its Stream5Config
    uint32_t policy_id;
    uint32_t session_flags;  // SSNFLAG_*
    uint16_t session_state;  // STREAM5_STATE_*
    uint16_t client_port;    // network order
    uint16_t server_port;
    uint8_t protocol;
    uint8_t direction;         // 1: started by a packet from its client side
    uint8_t ignore_direction;  // SSN_DIR_* whose packets skip inspection
};

// One policy's `stream5_global` settings.
struct Stream5GlobalConfig {
    uint8_t disabled;
    uint8_t track_tcp_sessions;
    uint8_t track_udp_sessions;
    uint8_t track_icmp_sessions;
    uint32_t max_tcp_sessions;
    uint32_t max_udp_sessions;
    uint32_t max_icmp_sessions;
    uint32_t memcap;  // bytes of TCP segment memory
    uint32_t prune_log_max;
    uint32_t flags;  // STREAM5_CONFIG_*
};

// One policy's stream configuration.
struct Stream5Config {
    Stream5GlobalConfig* global_config;
    Stream5TcpConfig* tcp_config;
    Stream5UdpConfig* udp_config;
    Stream5IcmpConfig* icmp_config;
    uint32_t ref_count;  // live sessions made under this policy
};

// The configuration in force for the operation under way.  Each protocol
// part is replaced only by a selection for that protocol.
struct Stream5RunningConfig {
    Stream5GlobalConfig* global_config;
    Stream5TcpConfig* tcp_config;
    Stream5UdpConfig* udp_config;
    Stream5IcmpConfig* icmp_config;
};

struct PortFilterStats {
    uint64_t dropped;
    uint64_t inspected;
    uint64_t session_tracked;
};

// Counters of the "Stream5 statistics:" block, in its order.
struct Stream5Stats {
    uint64_t total_tcp_sessions;
    uint64_t total_udp_sessions;
    uint64_t total_icmp_sessions;
    uint64_t tcp_prunes;
    uint64_t udp_prunes;
    uint64_t icmp_prunes;
    uint64_t tcp_streamtrackers_created;
    uint64_t tcp_streamtrackers_released;
    uint64_t tcp_timeouts;
    uint64_t tcp_overlaps;
    uint64_t tcp_streamsegs_created;
    uint64_t tcp_streamsegs_released;
    uint64_t tcp_rebuilt_packets;
    uint64_t tcp_rebuilt_seqs_used;
    uint64_t tcp_discards;
    uint64_t udp_sessions_created;
    uint64_t udp_sessions_released;
    uint64_t udp_timeouts;
    uint64_t udp_discards;
    uint64_t events;
    uint64_t internal_events;
    uint64_t icmp_timeouts;  // not printed
    PortFilterStats tcp_port_filter;
    PortFilterStats udp_port_filter;
};
static_assert(sizeof(Stream5Stats) == 28 * sizeof(uint64_t));

// The per-policy configurations (nullptr before the first stream5_global
// line and after the clean exit).
extern PolicyStore* stream5_configs;
extern Stream5RunningConfig stream5_running_config;
extern Stream5Stats stream5_stats;
// One FlowbitsArray element per session the caches can hold together.
extern MemPool flowbits_pool;
// Seconds of the first packet stream tracking saw (0 before it).
extern int64_t stream5_first_packet_time;

// The Stream5Config of `policy_id` in `store`, or nullptr.
Stream5Config* Stream5ConfigOf(PolicyStore* store, uint32_t policy_id);

// Makes the configuration of the session (without one, of the runtime
// policy in `stream5_configs`) the running one for `protocol`: its global
// part and its part of that protocol.  0, or -1 when the policy has no
// stream configuration, no global part or no part for the protocol (nothing
// changes then).
int Stream5SelectPolicyConfig(const StreamSession* session, uint8_t protocol);

// The port filter of `protocol` (TCP or UDP) in the policy's configuration
// in `stream5_configs`: STREAM5_PORT_FILTER_SIZE bytes, or nullptr when the
// policy has no such part.
uint8_t* Stream5PortFilterTable(uint8_t protocol, uint32_t policy_id);

// ---- Port filter ----
//
// Per policy and per protocol (TCP, UDP) one byte per port: whether some
// rule of the policy names the port (PORT_MONITOR_INSPECT) and whether its
// sessions are to be tracked (PORT_MONITOR_SESSION: a rule with flow
// options names it, port-scan detection watches the protocol, a
// preprocessor marked it, or, for TCP without ignore_any_rules, every port).
// Filled once after the rules are read; per packet two table reads decide.

struct OptTreeNode;

// An any-to-any rule that ignore_any_rules leaves without inspection.
struct IgnoredRule {
    OptTreeNode* rule;
    IgnoredRule* next;
};

// Fills the policy's table for `protocol` from the rules of the
// configuration being parsed, port-scan detection's protocols and, with
// ignore_any_rules, reports the any-to-any rules it ignores.  Fatal without
// a configuration being parsed.
void Stream5ComputePortFilter(uint8_t* table, uint8_t protocol, int ignore_any_rules,
                              uint32_t policy_id);
// 1 for a rule with a flow or flowbits option (also of a library rule).
int Stream5RuleHasFlowOptions(OptTreeNode* rule);
// An any-to-any rule: with flow options every port is tracked and
// `*any_any_flow` set; else, with ignore_any_rules, a rule that matches
// content goes to the front of `*ignored`.
void Stream5CollectIgnoredRule(OptTreeNode* rule, IgnoredRule** ignored, int* any_any_flow,
                               int ignore_any_rules, uint8_t* table);
// Prints the list six "gid:sid" to a line (unless quiet) and frees it.
void Stream5PrintIgnoredRules(IgnoredRule* ignored, int quiet);
// The per-packet decision for TCP and UDP: 0 track a session, 1 do not (a
// packet to ignore under ignore_any_rules also loses inspection); counted
// in the protocol's port-filter statistics.  0 for other protocols.
int Stream5ApplyPortFilter(Packet* packet, int ignore_any_rules);

// ---- Protocol parts ----

enum Stream5PartIndex : int {
    STREAM5_PART_TCP = 0,
    STREAM5_PART_UDP = 1,
    STREAM5_PART_ICMP = 2,
    STREAM5_PART_COUNT = 3,
};

// What the front end calls of one protocol part.  `config` is the part's
// record in a policy's Stream5Config (Stream5TcpConfig, Stream5UdpConfig or
// Stream5IcmpConfig).
struct Stream5ProtocolPart {
    // A new part record for a policy (TCP and UDP: with a zeroed port filter).
    void* (*new_config)();
    // Once for the run, with the global part of the first policy that
    // configures the protocol: makes the session cache and pools.
    void (*init)(Stream5GlobalConfig* global);
    // One keyword line into the policy's record; errors are fatal.
    void (*parse)(void* config, char* args);
    // The configuration check of one policy: 0, or -1 when misconfigured.
    int (*verify)(void* config, uint32_t policy_id);
    void (*free_config)(void* config);
    // The part's session cache; nullptr before init and after the clean exit.
    SessionCache* (*cache)();
    // One packet.  TCP and UDP get the session found for the packet (or
    // nullptr), its protocol policy and the packet's key; ICMP gets nullptr
    // for all three.  0, or -1 when a session could not be made.
    int (*process)(Packet* packet, StreamSession* session, void* protocol_policy, SessionKey* key);
    // The policy's port filter, STREAM5_PORT_FILTER_SIZE bytes; nullptr for
    // a protocol without one.
    uint8_t* (*port_filter)(void* config);
    // Between capture files: purge the cache, every pool element free.
    void (*reset)();
    // Deletes the cache and frees the pools.
    void (*clean_exit)();
};

// The parts in force, by Stream5PartIndex; an empty entry is a protocol
// whose part is not built: its keyword line is ignored, and a policy that
// tracks it fails the configuration check.
extern const Stream5ProtocolPart* stream5_parts[STREAM5_PART_COUNT];

// The TCP bodies of the stream interface's TCP operations.  The interface
// has already tested the session, its protocol and the policy check; sides
// are passed on as the caller gave them.
struct Stream5TcpInterface {
    // Slot 1: exchanges the session's two trackers (the endpoints are
    // already exchanged).
    void (*swap_trackers)(StreamSession* session);
    // Slots 3, 12, 13: flushes the client tracker (SSN_DIR_CLIENT) or the
    // server tracker (SSN_DIR_SERVER) at once.
    void (*flush_tracker)(StreamSession* session, Packet* packet, int8_t tracker);
    // Slot 7: marks the queued segment that holds the packet as blocked.
    void (*block_segment)(StreamSession* session, Packet* packet);
    // Slots 14 and 15, for a rebuilt stream packet.
    int (*walk_rebuilt_packets)(StreamSession* session, Packet* packet,
                                StreamPacketCallback callback, void* user_data);
    int (*walk_rebuilt_segments)(StreamSession* session, Packet* packet,
                                 StreamSegmentCallback callback, void* user_data);
    // Slots 16 and 17.
    void (*remember_alert)(StreamSession* session, Packet* packet, uint32_t gid, uint32_t sid);
    int (*already_alerted)(StreamSession* session, Packet* packet, uint32_t gid, uint32_t sid);
    // Slots 19 to 24, 26 and 27.
    void (*change_reassembly)(StreamSession* session, uint8_t flush_policy, int8_t sides,
                              int8_t mode);
    int (*reassembling_sides)(StreamSession* session);
    int (*side_flush_policy)(StreamSession* session, int8_t side);
    int (*side_in_order)(StreamSession* session, int8_t side);
    int (*side_gap_state)(StreamSession* session, int8_t side);
    int (*side_loss_state)(StreamSession* session, int8_t side);
    uint32_t (*read_flush_point)(StreamSession* session, int8_t side);
    void (*write_flush_point)(StreamSession* session, int8_t side, uint32_t flush_point);
};

// nullptr while the TCP part is not built: the TCP operations then answer
// as for a packet without a session.
extern const Stream5TcpInterface* stream5_tcp_interface;

// ---- Helpers of the protocol parts (the stream interface's unit) ----

// Sets the packet's direction flag (PKT_FROM_CLIENT or PKT_FROM_SERVER)
// from the session's client address and port; nothing clears an earlier one.
void SessionSetPacketDirection(Packet* packet, const StreamSession* session);
// Only the performance monitor and port-scan detection still run on the
// packet, content detection is off and `current_rule` is cleared.
void Stream5DisableDetection(Packet* packet);
