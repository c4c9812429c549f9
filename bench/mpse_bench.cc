// Multi-pattern search throughput: AC-BNFA immediate (method 10) and queued
// (method 11) against a naive matcher, over 64 KB texts.
//
// Pattern sets of 100, 1,000 and 10,000 patterns: random bytes and ASCII
// words of 1 to 40 bytes, and the real fast patterns of the shared workload
// (et-fast-patterns.hex, first N lines; it holds 7,775).  Texts: random
// bytes, HTTP-like traffic (the shared gen_traffic_text.py corpus, or the
// file named by VELTO_BENCH_CORPUS), and adversarial text made of pattern
// prefixes one byte short of a match.  Reported: bytes/s, reports/s, the
// machine's memory; BM_Compile times the build.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kvutil/bnfa_search.h"
#include "kvutil/mpse.h"

namespace {

constexpr size_t kTextBytes = 64 * 1024;
constexpr int kMaxLength = 40;
constexpr int kNaive = 0;  // method argument of the naive baseline

enum PatternKind { kRandomBytes, kWords, kRealPatterns };
enum TextKind { kRandomText, kHttpText, kAdversarialText };
const char* const kPatternNames[] = {"bytes", "words", "real"};
const char* const kTextNames[] = {"random", "http", "prefixes"};

using Patterns = std::vector<std::string>;

std::string BenchData(const char* name) {
    return std::string(VELTO_BENCH_DATA) + "/" + name;
}

Patterns RealPatterns(size_t count) {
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
        patterns.push_back(pattern);
    }
    fclose(file);
    return patterns;
}

Patterns MakePatterns(PatternKind kind, size_t count) {
    if (kind == kRealPatterns) {
        return RealPatterns(count);
    }
    std::mt19937 rng(static_cast<unsigned>(count) * 31 + kind);
    Patterns patterns;
    for (size_t i = 0; i < count; i++) {
        int length = 1 + static_cast<int>(rng() % kMaxLength);
        std::string pattern;
        for (int j = 0; j < length; j++) {
            pattern += kind == kRandomBytes ? static_cast<char>(rng() % 256)
                                            : static_cast<char>('a' + rng() % 26);
        }
        patterns.push_back(pattern);
    }
    return patterns;
}

std::string HttpCorpus() {
    std::string corpus;
    const char* path = getenv("VELTO_BENCH_CORPUS");
    std::string command = "python3 '" + BenchData("gen_traffic_text.py") + "' 1";
    FILE* file = path != nullptr ? fopen(path, "r") : popen(command.c_str(), "r");
    if (file == nullptr) {
        perror(path != nullptr ? "fopen VELTO_BENCH_CORPUS" : "popen gen_traffic_text.py");
        exit(1);
    }
    char buffer[8192];
    size_t got;
    // Read to the end, so that the generator is never cut off mid-write.
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) {
        if (corpus.size() < kTextBytes) {
            corpus.append(buffer, got);
        }
    }
    if (path != nullptr) {
        fclose(file);
    } else if (pclose(file) != 0) {
        fprintf(stderr, "gen_traffic_text.py failed\n");
        exit(1);
    }
    corpus.resize(std::min(corpus.size(), kTextBytes));
    return corpus;
}

std::string MakeText(TextKind kind, const Patterns& patterns) {
    std::mt19937 rng(7);
    std::string text;
    if (kind == kHttpText) {
        static const std::string corpus = HttpCorpus();
        return corpus;
    }
    while (text.size() < kTextBytes) {
        if (kind == kRandomText) {
            text += static_cast<char>(rng() % 256);
        } else {
            const std::string& pattern = patterns[rng() % patterns.size()];
            text += pattern.substr(0, pattern.size() > 1 ? pattern.size() - 1 : 1);
        }
    }
    text.resize(kTextBytes);
    return text;
}

const Patterns& CachedPatterns(PatternKind kind, size_t count) {
    static std::map<std::pair<int, size_t>, Patterns> cache;
    auto key = std::make_pair(static_cast<int>(kind), count);
    auto found = cache.find(key);
    if (found == cache.end()) {
        found = cache.emplace(key, MakePatterns(kind, count)).first;
    }
    return found->second;
}

int CountReport(void*, void*, int, void* search_data, void*) {
    ++*static_cast<int64_t*>(search_data);
    return 0;
}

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

int MachineMemory(const MultiSearch* handle) {
    const auto* m = static_cast<const AcbnfaMachine*>(handle->engine);
    return m->record_memory + m->pattern_memory + m->transition_memory + m->compact_memory +
           m->fail_state_memory + m->match_list_memory;
}

// The simple baseline: at every position, compare every pattern that starts
// with the position's folded byte.
class NaiveMatcher {
  public:
    explicit NaiveMatcher(const Patterns& patterns) : fold_(acbnfaCaseTable()) {
        for (const std::string& pattern : patterns) {
            if (pattern.empty()) {
                continue;
            }
            std::string folded;
            for (unsigned char c : pattern) {
                folded += static_cast<char>(fold_[c]);
            }
            by_first_[static_cast<unsigned char>(folded[0])].push_back(folded);
        }
    }

    int64_t Scan(const unsigned char* text, size_t length) const {
        int64_t matches = 0;
        for (size_t p = 0; p < length; p++) {
            for (const std::string& pattern : by_first_[fold_[text[p]]]) {
                if (pattern.size() > length - p) {
                    continue;
                }
                size_t i = 1;
                while (i < pattern.size() &&
                       static_cast<unsigned char>(pattern[i]) == fold_[text[p + i]]) {
                    i++;
                }
                matches += i == pattern.size();
            }
        }
        return matches;
    }

  private:
    const unsigned char* fold_;
    std::array<std::vector<std::string>, 256> by_first_;
};

void SetLabel(benchmark::State& state, const char* matcher) {
    state.SetLabel(std::string(matcher) + " " + kPatternNames[state.range(1)] + " " +
                   kTextNames[state.range(3)]);
}

// Args: method (10, 11, or 0 for the naive matcher), pattern kind, pattern
// count, text kind.
void BM_MultiSearchScan(benchmark::State& state) {
    auto method = static_cast<unsigned>(state.range(0));
    const Patterns& patterns = CachedPatterns(static_cast<PatternKind>(state.range(1)),
                                              static_cast<size_t>(state.range(2)));
    std::string text = MakeText(static_cast<TextKind>(state.range(3)), patterns);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    int length = static_cast<int>(text.size());
    int64_t reports = 0;
    if (method == kNaive) {
        NaiveMatcher naive(patterns);
        for (auto _ : state) {
            reports += naive.Scan(bytes, text.size());
        }
        SetLabel(state, "naive");
    } else {
        MultiSearch* handle = Build(method, patterns);
        for (auto _ : state) {
            uint32_t search_state = 0;
            benchmark::DoNotOptimize(
                MultiSearchScan(handle, bytes, length, CountReport, &reports, &search_state));
        }
        state.counters["memory_KB"] = MachineMemory(handle) / 1024.0;
        state.counters["states"] = static_cast<AcbnfaMachine*>(handle->engine)->state_count;
        MultiSearchFree(handle);
        SetLabel(state, method == MPSE_AC_BNFA ? "ac-bnfa-nq" : "ac-bnfa-q");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
    state.counters["reports"] =
        benchmark::Counter(static_cast<double>(reports), benchmark::Counter::kIsRate);
}

void BM_Compile(benchmark::State& state) {
    const Patterns& patterns = CachedPatterns(static_cast<PatternKind>(state.range(0)),
                                              static_cast<size_t>(state.range(1)));
    for (auto _ : state) {
        MultiSearch* handle = Build(MPSE_AC_BNFA, patterns);
        MultiSearchFree(handle);
    }
    state.SetLabel(kPatternNames[state.range(0)]);
}

void ScanArguments(benchmark::internal::Benchmark* bench) {
    for (int kind : {kRandomBytes, kWords, kRealPatterns}) {
        for (int count : {100, 1000, 10000}) {
            for (int text : {kRandomText, kHttpText, kAdversarialText}) {
                for (int method :
                     {static_cast<int>(MPSE_AC_BNFA), static_cast<int>(MPSE_AC_BNFA_Q), kNaive}) {
                    bench->Args({method, kind, count, text});
                }
            }
        }
    }
}

void CompileArguments(benchmark::internal::Benchmark* bench) {
    for (int kind : {kRandomBytes, kWords, kRealPatterns}) {
        for (int count : {100, 1000, 10000}) {
            bench->Args({kind, count});
        }
    }
}

BENCHMARK(BM_MultiSearchScan)->Apply(ScanArguments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Compile)->Apply(CompileArguments)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
