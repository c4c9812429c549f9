// Runs the built velto binary (or any program) with arguments and collects
// its exit status, standard output and standard error.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace velto_test {

struct RunResult {
    int status = -1;         // exit status, or 128 + signal number
    std::string out;         // standard output
    std::string err;         // standard error
    bool timed_out = false;  // killed when the time-out ran out
};

struct RunOptions {
    std::string working_dir;                     // empty: the test's own
    std::map<std::string, std::string> set_env;  // added or replaced
    std::vector<std::string> unset_env;          // removed
    std::string argv0;                           // empty: the program path
    std::string stdin_text;                      // fed to standard input
    std::chrono::milliseconds timeout{0};        // 0: none; else SIGKILL after it
};

// Path of the velto binary of this build.
const char* VeltoBinary();

// Runs `program` with `args`; both output streams are read to their end
// while the program runs, so large outputs cannot block it.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options = {});
// RunProgram on the built velto.
RunResult RunVelto(const std::vector<std::string>& args, const RunOptions& options = {});

// Starts the built velto in the background with standard output and error
// in the files `out_path` and `err_path`, for tests that signal a running
// engine: its process id, or -1.
pid_t SpawnVelto(const std::vector<std::string>& args, const std::string& out_path,
                 const std::string& err_path);
// Polls the file every 20 ms until it holds `text` or the time is up; true
// when found.
bool WaitForText(const std::string& path, const std::string& text,
                 std::chrono::steady_clock::duration limit);
// Waits for the child to end within the limit (killing it otherwise): its
// wait status, or -1 when it had to be killed.
int WaitForExit(pid_t child, std::chrono::steady_clock::duration limit);

}  // namespace velto_test
