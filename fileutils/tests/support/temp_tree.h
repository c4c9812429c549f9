// A temporary directory tree for one test: made under $TMPDIR (or /tmp) with
// a unique name, filled through small helpers, removed with everything in it
// when the object goes away.  Helpers fail the current test (gtest ASSERT) on
// errors; paths they return are absolute.
#pragma once

#include <string>

class TempTree {
  public:
    TempTree();
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    // The root of the tree.
    const std::string& root() const { return root_; }
    // root() + "/" + relative.
    std::string path(const std::string& relative) const;

    // Writes a file (made or truncated, mode 0644); its path.
    std::string file(const std::string& relative, const std::string& contents = "") const;
    // Makes a directory (parents must exist); its path.
    std::string dir(const std::string& relative, unsigned mode = 0755) const;
    // Makes a symbolic link at `relative` pointing to `target`; its path.
    std::string symlink(const std::string& target, const std::string& relative) const;

  private:
    std::string root_;
};

// The contents of a file (empty when it cannot be read).
std::string read_file(const std::string& name);
