// A temporary directory tree for one test, on top of TempDir (removed with
// everything in it when the object goes away), with helpers that fill it.
// Helpers report errors as gtest failures; paths they return are absolute.
#pragma once

#include <string>

#include "support/run_program.h"

class TempTree {
  public:
    // The root of the tree.
    const std::string& root() const { return dir_.path(); }
    // root() + "/" + relative.
    std::string path(const std::string& relative) const { return dir_ / relative; }

    // Writes a file (made or truncated, mode 0644); its path.
    std::string file(const std::string& relative, const std::string& contents = "") const;
    // Makes a directory (parents must exist); its path.
    std::string dir(const std::string& relative, unsigned mode = 0755) const;
    // Makes a symbolic link at `relative` pointing to `target`; its path.
    std::string symlink(const std::string& target, const std::string& relative) const;

  private:
    fileutils_test::TempDir dir_;
};
