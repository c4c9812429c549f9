// A million alert-sized lines through the text log: TextLogPrint of a fast
// alert line and TextLogFlush after each (as the text outputs do), and with
// the flush left to the full buffer; beside fprintf + fflush of the same line.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "alert_file.h"
#include "kvutil/kvtext_log.h"
#include "support/temp_dir.h"
#include "velto_config.h"

namespace {

constexpr int LINES = 1000000;
constexpr unsigned int FLUSH_PER_LINE_BUFFER = 64 * 1024;
constexpr unsigned int NO_ROLL = 0xffffffffu;

#define ALERT_FORMAT \
    "%s  [**] [%u:%u:%u] %s [**] [Classification: %s] [Priority: %u] {TCP} %s:%u -> %s:%u\n"
#define ALERT_ARGS(i)                                                                              \
    "12/26-09:15:07.123456", 1u, 2000000u + (i % 5000u), 3u,                                       \
        "ET WEB_SERVER Possible SQL Injection Attempt UNION SELECT", "Web Application Attack", 1u, \
        "192.168.10.23", 40000u + (i % 20000u), "10.0.0.80", 80u

// A private log directory for the alert file (the log directory of a
// configuration put in force), removed afterwards.
struct LogDir {
    velto_test::TempDir temp;
    std::string path = temp.path();
    VeltoConfig config{};
    LogDir() {
        config.log_dir = path.data();
        current_config = &config;
    }
    ~LogDir() { current_config = nullptr; }
};

void RunTextLog(benchmark::State& state, bool flush_each_line) {
    LogDir dir;
    TextLog* log = TextLogNew(nullptr, FLUSH_PER_LINE_BUFFER, NO_ROLL);
    unsigned int i = 0;
    for (auto _ : state) {
        TextLogPrint(log, ALERT_FORMAT, ALERT_ARGS(i));
        if (flush_each_line) {
            TextLogFlush(log);
        }
        ++i;
    }
    state.SetBytesProcessed(static_cast<int64_t>(log->size) + log->pos);
    state.SetItemsProcessed(state.iterations());
    TextLogFree(log);
}

void BM_TextLogPrintFlush(benchmark::State& state) {
    RunTextLog(state, true);
}

void BM_TextLogPrintBuffered(benchmark::State& state) {
    RunTextLog(state, false);
}

void BM_FprintfFflush(benchmark::State& state) {
    LogDir dir;
    std::string path = dir.path + "/alert";
    FILE* file = fopen(path.c_str(), "a");
    unsigned int i = 0;
    for (auto _ : state) {
        fprintf(file, ALERT_FORMAT, ALERT_ARGS(i));
        fflush(file);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
    fclose(file);
}

BENCHMARK(BM_TextLogPrintFlush)->Iterations(LINES);
BENCHMARK(BM_TextLogPrintBuffered)->Iterations(LINES);
BENCHMARK(BM_FprintfFflush)->Iterations(LINES);

}  // namespace

BENCHMARK_MAIN();
