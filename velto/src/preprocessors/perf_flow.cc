// The performance monitor's flow and flow-ip statistics (see perf_flow.h):
// per packet a few array increments and, for the address pair, one lookup
// in a least-recently-used table (two when the pair is new); at every sample
// the console blocks, the lines of the flow-ip file and the reset.
#include "preprocessors/perf_flow.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "kvutil/kvxhash.h"
#include "kvutil/util_net.h"
#include "messages_alloc.h"
#include "preprocessors/vpp_perfmonitor.h"

PerfFlowStats perf_flow_stats = {};

namespace {

constexpr double kPercent = 100.0;
// Shares at or below this are not shown.
constexpr double kLeastShare = 0.1;
// Ports at or below this are low for a packet between two low ports; 1023
// to a low port counts on neither port.
constexpr uint16_t kHighestCountedLowPort = 1022;
// Rows of the address-pair table: at least 1024, and about one for every
// four pairs the memory cap can hold, so that a full table's chains stay
// short (1024 rows under a 50 MB cap would make chains of 250 pairs, a
// cache miss each); at most 2^20 (8 MB of row pointers).
constexpr uint32_t kFlowIpLeastRows = 1024;
constexpr uint32_t kFlowIpMostRows = 1u << 20;
constexpr uint64_t kFlowIpPairsPerRow = 4;
// Printed lengths: 1 to 4499.
constexpr uint32_t kFirstShownLength = 1;
constexpr uint32_t kLastShownLength = PERF_FLOW_MAX_LENGTH - 1;

// Flow statistics are on and the record's arrays are made.
bool Counting(const PerfFlowStats* flow) {
    return flow != nullptr && flow->length_counts != nullptr && perfmon_config != nullptr &&
           (perfmon_config->flags & PERF_FLOW) != 0;
}

double Share(uint64_t part, uint64_t total) {
    return total != 0 ? static_cast<double>(part) * kPercent / static_cast<double>(total) : 0;
}

bool IsLow(uint16_t port) {
    return port < PERF_FLOW_FIRST_HIGH_PORT;
}

int CountPorts(PerfFlowPortBytes* table, uint16_t source, uint16_t destination, uint32_t length) {
    if (IsLow(source) && !IsLow(destination)) {
        table->source_bytes[source] += length;
    } else if (!IsLow(source) && IsLow(destination)) {
        table->destination_bytes[destination] += length;
    } else if (source <= kHighestCountedLowPort && destination <= kHighestCountedLowPort) {
        table->source_bytes[source] += length;
        table->destination_bytes[destination] += length;
    } else if (!IsLow(source) && !IsLow(destination)) {
        table->source_bytes[source] += length;
        table->destination_bytes[destination] += length;
        table->high_bytes += length;
    }
    table->bytes += length;
    return 0;
}

uint64_t* NewCounters(size_t count) {
    return static_cast<uint64_t*>(ZeroAlloc(count * sizeof(uint64_t)));
}

void ClearCounters(uint64_t* counters, size_t count) {
    memset(counters, 0, count * sizeof(uint64_t));
}

void ClearPorts(PerfFlowPortBytes* table) {
    if (table->source_bytes == nullptr) {
        table->source_bytes = NewCounters(PERF_FLOW_PORTS);
        table->destination_bytes = NewCounters(PERF_FLOW_PORTS);
    } else {
        ClearCounters(table->source_bytes, PERF_FLOW_PORTS);
        ClearCounters(table->destination_bytes, PERF_FLOW_PORTS);
    }
    table->high_bytes = 0;
    table->bytes = 0;
}

void FreePorts(PerfFlowPortBytes* table) {
    free(table->source_bytes);
    free(table->destination_bytes);
    *table = {};
}

// The protocol shares.  Packets longer than the histogram count in their
// protocol's bytes only, so the histogram bytes can fall short of the
// protocol bytes: the larger of the two is the whole (the histogram bytes
// whenever it holds every packet), and OTHER is what the protocols leave.
void PrintProtocolShares(const PerfFlowStats* flow) {
    uint64_t protocol_bytes = flow->tcp.bytes + flow->udp.bytes + flow->icmp_bytes;
    uint64_t whole = flow->length_bytes > protocol_bytes ? flow->length_bytes : protocol_bytes;
    ReportInfo("\n");
    ReportInfo("\n");
    ReportInfo("Protocol Byte Flows - %%Total Flow\n");
    ReportInfo("--------------------------------------\n");
    ReportInfo("TCP:   %.2f%%\n", Share(flow->tcp.bytes, whole));
    ReportInfo("UDP:   %.2f%%\n", Share(flow->udp.bytes, whole));
    ReportInfo("ICMP:  %.2f%%\n", Share(flow->icmp_bytes, whole));
    ReportInfo("OTHER: %.2f%%\n", Share(whole - protocol_bytes, whole));
}

void PrintLengthShares(PerfFlowStats* flow) {
    ReportInfo("\n");
    ReportInfo("\n");
    ReportInfo("PacketLen - %%TotalPackets\n");
    ReportInfo("-------------------------\n");
    for (uint32_t length = kFirstShownLength; length <= kLastShownLength; length++) {
        double share = Share(flow->length_counts[length], flow->length_packets);
        if (share > kLeastShare) {
            ReportInfo("Bytes[%d] %.2f%%\n", static_cast<int>(length), share);
        }
    }
    ClearCounters(flow->length_counts, PERF_FLOW_MAX_LENGTH + 1);
}

// Ports below the monitor's port limit whose bytes are more than 0.1% of
// the protocol's, and the share between two high ports.  65536 steps.
void PrintPortShares(PerfFlowPortBytes* table, const char* title, int port_limit) {
    ReportInfo("\n");
    ReportInfo("\n");
    ReportInfo("%s", title);
    ReportInfo("--------------\n");
    for (int port = 0; port < port_limit; port++) {
        uint64_t source = table->source_bytes[port];
        uint64_t destination = table->destination_bytes[port];
        uint64_t sum = source + destination;
        if (sum == 0) {
            continue;
        }
        double share = Share(sum, table->bytes);
        double destination_share = Share(destination, sum);
        if (share > kLeastShare && destination_share != 0) {
            ReportInfo("Port[%d] %.2f%% of Total, Src: %6.2f%% Dst: %6.2f%%\n", port, share,
                       Share(source, sum), destination_share);
        }
        table->source_bytes[port] = 0;
        table->destination_bytes[port] = 0;
    }
    double high_share = Share(table->high_bytes, table->bytes);
    if (high_share > kLeastShare) {
        ReportInfo("Ports[High<->High]: %.2f%%\n", high_share);
    }
    table->high_bytes = 0;
    table->bytes = 0;
}

void PrintIcmpShares(PerfFlowStats* flow) {
    ReportInfo("\n");
    ReportInfo("\n");
    ReportInfo("ICMP Type Flows\n");
    ReportInfo("---------------\n");
    for (int type = 0; type < PERF_FLOW_ICMP_TYPES; type++) {
        double share = Share(flow->icmp_type_bytes[type], flow->icmp_bytes);
        if (share > kLeastShare) {
            ReportInfo("Type[%d] %.2f%% of Total\n", type, share);
        }
        flow->icmp_type_bytes[type] = 0;
    }
    flow->icmp_bytes = 0;
}

PerfFlowIpKey PairKey(uint32_t a, uint32_t b, int* direction) {
    *direction = ntohl(a) <= ntohl(b) ? 0 : 1;
    return *direction == 0 ? PerfFlowIpKey{a, b} : PerfFlowIpKey{b, a};
}

void PrintPairs(XHashTable* table) {
    auto lu = [](uint64_t value) { return static_cast<unsigned long>(value); };
    ReportInfo("\n");
    ReportInfo("\n");
    ReportInfo("IP Flows (%d unique IP pairs)\n", kvxhash_count(table));
    ReportInfo("---------------\n");
    uint64_t classified = 0;
    for (XHashNode* node = kvxhash_findfirst(table); node != nullptr;
         node = kvxhash_findnext(table)) {
        const auto* entry = static_cast<const PerfFlowIpEntry*>(node->data);
        if (entry->total_packets == 0) {
            continue;
        }
        // ipv4_to_str keeps two results apart, enough for one line.
        ReportInfo("[%s <-> %s]: %lu bytes in %lu packets (%u, %u, %u)\n",
                   ipv4_to_str(entry->key.first), ipv4_to_str(entry->key.second),
                   lu(entry->total_bytes), lu(entry->total_packets), entry->established,
                   entry->closed, entry->udp_created);
        classified += entry->total_packets;
    }
    ReportInfo("Classified %lu packets.\n", lu(classified));
}

void WritePairs(XHashTable* table, FILE* stream) {
    auto lu = [](uint64_t value) { return static_cast<unsigned long>(value); };
    fprintf(stream, "%u,%u\n", static_cast<unsigned>(perfmon_clock(nullptr)),
            static_cast<unsigned>(kvxhash_count(table)));
    for (XHashNode* node = kvxhash_findfirst(table); node != nullptr;
         node = kvxhash_findnext(table)) {
        const auto* entry = static_cast<const PerfFlowIpEntry*>(node->data);
        if (entry->total_packets == 0) {
            continue;
        }
        fprintf(stream, "%s,", ipv4_to_str(entry->key.first));
        fprintf(stream, "%s,", ipv4_to_str(entry->key.second));
        for (const PerfFlowIpTraffic& kind : entry->traffic) {
            fprintf(stream, "%lu,%lu,%lu,%lu,", lu(kind.packets_first_to_second),
                    lu(kind.bytes_first_to_second), lu(kind.packets_second_to_first),
                    lu(kind.bytes_second_to_first));
        }
        fprintf(stream, "%u,%u,%u\n", entry->established, entry->closed, entry->udp_created);
    }
    fflush(stream);
}

}  // namespace

const uint64_t PERF_FLOW_IP_TABLE_BYTES =
    kvxhash_footprint(kFlowIpLeastRows, sizeof(PerfFlowIpKey), sizeof(PerfFlowIpEntry), 0);
const uint64_t PERF_FLOW_IP_BYTES_PER_PAIR =
    kvxhash_footprint(kFlowIpLeastRows, sizeof(PerfFlowIpKey), sizeof(PerfFlowIpEntry), 1) -
    PERF_FLOW_IP_TABLE_BYTES;

uint32_t PerfFlowIpRows(uint32_t memcap) {
    uint64_t rows = memcap / PERF_FLOW_IP_BYTES_PER_PAIR / kFlowIpPairsPerRow;
    if (rows <= kFlowIpLeastRows) {
        return kFlowIpLeastRows;
    }
    return rows >= kFlowIpMostRows ? kFlowIpMostRows
                                   : next_power_of_two(static_cast<uint32_t>(rows));
}

uint64_t PerfFlowIpFootprint(uint32_t memcap, int pairs) {
    return kvxhash_footprint(static_cast<int>(PerfFlowIpRows(memcap)), sizeof(PerfFlowIpKey),
                             sizeof(PerfFlowIpEntry), pairs);
}

// ---- Per packet ----

int PerfFlowUpdateTcp(PerfFlowStats* flow, uint16_t source_port, uint16_t destination_port,
                      uint32_t length) {
    if (!Counting(flow)) {
        return 1;
    }
    return PerfFlowCountTcpPorts(flow, source_port, destination_port, length);
}

int PerfFlowUpdateUdp(PerfFlowStats* flow, uint16_t source_port, uint16_t destination_port,
                      uint32_t length) {
    if (!Counting(flow)) {
        return 1;
    }
    return PerfFlowCountUdpPorts(flow, source_port, destination_port, length);
}

int PerfFlowUpdateIcmp(PerfFlowStats* flow, int type, uint32_t length) {
    if (!Counting(flow)) {
        return 1;
    }
    if (type >= 0 && type < PERF_FLOW_ICMP_TYPES) {
        flow->icmp_type_bytes[type] += length;
    }
    flow->icmp_bytes += length;
    return 0;
}

int PerfFlowCountTcpPorts(PerfFlowStats* flow, uint16_t source_port, uint16_t destination_port,
                          uint32_t length) {
    return CountPorts(&flow->tcp, source_port, destination_port, length);
}

int PerfFlowCountUdpPorts(PerfFlowStats* flow, uint16_t source_port, uint16_t destination_port,
                          uint32_t length) {
    return CountPorts(&flow->udp, source_port, destination_port, length);
}

int PerfFlowUpdatePacketLength(PerfFlowStats* flow, const uint8_t*, uint32_t length, int rebuilt) {
    if (rebuilt != 0 || length > PERF_FLOW_MAX_LENGTH || flow->length_counts == nullptr) {
        return 0;
    }
    flow->length_counts[length]++;
    flow->length_packets++;
    flow->length_bytes += length;
    return 0;
}

// ---- Address pairs ----

namespace {

// The address-pair table, made on first use under the monitor's flow-ip
// memory cap (nullptr when it cannot be made).  Stream tracking may count a
// session on a pair before the monitor has seen its first packet.
XHashTable* PairTable(PerfFlowStats* flow) {
    if (flow->flow_ip_table == nullptr) {
        uint32_t memcap = perfmon_config != nullptr ? perfmon_config->flow_ip_memcap
                                                    : PERF_DEFAULT_FLOW_IP_MEMCAP;
        // Reuse without a test: a full table takes back its least recently
        // seen pair; freed nodes are kept for the next pairs.
        flow->flow_ip_table =
            kvxhash_new(static_cast<int>(PerfFlowIpRows(memcap)), sizeof(PerfFlowIpKey),
                        sizeof(PerfFlowIpEntry), memcap, 1, nullptr, nullptr, 1);
    }
    return flow->flow_ip_table;
}

}  // namespace

PerfFlowIpEntry* PerfFlowIpFindPair(PerfFlowStats* flow, uint32_t a, uint32_t b, int* direction) {
    XHashTable* table = PairTable(flow);
    if (table == nullptr) {
        return nullptr;
    }
    PerfFlowIpKey key = PairKey(a, b, direction);
    if (void* found = kvxhash_find(table, &key)) {
        return static_cast<PerfFlowIpEntry*>(found);
    }
    XHashNode* node = kvxhash_get_node(table, &key);
    if (node == nullptr) {
        return nullptr;
    }
    // A new node, or the least recently seen pair's with its old counts.
    auto* entry = static_cast<PerfFlowIpEntry*>(node->data);
    *entry = {};
    entry->key = key;
    return entry;
}

int PerfFlowIpUpdate(PerfFlowStats* flow, uint32_t source, uint32_t destination, uint32_t length,
                     int kind) {
    if (kind < 0 || kind >= PERF_FLOW_IP_KINDS) {
        return 1;
    }
    int direction = 0;
    PerfFlowIpEntry* entry = PerfFlowIpFindPair(flow, source, destination, &direction);
    if (entry == nullptr) {
        return 1;
    }
    PerfFlowIpTraffic& traffic = entry->traffic[kind];
    if (direction == 0) {
        traffic.packets_first_to_second++;
        traffic.bytes_first_to_second += length;
    } else {
        traffic.packets_second_to_first++;
        traffic.bytes_second_to_first += length;
    }
    entry->total_packets++;
    entry->total_bytes += length;
    return 0;
}

int PerfFlowIpCountState(PerfFlowStats* flow, uint32_t address1, uint32_t address2, int which) {
    int direction = 0;
    PerfFlowIpEntry* entry = PerfFlowIpFindPair(flow, address1, address2, &direction);
    if (entry == nullptr) {
        return 1;
    }
    switch (which) {
        case PERF_FLOW_IP_ESTABLISHED:
            entry->established++;
            break;
        case PERF_FLOW_IP_CLOSED:
            entry->closed++;
            break;
        case PERF_FLOW_IP_UDP_CREATED:
            entry->udp_created++;
            break;
        default:
            break;
    }
    return 0;
}

PerfFlowStats* PerfFlowIpStatsInUse() {
    bool on = perfmon_config != nullptr && (perfmon_config->flags & PERF_FLOW_IP) != 0;
    return on ? &perf_flow_stats : nullptr;
}

// ---- Sampling ----

void PerfFlowReset(PerfFlowStats* flow) {
    if (flow->length_counts == nullptr) {
        flow->length_counts = NewCounters(PERF_FLOW_MAX_LENGTH + 1);
        flow->icmp_type_bytes = NewCounters(PERF_FLOW_ICMP_TYPES);
    } else {
        ClearCounters(flow->length_counts, PERF_FLOW_MAX_LENGTH + 1);
        ClearCounters(flow->icmp_type_bytes, PERF_FLOW_ICMP_TYPES);
    }
    ClearPorts(&flow->tcp);
    ClearPorts(&flow->udp);
    flow->length_packets = 0;
    flow->length_bytes = 0;
    flow->icmp_bytes = 0;
}

void PerfFlowIpReset(PerfFlowStats* flow) {
    if (flow->flow_ip_table != nullptr) {
        kvxhash_make_empty(flow->flow_ip_table);
        return;
    }
    PairTable(flow);
}

void PerfFlowFree(PerfFlowStats* flow) {
    free(flow->length_counts);
    free(flow->icmp_type_bytes);
    FreePorts(&flow->tcp);
    FreePorts(&flow->udp);
    kvxhash_delete(flow->flow_ip_table);
    *flow = {};
}

void PerfFlowDump(PerfFlowStats* flow) {
    int port_limit =
        perfmon_config != nullptr ? perfmon_config->flow_port_limit : PERF_DEFAULT_FLOW_PORT_LIMIT;
    PrintProtocolShares(flow);
    PrintLengthShares(flow);
    PrintPortShares(&flow->tcp, "TCP Port Flows\n", port_limit);
    PrintPortShares(&flow->udp, "UDP Port Flows\n", port_limit);
    PrintIcmpShares(flow);
    flow->length_packets = 0;
    flow->length_bytes = 0;
}

void PerfFlowIpDump(PerfFlowStats* flow, FILE* stream) {
    if (flow->flow_ip_table == nullptr || perfmon_config == nullptr) {
        return;
    }
    if ((perfmon_config->flags & PERF_CONSOLE) != 0) {
        PrintPairs(flow->flow_ip_table);
    }
    if (perfmon_config->flow_ip_file_name != nullptr && stream != nullptr) {
        WritePairs(flow->flow_ip_table, stream);
    }
}
