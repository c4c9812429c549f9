// Single-pattern search over packet-sized payloads: bm_search and
// bm_search_nocase beside std::boyer_moore_horspool_searcher, memmem and a
// plain std::search on the same data.  Payloads are 1,460 bytes (a full
// Ethernet TCP segment), random bytes or HTTP-like text; patterns of 3 to 32
// bytes either occur near the end (the search covers most of the payload) or
// not at all.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "kvutil/str_search.h"

namespace {

constexpr size_t PAYLOAD_SIZE = 1460;
// Where a hit pattern is cut from: late, so a search walks most of the payload.
constexpr size_t HIT_OFFSET = 1200;

enum PayloadKind { RANDOM_BYTES = 0, HTTP_TEXT = 1 };

std::string HttpLikeText(std::mt19937& rng) {
    static const char* const words[] = {"index",   "login", "session", "static", "images",
                                        "account", "user",  "search",  "cart",   "view"};
    std::uniform_int_distribution<int> pick(0, 9);
    std::string text;
    while (text.size() < PAYLOAD_SIZE) {
        text += "GET /" + std::string(words[pick(rng)]) + "/" + words[pick(rng)] +
                ".php?id=" + std::to_string(rng() % 100000) + " HTTP/1.1\r\nHost: www." +
                words[pick(rng)] +
                ".com\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\n"
                "Accept: text/html,application/xhtml+xml\r\nCookie: sid=" +
                std::to_string(rng()) + "\r\n\r\n<html><body><p class=\"" + words[pick(rng)] +
                "\">" + words[pick(rng)] + " " + words[pick(rng)] + "</p></body></html>\r\n";
    }
    text.resize(PAYLOAD_SIZE);
    return text;
}

std::string RandomBytes(std::mt19937& rng) {
    std::string text(PAYLOAD_SIZE, '\0');
    for (char& c : text) {
        c = static_cast<char>(rng() & 0xff);
    }
    return text;
}

char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
}

// One benchmark's payload and pattern, checked to hit or miss as asked.
struct Workload {
    std::string payload;
    std::string pattern;
    bool ok = true;

    Workload(PayloadKind kind, size_t length, bool hit, bool nocase) {
        std::mt19937 rng(static_cast<unsigned>(kind * 100 + length));
        payload = kind == RANDOM_BYTES ? RandomBytes(rng) : HttpLikeText(rng);
        pattern = payload.substr(HIT_OFFSET, length);
        if (!hit) {
            pattern[0] = '\x01';  // absent from the text corpus
            while (kind == RANDOM_BYTES && Contains(pattern)) {
                pattern[0] = static_cast<char>(rng() & 0xff);
            }
        }
        if (nocase) {
            std::transform(pattern.begin(), pattern.end(), pattern.begin(), Upper);
        }
        std::string haystack = payload;
        if (nocase) {
            std::transform(haystack.begin(), haystack.end(), haystack.begin(), Upper);
        }
        ok = (haystack.find(pattern) != std::string::npos) == hit;
    }
    bool Contains(const std::string& p) const { return payload.find(p) != std::string::npos; }
    const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(payload.data()); }
    const uint8_t* Pattern() const { return reinterpret_cast<const uint8_t*>(pattern.data()); }
    int N() const { return static_cast<int>(payload.size()); }
    int M() const { return static_cast<int>(pattern.size()); }
};

Workload Setup(benchmark::State& state, bool nocase) {
    Workload work(static_cast<PayloadKind>(state.range(0)), static_cast<size_t>(state.range(1)),
                  state.range(2) != 0, nocase);
    if (!work.ok) {
        state.SkipWithError("workload does not hit or miss as asked");
    }
    state.SetBytesProcessed(0);
    return work;
}

void Finish(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * PAYLOAD_SIZE);
}

template <bool NOCASE>
void BM_BmSearch(benchmark::State& state) {
    Workload work = Setup(state, NOCASE);
    int32_t* skip = bm_skip_table_new(work.Pattern(), work.M());
    int32_t* shift = bm_shift_table_new(work.Pattern(), work.M());
    for (auto _ : state) {
        int found =
            NOCASE ? bm_search_nocase(work.Bytes(), work.N(), work.Pattern(), work.M(), skip, shift)
                   : bm_search(work.Bytes(), work.N(), work.Pattern(), work.M(), skip, shift);
        benchmark::DoNotOptimize(found);
    }
    free(skip);
    free(shift);
    Finish(state);
}

void BM_Horspool(benchmark::State& state) {
    Workload work = Setup(state, false);
    std::boyer_moore_horspool_searcher searcher(work.pattern.begin(), work.pattern.end());
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::search(work.payload.begin(), work.payload.end(), searcher));
    }
    Finish(state);
}

void BM_Memmem(benchmark::State& state) {
    Workload work = Setup(state, false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(memmem(work.payload.data(), work.payload.size(),
                                        work.pattern.data(), work.pattern.size()));
    }
    Finish(state);
}

void BM_StdSearch(benchmark::State& state) {
    Workload work = Setup(state, false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::search(work.payload.begin(), work.payload.end(),
                                             work.pattern.begin(), work.pattern.end()));
    }
    Finish(state);
}

void Cases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"http", "len", "hit"});
    for (int64_t kind : {RANDOM_BYTES, HTTP_TEXT}) {
        for (int64_t length : {3, 8, 16, 32}) {
            for (int64_t hit : {1, 0}) {
                b->Args({kind, length, hit});
            }
        }
    }
}

BENCHMARK(BM_BmSearch<false>)->Apply(Cases);
BENCHMARK(BM_BmSearch<true>)->Apply(Cases);
BENCHMARK(BM_Horspool)->Apply(Cases);
BENCHMARK(BM_Memmem)->Apply(Cases);
BENCHMARK(BM_StdSearch)->Apply(Cases);

}  // namespace

BENCHMARK_MAIN();
