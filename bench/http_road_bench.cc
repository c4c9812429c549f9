// HTTP inspection's packet road over the shared mixed capture (one million
// packets, gen_mixed_capture.py), the engine run as `velto -q -k none -N -A
// none -c CONF -r FILE` in a forked child through RunEngine: stream
// tracking alone, stream tracking with the default http_inspect, and the
// same with 1,000 content rules on the HTTP buffers (the first 1,000 shared
// fast patterns, spread over the URI, header, client body, cookie and raw
// URI buffers; then only over the first three, which the fast-pattern
// matcher searches: rules on the other two are evaluated on every
// detection run).  Packets per second of each, beside the run without
// http_inspect in the same process.  Allocations are counted by wrapping
// malloc and its kin; the child reports its lifetime count for a 1,000-
// packet capture and for the full one, so the difference over the packet
// difference is what the road allocates per packet (stream sessions, the
// 4-byte alert mask of each HTTP stream session and Cookie list nodes).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "mixed_capture.h"
#include "support/temp_dir.h"
#include "velto.h"

namespace {

constexpr long kFullPackets = 1000000;
constexpr long kSmallPackets = 1000;
constexpr int kRules = 1000;

const char kStreamLines[] =
    "preprocessor stream5_global: track_udp no\n"
    "preprocessor stream5_tcp\n";
const char kHttpLines[] =
    "preprocessor http_inspect: global iis_unicode_map unicode.map 1252\n"
    "preprocessor http_inspect_server: server default ports { 80 8080 }\n";
const std::vector<std::string> kAllBuffers = {"http_uri", "http_header", "http_client_body",
                                              "http_cookie", "http_raw_uri"};
const std::vector<std::string> kMatcherBuffers = {"http_uri", "http_header", "http_client_body"};

struct Workload {
    std::string dir;
    std::string full;
    std::string small;
    std::string stream_conf;
    std::string http_conf;
    std::string rules_conf;
    std::string matcher_rules_conf;
};

using mixed_capture::RunCommand;

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// The first shared fast patterns as content rules, each on one of the
// buffers in turn.
std::string HttpRules(const std::vector<std::string>& buffers) {
    std::ifstream patterns(std::string(VELTO_BENCH_DATA) + "/et-fast-patterns.hex");
    std::string hex;
    std::string rules;
    for (int sid = 1; sid <= kRules && std::getline(patterns, hex); ++sid) {
        std::string spaced;
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            spaced += hex.substr(i, 2) + " ";
        }
        rules += "alert tcp any any -> any any (msg:\"r\"; content:\"|" + spaced + "|\"; " +
                 buffers[sid % buffers.size()] + "; sid:" + std::to_string(sid) + ";)\n";
    }
    return rules;
}

const Workload& GetWorkload() {
    static Workload workload = [] {
        Workload w;
        // Never destroyed: the engine children end through exit(), which
        // must not remove the directory under the parent's feet.
        static auto* temp = new velto_test::TempDir;
        w.dir = temp->path();
        w.full = w.dir + "/mixed.pcap";
        w.small = w.dir + "/small.pcap";
        w.stream_conf = w.dir + "/stream.conf";
        w.http_conf = w.dir + "/http.conf";
        w.rules_conf = w.dir + "/rules.conf";
        w.matcher_rules_conf = w.dir + "/matcher_rules.conf";
        std::string corpus = w.dir + "/corpus.txt";
        std::string data = VELTO_BENCH_DATA;
        bool made = RunCommand("python3 " + data + "/gen_traffic_text.py 8 > " + corpus) &&
                    RunCommand("python3 " + data + "/gen_mixed_capture.py " + w.full + " " +
                               std::to_string(kFullPackets) + " " + corpus) &&
                    RunCommand("python3 " + data + "/gen_mixed_capture.py " + w.small + " " +
                               std::to_string(kSmallPackets) + " " + corpus);
        if (!made) {
            fprintf(stderr, "could not make the workload in %s\n", w.dir.c_str());
            exit(1);
        }
        WriteText(w.dir + "/unicode.map", "1252 (ANSI - Latin I)\n3000:20 ff21:41 \n");
        WriteText(w.stream_conf, kStreamLines);
        WriteText(w.http_conf, std::string(kStreamLines) + kHttpLines);
        WriteText(w.rules_conf, std::string(kStreamLines) + kHttpLines + HttpRules(kAllBuffers));
        WriteText(w.matcher_rules_conf,
                  std::string(kStreamLines) + kHttpLines + HttpRules(kMatcherBuffers));
        return w;
    }();
    return workload;
}

unsigned long child_report_fd = 0;

void ReportAllocations() {
    unsigned long count = allocations;
    ssize_t ignored = write(static_cast<int>(child_report_fd), &count, sizeof count);
    (void)ignored;
}

// Runs the engine with `conf` over `path` in a child: its lifetime
// allocation count.
unsigned long RunEngineChild(const std::string& conf, const std::string& path) {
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
        std::vector<std::string> words = {"velto", "-q", "-k",   "none", "-c", conf,
                                          "-N",    "-A", "none", "-r",   path};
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
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "the engine failed with %s on %s\n", conf.c_str(), path.c_str());
        exit(1);
    }
    return count;
}

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// One configuration against stream tracking alone, timed in the same
// iteration.
void RunAgainstStreamOnly(benchmark::State& state, const std::string& conf) {
    const Workload& w = GetWorkload();
    double seconds = 0;
    double baseline_seconds = 0;
    unsigned long full_allocations = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        full_allocations = RunEngineChild(conf, w.full);
        auto middle = std::chrono::steady_clock::now();
        RunEngineChild(w.stream_conf, w.full);
        auto end = std::chrono::steady_clock::now();
        seconds += Seconds(middle - start);
        baseline_seconds += Seconds(end - middle);
        state.SetIterationTime(Seconds(middle - start));
    }
    unsigned long small_allocations = RunEngineChild(conf, w.small);
    double packets = static_cast<double>(state.iterations() * kFullPackets);
    state.SetItemsProcessed(state.iterations() * kFullPackets);
    state.counters["pkts_per_s"] = packets / seconds;
    state.counters["stream_only_pkts_per_s"] = packets / baseline_seconds;
    state.counters["to_stream_only"] = seconds / baseline_seconds;
    state.counters["allocs_per_pkt"] =
        (static_cast<double>(full_allocations) - static_cast<double>(small_allocations)) /
        static_cast<double>(kFullPackets - kSmallPackets);
}

void BM_StreamOnly(benchmark::State& state) {
    RunAgainstStreamOnly(state, GetWorkload().stream_conf);
}

void BM_HttpInspectNoRules(benchmark::State& state) {
    RunAgainstStreamOnly(state, GetWorkload().http_conf);
}

void BM_HttpInspect1000HttpRules(benchmark::State& state) {
    RunAgainstStreamOnly(state, GetWorkload().rules_conf);
}

void BM_HttpInspect1000MatcherBufferRules(benchmark::State& state) {
    RunAgainstStreamOnly(state, GetWorkload().matcher_rules_conf);
}

BENCHMARK(BM_StreamOnly)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_HttpInspectNoRules)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_HttpInspect1000HttpRules)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
BENCHMARK(BM_HttpInspect1000MatcherBufferRules)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    GetWorkload();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    RunCommand("rm -rf " + GetWorkload().dir);
    return 0;
}
