// Temporary trees for tests; see temp_tree.h.
#include "support/temp_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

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
