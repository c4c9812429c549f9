// Long directory changes, the saved working directory and /proc names.  The
// directory changes run in child processes.
#include "chdir-long.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dirlist.h"
#include "proc-fd-path.h"
#include "support/in_child.h"
#include "support/temp_tree.h"

namespace {

constexpr size_t kComponentLength = 99;  // 100 bytes with its slash
constexpr int kComponents = 100;         // a 10,000-byte name

size_t open_descriptors() {
    char* list = dirlist_from_path("/proc/self/fd");
    size_t count = 0;
    for (const char* p = list; p != nullptr && *p != '\0'; p += strlen(p) + 1) {
        ++count;
    }
    free(list);
    return count;
}

ino_t inode_of(const char* name) {
    struct stat st = {};
    EXPECT_EQ(stat(name, &st), 0) << strerror(errno);
    return st.st_ino;
}

// Makes `count` nested directories under `root` with mkdirat, each named
// `component`; gives the relative name (with a trailing slash) and the
// inode of the deepest.
std::string make_deep_tree(const std::string& root, const std::string& component, int count,
                           ino_t* deepest) {
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    std::string name;
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(mkdirat(fd, component.c_str(), 0755), 0) << strerror(errno);
        int next = openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_GE(next, 0);
        close(fd);
        fd = next;
        name += component + "/";
    }
    struct stat st;
    fstat(fd, &st);
    *deepest = st.st_ino;
    close(fd);
    return name;
}

// Removes what make_deep_tree made, deepest first, by descriptor: the names
// are too long for the tree's own clean-up.
void remove_deep_tree(const std::string& root, const std::string& component, int count) {
    std::vector<int> fds = {open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    for (int i = 0; i + 1 < count; ++i) {
        fds.push_back(openat(fds.back(), component.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    for (auto it = fds.rbegin(); it != fds.rend(); ++it) {
        EXPECT_EQ(unlinkat(*it, component.c_str(), AT_REMOVEDIR), 0) << strerror(errno);
        close(*it);
    }
}

TEST(ChdirLongTest, EntersANameLongerThanThePathLimit) {
    TempTree tree;
    ino_t deepest = 0;
    std::string name =
        make_deep_tree(tree.root(), std::string(kComponentLength, 'd'), kComponents, &deepest);
    ASSERT_EQ(name.size(), 10000u);
    EXPECT_EQ(run_in_child([&] {
                  ASSERT_EQ(chdir(tree.root().c_str()), 0);
                  ASSERT_EQ(chdir(name.c_str()), -1);
                  ASSERT_EQ(errno, ENAMETOOLONG);
                  size_t before = open_descriptors();
                  EXPECT_EQ(chdir_long(name.data()), 0) << strerror(errno);
                  EXPECT_EQ(inode_of("."), deepest);
                  EXPECT_EQ(open_descriptors(), before);
                  EXPECT_EQ(name.size(), 10000u);
                  EXPECT_EQ(name.find('\0'), std::string::npos);  // restored
              }),
              0);

    // Absolute: the leading slash is stepped into first.
    std::string absolute = tree.root() + "/" + name;
    EXPECT_EQ(run_in_child([&] {
                  EXPECT_EQ(chdir_long(absolute.data()), 0) << strerror(errno);
                  EXPECT_EQ(inode_of("."), deepest);
              }),
              0);
    remove_deep_tree(tree.root(), std::string(kComponentLength, 'd'), kComponents);
}

TEST(ChdirLongTest, OverlongComponentFailsAndChangesNothing) {
    TempTree tree;
    ino_t deepest = 0;
    std::string prefix =
        make_deep_tree(tree.root(), std::string(kComponentLength, 'd'), 40, &deepest);
    std::string name = prefix + std::string(5000, 'x');
    std::string short_name(300, 's');  // over NAME_MAX, under the path limit
    EXPECT_EQ(run_in_child([&] {
                  ASSERT_EQ(chdir(tree.root().c_str()), 0);
                  ino_t start = inode_of(".");
                  size_t before = open_descriptors();
                  EXPECT_EQ(chdir_long(name.data()), -1);
                  EXPECT_EQ(errno, ENAMETOOLONG);
                  EXPECT_EQ(inode_of("."), start);
                  EXPECT_EQ(open_descriptors(), before);

                  EXPECT_EQ(chdir_long(short_name.data()), -1);
                  EXPECT_EQ(errno, ENAMETOOLONG);
                  EXPECT_EQ(inode_of("."), start);
              }),
              0);
}

TEST(ChdirLongTest, SavedWorkingDirectoryRoundTrip) {
    TempTree tree;
    tree.dir("sub");
    EXPECT_EQ(run_in_child([&] {
                  ASSERT_EQ(chdir(tree.root().c_str()), 0);
                  ino_t start = inode_of(".");
                  SavedCwd cwd;
                  ASSERT_EQ(cwd_save(&cwd), 0);
                  EXPECT_GE(cwd.desc, 3);
                  EXPECT_TRUE(fcntl(cwd.desc, F_GETFD) & FD_CLOEXEC);
                  ASSERT_EQ(chdir("sub"), 0);
                  EXPECT_EQ(cwd_restore(&cwd), 0);
                  EXPECT_EQ(inode_of("."), start);
                  cwd_free(&cwd);
              }),
              0);
}

TEST(ProcFdPathTest, FitsTheBufferUpTo4005Bytes) {
    char buffer[kProcFdPathBufferSize];
    int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The descriptor's digits take part of the fixed 27 bytes: a name of
    // 4005 bytes always fits.
    std::string fits(4005, 'n');
    char* result = proc_fd_path(buffer, fd, fits.c_str());
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result, buffer);
    EXPECT_EQ(std::string(result), "/proc/self/fd/" + std::to_string(fd) + "/" + fits);

    std::string longer(4006, 'n');
    result = proc_fd_path(buffer, fd, longer.c_str());
    ASSERT_NE(result, nullptr);
    EXPECT_NE(result, buffer);
    EXPECT_EQ(std::string(result), "/proc/self/fd/" + std::to_string(fd) + "/" + longer);
    free(result);

    buffer[0] = 'x';
    EXPECT_EQ(proc_fd_path(buffer, fd, ""), buffer);
    EXPECT_EQ(buffer[0], '\0');
    close(fd);
}

}  // namespace
