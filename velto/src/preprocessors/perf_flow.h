// The performance monitor's flow statistics: shares of the traffic by
// protocol, by packet length, by TCP and UDP port and by ICMP type; and its
// flow-ip statistics: packets and bytes per pair of IPv4 addresses, with the
// sessions stream tracking saw established, closed and (UDP) made.
//
// One process-wide record, `perf_flow_stats`, fed per packet by the monitor
// (an array increment per counter, one table lookup for the address pair)
// and by stream tracking's session counts.  The arrays (4.5 MB) and the
// address-pair table are made by the first PerfFlowReset and live until
// PerfFlowFree.  The address pairs live in a least-recently-used table under
// the monitor's flow-ip memory cap: each pair costs
// PERF_FLOW_IP_BYTES_PER_PAIR bytes of it, and when the cap is reached the
// least recently seen pair is reused for the new one.
#pragma once

#include <cstdint>
#include <cstdio>

struct Packet;
struct XHashTable;

// Capture lengths 0 to 4500 have a histogram counter; longer packets count
// only in their protocol's bytes.
inline constexpr uint32_t PERF_FLOW_MAX_LENGTH = 4500;
inline constexpr int PERF_FLOW_PORTS = 65536;
inline constexpr int PERF_FLOW_ICMP_TYPES = 256;
// Ports 0-1023 are low, the others high.
inline constexpr uint16_t PERF_FLOW_FIRST_HIGH_PORT = 1024;

// The bytes of one transport protocol by port.  A packet between a low and
// a high port counts on its low port only, one between two high ports on
// both ports and in `high_bytes`, one between two low ports on both unless
// either is 1023.
struct PerfFlowPortBytes {
    uint64_t* source_bytes;       // [PERF_FLOW_PORTS]
    uint64_t* destination_bytes;  // [PERF_FLOW_PORTS]
    uint64_t high_bytes;          // between two high ports
    uint64_t bytes;               // every packet of the protocol
};

struct PerfFlowStats {
    uint64_t* length_counts;  // [PERF_FLOW_MAX_LENGTH + 1]
    uint64_t length_packets;
    uint64_t length_bytes;
    PerfFlowPortBytes tcp;
    PerfFlowPortBytes udp;
    uint64_t* icmp_type_bytes;  // [PERF_FLOW_ICMP_TYPES]
    uint64_t icmp_bytes;
    XHashTable* flow_ip_table;  // of PerfFlowIpEntry
};

// The two addresses of a pair in network order, as in the IPv4 header; the
// numerically lower one first.
struct PerfFlowIpKey {
    uint32_t first;
    uint32_t second;
};

// Packet kinds of an address pair, in the order of their counters.
enum PerfFlowIpKind : int {
    PERF_FLOW_IP_TCP = 0,
    PERF_FLOW_IP_UDP = 1,
    PERF_FLOW_IP_OTHER = 2,
    PERF_FLOW_IP_KINDS = 3,
};

// Session counters of an address pair (PerfFlowIpCountState's `which`).
enum PerfFlowIpState : int {
    PERF_FLOW_IP_ESTABLISHED = 0,
    PERF_FLOW_IP_CLOSED = 1,
    PERF_FLOW_IP_UDP_CREATED = 2,
};

struct PerfFlowIpTraffic {
    uint64_t packets_first_to_second;
    uint64_t bytes_first_to_second;
    uint64_t packets_second_to_first;
    uint64_t bytes_second_to_first;
};

struct PerfFlowIpEntry {
    PerfFlowIpKey key;
    PerfFlowIpTraffic traffic[PERF_FLOW_IP_KINDS];
    uint64_t total_packets;
    uint64_t total_bytes;
    uint32_t established;
    uint32_t closed;
    uint32_t udp_created;
};

// What one address pair costs the flow-ip memory cap (key, entry and the
// table's node); the table's rows cost at least PERF_FLOW_IP_TABLE_BYTES
// more (1024 rows, enough for caps below about 850 KB).
extern const uint64_t PERF_FLOW_IP_BYTES_PER_PAIR;
extern const uint64_t PERF_FLOW_IP_TABLE_BYTES;
// The rows of the table under `memcap` (a power of two, one per four pairs
// the cap can hold, 1024 to 2^20), and what the cap is charged for them
// and `pairs` pairs.
uint32_t PerfFlowIpRows(uint32_t memcap);
uint64_t PerfFlowIpFootprint(uint32_t memcap, int pairs);

extern PerfFlowStats perf_flow_stats;

// ---- Per packet ----

// 1 when flow statistics are off or there is no record, else 0.
int PerfFlowUpdateTcp(PerfFlowStats* flow, uint16_t source_port, uint16_t destination_port,
                      uint32_t length);
int PerfFlowUpdateUdp(PerfFlowStats* flow, uint16_t source_port, uint16_t destination_port,
                      uint32_t length);
int PerfFlowUpdateIcmp(PerfFlowStats* flow, int type, uint32_t length);
// The port accounting of a TCP / UDP packet (see PerfFlowPortBytes); 0.
int PerfFlowCountTcpPorts(PerfFlowStats* flow, uint16_t source_port, uint16_t destination_port,
                          uint32_t length);
int PerfFlowCountUdpPorts(PerfFlowStats* flow, uint16_t source_port, uint16_t destination_port,
                          uint32_t length);
// The histogram: rebuilt packets and lengths above PERF_FLOW_MAX_LENGTH are
// left out; 0.
int PerfFlowUpdatePacketLength(PerfFlowStats* flow, const uint8_t* frame, uint32_t length,
                               int rebuilt);

// ---- Address pairs (addresses in network order) ----

// 0, or 1 when the table gives no entry (no table yet).
int PerfFlowIpUpdate(PerfFlowStats* flow, uint32_t source, uint32_t destination, uint32_t length,
                     int kind);
// One more session of the pair in the PerfFlowIpState counter `which`: 0,
// or 1 when no entry can be had.  Stream tracking calls it only while the
// monitor keeps flow-ip statistics (PerfFlowIpStatsInUse).
int PerfFlowIpCountState(PerfFlowStats* flow, uint32_t address1, uint32_t address2, int which);
// The pair's entry, made most recent, or a new one with every counter 0
// (perhaps the least recently seen pair's, reused); nullptr without a
// table.  `direction` becomes 0 when `a` is the first address, else 1.
PerfFlowIpEntry* PerfFlowIpFindPair(PerfFlowStats* flow, uint32_t a, uint32_t b, int* direction);
// The record while the monitor keeps flow-ip statistics, else nullptr.
PerfFlowStats* PerfFlowIpStatsInUse();

// ---- Sampling ----

// The first call allocates the arrays (fatal when memory runs out); every
// call clears the counters.
void PerfFlowReset(PerfFlowStats* flow);
// The first call makes the address-pair table under the monitor's flow-ip
// memory cap; later calls empty it.
void PerfFlowIpReset(PerfFlowStats* flow);
void PerfFlowFree(PerfFlowStats* flow);
// The console blocks of the protocol, length, port and ICMP type shares;
// clears what it printed.
void PerfFlowDump(PerfFlowStats* flow);
// The address pairs: a console block when the monitor prints to the console,
// and one line per pair with packets into `stream` when the monitor has a
// flow-ip file (flushed).  The pairs stay until the next PerfFlowIpReset.
void PerfFlowIpDump(PerfFlowStats* flow, FILE* stream);
