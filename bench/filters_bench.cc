// The filter questions asked per event: event filter, rate filter and
// detection filter, with 10,000 tracked sources, in a table that holds them
// all and in one held at its memory cap (every new source reuses the oldest
// entry).  Baseline: the same question for a signature with no filter.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include "detection_filter.h"
#include "event_filter.h"
#include "rate_filter.h"
#include "velto_config.h"

namespace {

constexpr uint32_t kSources = 10000;
constexpr const char* kSmallMemcap = "memcap 65536";

uint32_t Source(uint32_t i) {
    return htonl(0x0a000000u + i % kSources);
}

struct Config {
    VeltoConfig* config = VeltoConfigNew();
    Config() { current_config = config; }
    ~Config() {
        EventFilterSettingsFree(config->event_filter_settings);
        config->event_filter_settings = nullptr;
        RateFilterTableFree(config->rate_filter_settings);
        config->rate_filter_settings = nullptr;
        DetectionFilterSettingsFree(config->detection_filter_settings);
        config->detection_filter_settings = nullptr;
        EventFilterTrackingFree();
        RateFilterCleanup();
        DetectionFilterTrackingFree();
        current_config = nullptr;
        VeltoConfigFree(config);
    }
};

void RunEventFilter(benchmark::State& state, bool small, uint32_t sig) {
    Config c;
    if (small) {
        ConfigEventFilterMemcap(c.config, kSmallMemcap);
    }
    EventFilterKeyword(c.config, 0,
                       "gen_id 1, sig_id 1000, type limit, track by_src, count 5, seconds 60");
    uint32_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(EventFilterTest(1, sig, Source(i++), 0x01020304, 10));
        EventFilterClearMemo();
    }
}

void BM_EventFilterNoFilter(benchmark::State& state) {
    RunEventFilter(state, false, 2000);
}
void BM_EventFilter10kSources(benchmark::State& state) {
    RunEventFilter(state, false, 1000);
}
void BM_EventFilterAtMemcap(benchmark::State& state) {
    RunEventFilter(state, true, 1000);
}

void RunRateFilter(benchmark::State& state, bool small, uint32_t sig) {
    Config c;
    if (small) {
        ConfigRateFilterMemcap(c.config, kSmallMemcap);
    }
    RateFilterKeyword(
        c.config, 0,
        "gen_id 1, sig_id 1000, track by_src, count 5, seconds 1, new_action drop, timeout 10");
    uint32_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kvrf_test(c.config->rate_filter_settings, 1, sig, Source(i++),
                                           0x01020304, 10, RF_OP_INCREMENT));
    }
}

void BM_RateFilterNoFilter(benchmark::State& state) {
    RunRateFilter(state, false, 2000);
}
void BM_RateFilter10kSources(benchmark::State& state) {
    RunRateFilter(state, false, 1000);
}
void BM_RateFilterAtMemcap(benchmark::State& state) {
    RunRateFilter(state, true, 1000);
}

void RunDetectionFilter(benchmark::State& state, bool small) {
    Config c;
    if (small) {
        ConfigDetectionFilterMemcap(c.config, kSmallMemcap);
    }
    EventFilterNode* filter = nullptr;
    filter = DetectionFilterOptionParse(c.config, "track by_src, count 5, seconds 60");
    uint32_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(DetectionFilterTest(filter, Source(i++), 0x01020304, 10));
    }
    kvthresh_node_free(filter);
}

void BM_DetectionFilter10kSources(benchmark::State& state) {
    RunDetectionFilter(state, false);
}
void BM_DetectionFilterAtMemcap(benchmark::State& state) {
    RunDetectionFilter(state, true);
}

}  // namespace

BENCHMARK(BM_EventFilterNoFilter);
BENCHMARK(BM_EventFilter10kSources);
BENCHMARK(BM_EventFilterAtMemcap);
BENCHMARK(BM_RateFilterNoFilter);
BENCHMARK(BM_RateFilter10kSources);
BENCHMARK(BM_RateFilterAtMemcap);
BENCHMARK(BM_DetectionFilter10kSources);
BENCHMARK(BM_DetectionFilterAtMemcap);
BENCHMARK_MAIN();
