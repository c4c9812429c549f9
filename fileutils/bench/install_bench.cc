// The built `install` against simple baselines in the same run: one large
// file (256 MiB, warm page cache) installed against a bare read/write loop
// with a 128 KiB buffer; and `install -t DIR` of 1,000 to 10,000 small files,
// whose time must grow linearly with the count (the destination identity set
// and the source map are hash tables).  Work lies in a fresh directory under
// $TMPDIR (or /tmp), removed at the end.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr off_t kMiB = off_t{1} << 20;
constexpr off_t kLargeSize = 256 * kMiB;
constexpr size_t kBareBuffer = 128 * 1024;

// A fresh directory for this run, removed at exit.
const std::string& work_dir() {
    static const std::string dir = [] {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/install-bench-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            abort();
        }
        atexit([] { std::filesystem::remove_all(work_dir()); });
        return pattern;
    }();
    return dir;
}

const std::string& large_file() {
    static const std::string path = [] {
        std::string name = work_dir() + "/large";
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char> block(kMiB, 'l');
        for (off_t i = 0; i < kLargeSize / kMiB; ++i) {
            (void)!write(fd, block.data(), block.size());
        }
        close(fd);
        return name;
    }();
    return path;
}

// Runs install with `args` in `cwd`; false unless it exits 0.
bool run_install(const std::vector<std::string>& args, const std::string& cwd) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("install"));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) == 0) {
            execv(INSTALL_BINARY, argv.data());
        }
        _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

void BM_InstallLargeFile(benchmark::State& state) {
    std::string dst = work_dir() + "/installed";
    run_install({large_file(), dst}, work_dir());  // warms the page cache
    for (auto _ : state) {
        if (!run_install({large_file(), dst}, work_dir())) {
            state.SkipWithError("install failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLargeSize);
}
BENCHMARK(BM_InstallLargeFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline: open, read and write, close, in this process.
void BM_BareLoopLargeFile(benchmark::State& state) {
    std::vector<char> buffer(kBareBuffer);
    std::string dst = work_dir() + "/bare";
    for (auto _ : state) {
        unlink(dst.c_str());
        int in = open(large_file().c_str(), O_RDONLY);
        int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ssize_t n;
        while ((n = read(in, buffer.data(), buffer.size())) > 0) {
            if (write(out, buffer.data(), static_cast<size_t>(n)) != n) {
                state.SkipWithError("write failed");
                break;
            }
        }
        close(in);
        close(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLargeSize);
}
BENCHMARK(BM_BareLoopLargeFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// The names of `count` small files in their own directory (made once).
const std::vector<std::string>& small_files(const std::string& dir, int64_t count) {
    static std::vector<std::string> names;
    names.clear();
    std::filesystem::create_directory(dir);
    for (int64_t i = 0; i < count; ++i) {
        std::string name = "f" + std::to_string(i);
        int fd = open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        (void)!write(fd, name.data(), name.size());
        close(fd);
        names.push_back(name);
    }
    return names;
}

void BM_InstallManySmallFiles(benchmark::State& state) {
    std::string sources = work_dir() + "/small-" + std::to_string(state.range(0));
    std::string target = sources + "-target";
    std::vector<std::string> args = {"-t", target};
    const std::vector<std::string>& names = small_files(sources, state.range(0));
    args.insert(args.end(), names.begin(), names.end());
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(target);
        std::filesystem::create_directory(target);
        state.ResumeTiming();
        if (!run_install(args, sources)) {
            state.SkipWithError("install failed");
            break;
        }
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_InstallManySmallFiles)
    ->Arg(1000)
    ->Arg(2500)
    ->Arg(5000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
