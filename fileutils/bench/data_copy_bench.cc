// Data copy against a bare read/write loop with the same buffer in the same
// run: a 1 GiB dense file on a warm page cache; a 4 GiB sparse file with
// 1 MiB of data every 64 MiB (time and bytes read); and the all-zero scan of
// SPARSE_ALWAYS over 1 GiB of zeros.  Files are made under $TMPDIR (or /tmp)
// and removed at the end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "data-copy.h"

namespace {

constexpr off_t kMiB = off_t{1} << 20;
constexpr off_t kGiB = off_t{1} << 30;

std::string scratch(const char* name) {
    const char* dir = getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/fileutils-bench-" + name;
}

const std::string& dense_file() {
    static const std::string name = [] {
        std::string path = scratch("dense");
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char> block(kMiB, 'd');
        for (off_t i = 0; i < kGiB / kMiB; ++i) {
            (void)!write(fd, block.data(), block.size());
        }
        close(fd);
        return path;
    }();
    return name;
}

const std::string& sparse_file() {
    static const std::string name = [] {
        std::string path = scratch("sparse");
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        (void)!ftruncate(fd, 4 * kGiB);
        std::vector<char> block(kMiB, 's');
        for (off_t at = 0; at < 4 * kGiB; at += 64 * kMiB) {
            (void)!pwrite(fd, block.data(), block.size(), at);
        }
        close(fd);
        return path;
    }();
    return name;
}

const std::string& zero_file() {
    static const std::string name = [] {
        std::string path = scratch("zeros");
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char> block(kMiB, 0);
        for (off_t i = 0; i < kGiB / kMiB; ++i) {
            (void)!write(fd, block.data(), block.size());
        }
        close(fd);
        return path;
    }();
    return name;
}

long long bytes_read_so_far() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    return 0;
}

void copy_once(benchmark::State& state, const std::string& src, SparseMode mode) {
    std::string dst = scratch("copy");
    int in = open(src.c_str(), O_RDONLY);
    int out = open(dst.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    struct stat src_st, dst_st;
    fstat(in, &src_st);
    fstat(out, &dst_st);
    if (!copy_regular_data(in, out, &src_st, &dst_st, mode, src.c_str(), dst.c_str())) {
        state.SkipWithError("copy failed");
    }
    close(in);
    close(out);
    unlink(dst.c_str());
}

void BM_CopyDense(benchmark::State& state) {
    copy_once(state, dense_file(), SPARSE_AUTO);  // warms the page cache
    for (auto _ : state) {
        copy_once(state, dense_file(), SPARSE_AUTO);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kGiB));
}
BENCHMARK(BM_CopyDense)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline: read and write with the buffer the copy chose.
void BM_BareLoopDense(benchmark::State& state) {
    struct stat st;
    stat(dense_file().c_str(), &st);
    size_t size = copy_buffer_size(&st, &st, false);
    std::vector<char> buffer(size);
    for (auto _ : state) {
        std::string dst = scratch("copy");
        int in = open(dense_file().c_str(), O_RDONLY);
        int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ssize_t n;
        while ((n = read(in, buffer.data(), buffer.size())) > 0) {
            (void)!write(out, buffer.data(), static_cast<size_t>(n));
        }
        close(in);
        close(out);
        unlink(dst.c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kGiB));
}
BENCHMARK(BM_BareLoopDense)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopySparse(benchmark::State& state) {
    sparse_file();
    long long read_bytes = 0;
    for (auto _ : state) {
        long long before = bytes_read_so_far();
        copy_once(state, sparse_file(), SPARSE_AUTO);
        read_bytes = bytes_read_so_far() - before;
    }
    state.counters["MiB_read"] = static_cast<double>(read_bytes) / static_cast<double>(kMiB);
}
BENCHMARK(BM_CopySparse)->Unit(benchmark::kMillisecond)->UseRealTime();

// The all-zero scan alone: the holes it makes cost a seek each.
void BM_ZeroScanAlways(benchmark::State& state) {
    zero_file();
    for (auto _ : state) {
        copy_once(state, zero_file(), SPARSE_ALWAYS);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kGiB));
}
BENCHMARK(BM_ZeroScanAlways)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const char* name : {"dense", "sparse", "zeros"}) {
        unlink(scratch(name).c_str());
    }
    return 0;
}
