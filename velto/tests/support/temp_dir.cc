// Temporary directories for tests (see temp_dir.h).
#include "support/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace velto_test {

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/velto-test-XXXXXX";
    std::string buffer = pattern;
    if (mkdtemp(buffer.data()) == nullptr) {
        fprintf(stderr, "mkdtemp(%s) failed: %s\n", pattern.c_str(), strerror(errno));
        abort();
    }
    path_ = buffer;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::PathOf(const std::string& name) const {
    return path_ + "/" + name;
}

std::string TempDir::WriteFile(const std::string& name, const std::string& contents) const {
    std::string full = PathOf(name);
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    std::ofstream out(full, std::ios::binary);
    out << contents;
    return full;
}

std::string TempDir::MakeDir(const std::string& name) const {
    std::string full = PathOf(name);
    std::filesystem::create_directories(full);
    return full;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

}  // namespace velto_test
