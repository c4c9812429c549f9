// The performance monitor's base statistics (see perf_base.h): counting,
// the sample report with its console block and statistics-file line, and
// the per-CPU figures of /proc/stat.
#include "preprocessors/perf_base.h"

#include <sys/time.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "decode_events.h"
#include "messages_alloc.h"
#include "mpse.h"
#include "stats.h"
#include "stream_api.h"
#include "wire.h"

PerfBaseStats perf_base_stats = {};

namespace {

constexpr const char* kProcStat = "/proc/stat";
// Bytes the capture leaves out of each frame's length: the Ethernet CRC.
constexpr uint32_t kFrameCheckBytes = 4;
// A percentage below this reads as 0.
constexpr double kLeastPercent = 0.01;
constexpr int kProcStatLine = 256;      // characters of a line, with its end
constexpr int kProcStatFirstWord = 11;  // characters of the first word, with its end
constexpr double kBitsPerByte = 8.0;
constexpr double kBitsPerMegabit = 1000000.0;
constexpr double kPacketsPerKilopacket = 1000.0;
constexpr double kPercent = 100.0;
constexpr double kMicrosecondsPerSecond = 1000000.0;

const char* proc_stat_path = kProcStat;
bool proc_stat_open_failure_reported = false;

double SystemWallClock() {
    timeval now{};
    if (gettimeofday(&now, nullptr) != 0) {
        return 0;
    }
    return static_cast<double>(now.tv_sec) +
           static_cast<double>(now.tv_usec) / kMicrosecondsPerSecond;
}

PerfWallClock wall_clock = SystemWallClock;

int Average(uint64_t bytes, uint64_t packets) {
    return packets != 0 ? static_cast<int>(bytes / packets) : 0;
}

double PerSecond(uint64_t count, double seconds) {
    return static_cast<double>(count) / seconds;
}

double Megabits(uint64_t bytes, double seconds) {
    return static_cast<double>(bytes) * kBitsPerByte / kBitsPerMegabit / seconds;
}

double Kilopackets(uint64_t packets, double seconds) {
    return static_cast<double>(packets) / kPacketsPerKilopacket / seconds;
}

// The share `part` grew of `total`, in percent; 0 when it did not grow or
// is too small to show.
double GrowthPercent(uint64_t now, uint64_t before, uint64_t total) {
    if (now <= before) {
        return 0;
    }
    double percent = static_cast<double>(now - before) / static_cast<double>(total) * kPercent;
    return percent < kLeastPercent ? 0 : percent;
}

// The first word of each line starts with "cpu" while CPUs are listed.
bool CpuLine(const char* line) {
    char word[kProcStatFirstWord] = {};
    return sscanf(line, "%10s", word) == 1 && strncmp(word, "cpu", 3) == 0;
}

void TakeCaptureCounts(PerfBaseStats* stats, PerfBaseStatsReport* report, int reset_mode) {
    if (RefreshCaptureStats() == 0) {
        uint64_t received = TotalPacketsReceived();
        uint64_t dropped = TotalPacketsDropped();
        report->packets_received =
            reset_mode == PERF_MODE_RESET ? received - stats->received_baseline : received;
        report->packets_dropped =
            reset_mode == PERF_MODE_RESET ? dropped - stats->dropped_baseline : dropped;
        report->drop_percent = static_cast<double>(report->packets_dropped) /
                               static_cast<double>(report->packets_received) * kPercent;
        stats->received_baseline = received;
        stats->dropped_baseline = dropped;
        return;
    }
    // Without the capture's figures the wire count stands for what was
    // received: this sample's, or all samples' in accumulate mode.
    stats->received_total += stats->wire_packets;
    report->packets_received =
        reset_mode == PERF_MODE_RESET ? stats->wire_packets : stats->received_total;
    report->packets_dropped = 0;
    report->drop_percent = 0;
}

void ComputeRates(PerfBaseStats* stats, PerfBaseStatsReport* report, double seconds) {
    report->mbits_wire = Megabits(stats->wire_bytes, seconds);
    report->mbits_frag = Megabits(stats->frag_bytes, seconds);
    report->mbits_reassembled = Megabits(stats->reassembled_bytes, seconds);
    report->mbits_rebuilt = Megabits(stats->rebuilt_bytes, seconds);
    report->mbits_app = Megabits(stats->processed_bytes, seconds);
    report->kpkts_wire = Kilopackets(stats->wire_packets, seconds);
    report->kpkts_frag = Kilopackets(stats->frag_packets, seconds);
    report->kpkts_reassembled = Kilopackets(stats->reassembled_packets, seconds);
    report->kpkts_rebuilt = Kilopackets(stats->rebuilt_packets, seconds);
    report->kpkts_app = Kilopackets(stats->processed_packets, seconds);
    report->alerts_per_second =
        PerSecond(packet_counters.alerts - stats->alerts_at_last_sample, seconds);
    stats->alerts_at_last_sample = packet_counters.alerts;
    report->syns_per_second = PerSecond(stats->syns, seconds);
    report->syn_acks_per_second = PerSecond(stats->syn_acks, seconds);
    report->new_sessions_per_second = PerSecond(stats->new_sessions, seconds);
    report->deleted_sessions_per_second = PerSecond(stats->deleted_sessions, seconds);
    report->midstream_per_second = PerSecond(stats->midstream_sessions, seconds);
    report->closed_per_second = PerSecond(stats->closed_sessions, seconds);
    report->timed_out_per_second = PerSecond(stats->stream_timeouts, seconds);
    report->pruned_per_second = PerSecond(stats->pruned_sessions, seconds);
    report->dropped_per_second = PerSecond(stats->dropped_sessions, seconds);
    report->stream_flushes_per_second = PerSecond(stats->stream_flushes, seconds);
    report->frag_creates_per_second = PerSecond(stats->frag_creates, seconds);
    report->frag_completes_per_second = PerSecond(stats->frag_completes, seconds);
    report->frag_inserts_per_second = PerSecond(stats->frag_inserts, seconds);
    report->frag_deletes_per_second = PerSecond(stats->frag_deletes, seconds);
    report->frag_autofrees_per_second = PerSecond(stats->frag_autofrees, seconds);
    report->frag_flushes_per_second = PerSecond(stats->frag_flushes, seconds);
    report->new_udp_per_second = PerSecond(stats->new_udp_sessions, seconds);
    report->deleted_udp_per_second = PerSecond(stats->deleted_udp_sessions, seconds);
}

void CopyFigures(const PerfBaseStats* stats, PerfBaseStatsReport* report) {
    report->current_sessions = stats->current_sessions;
    report->max_sessions = stats->max_sessions;
    report->max_sessions_interval = stats->max_sessions_interval;
    report->sessions_initializing = stats->sessions_initializing;
    report->sessions_established = stats->sessions_established;
    report->sessions_closing = stats->sessions_closing;
    report->stream_faults = stats->stream_faults;
    report->stream_timeouts = stats->stream_timeouts;
    report->current_frags = stats->current_frags;
    report->max_frags = stats->max_frags;
    report->frag_timeouts = stats->frag_timeouts;
    report->frag_faults = stats->frag_faults;
    report->current_udp_sessions = stats->current_udp_sessions;
    report->max_udp_sessions = stats->max_udp_sessions;
    report->packets_blocked = stats->blocked_packets;
    report->tcp_filtered = stats->tcp_filtered;
    report->udp_filtered = stats->udp_filtered;
}

// What a report clears once its rates are taken.
void ClearRateCounters(PerfBaseStats* stats) {
    stats->syns = stats->syn_acks = 0;
    stats->new_sessions = stats->deleted_sessions = 0;
    stats->stream_flushes = stats->stream_faults = stats->stream_timeouts = 0;
    stats->frag_creates = stats->frag_completes = stats->frag_inserts = 0;
    stats->frag_deletes = stats->frag_autofrees = stats->frag_flushes = 0;
    stats->frag_timeouts = stats->frag_faults = 0;
    stats->new_udp_sessions = stats->deleted_udp_sessions = 0;
    stats->midstream_sessions = stats->closed_sessions = 0;
    stats->pruned_sessions = stats->dropped_sessions = 0;
    stats->max_sessions_interval = stats->current_sessions;
}

void RaiseMaximum(uint64_t* maximum, uint64_t current) {
    if (current > *maximum) {
        *maximum = current;
    }
}

void Decrement(uint64_t* counter) {
    if (*counter > 0) {
        (*counter)--;
    }
}

}  // namespace

// ---- Counting ----

int PerfBaseCountWirePacket(PerfBaseStats* stats, uint32_t captured_length) {
    stats->wire_packets++;
    stats->wire_bytes += captured_length + kFrameCheckBytes;
    if (PacketWasDropped() == 0) {
        return 0;
    }
    stats->blocked_packets++;
    stats->blocked_bytes += captured_length + kFrameCheckBytes;
    return 1;
}

int PerfBaseUpdatePacket(PerfBaseStats* stats, uint32_t captured_length, int rebuilt) {
    stats->processed_packets++;
    if (rebuilt != 0) {
        stats->rebuilt_packets++;
        stats->rebuilt_bytes += captured_length;
        stats->processed_bytes += captured_length;
    } else {
        stats->processed_bytes += captured_length + kFrameCheckBytes;
    }
    return 0;
}

int PerfBaseCountFragment(PerfBaseStats* stats, uint32_t length) {
    stats->frag_packets++;
    stats->frag_bytes += length + kFrameCheckBytes;
    return 0;
}

int PerfBaseCountReassembled(PerfBaseStats* stats, uint32_t length) {
    stats->reassembled_packets++;
    stats->reassembled_bytes += length + kFrameCheckBytes;
    return 0;
}

int PerfBaseCountFiltered(PerfBaseStats* stats, uint8_t protocol) {
    if (protocol == IP_PROTOCOL_TCP) {
        stats->tcp_filtered++;
    } else if (protocol == IP_PROTOCOL_UDP) {
        stats->udp_filtered++;
    }
    return 0;
}

int PerfBaseAddSession(PerfBaseStats* stats, uint32_t session_flags) {
    stats->current_sessions++;
    stats->new_sessions++;
    if ((session_flags & SSNFLAG_MIDSTREAM) != 0) {
        stats->midstream_sessions++;
    }
    RaiseMaximum(&stats->max_sessions, stats->current_sessions);
    RaiseMaximum(&stats->max_sessions_interval, stats->current_sessions);
    return 0;
}

int PerfBaseCountSessionEnd(PerfBaseStats* stats, uint32_t how) {
    if ((how & PERF_SESSION_CLOSED) != 0) {
        stats->closed_sessions++;
    } else if ((how & PERF_SESSION_TIMED_OUT) != 0) {
        stats->stream_timeouts++;
    } else if ((how & PERF_SESSION_PRUNED) != 0) {
        stats->pruned_sessions++;
    } else if ((how & PERF_SESSION_DROPPED_ASYNC) != 0) {
        stats->dropped_sessions++;
    }
    return 0;
}

int PerfBaseRemoveSession(PerfBaseStats* stats) {
    Decrement(&stats->current_sessions);
    stats->deleted_sessions++;
    return 0;
}

int PerfBaseAddUdpSession(PerfBaseStats* stats) {
    stats->current_udp_sessions++;
    stats->new_udp_sessions++;
    RaiseMaximum(&stats->max_udp_sessions, stats->current_udp_sessions);
    return 0;
}

int PerfBaseRemoveUdpSession(PerfBaseStats* stats) {
    Decrement(&stats->current_udp_sessions);
    stats->deleted_udp_sessions++;
    return 0;
}

// ---- Sampling ----

int PerfBaseReset(PerfBaseStats* stats) {
    if (stats->cpus.stats == nullptr) {
        ProcStatInit(&stats->cpus);
    }
    stats->sample_start = wall_clock();
    stats->wire_packets = stats->frag_packets = stats->reassembled_packets = 0;
    stats->processed_packets = stats->blocked_packets = stats->rebuilt_packets = 0;
    stats->wire_bytes = stats->frag_bytes = stats->reassembled_bytes = 0;
    stats->processed_bytes = stats->rebuilt_bytes = stats->blocked_bytes = 0;
    stats->new_sessions = stats->deleted_sessions = 0;
    stats->stream_flushes = stats->stream_faults = stats->stream_timeouts = 0;
    stats->frag_creates = stats->frag_completes = stats->frag_inserts = 0;
    stats->frag_deletes = stats->frag_autofrees = stats->frag_flushes = 0;
    stats->frag_timeouts = stats->frag_faults = 0;
    stats->new_udp_sessions = stats->deleted_udp_sessions = 0;
    stats->tcp_filtered = stats->udp_filtered = 0;
    return 0;
}

int PerfBaseComputeReport(PerfBaseStats* stats, PerfBaseStatsReport* report, int reset_mode) {
    *report = {};
    if (ProcStatSample(&stats->cpus) != 0) {
        return -1;
    }
    double seconds = wall_clock() - stats->sample_start;
    report->cpu_count = stats->cpus.count;
    report->cpus = stats->cpus.stats;
    report->bytes_wire = Average(stats->wire_bytes, stats->wire_packets);
    report->bytes_frag = Average(stats->frag_bytes, stats->frag_packets);
    report->bytes_reassembled = Average(stats->reassembled_bytes, stats->reassembled_packets);
    report->bytes_rebuilt = Average(stats->rebuilt_bytes, stats->rebuilt_packets);
    report->bytes_app = Average(stats->processed_bytes, stats->processed_packets);
    TakeCaptureCounts(stats, report, reset_mode);
    report->pattern_match_percent = static_cast<double>(MultiSearchTotalBytes()) * kPercent /
                                    static_cast<double>(stats->wire_bytes);
    MultiSearchResetTotalBytes();
    ComputeRates(stats, report, seconds);
    CopyFigures(stats, report);
    ClearRateCounters(stats);
    report->time =
        stats->sample_time != 0 ? stats->sample_time : static_cast<uint64_t>(wall_clock());
    return 0;
}

int PerfBaseDump(PerfBaseStats* stats, int console, int file, FILE* stream, int reset_mode) {
    if (console == 0 && file == 0) {
        return 0;
    }
    PerfBaseStatsReport report;
    if (PerfBaseComputeReport(stats, &report, reset_mode) != 0) {
        return -1;
    }
    if (console != 0) {
        PerfBasePrintConsole(&report);
    }
    if (file != 0) {
        PerfBasePrintCsv(&report, stream);
    }
    return 0;
}

void PerfBasePrintConsole(const PerfBaseStatsReport* r) {
    auto lu = [](uint64_t value) { return static_cast<unsigned long>(value); };
    time_t when = static_cast<time_t>(r->time);
    ReportInfo("\n");
    ReportInfo("\n");
    ReportInfo("Velto Realtime Performance  : %s--------------------------\n", ctime(&when));
    ReportInfo("Pkts Recv:   %lu\n", lu(r->packets_received));
    ReportInfo("Pkts Drop:   %lu\n", lu(r->packets_dropped));
    ReportInfo("%% Dropped:   %.3f%%\n", r->drop_percent);
    ReportInfo("Blocked:     %lu\n", lu(r->packets_blocked));
    ReportInfo("Pkts Filtered TCP:     %lu\n", lu(r->tcp_filtered));
    ReportInfo("Pkts Filtered UDP:     %lu\n\n", lu(r->udp_filtered));
    ReportInfo("Mbits/Sec:   %.3f (wire)\n", r->mbits_wire);
    ReportInfo("Mbits/Sec:   %.3f (ip fragmented)\n", r->mbits_frag);
    ReportInfo("Mbits/Sec:   %.3f (ip reassembled)\n", r->mbits_reassembled);
    ReportInfo("Mbits/Sec:   %.3f (tcp rebuilt)\n", r->mbits_rebuilt);
    ReportInfo("Mbits/Sec:   %.3f (app layer)\n\n", r->mbits_app);
    ReportInfo("Bytes/Pkt:   %d (wire)\n", r->bytes_wire);
    ReportInfo("Bytes/Pkt:   %d (ip fragmented)\n", r->bytes_frag);
    ReportInfo("Bytes/Pkt:   %d (ip reassembled)\n", r->bytes_reassembled);
    ReportInfo("Bytes/Pkt:   %d (tcp rebuilt)\n", r->bytes_rebuilt);
    ReportInfo("Bytes/Pkt:   %d (app layer)\n\n", r->bytes_app);
    ReportInfo("KPkts/Sec:   %.3f (wire)\n", r->kpkts_wire);
    ReportInfo("KPkts/Sec:   %.3f (ip fragmented)\n", r->kpkts_frag);
    ReportInfo("KPkts/Sec:   %.3f (ip reassembled)\n", r->kpkts_reassembled);
    ReportInfo("KPkts/Sec:   %.3f (tcp rebuilt)\n", r->kpkts_rebuilt);
    ReportInfo("KPkts/Sec:   %.3f (app layer)\n\n", r->kpkts_app);
    ReportInfo("PatMatch:    %.3f%%\n\n", r->pattern_match_percent);
    for (int i = 0; i < r->cpu_count; i++) {
        ReportInfo("CPU%d Usage:  %.3f%% (user)  %.3f%% (sys)  %.3f%% (idle)\n", i, r->cpus[i].user,
                   r->cpus[i].system, r->cpus[i].idle);
    }
    printf("\n");
    fflush(stdout);
    ReportInfo("Alerts/Sec             :  %.3f\n", r->alerts_per_second);
    ReportInfo("Syns/Sec               :  %.3f\n", r->syns_per_second);
    ReportInfo("Syn-Acks/Sec           :  %.3f\n", r->syn_acks_per_second);
    ReportInfo("New Cached Sessions/Sec:  %.3f\n", r->new_sessions_per_second);
    ReportInfo("Midstream Sessions/Sec :  %.3f\n", r->midstream_per_second);
    ReportInfo("Cached Sessions Del/Sec:  %.3f\n", r->deleted_sessions_per_second);
    ReportInfo("Closed Sessions/Sec    :  %.3f\n", r->closed_per_second);
    ReportInfo("TimedOut Sessions/Sec  :  %.3f\n", r->timed_out_per_second);
    ReportInfo("Pruned Sessions/Sec    :  %.3f\n", r->pruned_per_second);
    ReportInfo("Dropped Async Ssns/Sec :  %.3f\n", r->dropped_per_second);
    ReportInfo("Current Cached Sessions:  %lu\n", lu(r->current_sessions));
    ReportInfo("Sessions Initializing  :  %lu\n", lu(r->sessions_initializing));
    ReportInfo("Sessions Established   :  %lu\n", lu(r->sessions_established));
    ReportInfo("Sessions Closing       :  %lu\n", lu(r->sessions_closing));
    ReportInfo("Max Cached Sessions    :  %lu\n", lu(r->max_sessions));
    ReportInfo("Max Sessions (interval):  %lu\n", lu(r->max_sessions_interval));
    ReportInfo("Stream Flushes/Sec     :  %.3f\n", r->stream_flushes_per_second);
    ReportInfo("Stream Cache Faults/Sec:  %lu\n", lu(r->stream_faults));
    ReportInfo("Stream Cache Timeouts  :  %lu\n", lu(r->stream_timeouts));
    ReportInfo("Frag Creates()s/Sec    :  %.3f\n", r->frag_creates_per_second);
    ReportInfo("Frag Completes()s/Sec  :  %.3f\n", r->frag_completes_per_second);
    ReportInfo("Frag Inserts()s/Sec    :  %.3f\n", r->frag_inserts_per_second);
    ReportInfo("Frag Deletes/Sec       :  %.3f\n", r->frag_deletes_per_second);
    ReportInfo("Frag AutoFrees/Sec     :  %.3f\n", r->frag_autofrees_per_second);
    ReportInfo("Frag Flushes/Sec       :  %.3f\n", r->frag_flushes_per_second);
    ReportInfo("Current Cached Frags   :  %lu\n", lu(r->current_frags));
    ReportInfo("Max Cached Frags       :  %lu\n", lu(r->max_frags));
    ReportInfo("Frag Timeouts          :  %lu\n", lu(r->frag_timeouts));
    ReportInfo("Frag Faults            :  %lu\n\n", lu(r->frag_faults));
    ReportInfo("New Cached UDP Ssns/Sec:  %.3f\n", r->new_udp_per_second);
    ReportInfo("Cached UDP Ssns Del/Sec:  %.3f\n", r->deleted_udp_per_second);
    ReportInfo("Current Cached UDP Ssns:  %lu\n", lu(r->current_udp_sessions));
    ReportInfo("Max Cached UDP Ssns    :  %lu\n\n", lu(r->max_udp_sessions));
}

void PerfBasePrintCsv(const PerfBaseStatsReport* r, FILE* stream) {
    if (stream == nullptr) {
        return;
    }
    auto lu = [](uint64_t value) { return static_cast<unsigned long>(value); };
    fprintf(stream, "%lu,%.3f,%.3f,%.3f,%.3f,%d,%.3f,", lu(r->time), r->drop_percent, r->mbits_wire,
            r->alerts_per_second, r->kpkts_wire, r->bytes_wire, r->pattern_match_percent);
    fprintf(stream, "%.3f,%.3f,%.3f,%.3f,%lu,%lu,", r->syns_per_second, r->syn_acks_per_second,
            r->new_sessions_per_second, r->deleted_sessions_per_second, lu(r->current_sessions),
            lu(r->max_sessions));
    fprintf(stream, "%.3f,%lu,%lu,", r->stream_flushes_per_second, lu(r->stream_faults),
            lu(r->stream_timeouts));
    fprintf(stream, "%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,", r->frag_creates_per_second,
            r->frag_completes_per_second, r->frag_inserts_per_second, r->frag_deletes_per_second,
            r->frag_autofrees_per_second, r->frag_flushes_per_second);
    fprintf(stream, "%lu,%lu,%lu,%lu,", lu(r->current_frags), lu(r->max_frags),
            lu(r->frag_timeouts), lu(r->frag_faults));
    fprintf(stream, "%d,", r->cpu_count);
    for (int i = 0; i < r->cpu_count; i++) {
        fprintf(stream, "%.3f,%.3f,%.3f,", r->cpus[i].user, r->cpus[i].system, r->cpus[i].idle);
    }
    fprintf(stream, "%.3f,%.3f,%.3f,%.3f,%.3f,", r->mbits_wire, r->mbits_frag, r->mbits_reassembled,
            r->mbits_rebuilt, r->mbits_app);
    fprintf(stream, "%d,%d,%d,%d,%d,", r->bytes_wire, r->bytes_frag, r->bytes_reassembled,
            r->bytes_rebuilt, r->bytes_app);
    fprintf(stream, "%.3f,%.3f,%.3f,%.3f,%.3f,", r->kpkts_wire, r->kpkts_frag, r->kpkts_reassembled,
            r->kpkts_rebuilt, r->kpkts_app);
    fprintf(stream, "%lu,%lu,%lu,", lu(r->packets_received), lu(r->packets_dropped),
            lu(r->packets_blocked));
    fprintf(stream, "%.3f,%.3f,%lu,%lu,", r->new_udp_per_second, r->deleted_udp_per_second,
            lu(r->current_udp_sessions), lu(r->max_udp_sessions));
    fprintf(stream, "%lu,%lu,%lu,%lu,", lu(r->max_sessions_interval), lu(r->sessions_initializing),
            lu(r->sessions_established), lu(r->sessions_closing));
    fprintf(stream, "%.3f,%.3f,%.3f,%.3f,%.3f,", r->midstream_per_second, r->closed_per_second,
            r->timed_out_per_second, r->pruned_per_second, r->dropped_per_second);
    // Columns of figures no sample computes.
    fprintf(stream, "%lu,%lu,%.3f,%d,%.3f,", 0ul, 0ul, 0.0, 0, 0.0);
    fprintf(stream, "%lu,%lu,\n", lu(r->tcp_filtered), lu(r->udp_filtered));
    fflush(stream);
}

// ---- /proc/stat ----

int ProcStatCountCpus() {
    FILE* file = fopen(proc_stat_path, "r");
    if (file == nullptr) {
        return 0;
    }
    int lines = 0;
    int count = 0;
    char line[kProcStatLine];
    while (fgets(line, sizeof line, file) != nullptr && line[0] != '\n') {
        if (!CpuLine(line)) {
            // The summary line goes when per-CPU lines follow it.
            count = lines >= 2 ? lines - 1 : lines;
            break;
        }
        lines++;
    }
    fclose(file);
    return count;
}

int ProcStatReadCpu(ProcStatReading* readings, int count) {
    FILE* file = fopen(proc_stat_path, "r");
    if (file == nullptr) {
        return -1;
    }
    char line[kProcStatLine];
    int result = 0;
    if (count != 1 && fgets(line, sizeof line, file) == nullptr) {
        result = -1;
    }
    for (int i = 0; i < count && result == 0; i++) {
        unsigned long user = 0;
        unsigned long nice = 0;
        unsigned long system = 0;
        unsigned long idle = 0;
        if (fgets(line, sizeof line, file) == nullptr ||
            sscanf(line, "%*s %lu %lu %lu %lu", &user, &nice, &system, &idle) != 4) {
            result = -1;
            break;
        }
        readings[i] = {user + nice, system, idle};
    }
    fclose(file);
    return result;
}

int ProcStatInit(ProcStatCpus* cpus) {
    FILE* file = fopen(proc_stat_path, "r");
    if (file == nullptr) {
        ReportFatal("PERFMONITOR: Can't open %s.", proc_stat_path);
    }
    fclose(file);
    int count = ProcStatCountCpus();
    if (count <= 0) {
        ReportFatal("PERFMONITOR: Error reading CPUs from %s.", proc_stat_path);
    }
    cpus->count = count;
    size_t readings = sizeof(ProcStatReading) * static_cast<size_t>(count);
    cpus->previous = static_cast<ProcStatReading*>(calloc(1, readings));
    cpus->current = static_cast<ProcStatReading*>(calloc(1, readings));
    if (cpus->previous == nullptr || cpus->current == nullptr) {
        ReportFatal("PERFMONITOR: Error allocating CPU mem.");
    }
    cpus->stats =
        static_cast<PerfCpuStats*>(calloc(static_cast<size_t>(count), sizeof(PerfCpuStats)));
    if (cpus->stats == nullptr) {
        ReportFatal("PERFMONITOR: Error allocating SysCPU mem.");
    }
    if (ProcStatReadCpu(cpus->previous, count) != 0) {
        ReportFatal("PERFMONITOR: Error while reading '%s'.", proc_stat_path);
    }
    return 0;
}

int ProcStatSample(ProcStatCpus* cpus) {
    FILE* file = fopen(proc_stat_path, "r");
    if (file == nullptr) {
        if (!proc_stat_open_failure_reported) {
            ReportError("PERFMONITOR ERROR: Cannot open %s.", proc_stat_path);
            proc_stat_open_failure_reported = true;
        }
        return -1;
    }
    fclose(file);
    if (ProcStatReadCpu(cpus->current, cpus->count) != 0) {
        ReportError("PERFMONITOR ERROR: Error while reading '%s'.", proc_stat_path);
        return -1;
    }
    for (int i = 0; i < cpus->count; i++) {
        const ProcStatReading& now = cpus->current[i];
        const ProcStatReading& before = cpus->previous[i];
        uint64_t total =
            (now.user + now.system + now.idle) - (before.user + before.system + before.idle);
        cpus->stats[i].user = GrowthPercent(now.user, before.user, total);
        cpus->stats[i].system = GrowthPercent(now.system, before.system, total);
        cpus->stats[i].idle = GrowthPercent(now.idle, before.idle, total);
        cpus->previous[i] = now;
    }
    return 0;
}

void ProcStatFree(ProcStatCpus* cpus) {
    free(cpus->stats);
    free(cpus->previous);
    free(cpus->current);
    *cpus = {};
}

void PerfBaseSetProcStatPath(const char* path) {
    if (proc_stat_path != kProcStat) {
        free(const_cast<char*>(proc_stat_path));
    }
    proc_stat_path = path != nullptr ? DupStringOrDie(path) : kProcStat;
    proc_stat_open_failure_reported = false;
}

PerfWallClock PerfBaseSetWallClock(PerfWallClock clock) {
    PerfWallClock previous = wall_clock;
    wall_clock = clock != nullptr ? clock : SystemWallClock;
    return previous;
}
