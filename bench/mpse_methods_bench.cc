// The search methods side by side, each run beside AC-BNFA (method 10, the
// default) on the same patterns and text.
//
// Patterns: the first 100, 1,000 and 5,000 real fast patterns of the shared
// workload (et-fast-patterns.hex).  Texts: 64 MB of the shared
// gen_traffic_text.py corpus (or the file named by VELTO_BENCH_CORPUS), and
// 64 MB of adversarial text made of pattern prefixes one byte short of a
// match, which keeps every matcher deep in its automaton.  Reported: bytes/s,
// reports/s, the compile time (BM_MethodCompile) and the memory each method
// counts for its machine.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kvutil/acsmx2.h"
#include "kvutil/bnfa_search.h"
#include "kvutil/mpse.h"
#include "mpse_workload.h"

namespace {

constexpr int kCorpusMegabytes = 64;
constexpr size_t kTextBytes = kCorpusMegabytes * 1024 * 1024;

enum TextKind { kTrafficText, kAdversarialText };
const char* const kTextNames[] = {"traffic", "prefixes"};

using Patterns = std::vector<std::string>;

const Patterns& CachedPatterns(size_t count) {
    static std::map<size_t, Patterns> cache;
    auto found = cache.find(count);
    if (found == cache.end()) {
        found = cache.emplace(count, mpse_workload::RealPatterns(count)).first;
    }
    return found->second;
}

const std::string& TrafficCorpus() {
    static const std::string corpus = mpse_workload::TrafficText(kCorpusMegabytes);
    return corpus;
}

const std::string& Text(TextKind kind, size_t pattern_count) {
    static std::map<size_t, std::string> adversarial;
    if (kind == kTrafficText) {
        return TrafficCorpus();
    }
    auto found = adversarial.find(pattern_count);
    if (found != adversarial.end()) {
        return found->second;
    }
    const Patterns& patterns = CachedPatterns(pattern_count);
    std::mt19937 rng(7);
    std::string text;
    text.reserve(kTextBytes + 1024);
    while (text.size() < kTextBytes) {
        const std::string& pattern = patterns[rng() % patterns.size()];
        text += pattern.substr(0, pattern.size() > 1 ? pattern.size() - 1 : 1);
    }
    text.resize(kTextBytes);
    return adversarial.emplace(pattern_count, std::move(text)).first->second;
}

int CountReport(void*, void*, int, void* search_data, void*) {
    ++*static_cast<int64_t*>(search_data);
    return 0;
}

// A compiled handle as the detection engine makes it with search-optimize:
// compress states for the full tables, the fail-state optimization for
// AC-BNFA.
MultiSearch* Build(unsigned method, const Patterns& patterns) {
    MultiSearch* handle = MultiSearchNew(method, 0, nullptr, nullptr, nullptr);
    MultiSearchSetOption(handle, 1);
    for (size_t i = 0; i < patterns.size(); i++) {
        MultiSearchAddPattern(handle, reinterpret_cast<const unsigned char*>(patterns[i].data()),
                              static_cast<int>(patterns[i].size()), 1, 0, 0, 0,
                              reinterpret_cast<void*>(i + 1), 0);
    }
    if (MultiSearchCompile(handle, nullptr, nullptr) != 0) {
        fprintf(stderr, "MultiSearchCompile failed\n");
        exit(1);
    }
    return handle;
}

// The bytes the method's own counters charge to one compiled machine.
double MachineKilobytes(unsigned method, const Patterns& patterns) {
    MultiSearchInitSummary();
    MultiSearch* handle = Build(method, patterns);
    double bytes = 0;
    if (method == MPSE_AC_BNFA || method == MPSE_AC_BNFA_Q) {
        const auto* m = static_cast<const AcbnfaMachine*>(handle->engine);
        bytes = m->record_memory + m->pattern_memory + m->transition_memory + m->compact_memory +
                m->fail_state_memory + m->match_list_memory;
    } else {
        bytes = acsmx2MemoryCounters()->total;
    }
    MultiSearchFree(handle);
    MultiSearchInitSummary();
    return bytes / 1024;
}

const char* MethodName(unsigned method) {
    switch (method) {
        case MPSE_AC_FULL:
            return "ac-nq";
        case MPSE_AC_SPARSE:
            return "acs";
        case MPSE_AC_BANDED:
            return "ac-banded";
        case MPSE_AC_SPARSE_BANDS:
            return "ac-sparsebands";
        case MPSE_AC_BNFA:
            return "ac-bnfa-nq";
        case MPSE_AC_FULL_Q:
            return "ac-q";
        default:
            return "?";
    }
}

// Args: method, pattern count, text kind.
void BM_MethodScan(benchmark::State& state) {
    auto method = static_cast<unsigned>(state.range(0));
    auto count = static_cast<size_t>(state.range(1));
    const Patterns& patterns = CachedPatterns(count);
    const std::string& text = Text(static_cast<TextKind>(state.range(2)), count);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    int length = static_cast<int>(text.size());
    state.counters["memory_KB"] = MachineKilobytes(method, patterns);
    MultiSearch* handle = Build(method, patterns);
    int64_t reports = 0;
    for (auto _ : state) {
        uint32_t search_state = 0;
        benchmark::DoNotOptimize(
            MultiSearchScan(handle, bytes, length, CountReport, &reports, &search_state));
    }
    MultiSearchFree(handle);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
    state.counters["reports"] =
        benchmark::Counter(static_cast<double>(reports), benchmark::Counter::kIsRate);
    state.SetLabel(std::string(MethodName(method)) + " " + kTextNames[state.range(2)]);
}

// Args: method, pattern count.
void BM_MethodCompile(benchmark::State& state) {
    auto method = static_cast<unsigned>(state.range(0));
    const Patterns& patterns = CachedPatterns(static_cast<size_t>(state.range(1)));
    for (auto _ : state) {
        MultiSearchInitSummary();
        MultiSearch* handle = Build(method, patterns);
        MultiSearchFree(handle);
    }
    MultiSearchInitSummary();
    state.SetLabel(MethodName(method));
}

const unsigned kMethods[] = {MPSE_AC_BNFA,   MPSE_AC_FULL,         MPSE_AC_SPARSE,
                             MPSE_AC_BANDED, MPSE_AC_SPARSE_BANDS, MPSE_AC_FULL_Q};
const int kPatternCounts[] = {100, 1000, 5000};

void ScanArguments(benchmark::internal::Benchmark* bench) {
    for (int count : kPatternCounts) {
        for (int text : {kTrafficText, kAdversarialText}) {
            for (unsigned method : kMethods) {
                bench->Args({static_cast<int>(method), count, text});
            }
        }
    }
}

void CompileArguments(benchmark::internal::Benchmark* bench) {
    for (int count : kPatternCounts) {
        for (unsigned method : kMethods) {
            bench->Args({static_cast<int>(method), count});
        }
    }
}

BENCHMARK(BM_MethodScan)->Apply(ScanArguments)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MethodCompile)->Apply(CompileArguments)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
