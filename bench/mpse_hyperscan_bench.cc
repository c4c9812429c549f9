// The AC-BNFA matcher (method 10, case-folded as always) against Hyperscan
// over the same literal patterns, caseless, on the traffic-text corpus.
//
// Patterns: the first 100, 1,000, 5,000 and 7,775 (all) shared fast
// patterns (et-fast-patterns.hex); and, as the engine benchmark's content
// rules take them, the first of at least four bytes (7,775 then takes all
// 7,678 of them).
// Patterns of one to three bytes match nearly everywhere and cost Hyperscan
// far more than they cost AC-BNFA, whose cost per byte hardly changes; the
// engine benchmark's rules have none, so the second series is the one to
// hold against the engine's figures.  Text: 8 MB of the shared
// gen_traffic_text.py corpus, searched in 1,460-byte blocks, the payload of a
// full-sized TCP segment, so that both pay their per-search cost as they do
// on packets.  Each iteration times one pass of each over the same blocks;
// the counter "to_hyperscan" is AC-BNFA's throughput over Hyperscan's (1.0:
// as fast).  Hyperscan is only a yardstick here: the engine never links it.
#include <benchmark/benchmark.h>
#include <hs.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kvutil/mpse.h"

namespace {

constexpr size_t kBlockBytes = 1460;
constexpr int kCorpusMegabytes = 8;

using Patterns = std::vector<std::string>;

std::string BenchData(const char* name) {
    return std::string(VELTO_BENCH_DATA) + "/" + name;
}

Patterns RealPatterns(size_t count, size_t minimum_bytes) {
    Patterns patterns;
    FILE* file = fopen(BenchData("et-fast-patterns.hex").c_str(), "r");
    if (file == nullptr) {
        perror("fopen et-fast-patterns.hex");
        exit(1);
    }
    char line[4096];
    while (patterns.size() < count && fgets(line, sizeof line, file) != nullptr) {
        std::string pattern;
        for (size_t i = 0; line[i] != '\0' && line[i + 1] != '\0' && line[i] != '\n'; i += 2) {
            pattern += static_cast<char>(std::stoi(std::string(line + i, 2), nullptr, 16));
        }
        if (pattern.size() >= minimum_bytes) {
            patterns.push_back(pattern);
        }
    }
    fclose(file);
    return patterns;
}

const std::string& Corpus() {
    static const std::string corpus = [] {
        std::string text;
        std::string command = "python3 '" + BenchData("gen_traffic_text.py") + "' " +
                              std::to_string(kCorpusMegabytes);
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) {
            perror("popen gen_traffic_text.py");
            exit(1);
        }
        char buffer[65536];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            text.append(buffer, got);
        }
        if (pclose(pipe) != 0) {
            fprintf(stderr, "gen_traffic_text.py failed\n");
            exit(1);
        }
        return text;
    }();
    return corpus;
}

int CountReport(void*, void*, int, void* search_data, void*) {
    ++*static_cast<int64_t*>(search_data);
    return 0;
}

int CountHyperscanMatch(unsigned, unsigned long long, unsigned long long, unsigned, void* context) {
    ++*static_cast<int64_t*>(context);
    return 0;
}

MultiSearch* BuildBnfa(const Patterns& patterns) {
    MultiSearch* handle = MultiSearchNew(MPSE_AC_BNFA, 0, nullptr, nullptr, nullptr);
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

hs_database_t* BuildHyperscan(const Patterns& patterns, unsigned flags) {
    std::vector<const char*> expressions;
    std::vector<size_t> lengths;
    std::vector<unsigned> all_flags(patterns.size(), flags);
    std::vector<unsigned> ids;
    for (size_t i = 0; i < patterns.size(); i++) {
        expressions.push_back(patterns[i].data());
        lengths.push_back(patterns[i].size());
        ids.push_back(static_cast<unsigned>(i));
    }
    hs_database_t* database = nullptr;
    hs_compile_error_t* error = nullptr;
    if (hs_compile_lit_multi(expressions.data(), all_flags.data(), ids.data(), lengths.data(),
                             static_cast<unsigned>(patterns.size()), HS_MODE_BLOCK, nullptr,
                             &database, &error) != HS_SUCCESS) {
        fprintf(stderr, "hs_compile_lit_multi: %s\n", error->message);
        exit(1);
    }
    return database;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Args: pattern count, shortest pattern taken.
void BM_AcbnfaAgainstHyperscan(benchmark::State& state) {
    Patterns patterns =
        RealPatterns(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
    const std::string& corpus = Corpus();
    const auto* text = reinterpret_cast<const unsigned char*>(corpus.data());
    MultiSearch* bnfa = BuildBnfa(patterns);
    hs_database_t* database = BuildHyperscan(patterns, HS_FLAG_CASELESS);
    hs_scratch_t* scratch = nullptr;
    hs_alloc_scratch(database, &scratch);
    int64_t bnfa_reports = 0;
    int64_t hyperscan_matches = 0;
    double bnfa_seconds = 1e9;
    double hyperscan_seconds = 1e9;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (size_t at = 0; at < corpus.size(); at += kBlockBytes) {
            int length = static_cast<int>(std::min(kBlockBytes, corpus.size() - at));
            uint32_t search_state = 0;
            MultiSearchScan(bnfa, text + at, length, CountReport, &bnfa_reports, &search_state);
        }
        double bnfa_pass = Seconds(start);
        start = std::chrono::steady_clock::now();
        for (size_t at = 0; at < corpus.size(); at += kBlockBytes) {
            auto length = static_cast<unsigned>(std::min(kBlockBytes, corpus.size() - at));
            hs_scan(database, corpus.data() + at, length, 0, scratch, CountHyperscanMatch,
                    &hyperscan_matches);
        }
        hyperscan_seconds = std::min(hyperscan_seconds, Seconds(start));
        bnfa_seconds = std::min(bnfa_seconds, bnfa_pass);
        state.SetIterationTime(bnfa_pass);
    }
    state.SetBytesProcessed(static_cast<int64_t>(corpus.size()) * state.iterations());
    auto bytes = static_cast<double>(corpus.size());
    state.counters["bnfa_MB_per_s"] = bytes / 1e6 / bnfa_seconds;
    state.counters["hyperscan_MB_per_s"] = bytes / 1e6 / hyperscan_seconds;
    state.counters["to_hyperscan"] = hyperscan_seconds / bnfa_seconds;
    state.counters["bnfa_reports"] = static_cast<double>(bnfa_reports) / state.iterations();
    state.counters["hs_matches"] = static_cast<double>(hyperscan_matches) / state.iterations();
    hs_free_scratch(scratch);
    hs_free_database(database);
    MultiSearchFree(bnfa);
}

BENCHMARK(BM_AcbnfaAgainstHyperscan)
    ->ArgNames({"patterns", "min_bytes"})
    ->ArgsProduct({{100, 1000, 5000, 7775}, {1, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(15);

}  // namespace

BENCHMARK_MAIN();
