// Run statistics: the process-wide packet counters that the decoders, the
// detection engine and the reassembly code increment, and the report that
// prints them at the clean exit, on SIGUSR1 and between capture files,
// together with the capture library's received and dropped counts, which
// are kept across the library's 32-bit wrap-around.
#pragma once

#include <cstdint>

// One block of 64-bit counters, zeroed at start-up and, with --pcap-reset,
// before each capture file.  The comment after a field is its row label in
// the statistics report (none: not printed by that report).
struct PacketCounters {
    uint64_t total_from_capture;      // Analyzed: every capture callback
    uint64_t total_processed;         // Total: every decoded frame
    uint64_t rebuilt_first_side;      // S5 G 1
    uint64_t rebuilt_second_side;     // S5 G 2
    uint64_t ipv6_options;            // IP6opts
    uint64_t eth;                     // ETH
    uint64_t eth_discards;            // ETHdisc
    uint64_t ipv6_discards;           // IP6disc
    uint64_t ipv6_ext;                // IP6 EXT
    uint64_t other;                   // OTHER
    uint64_t tcp;                     // TCP
    uint64_t udp;                     // UDP
    uint64_t icmp;                    // ICMP
    uint64_t arp;                     // ARP
    uint64_t eapol;                   // EAPOL
    uint64_t vlan;                    // VLAN
    uint64_t nested_vlan;             // Nested VLAN
    uint64_t ipv6;                    // IPV6
    uint64_t frag6;                   // FRAG 6
    uint64_t icmp6;                   // ICMP6
    uint64_t tcp_discards;            // TCPdisc
    uint64_t udp_discards;            // UDPdisc
    uint64_t tcp6;                    // TCP 6
    uint64_t udp6;                    // UDP 6
    uint64_t ipv4_discards;           // IP4disc
    uint64_t icmp_discards;           // ICMPdis
    uint64_t icmp_in_ip;              // ICMP-IP
    uint64_t ipv4;                    // IP4
    uint64_t ipx;                     // IPX
    uint64_t eth_loopback;            // ETHLOOP
    uint64_t invalid_checksums;       // InvChkSum
    uint64_t discards;                // DISCARD
    uint64_t alerts;                  // ALERTS
    uint64_t logged;                  // LOGGED
    uint64_t passed;                  // PASSED
    uint64_t frags;                   // FRAG
    uint64_t frag_trackers;           // fragments taken in by reassembly
    uint64_t rebuilt_datagrams;       // datagrams rebuilt from fragments
    uint64_t rebuilt_stream_packets;  // stream packets rebuilt
    uint64_t tcp_memcap_prunes;       // TCP sessions pruned over the memory cap
    uint64_t wifi_mgmt;               // Management Packets (802.11)
    uint64_t wifi_data;               // Data Packets (802.11)
    uint64_t wifi_control;            // Control Packets (802.11)
};

extern PacketCounters packet_counters;

struct pcap;  // pcap_t
struct pcap_stat;

// The `exiting` argument of PrintStatistics.
inline constexpr int STATS_ON_REQUEST = 0;  // SIGUSR1, between capture files
inline constexpr int STATS_AT_EXIT = 2;

// Writes the statistics report through ReportInfo (nothing in quiet mode
// unless messages go to the system log).  `exiting` is 0 for SIGUSR1 and
// between capture files, 2 at the clean exit; registered statistics
// printers get 1 when it is not 0.  Reads the capture's counts once through
// RefreshCaptureStats(0).  Can't fail.
void PrintStatistics(int exiting);

// Reads the capture library's received and dropped counts of the open live
// capture and folds any 32-bit wrap into the totals.  A read with final = 1
// (the clean exit, just before the capture is closed) is kept, and the next
// read with final = 0 answers it again instead of reading.  Returns 0, or -1
// when no live capture is open, capture files are read, or the library
// fails (its text is printed after "pcap_stats: ").
int RefreshCaptureStats(int final = 0);
// Last received (dropped) count read plus the counts lost to wraps.
uint64_t TotalPacketsReceived();
uint64_t TotalPacketsDropped();

// 100 * count / total; 100 * count when total is 0.
double CalcPercent(double count, double total);

// How RefreshCaptureStats reads the counts: pcap_stats, unless a test puts
// its own reader in between.  Returns the reader it replaced; nullptr
// restores pcap_stats.
using CaptureStatsReader = int (*)(struct pcap* handle, struct pcap_stat* stats);
CaptureStatsReader SetCaptureStatsReader(CaptureStatsReader reader);
