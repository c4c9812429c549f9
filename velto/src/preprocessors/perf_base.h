// The performance monitor's base statistics: packets and bytes by kind,
// capture drops, inline blocks, TCP and UDP session and fragment activity,
// alerts, pattern-matcher load and per-CPU usage read from /proc/stat.
//
// The counters live in one process-wide record, `perf_base_stats`, that the
// capture callback, stream tracking and fragment reassembly update through
// the counting operations below (or by incrementing a named counter).  At
// every sample the monitor turns them into a report of rates and averages
// (PerfBaseDump), printed as a console block and/or appended as one
// comma-separated line to its statistics file, and starts the next sample
// (PerfBaseReset).  Rates divide by the sample's wall-clock seconds and
// percentages by their counts as floating-point numbers: an empty sample
// gives "nan" or "inf" there; averages of an empty count are 0.
#pragma once

#include <cstdint>
#include <cstdio>

// One CPU's share of the sample, in percent.
struct PerfCpuStats {
    double user;
    double system;
    double idle;
};

// One CPU's /proc/stat times, in the file's units.
struct ProcStatReading {
    uint64_t user;  // user + nice
    uint64_t system;
    uint64_t idle;
};

// The CPU records: one entry per CPU in each array.
struct ProcStatCpus {
    PerfCpuStats* stats;
    ProcStatReading* previous;
    ProcStatReading* current;
    int32_t count;
};

struct PerfBaseStats {
    uint64_t wire_packets;
    uint64_t frag_packets;
    uint64_t reassembled_packets;
    uint64_t processed_packets;  // every packet the monitor samples, rebuilt ones too
    uint64_t blocked_packets;    // dropped inline
    uint64_t rebuilt_packets;
    uint64_t wire_bytes;
    uint64_t frag_bytes;
    uint64_t reassembled_bytes;
    uint64_t processed_bytes;
    uint64_t rebuilt_bytes;
    uint64_t blocked_bytes;
    // Capture totals at the last sample.
    uint64_t received_baseline;
    uint64_t dropped_baseline;
    double sample_start;   // wall-clock seconds
    uint64_t sample_time;  // packet seconds of the last interval check (capture files)
    uint64_t alerts_at_last_sample;
    uint64_t syns;
    uint64_t syn_acks;
    uint64_t current_sessions;
    uint64_t new_sessions;
    uint64_t deleted_sessions;
    uint64_t max_sessions;
    uint64_t stream_flushes;
    uint64_t stream_faults;
    uint64_t stream_timeouts;  // timed-out sessions
    uint64_t frag_creates;
    uint64_t frag_completes;
    uint64_t frag_inserts;
    uint64_t frag_deletes;
    uint64_t frag_autofrees;
    uint64_t frag_flushes;
    uint64_t max_frags;
    uint64_t current_frags;
    uint64_t frag_timeouts;
    uint64_t frag_faults;
    ProcStatCpus cpus;
    uint64_t current_udp_sessions;
    uint64_t new_udp_sessions;
    uint64_t deleted_udp_sessions;
    uint64_t max_udp_sessions;
    uint64_t max_sessions_interval;
    uint64_t midstream_sessions;
    uint64_t closed_sessions;
    uint64_t pruned_sessions;
    uint64_t dropped_sessions;  // dropped asynchronously
    uint64_t sessions_initializing;
    uint64_t sessions_established;
    uint64_t sessions_closing;
    uint64_t tcp_filtered;  // by the stream port filter
    uint64_t udp_filtered;
    // Accumulate mode without readable capture statistics: the wire packets
    // of every sample so far, reported as received.
    uint64_t received_total;
};

// What one sample prints.
struct PerfBaseStatsReport {
    uint64_t time;  // seconds since the epoch
    uint64_t packets_received;
    uint64_t packets_dropped;
    double drop_percent;
    uint64_t packets_blocked;
    uint64_t tcp_filtered;
    uint64_t udp_filtered;
    double mbits_wire, mbits_frag, mbits_reassembled, mbits_rebuilt, mbits_app;
    int bytes_wire, bytes_frag, bytes_reassembled, bytes_rebuilt, bytes_app;
    double kpkts_wire, kpkts_frag, kpkts_reassembled, kpkts_rebuilt, kpkts_app;
    double pattern_match_percent;
    int cpu_count;
    const PerfCpuStats* cpus;
    double alerts_per_second;
    double syns_per_second;
    double syn_acks_per_second;
    double new_sessions_per_second;
    double deleted_sessions_per_second;
    double midstream_per_second;
    double closed_per_second;
    double timed_out_per_second;
    double pruned_per_second;
    double dropped_per_second;
    uint64_t current_sessions;
    uint64_t max_sessions;
    uint64_t max_sessions_interval;
    uint64_t sessions_initializing;
    uint64_t sessions_established;
    uint64_t sessions_closing;
    double stream_flushes_per_second;
    uint64_t stream_faults;
    uint64_t stream_timeouts;
    double frag_creates_per_second, frag_completes_per_second, frag_inserts_per_second;
    double frag_deletes_per_second, frag_autofrees_per_second, frag_flushes_per_second;
    uint64_t current_frags;
    uint64_t max_frags;
    uint64_t frag_timeouts;
    uint64_t frag_faults;
    double new_udp_per_second;
    double deleted_udp_per_second;
    uint64_t current_udp_sessions;
    uint64_t max_udp_sessions;
};

// PerfBaseCountSessionEnd's reasons; the first bit set decides.
inline constexpr uint32_t PERF_SESSION_CLOSED = 0x1;
inline constexpr uint32_t PERF_SESSION_TIMED_OUT = 0x2;
inline constexpr uint32_t PERF_SESSION_PRUNED = 0x4;
inline constexpr uint32_t PERF_SESSION_DROPPED_ASYNC = 0x8;

// How capture counts are reported: per sample, or the totals since start.
inline constexpr int PERF_MODE_ACCUMULATE = 0;
inline constexpr int PERF_MODE_RESET = 1;

// The process-wide record (zero at start).
extern PerfBaseStats perf_base_stats;

// ---- Counting (per packet; plain increments) ----

// Wire packets + 1, wire bytes + length + 4; a packet dropped inline also
// counts as blocked the same way.  1 when it was dropped, else 0.
int PerfBaseCountWirePacket(PerfBaseStats* stats, uint32_t captured_length);
// Processed + 1; rebuilt packets add their length to the rebuilt and
// processed bytes, others length + 4 to the processed bytes.
int PerfBaseUpdatePacket(PerfBaseStats* stats, uint32_t captured_length, int rebuilt);
int PerfBaseCountFragment(PerfBaseStats* stats, uint32_t length);
int PerfBaseCountReassembled(PerfBaseStats* stats, uint32_t length);
// A packet the stream port filter kept from tracking (IP protocol 6 or 17).
int PerfBaseCountFiltered(PerfBaseStats* stats, uint8_t protocol);
// A new TCP session; `session_flags` with SSNFLAG_MIDSTREAM counts it as
// picked up in mid-stream.
int PerfBaseAddSession(PerfBaseStats* stats, uint32_t session_flags);
int PerfBaseCountSessionEnd(PerfBaseStats* stats, uint32_t how);
int PerfBaseRemoveSession(PerfBaseStats* stats);
int PerfBaseAddUdpSession(PerfBaseStats* stats);
int PerfBaseRemoveUdpSession(PerfBaseStats* stats);

// ---- Sampling ----

// Starts a sample: the first call reads the CPU list (fatal when
// /proc/stat cannot be read then); the sample start becomes now and the
// per-sample counters 0.
int PerfBaseReset(PerfBaseStats* stats);
// Computes the report and prints it to the console and/or appends its line
// to `stream`: 0, or -1 (nothing printed) when /proc/stat cannot be read.
// Nothing without console or file.  `reset_mode` is PERF_MODE_RESET or
// PERF_MODE_ACCUMULATE.
int PerfBaseDump(PerfBaseStats* stats, int console, int file, FILE* stream, int reset_mode);
int PerfBaseComputeReport(PerfBaseStats* stats, PerfBaseStatsReport* report, int reset_mode);
void PerfBasePrintConsole(const PerfBaseStatsReport* report);
// One line of 65 + 3 x CPUs comma-terminated values; flushed.
void PerfBasePrintCsv(const PerfBaseStatsReport* report, FILE* stream);

// ---- /proc/stat ----

// 0 or -1; fatal failures are ProcStatInit's.
int ProcStatInit(ProcStatCpus* cpus);
int ProcStatSample(ProcStatCpus* cpus);
int ProcStatReadCpu(ProcStatReading* readings, int count);
int ProcStatCountCpus();
void ProcStatFree(ProcStatCpus* cpus);

// Seams for tests: the file read as /proc/stat (the name is copied;
// nullptr restores /proc/stat) and the wall clock (seconds with
// microseconds; returns the clock it replaced, nullptr restores the real
// one).
void PerfBaseSetProcStatPath(const char* path);
using PerfWallClock = double (*)();
PerfWallClock PerfBaseSetWallClock(PerfWallClock clock);
