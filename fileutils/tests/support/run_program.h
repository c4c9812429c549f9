// Test support for the utilities: temporary directories and running a built
// program with a chosen argv[0], environment, standard input and working
// directory, capturing what it writes and how it ends.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace fileutils_test {

// A fresh directory under $TMPDIR (or /tmp), removed with its contents on
// destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

struct RunOptions {
    std::string stdin_data;     // written to a pipe on standard input
    std::string stdin_file;     // or: this file opened on standard input
    std::string stdout_file;    // when set, standard output goes to this file
    bool close_stdout = false;  // start with descriptor 1 closed
    std::string cwd;            // working directory of the child
    std::vector<std::pair<std::string, std::string>> env;  // added to LC_ALL=C and PATH
    // Run through this command first (setpriv ...); it finds the program by
    // args[0] on a PATH that starts with the program's directory.
    std::vector<std::string> prefix;
};

struct RunResult {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

// Runs `path` with argv `args` (args[0] is argv[0] as given).  The child's
// environment holds only LC_ALL=C, PATH and the given additions.
RunResult run_program(const std::string& path, const std::vector<std::string>& args,
                      const RunOptions& options = {});

// Copies the program at `binary` into a fresh `bin` directory of `dir` (both
// opened to everybody) as `name`, so that an unprivileged user can run it;
// returns the copy's path.
std::string copy_program_for_others(const TempDir& dir, const std::string& binary,
                                    const std::string& name);
// Options that run a program as nobody:nogroup (through setpriv) in `cwd`.
RunOptions as_nobody(const std::string& cwd);

// Runs `script` with /bin/sh -c in `cwd` (for shell redirections a test needs).
RunResult run_shell(const std::string& script, const RunOptions& options = {});

// Writes `contents` to `path`, replacing it.
void write_file(const std::string& path, const std::string& contents);
std::string read_file(const std::string& path);

}  // namespace fileutils_test
