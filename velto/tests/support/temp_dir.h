// Temporary directories for tests: each test makes its own, writes its
// fixtures into it and leaves nothing behind when the object goes away.
#pragma once

#include <string>

namespace velto_test {

class TempDir {
  public:
    // Makes a fresh directory under $TMPDIR (or /tmp); aborts the test
    // binary when it cannot.
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // Absolute path of `name` inside the directory.
    std::string PathOf(const std::string& name) const;
    // Writes `contents` to `name` (parent directories included) and returns
    // its path.
    std::string WriteFile(const std::string& name, const std::string& contents) const;
    // Makes the subdirectory `name` and returns its path.
    std::string MakeDir(const std::string& name) const;

  private:
    std::string path_;
};

// Whole contents of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace velto_test
