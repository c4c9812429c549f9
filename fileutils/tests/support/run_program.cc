// Temporary directories and child processes for the utilities' tests.
#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fileutils_test {

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/fileutils-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error(std::string("mkdtemp: ") + strerror(errno));
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Tests may leave read-only directories behind; make them removable first.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::none, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            chmod(it->path().c_str(), 0700);
        }
    }
    std::filesystem::remove_all(path_, ignored);
}

namespace {

std::vector<char*> to_argv(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    return argv;
}

// Feeds `input` to `in_fd` and drains the two output pipes until both close.
void pump(int in_fd, const std::string& input, int out_fd, int err_fd, RunResult& result) {
    size_t written = 0;
    if (in_fd >= 0 && input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    char chunk[4096];
    while (out_fd >= 0 || err_fd >= 0) {
        pollfd fds[3];
        int n = 0;
        int out_index = -1, err_index = -1, in_index = -1;
        if (out_fd >= 0) {
            fds[n] = {out_fd, POLLIN, 0};
            out_index = n++;
        }
        if (err_fd >= 0) {
            fds[n] = {err_fd, POLLIN, 0};
            err_index = n++;
        }
        if (in_fd >= 0) {
            fds[n] = {in_fd, POLLOUT, 0};
            in_index = n++;
        }
        if (poll(fds, n, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (in_index >= 0 && fds[in_index].revents != 0) {
            ssize_t w = write(in_fd, input.data() + written, input.size() - written);
            if (w > 0) {
                written += static_cast<size_t>(w);
            }
            if (w <= 0 || written == input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
        auto drain = [&](int index, int& fd, std::string& into) {
            if (index < 0 || fds[index].revents == 0) {
                return;
            }
            ssize_t r = read(fd, chunk, sizeof chunk);
            if (r > 0) {
                into.append(chunk, static_cast<size_t>(r));
            } else {
                close(fd);
                fd = -1;
            }
        };
        drain(out_index, out_fd, result.out);
        drain(err_index, err_fd, result.err);
    }
    if (in_fd >= 0) {
        close(in_fd);
    }
}

}  // namespace

RunResult run_program(const std::string& path, const std::vector<std::string>& args,
                      const RunOptions& options) {
    int in_pipe[2] = {-1, -1}, out_pipe[2], err_pipe[2];
    bool feed_stdin = options.stdin_file.empty();
    if ((feed_stdin && pipe2(in_pipe, O_CLOEXEC) != 0) || pipe2(out_pipe, O_CLOEXEC) != 0 ||
        pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe2: ") + strerror(errno));
    }
    std::string search_path = "/usr/sbin:/usr/bin:/sbin:/bin";
    std::vector<std::string> full_args = args;
    std::string program = path;
    if (!options.prefix.empty()) {
        // The prefix command finds the program by its argv[0] on PATH, so the
        // program still sees the argv[0] the test chose.
        program = options.prefix[0];
        full_args = options.prefix;
        full_args.insert(full_args.end(), args.begin(), args.end());
        search_path = std::filesystem::path(path).parent_path().string() + ":" + search_path;
    }
    std::vector<std::string> env_strings = {"PATH=" + search_path};
    bool locale_given = false;
    for (const auto& [name, value] : options.env) {
        env_strings.push_back(name + "=" + value);
        locale_given |= name == "LC_ALL";
    }
    if (!locale_given) {
        env_strings.push_back("LC_ALL=C");
    }
    // The sanitizer runtime reads its options from the environment.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        const char* value = getenv(name);
        bool overridden = false;
        for (const auto& entry : options.env) {
            overridden |= entry.first == name;
        }
        if (value != nullptr && !overridden) {
            env_strings.push_back(std::string(name) + "=" + value);
        }
    }
    std::vector<char*> argv = to_argv(full_args);
    std::vector<char*> envp = to_argv(env_strings);

    pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error(std::string("fork: ") + strerror(errno));
    }
    if (pid == 0) {
        if (feed_stdin) {
            dup2(in_pipe[0], 0);
        } else {
            int fd = open(options.stdin_file.c_str(), O_RDONLY);
            if (fd < 0 || dup2(fd, 0) < 0) {
                _exit(126);
            }
        }
        if (!options.stdout_file.empty()) {
            int fd = open(options.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || dup2(fd, 1) < 0) {
                _exit(126);
            }
        } else {
            dup2(out_pipe[1], 1);
        }
        dup2(err_pipe[1], 2);
        if (options.close_stdout) {
            close(1);
        }
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) {
            _exit(126);
        }
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    if (feed_stdin) {
        close(in_pipe[0]);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    RunResult result;
    pump(feed_stdin ? in_pipe[1] : -1, options.stdin_data, out_pipe[0], err_pipe[0], result);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return result;
}

std::string copy_program_for_others(const TempDir& dir, const std::string& binary,
                                    const std::string& name) {
    chmod(dir.path().c_str(), 0755);
    std::string bin = dir / "bin";
    mkdir(bin.c_str(), 0755);
    std::string copy = bin + "/" + name;
    std::filesystem::copy_file(binary, copy);
    chmod(copy.c_str(), 0755);
    return copy;
}

RunOptions as_nobody(const std::string& cwd) {
    RunOptions options;
    options.prefix = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    options.cwd = cwd;
    return options;
}

RunResult run_shell(const std::string& script, const RunOptions& options) {
    return run_program("/bin/sh", {"sh", "-c", script}, options);
}

void write_file(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

}  // namespace fileutils_test
