// Packet loop benchmark: the whole engine reading a capture file, as
// `velto -q -c EMPTY.conf -N -A none -r FILE` (no rules, no outputs), with
// every checksum checked and with `-k none`, against a bare libpcap read loop
// over the same file in the same run.  The engine
// runs in a forked child through RunEngine, exactly as the program does.
//
// The workload is the shared mixed capture (gen_mixed_capture.py), one
// million packets, written once into a temporary directory.  Allocations are
// counted by wrapping malloc and its kin: the child reports how many it made
// in its whole life, for a 1,000-packet capture and for the full one, so the
// difference is what the packet road allocates per packet (none, we expect).
#include <benchmark/benchmark.h>

#include <pcap/pcap.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include "allocation_counter.h"
#include "bare_read.h"
#include "mixed_capture.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "velto.h"

namespace {

constexpr long kFullPackets = 1000000;
constexpr long kSmallPackets = 1000;

struct Workload {
    std::string dir;
    std::string full;
    std::string small;
    std::string empty_conf;
};

using mixed_capture::RunCommand;

const Workload& GetWorkload() {
    static Workload workload = [] {
        Workload w;
        // Never destroyed: the engine's child ends through exit(), which
        // would run the destructor there and remove the capture under the
        // parent.  RemoveWorkload removes it.
        static auto* temp = new velto_test::TempDir;
        w.dir = temp->path();
        w.full = w.dir + "/mixed.pcap";
        w.small = w.dir + "/small.pcap";
        w.empty_conf = w.dir + "/empty.conf";
        std::string corpus = w.dir + "/corpus.txt";
        std::string data = VELTO_BENCH_DATA;
        bool made = RunCommand("python3 " + data + "/gen_traffic_text.py 8 > " + corpus) &&
                    RunCommand("python3 " + data + "/gen_mixed_capture.py " + w.full + " " +
                               std::to_string(kFullPackets) + " " + corpus) &&
                    RunCommand("python3 " + data + "/gen_mixed_capture.py " + w.small + " " +
                               std::to_string(kSmallPackets) + " " + corpus) &&
                    RunCommand(": > " + w.empty_conf);
        if (!made) {
            fprintf(stderr, "could not make the workload in %s\n", w.dir.c_str());
            exit(1);
        }
        return w;
    }();
    return workload;
}

void RemoveWorkload() {
    const Workload& w = GetWorkload();
    RunCommand("rm -rf " + w.dir);
}

unsigned long child_report_fd = 0;

void ReportAllocations() {
    unsigned long count = allocations;
    ssize_t ignored = write(static_cast<int>(child_report_fd), &count, sizeof count);
    (void)ignored;
}

double CpuSeconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the engine over `path` in a child, checking checksums or not; its
// lifetime allocation count, and the processor time it used in *cpu_seconds.
unsigned long RunEngineChild(const std::string& path, bool checksums, double* cpu_seconds) {
    const Workload& w = GetWorkload();
    int report[2];
    if (pipe(report) != 0) {
        exit(1);
    }
    fflush(nullptr);  // nothing buffered may be written twice
    pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        child_report_fd = static_cast<unsigned long>(report[1]);
        allocations = 0;
        atexit(ReportAllocations);
        std::vector<std::string> words = {"velto", "-q",   "-c", w.empty_conf, "-N",
                                          "-A",    "none", "-r", path};
        if (!checksums) {
            words.insert(words.end(), {"-k", "none"});
        }
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        saved_argc = static_cast<int>(words.size());
        saved_argv = argv.data();
        RunEngine(saved_argc, saved_argv);
    }
    close(report[1]);
    unsigned long count = 0;
    if (read(report[0], &count, sizeof count) != sizeof count) {
        count = 0;
    }
    close(report[0]);
    int status = 0;
    rusage usage = {};
    wait4(child, &status, 0, &usage);
    *cpu_seconds = CpuSeconds(usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "the engine failed on %s\n", path.c_str());
        exit(1);
    }
    return count;
}

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void BM_BareLibpcapRead(benchmark::State& state) {
    const Workload& w = GetWorkload();
    long packets = 0;
    for (auto _ : state) {
        packets = BareRead(w.full).packets;
    }
    state.SetItemsProcessed(state.iterations() * packets);
}

// Argument: checksum checking (1: every checksum, the default; 0: -k none).
void BM_EngineReadAndDecode(benchmark::State& state) {
    const Workload& w = GetWorkload();
    const bool checksums = state.range(0) != 0;
    double engine_seconds = 0;
    double bare_seconds = 0;
    double engine_cpu = 0;
    double bare_cpu = 0;
    unsigned long full_allocations = 0;
    for (auto _ : state) {
        double child_cpu = 0;
        auto start = std::chrono::steady_clock::now();
        full_allocations = RunEngineChild(w.full, checksums, &child_cpu);
        auto middle = std::chrono::steady_clock::now();
        rusage before = {};
        getrusage(RUSAGE_SELF, &before);
        benchmark::DoNotOptimize(BareRead(w.full));
        rusage after = {};
        getrusage(RUSAGE_SELF, &after);
        auto end = std::chrono::steady_clock::now();
        engine_cpu += child_cpu;
        bare_cpu += CpuSeconds(after) - CpuSeconds(before);
        engine_seconds += Seconds(middle - start);
        bare_seconds += Seconds(end - middle);
        state.SetIterationTime(Seconds(middle - start));
    }
    double small_cpu = 0;
    unsigned long small_allocations = RunEngineChild(w.small, checksums, &small_cpu);
    state.SetItemsProcessed(state.iterations() * kFullPackets);
    state.counters["engine_to_bare"] = engine_seconds / bare_seconds;
    state.counters["cpu_engine_to_bare"] = engine_cpu / bare_cpu;
    state.counters["bare_pkts_per_s"] =
        static_cast<double>(state.iterations() * kFullPackets) / bare_seconds;
    state.counters["allocs_1k_pkts"] = static_cast<double>(small_allocations);
    state.counters["allocs_1M_pkts"] = static_cast<double>(full_allocations);
    state.counters["allocs_per_pkt"] =
        (static_cast<double>(full_allocations) - static_cast<double>(small_allocations)) /
        static_cast<double>(kFullPackets - kSmallPackets);
    state.SetLabel(checksums ? "checksums on" : "-k none");
}

BENCHMARK(BM_BareLibpcapRead)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_EngineReadAndDecode)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    GetWorkload();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    RemoveWorkload();
    return 0;
}
