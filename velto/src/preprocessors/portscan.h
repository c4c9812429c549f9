// Port-scan detection: recognises reconnaissance from connection attempts
// and the answers to them, per protocol class (TCP, UDP, ICMP, IP).
//
// Four kinds are told apart: a port scan (one host probing many ports of
// one host), a decoy port scan (many apparent sources probing many ports of
// one host), a port sweep (one host probing one port range on many hosts)
// and a distributed port scan (many sources against one host), each also
// "filtered", recognised from unanswered attempts instead of negative
// answers (resets, ICMP unreachables).  Counters are kept per scanned host
// (every source that probes it) and per scanning host (every host it
// probes) in trackers of one least-recently-used table under the memory cap
// of the default policy; windows run on packet time.  A threshold test that
// fires sets an alert state on the tracker, which the front end
// (vpp_portscan.h) turns into an event once; the next packet of the tracker
// marks it reported.  Ports from which a scanned host answered are kept as
// open ports.
//
// Per packet: at most two table look-ups per pass and two passes (a TCP
// reset without a session is also counted from the other side); no
// allocation once the table is full, where the least recently used tracker
// that is no protected priority node is taken back.
#pragma once

#include <cstdint>

struct IPSET;
struct Packet;
struct PolicyStore;
struct XHashTable;

inline constexpr uint32_t GENERATOR_PSNG = 122;

// Protocol classes, also the bits of PortscanConfig::protocols.
inline constexpr int PS_PROTO_NONE = 0x00;
inline constexpr int PS_PROTO_TCP = 0x01;
inline constexpr int PS_PROTO_UDP = 0x02;
inline constexpr int PS_PROTO_ICMP = 0x04;
inline constexpr int PS_PROTO_IP = 0x08;
inline constexpr int PS_PROTO_ALL = 0x0f;

// Scan types (PortscanConfig::scan_types).
inline constexpr int PS_TYPE_PORTSCAN = 0x01;
inline constexpr int PS_TYPE_PORTSWEEP = 0x02;
inline constexpr int PS_TYPE_DECOYSCAN = 0x04;
inline constexpr int PS_TYPE_DISTPORTSCAN = 0x08;
inline constexpr int PS_TYPE_ALL = 0x0f;

// Sense levels (PortscanConfig::sense_level).
inline constexpr int PS_SENSE_HIGH = 1;
inline constexpr int PS_SENSE_MEDIUM = 2;
inline constexpr int PS_SENSE_LOW = 3;

// Alert states of a tracker (PortscanProto::alert_state).
inline constexpr uint8_t PS_ALERT_NONE = 0;
inline constexpr uint8_t PS_ALERT_PORTSCAN = 1;
inline constexpr uint8_t PS_ALERT_DECOY = 2;
inline constexpr uint8_t PS_ALERT_PORTSWEEP = 3;
inline constexpr uint8_t PS_ALERT_DISTRIBUTED = 4;
inline constexpr uint8_t PS_ALERT_PORTSCAN_FILTERED = 5;
inline constexpr uint8_t PS_ALERT_DECOY_FILTERED = 6;
inline constexpr uint8_t PS_ALERT_DISTRIBUTED_FILTERED = 7;
inline constexpr uint8_t PS_ALERT_PORTSWEEP_FILTERED = 8;
inline constexpr uint8_t PS_ALERT_OPEN_PORT = 9;
inline constexpr uint8_t PS_ALERT_GENERATED = 255;

inline constexpr uint32_t PS_DEFAULT_MEMCAP = 1048576;
// Rows the tracker table asks for (a power of two above it is used).
inline constexpr int PS_TRACKER_ROWS = 50000;
// Open-port slots of a tracker, of which at most PS_OPEN_PORTS_KEPT are filled.
inline constexpr int PS_OPEN_PORTS = 8;
inline constexpr int PS_OPEN_PORTS_KEPT = 7;

// The settings of one policy (the front end fills them).
struct PortscanConfig {
    int32_t disabled;
    int32_t memcap;       // bytes of the tracker table (the default policy's counts)
    int32_t protocols;    // PS_PROTO_ bits
    int32_t scan_types;   // PS_TYPE_ bits
    int32_t sense_level;  // PS_SENSE_; 0 (an empty list) detects nothing
    int32_t include_midstream;
    int32_t print_tracker;  // read by nothing
    char* log_file;         // resolved name (default policy only), or nullptr
    char* log_file_name;    // the name as configured when it is relative, else nullptr
    IPSET* ignore_scanners;
    IPSET* ignore_scanned;
    IPSET* watch_ip;
};

// The counters of one tracker, zeroed when made and when a window runs out.
struct PortscanProto {
    int16_t connection_count;  // attempts minus valid answers, never below 0
    int16_t priority_count;    // negative answers, never below 0
    int16_t unique_ip_count;   // changes of the counted address
    int16_t unique_port_count;
    uint16_t highest_port;
    uint16_t lowest_port;  // 0: none yet
    uint16_t last_port;
    uint32_t highest_ip;  // host byte order; 0: none yet
    uint32_t lowest_ip;
    uint32_t last_ip;  // network byte order
    uint16_t open_ports[PS_OPEN_PORTS];
    uint8_t open_port_count;
    uint64_t event_seconds;  // capture time of the packet that raised the scan event
    uint64_t event_microseconds;
    uint32_t event_reference;  // event id of the last TCP scan event; 0: none
    uint8_t alert_state;
    int64_t window_end;  // seconds of packet time
};

struct PortscanTracker {
    int32_t priority_node;  // 1 once a negative answer came: kept until its window ends
    PortscanProto proto;
};

// Compared byte for byte: a scanned tracker has scanner 0, a scanner
// tracker scanned 0 (addresses in network byte order).
struct PortscanTrackerKey {
    int32_t protocol;
    uint32_t scanner;
    uint32_t scanned;
    int32_t policy_id;
};
static_assert(sizeof(PortscanTrackerKey) == 16);

// The work record of one packet.
struct PortscanPacket {
    Packet* packet;
    int32_t protocol;  // class of the last pass
    int32_t reversed;  // 1: the packet travels from the scanned host to the scanner
    PortscanTracker* scanner;
    PortscanTracker* scanned;
};

// One cell of the threshold table.
struct PortscanThreshold {
    int16_t connections;  // 0: no filtered test for this row
    int16_t priority;
    int16_t addresses;
    int16_t ports;
};

// The per-policy settings (slots by policy id; made by the first
// configuration) and the settings of the packet in process.
extern PolicyStore* portscan_config_store;
extern PortscanConfig* portscan_config;
// The tracker table of every policy; nullptr before the default policy is
// configured.
extern XHashTable* portscan_hash;

// -1 without a record or packet; 0 when the packet is not analysed or no
// tracker could be had (the record's trackers are then none); 1 analysed,
// with the record's trackers set (either may be none).  Reads portscan_config.
int PortscanDetect(PortscanPacket* record);
// The protocols of a policy's settings (kept while disabled); 0 without.
uint32_t PortscanGetProtocols(uint32_t policy_id);

// Makes the table for a memory cap of `memcap` bytes (fatal when it cannot
// be made); empties it; deletes it.
void PortscanInitHash(uint32_t memcap);
void PortscanResetTrackers();
void PortscanFreeHash();
// The rows of a table under `memcap`: PS_TRACKER_ROWS rounded up to a power
// of two while its row array takes at most half the cap, else the largest
// power of two whose array does, so that every accepted cap holds trackers.
int PortscanTableRows(uint32_t memcap);

// 0 with the key's tracker (made zeroed when new); -1 when no node can be had.
int PortscanTrackerGet(PortscanTracker** tracker, const PortscanTrackerKey* key);
// The table's reuse test: 1 keeps a priority node whose window has not ended
// by the latest packet time, and the trackers of the packet in process.
int PortscanTrackerExpired(void* key, void* data);
// 1 when the scanner (with its port) is an ignored scanner or the scanned
// host (with its port) an ignored scanned host; addresses in host byte order.
int PortscanIsIgnored(uint32_t scanner, uint16_t scanner_port, uint32_t scanned,
                      uint16_t scanned_port);
// One count on a tracker: a negative connection delta (an answer), else a
// priority delta (a negative answer), else an attempt at `address`
// (network byte order) and `port`, which first restarts a window that ended
// before `now`.  0, or -1 for an unknown sense level.
int PortscanUpdateCounts(PortscanProto* proto, int connection_delta, int priority_delta,
                         uint32_t address, uint16_t port, int64_t now);
// The threshold tests of one row: -1 without a row; the sweep test gives 1
// when it set a state, else 0; the scan test gives 0.
int PortscanCheckPortscan(const PortscanProto* scanner, PortscanProto* scanned,
                          const PortscanThreshold* row);
int PortscanCheckPortsweep(PortscanProto* scanner, const PortscanThreshold* row);
