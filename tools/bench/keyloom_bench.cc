// Converting generated maps with keyloom into every DBM format the build
// offers: wall time and the child's peak resident memory, for a small and a
// large map (the peak should not grow with the map, since each line's memory
// is released before the next).  The baseline stores the same pairs through
// APR-util directly, without reading or parsing text.

#include <apr_dbm.h>
#include <apr_general.h>
#include <apr_pools.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

const char* const kFormats[] = {"SDBM", "GDBM", "DB"};
constexpr long kKibibyte = 1024;

std::filesystem::path work_directory() {
    static const std::filesystem::path dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "keyloom-bench-XXXXXX");
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        return std::filesystem::path(pattern);
    }();
    return dir;
}

std::string pair_text(long i, bool value) {
    char text[32];
    std::snprintf(text, sizeof text, value ? "value%09ld" : "key%09ld", i);
    return text;
}

// The map of `lines` lines, written once per size.
std::string map_file(long lines) {
    std::filesystem::path path = work_directory() / ("map-" + std::to_string(lines) + ".txt");
    if (!std::filesystem::exists(path)) {
        std::FILE* f = std::fopen(path.c_str(), "w");
        for (long i = 0; i < lines; ++i) {
            std::fprintf(f, "%s %s\n", pair_text(i, false).c_str(), pair_text(i, true).c_str());
        }
        std::fclose(f);
    }
    return path.string();
}

void remove_outputs(const std::string& output) {
    for (const char* suffix : {"", ".dir", ".pag"}) {
        std::filesystem::remove(output + suffix);
    }
}

// Runs keyloom once; returns the child's peak resident set in KiB, or -1.
long run_keyloom(const char* format, const std::string& input, const std::string& output) {
    pid_t pid = fork();
    if (pid == 0) {
        execl(KEYLOOM_PATH, "keyloom", "-f", format, "-i", input.c_str(), "-o", output.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return -1;
    }
    return usage.ru_maxrss;
}

void BM_Keyloom(benchmark::State& state) {
    const char* format = kFormats[state.range(0)];
    const long lines = state.range(1);
    const std::string input = map_file(lines);
    const std::string output = (work_directory() / "out").string();
    long peak = 0;
    for (auto _ : state) {
        long rss = run_keyloom(format, input, output);
        state.PauseTiming();
        remove_outputs(output);
        state.ResumeTiming();
        if (rss < 0) {
            state.SkipWithError("keyloom failed");
            return;
        }
        peak = std::max(peak, rss);
    }
    state.SetLabel(format);
    state.counters["lines_per_s"] = benchmark::Counter(
        static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_rss_MiB"] = static_cast<double>(peak) / kKibibyte;
}

// The same pairs stored in-process, with no text to read.
void BM_DirectStore(benchmark::State& state) {
    const char* format = kFormats[state.range(0)];
    const long lines = state.range(1);
    const std::string output = (work_directory() / "direct").string();
    apr_pool_t* pool = nullptr;
    apr_pool_create(&pool, nullptr);
    for (auto _ : state) {
        apr_dbm_t* dbm = nullptr;
        if (apr_dbm_open_ex(&dbm, format, output.c_str(), APR_DBM_RWCREATE, APR_OS_DEFAULT, pool) !=
            APR_SUCCESS) {
            state.SkipWithError("apr_dbm_open_ex failed");
            break;
        }
        for (long i = 0; i < lines; ++i) {
            std::string key = pair_text(i, false);
            std::string value = pair_text(i, true);
            apr_datum_t k{key.data(), key.size()};
            apr_datum_t v{value.data(), value.size()};
            apr_dbm_store(dbm, k, v);
        }
        apr_dbm_close(dbm);
        state.PauseTiming();
        remove_outputs(output);
        apr_pool_clear(pool);
        state.ResumeTiming();
    }
    apr_pool_destroy(pool);
    state.SetLabel(format);
    state.counters["lines_per_s"] = benchmark::Counter(
        static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate);
}

void conversion_sizes(benchmark::internal::Benchmark* bench) {
    for (long format = 0; format < static_cast<long>(std::size(kFormats)); ++format) {
        for (long lines : {1000L, 1000000L}) {
            bench->Args({format, lines});
        }
    }
    bench->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
}

BENCHMARK(BM_Keyloom)->Apply(conversion_sizes);
BENCHMARK(BM_DirectStore)->Apply(conversion_sizes);

}  // namespace

int main(int argc, char** argv) {
    apr_initialize();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(work_directory());
    apr_terminate();
    return 0;
}
