// Detection benchmarks: the whole engine in intrusion-detection mode,
// `velto -q -k none -c RULES -r FILE` with alert_fast writing to a file,
// against a bare libpcap read loop over the same file in the same run (the
// ratio is the figure to watch).  The engine runs in a forked child through
// RunEngine, exactly as the program does; its peak resident size comes from
// wait4.
//
// Workloads (written once into a temporary directory):
//   - the shared mixed capture (gen_mixed_capture.py), 300,000 packets,
//     about 160 MB, with 1,000 and with 5,000 content rules whose patterns
//     are the first shared fast patterns of at least four bytes;
//   - a worst case: 20,000 packets whose 1,460-byte payload repeats one
//     byte, against a rule whose fast pattern is that byte repeated, so the
//     pattern occurs at every offset;
//   - one port group of 500 rules without content, none of which passes
//     its header, over the mixed capture.
#include <benchmark/benchmark.h>

#include <pcap/pcap.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include "bare_read.h"
#include "mixed_capture.h"
#include "mpse_workload.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/packet_builder.h"
#include "support/temp_dir.h"
#include "velto.h"

namespace {

constexpr long kMixedPackets = 300000;
constexpr long kWorstPackets = 20000;
constexpr int kWorstPayload = 1460;
constexpr size_t kMinimumPatternBytes = 4;
constexpr int kNoContentRules = 500;
constexpr double kBitsPerByte = 8.0;
constexpr double kKilobytesPerMegabyte = 1024.0;

struct Workload {
    std::string dir;
    std::string mixed;
    std::string worst;
    std::string rules_1000;
    std::string rules_5000;
    std::string rules_worst;
    std::string rules_nocontent;
    uint64_t mixed_bytes = 0;
};

using mixed_capture::RunCommand;

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

std::string RuleFileHeader(const std::string& dir) {
    return "output alert_fast: " + dir + "/alerts.txt\n";
}

// Content rules over the first `count` shared patterns long enough to be
// fast patterns of their own.
std::string ContentRules(const std::string& dir, int count) {
    return RuleFileHeader(dir) + mpse_workload::ContentRules(count, kMinimumPatternBytes);
}

std::string NoContentRules(const std::string& dir) {
    std::string text = RuleFileHeader(dir);
    for (int i = 0; i < kNoContentRules; ++i) {
        text += "alert tcp 198.18.0." + std::to_string(i % 250 + 1) +
                " any -> any 80 (msg:\"no content\"; sid:" + std::to_string(2000000 + i) + ";)\n";
    }
    return text;
}

// A capture of identical TCP packets whose payload repeats one byte.
void WriteWorstCapture(const std::string& path) {
    const velto_test::Bytes frame = velto_test::PacketBuilder()
                                        .Ethernet()
                                        .Ipv4({.fragment = 0x4000})  // don't fragment
                                        .Tcp({.source_port = 4096,
                                              .acknowledgement = 1,
                                              .flags = velto_test::TCP_PSH | velto_test::TCP_ACK,
                                              .window = 0xffff})
                                        .Payload(velto_test::Bytes(kWorstPayload, 'a'))
                                        .Build();
    velto_test::CaptureWriter writer(path);
    for (long i = 0; i < kWorstPackets; ++i) {
        writer.Write(frame, 1700000000 + i / 1000, i % 1000);
    }
}

const Workload& GetWorkload() {
    static Workload workload = [] {
        Workload w;
        // Never destroyed: the engine's child ends through exit(), which
        // would run the destructor there and remove the workload under the
        // parent.  main removes it.
        static auto* temp = new velto_test::TempDir;
        w.dir = temp->path();
        w.mixed = w.dir + "/mixed.pcap";
        w.worst = w.dir + "/worst.pcap";
        std::string corpus = w.dir + "/corpus.txt";
        mixed_capture::Make(w.mixed, kMixedPackets, corpus);
        WriteWorstCapture(w.worst);
        w.rules_1000 = w.dir + "/rules-1000.conf";
        w.rules_5000 = w.dir + "/rules-5000.conf";
        w.rules_worst = w.dir + "/rules-worst.conf";
        w.rules_nocontent = w.dir + "/rules-nocontent.conf";
        WriteText(w.rules_1000, ContentRules(w.dir, 1000));
        WriteText(w.rules_5000, ContentRules(w.dir, 5000));
        WriteText(
            w.rules_worst,
            RuleFileHeader(w.dir) +
                "alert tcp any any -> any any (msg:\"every offset\"; content:\"aaaa\"; sid:1;)\n");
        WriteText(w.rules_nocontent, NoContentRules(w.dir));
        w.mixed_bytes = BareRead(w.mixed).bytes;
        return w;
    }();
    return workload;
}

double CpuSeconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct EngineRun {
    double seconds;
    double cpu_seconds;
    double peak_megabytes;
};

// Runs the engine over `capture` with `rules` in a child.
EngineRun RunEngineChild(const std::string& rules, const std::string& capture) {
    const Workload& w = GetWorkload();
    fflush(nullptr);  // nothing buffered may be written twice
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        std::vector<std::string> words = {"velto", "-q", "-k",  "none", "-l",
                                          w.dir,   "-c", rules, "-r",   capture};
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        saved_argc = static_cast<int>(words.size());
        saved_argv = argv.data();
        RunEngine(saved_argc, saved_argv);
        _exit(0);
    }
    int status = 0;
    rusage usage = {};
    wait4(child, &status, 0, &usage);
    auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "the engine failed on %s with %s\n", capture.c_str(), rules.c_str());
        exit(1);
    }
    return {std::chrono::duration<double>(end - start).count(), CpuSeconds(usage),
            static_cast<double>(usage.ru_maxrss) / kKilobytesPerMegabyte};
}

// One engine run and one bare read per iteration; the engine's time is the
// iteration time.
void MeasureAgainstBareRead(benchmark::State& state, const std::string& rules,
                            const std::string& capture, long packets, uint64_t bytes) {
    double engine_seconds = 0;
    double bare_seconds = 0;
    double peak = 0;
    for (auto _ : state) {
        EngineRun run = RunEngineChild(rules, capture);
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(BareRead(capture).bytes);
        double bare =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        engine_seconds += run.seconds;
        bare_seconds += bare;
        peak = run.peak_megabytes;
        state.SetIterationTime(run.seconds);
    }
    auto iterations = static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * packets);
    state.counters["engine_pkts_per_s"] =
        iterations * static_cast<double>(packets) / engine_seconds;
    state.counters["engine_mbit_per_s"] =
        iterations * static_cast<double>(bytes) * kBitsPerByte / 1e6 / engine_seconds;
    state.counters["bare_pkts_per_s"] = iterations * static_cast<double>(packets) / bare_seconds;
    state.counters["engine_to_bare"] = engine_seconds / bare_seconds;
    state.counters["peak_rss_mb"] = peak;
}

void BM_DetectMixedTraffic(benchmark::State& state) {
    const Workload& w = GetWorkload();
    const std::string& rules = state.range(0) == 1000 ? w.rules_1000 : w.rules_5000;
    MeasureAgainstBareRead(state, rules, w.mixed, kMixedPackets, w.mixed_bytes);
}

void BM_DetectPatternAtEveryOffset(benchmark::State& state) {
    const Workload& w = GetWorkload();
    MeasureAgainstBareRead(state, w.rules_worst, w.worst, kWorstPackets,
                           static_cast<uint64_t>(kWorstPackets) * (54 + kWorstPayload));
}

void BM_DetectNoContentGroup500(benchmark::State& state) {
    const Workload& w = GetWorkload();
    MeasureAgainstBareRead(state, w.rules_nocontent, w.mixed, kMixedPackets, w.mixed_bytes);
}

BENCHMARK(BM_DetectMixedTraffic)
    ->Arg(1000)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
BENCHMARK(BM_DetectPatternAtEveryOffset)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
BENCHMARK(BM_DetectNoContentGroup500)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const Workload& w = GetWorkload();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    RunCommand("rm -rf " + w.dir);
    return 0;
}
