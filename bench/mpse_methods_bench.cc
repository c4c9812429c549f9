// Every search method side by side, each run beside AC-BNFA (method 10, the
// default) on the same patterns and text, and the string finder beside the
// plain MultiSearch handle it wraps.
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

#include "kvutil/acsm.h"
#include "kvutil/acsmx2.h"
#include "kvutil/bnfa_search.h"
#include "kvutil/lowmem.h"
#include "kvutil/mpse.h"
#include "kvutil/string_finder.h"
#include "mpse_workload.h"

namespace {

constexpr int kCorpusMegabytes = 64;
constexpr size_t kTextBytes = kCorpusMegabytes * 1024 * 1024;
constexpr size_t kPayloadBytes = 1460;  // a full Ethernet TCP segment
constexpr int kStringFinderPatterns = 100;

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

// The string finder hands the searched text as search data: count aside.
int64_t payload_reports = 0;
int CountPayloadReport(void*, void*, int, void*, void*) {
    ++payload_reports;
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

// The bytes the method's own counters charge to one compiled machine (the
// standard matcher keeps none: its table and patterns).
double MachineKilobytes(unsigned method, const Patterns& patterns) {
    MultiSearchInitSummary();
    MultiSearch* handle = Build(method, patterns);
    double bytes = 0;
    if (method == MPSE_AC_BNFA || method == MPSE_AC_BNFA_Q) {
        const auto* m = static_cast<const AcbnfaMachine*>(handle->engine);
        bytes = m->record_memory + m->pattern_memory + m->transition_memory + m->compact_memory +
                m->fail_state_memory + m->match_list_memory;
    } else if (method == MPSE_LOWMEM_NQ || method == MPSE_LOWMEM_Q) {
        bytes = lowmemMemoryUsed();
    } else if (method == MPSE_AC_STD) {
        const auto* m = static_cast<const AcsmMachine*>(handle->engine);
        bytes = static_cast<double>(sizeof(AcsmState)) * m->max_states;
        for (const AcsmPattern* p = m->patterns; p != nullptr; p = p->next) {
            bytes += sizeof(AcsmPattern) + sizeof(AcsmUserData) + 2.0 * (p->length + 1);
        }
    } else {
        bytes = acsmx2MemoryCounters()->total;
    }
    MultiSearchFree(handle);
    MultiSearchInitSummary();
    return bytes / 1024;
}

const char* MethodName(unsigned method) {
    switch (method) {
        case MPSE_AC_STD:
            return "ac-std";
        case MPSE_LOWMEM_NQ:
            return "lowmem-nq";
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
        case MPSE_LOWMEM_Q:
            return "lowmem-q";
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

// 1,460-byte payloads cut from the corpus, searched one by one.
std::vector<std::string> Payloads() {
    const std::string& corpus = TrafficCorpus();
    std::vector<std::string> payloads;
    for (size_t at = 0; at + kPayloadBytes <= corpus.size() && payloads.size() < 4096;
         at += kPayloadBytes) {
        payloads.push_back(corpus.substr(at, kPayloadBytes));
    }
    return payloads;
}

// Arg: 0 the string finder's find, 1 MultiSearchScan of method 10 on the
// same patterns (the baseline it wraps).
void BM_StringFinderFind(benchmark::State& state) {
    const Patterns& patterns = CachedPatterns(kStringFinderPatterns);
    static const std::vector<std::string> payloads = Payloads();
    bool finder = state.range(0) == 0;
    const StringFinderApi& api = string_finder_api;
    MultiSearch* handle = nullptr;
    if (finder) {
        api.init(1);
        for (size_t i = 0; i < patterns.size(); i++) {
            api.add_pattern(0, reinterpret_cast<const unsigned char*>(patterns[i].data()),
                            static_cast<unsigned>(patterns[i].size()), static_cast<int>(i));
        }
        api.compile(0);
    } else {
        // As the service makes its handles: no option set, case-insensitive.
        handle = MultiSearchNew(MPSE_AC_BNFA, 0, nullptr, nullptr, nullptr);
        for (size_t i = 0; i < patterns.size(); i++) {
            MultiSearchAddPattern(
                handle, reinterpret_cast<const unsigned char*>(patterns[i].data()),
                static_cast<int>(patterns[i].size()), 1, 0, 0, 0, reinterpret_cast<void*>(i), 0);
        }
        MultiSearchCompile(handle, nullptr, nullptr);
    }
    payload_reports = 0;
    size_t next = 0;
    for (auto _ : state) {
        const std::string& payload = payloads[next++ % payloads.size()];
        const auto* bytes = reinterpret_cast<const unsigned char*>(payload.data());
        if (finder) {
            api.find(0, bytes, static_cast<unsigned>(payload.size()), 0, CountPayloadReport);
        } else {
            uint32_t search_state = 0;
            MultiSearchScan(handle, bytes, static_cast<int>(payload.size()), CountPayloadReport,
                            const_cast<char*>(payload.data()), &search_state);
        }
    }
    if (finder) {
        api.free_all();
    } else {
        MultiSearchFree(handle);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPayloadBytes);
    state.counters["reports"] =
        benchmark::Counter(static_cast<double>(payload_reports), benchmark::Counter::kIsRate);
    state.SetLabel(finder ? "string finder" : "ac-bnfa-nq handle");
}

const unsigned kMethods[] = {MPSE_AC_BNFA,   MPSE_AC_STD,    MPSE_AC_FULL,
                             MPSE_AC_SPARSE, MPSE_AC_BANDED, MPSE_AC_SPARSE_BANDS,
                             MPSE_AC_FULL_Q, MPSE_LOWMEM_NQ, MPSE_LOWMEM_Q};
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
BENCHMARK(BM_StringFinderFind)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
