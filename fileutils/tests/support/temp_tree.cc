// Temporary trees for tests; see temp_tree.h.
#include "temp_tree.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// Descriptors nftw may keep open while walking.
constexpr int kWalkDescriptors = 16;

int remove_entry(const char* name, const struct stat*, int, FTW*) {
    // Tests make directories without write or search permission; give them
    // back so that their contents can go.
    chmod(name, S_IRWXU);
    return remove(name);
}

int open_up(const char* name, const struct stat* st, int type, FTW*) {
    if (type == FTW_D || type == FTW_DNR) {
        chmod(name, S_IRWXU);
    }
    return 0;
}

}  // namespace

TempTree::TempTree() {
    const char* base = getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/fileutils-test.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp " << pattern << ": " << strerror(errno);
        return;
    }
    root_ = name.data();
}

TempTree::~TempTree() {
    if (root_.empty()) {
        return;
    }
    // First pass opens every directory up (pre-order), second removes
    // everything (post-order, links not followed).
    nftw(root_.c_str(), open_up, kWalkDescriptors, FTW_PHYS);
    nftw(root_.c_str(), remove_entry, kWalkDescriptors, FTW_DEPTH | FTW_PHYS);
}

std::string TempTree::path(const std::string& relative) const {
    return root_ + "/" + relative;
}

std::string TempTree::file(const std::string& relative, const std::string& contents) const {
    std::string name = path(relative);
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0) << "open " << name << ": " << strerror(errno);
    if (fd >= 0) {
        EXPECT_EQ(write(fd, contents.data(), contents.size()),
                  static_cast<ssize_t>(contents.size()));
        close(fd);
    }
    return name;
}

std::string TempTree::dir(const std::string& relative, unsigned mode) const {
    std::string name = path(relative);
    EXPECT_EQ(mkdir(name.c_str(), mode), 0) << "mkdir " << name << ": " << strerror(errno);
    return name;
}

std::string TempTree::symlink(const std::string& target, const std::string& relative) const {
    std::string name = path(relative);
    EXPECT_EQ(::symlink(target.c_str(), name.c_str()), 0)
        << "symlink " << name << ": " << strerror(errno);
    return name;
}

std::string read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}
