// Test support: runs a built program in a child process with a given
// standard input and collects its exit status and both output streams, and
// makes a temporary directory that is removed with everything in it.

#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tools_test {

struct ProgramResult {
    int status = -1;  // exit status, or 128 + signal number when killed
    std::string out;
    std::string err;
};

// Runs argv[0] (a path) with the arguments, feeding `input` on standard input.
// `environment` entries ("NAME=VALUE") are added to the inherited environment.
// Fails the calling test (and returns status -1) when the child cannot be
// started.
ProgramResult run_program(const std::vector<std::string>& argv, const std::string& input = {},
                          const std::vector<std::string>& environment = {});

// A fresh directory under $TMPDIR (or /tmp), removed recursively on
// destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

}  // namespace tools_test
