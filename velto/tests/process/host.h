// What the process tests and the engine host they start agree on (see
// host_main_test.cc), and the helpers that start and watch a host.  Kept
// inline here: the tests of this folder are one binary, built from its
// *_test.cc files only.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/run_velto.h"

namespace velto_test {

// Set in the environment: the test binary runs as an engine host.
inline constexpr const char* kHostVariable = "VELTO_PROCESS_HOST";
// File that receives the host's system-log messages.
inline constexpr const char* kHostSyslogVariable = "VELTO_PROCESS_SYSLOG";
// Logged once start-up is through and the idle loop begins.
inline constexpr const char* kHostRunningLine = "host: polling signals\n";
// Generous bound for a daemon to come up or go away on a loaded machine.
inline constexpr double kSettleSeconds = 20.0;

// Absolute path of the running test binary, which is also the host.
inline std::string HostProgram() {
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

// Starts the host with `args`, its system log going to `syslog_path`, and
// waits for it (for a daemon: for the parent) to end.
inline RunResult RunHost(const std::vector<std::string>& args, const std::string& syslog_path,
                         const std::map<std::string, std::string>& extra_env = {}) {
    RunOptions options;
    options.set_env = extra_env;
    options.set_env[kHostVariable] = "1";
    options.set_env[kHostSyslogVariable] = syslog_path;
    return RunProgram(HostProgram(), args, options);
}

// Polls until `predicate` holds or `seconds` pass; the last answer.
template <typename Predicate>
bool WaitUntil(Predicate predicate, double seconds = kSettleSeconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return predicate();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Makes this process the reaper of orphans, so that a daemon that left its
// parent can still be waited for and its exit status read.
inline void BecomeSubreaper() {
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
}

inline int DecodeStatus(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits up to `seconds` for `pid` (a child or a reaped orphan) to end; its
// exit status, 128 + signal, or -1 when it did not end in time.
inline int WaitForExit(pid_t pid, double seconds = kSettleSeconds) {
    int status = 0;
    bool ended = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, seconds);
    return ended ? DecodeStatus(status) : -1;
}

// Waits for any orphan but `keep` to end; false when none did in time.
inline bool WaitForAnyOtherExit(pid_t keep, pid_t* pid, int* status,
                                double seconds = kSettleSeconds) {
    return WaitUntil(
        [&] {
            int raw = 0;
            pid_t ended = waitpid(-1, &raw, WNOHANG);
            if (ended > 0 && ended != keep) {
                *pid = ended;
                *status = DecodeStatus(raw);
                return true;
            }
            return false;
        },
        seconds);
}

inline bool FileExists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The pid written in a pid file, 0 when there is none.
inline pid_t ReadPidFile(const std::string& path) {
    std::string text = ReadWholeFile(path);
    return text.empty() ? 0 : static_cast<pid_t>(std::atoi(text.c_str()));
}

// The process's command line, its arguments joined by single blanks.
inline std::string CommandLineOf(pid_t pid) {
    std::string raw = ReadWholeFile("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : raw) {
        if (c == '\0') {
            c = ' ';
        }
    }
    return raw;
}

// One line of /proc/<pid>/status ("Uid", "Gid", "Groups"): its values
// joined by single blanks.
inline std::string StatusLine(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(name + ":", 0) == 0) {
            std::istringstream words(line.substr(name.size() + 1));
            std::string word;
            std::string joined;
            while (words >> word) {
                joined += (joined.empty() ? "" : " ") + word;
            }
            return joined;
        }
    }
    return "";
}

// Whether the process is running (not gone, not a zombie).
inline bool IsRunning(pid_t pid) {
    std::string state = StatusLine(pid, "State");
    return !state.empty() && state[0] != 'Z';
}

}  // namespace velto_test
