// Runs programs for end-to-end tests (see run_velto.h).
#include "support/run_velto.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "support/temp_dir.h"

extern char** environ;

namespace velto_test {

namespace {

constexpr size_t kReadChunk = 4096;
constexpr auto kPollInterval = std::chrono::milliseconds(20);

[[noreturn]] void ExecChild(const std::string& program, const std::vector<std::string>& args,
                            const RunOptions& options, int in_fd, int out_fd, int err_fd) {
    dup2(in_fd, STDIN_FILENO);
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    // Only the three standard streams reach the program: a daemon that keeps
    // a stray copy of a pipe would hold the reader here until it exits.
    for (int fd : {in_fd, out_fd, err_fd}) {
        if (fd > STDERR_FILENO) {
            close(fd);
        }
    }
    if (!options.working_dir.empty() && chdir(options.working_dir.c_str()) != 0) {
        fprintf(stderr, "chdir(%s) failed: %s\n", options.working_dir.c_str(), strerror(errno));
        _exit(127);
    }
    for (const auto& name : options.unset_env) {
        unsetenv(name.c_str());
    }
    for (const auto& [name, value] : options.set_env) {
        setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<char*> argv;
    std::string argv0 = options.argv0.empty() ? program : options.argv0;
    argv.push_back(argv0.data());
    std::vector<std::string> copies(args);
    for (auto& arg : copies) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    execve(program.c_str(), argv.data(), environ);
    fprintf(stderr, "execve(%s) failed: %s\n", program.c_str(), strerror(errno));
    _exit(127);
}

// Reads both pipes until both reach end of file; past `deadline` (when one
// is set) the child is killed, which closes them.
void Drain(int out_fd, int err_fd, pid_t child, std::chrono::steady_clock::time_point deadline,
           bool has_deadline, RunResult* result) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&result->out, &result->err};
    int open_count = 2;
    char buffer[kReadChunk];
    while (open_count > 0) {
        int wait_ms = -1;
        if (has_deadline && !result->timed_out) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            wait_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        int ready = poll(fds, 2, wait_ms);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (ready == 0) {
            kill(child, SIGKILL);
            result->timed_out = true;
            continue;
        }
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_count--;
            }
        }
    }
}

}  // namespace

const char* VeltoBinary() {
    return VELTO_BINARY;
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options) {
    RunResult result;
    int in_pipe[2];
    int out_pipe[2];
    int err_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        result.err = std::string("pipe() failed: ") + strerror(errno);
        return result;
    }
    pid_t child = fork();
    if (child == 0) {
        close(in_pipe[1]);
        close(out_pipe[0]);
        close(err_pipe[0]);
        ExecChild(program, args, options, in_pipe[0], out_pipe[1], err_pipe[1]);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (child < 0) {
        result.err = std::string("fork() failed: ") + strerror(errno);
        close(in_pipe[1]);
        close(out_pipe[0]);
        close(err_pipe[0]);
        return result;
    }
    // A child that exits before reading its input must not kill us.
    signal(SIGPIPE, SIG_IGN);
    if (!options.stdin_text.empty()) {
        ssize_t ignored = write(in_pipe[1], options.stdin_text.data(), options.stdin_text.size());
        (void)ignored;
    }
    close(in_pipe[1]);
    bool has_deadline = options.timeout.count() > 0;
    Drain(out_pipe[0], err_pipe[0], child, std::chrono::steady_clock::now() + options.timeout,
          has_deadline, &result);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

RunResult RunVelto(const std::vector<std::string>& args, const RunOptions& options) {
    return RunProgram(VeltoBinary(), args, options);
}

pid_t SpawnVelto(const std::vector<std::string>& args, const std::string& out_path,
                 const std::string& err_path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(VeltoBinary()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t child = -1;
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        child = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

bool WaitForText(const std::string& path, const std::string& text,
                 std::chrono::steady_clock::duration limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        if (ReadFile(path).find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(kPollInterval);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

int WaitForExit(pid_t child, std::chrono::steady_clock::duration limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return status;
}

}  // namespace velto_test
