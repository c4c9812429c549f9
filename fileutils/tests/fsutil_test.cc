// Descriptors above 2, F_DUPFD_CLOEXEC emulation, full transfers, directory
// lists, link reading, linkat_compat's own link following and the
// security-context wrappers.  Tests that make the library remember a kernel
// answer run in a child process so that later tests see a fresh state.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <selinux/selinux.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "dirlist.h"
#include "fd-util.h"
#include "full-io.h"
#include "linkat-compat.h"
#include "readlink-at.h"
#include "secctx.h"
#include "support/in_child.h"
#include "support/interpose.h"
#include "support/temp_tree.h"

namespace {

bool is_open(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

TEST(FdUtilTest, OpensStayAboveStdioWithDescriptorZeroClosed) {
    TempTree tree;
    std::string file = tree.file("f", "data");
    std::string dir = tree.dir("d");
    EXPECT_EQ(run_in_child([&] {
                  close(STDIN_FILENO);
                  int fd = open_above_stdio(file.c_str(), O_RDONLY);
                  EXPECT_GE(fd, 3);
                  EXPECT_FALSE(is_open(STDIN_FILENO));
                  close(fd);

                  DIR* stream = opendir_above_stdio(dir.c_str());
                  ASSERT_NE(stream, nullptr);
                  EXPECT_GE(dirfd(stream), 3);
                  EXPECT_FALSE(is_open(STDIN_FILENO));
                  closedir(stream);

                  EXPECT_EQ(fd_move_above_stdio(-1), -1);
                  EXPECT_EQ(open_above_stdio(tree.path("missing").c_str(), O_RDONLY), -1);
                  EXPECT_EQ(errno, ENOENT);
                  EXPECT_FALSE(is_open(STDIN_FILENO));
              }),
              0);
}

TEST(FdUtilTest, DupfdCloexecEmulatedAfterEinvalAndRemembered) {
    EXPECT_EQ(run_in_child([] {
                  InterposeScope scope("fail:dupfd_cloexec:EINVAL");
                  int first = fcntl_compat(STDERR_FILENO, F_DUPFD_CLOEXEC, 10);
                  ASSERT_GE(first, 10);
                  EXPECT_TRUE(fcntl(first, F_GETFD) & FD_CLOEXEC);
                  EXPECT_EQ(interpose_count("dupfd_cloexec"), 1);

                  int second = fd_dup_cloexec(STDERR_FILENO);
                  ASSERT_GE(second, 0);
                  EXPECT_TRUE(fcntl(second, F_GETFD) & FD_CLOEXEC);
                  EXPECT_EQ(interpose_count("dupfd_cloexec"), 1) << "went to the kernel again";
                  close(first);
                  close(second);
              }),
              0);
}

TEST(FdUtilTest, SetCloexecBothWays) {
    int fd = dup(STDERR_FILENO);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fd_set_cloexec(fd, true), 0);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(fd_set_cloexec(fd, false), 0);
    EXPECT_FALSE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    close(fd);
    EXPECT_EQ(fd_set_cloexec(fd, true), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(FullIoTest, WriteToFullDeviceStopsWithEnospc) {
    int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char buffer[100] = {};
    errno = 0;
    EXPECT_LT(write_fully(fd, buffer, sizeof buffer), sizeof buffer);
    EXPECT_EQ(errno, ENOSPC);
    close(fd);
}

TEST(FullIoTest, WriteOfZeroBytesStopsWithEnospc) {
    TempTree tree;
    int fd = open(tree.path("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::string rule = "fail:write:0:1::" + std::to_string(fd);
    InterposeScope scope(rule.c_str());
    const char text[] = "abcdef";
    EXPECT_EQ(write_fully(fd, text, 3), 3u);  // the first write passes
    errno = 0;
    EXPECT_EQ(write_fully(fd, text, 6), 0u);
    EXPECT_EQ(errno, ENOSPC);
    close(fd);
}

TEST(FullIoTest, ReadStopsAtEndOfFileWithErrnoZero) {
    TempTree tree;
    int fd = open(tree.file("in", "hello").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char buffer[16];
    errno = EIO;
    EXPECT_EQ(read_fully(fd, buffer, sizeof buffer), 5u);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_EQ(read_fully(fd, buffer, 0), 0u);
    close(fd);

    std::string rule = "fail:read:EIO:::" + std::to_string(fd);
    InterposeScope scope(rule.c_str());
    EXPECT_EQ(read_eintr_safe(fd, buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, EIO);
}

std::vector<std::string> names_of(const char* list) {
    std::vector<std::string> names;
    for (const char* p = list; *p != '\0'; p += strlen(p) + 1) {
        names.emplace_back(p);
    }
    return names;
}

TEST(DirlistTest, EmptyDirectoryIsOneNul) {
    TempTree tree;
    char* list = dirlist_from_path(tree.dir("empty").c_str());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[0], '\0');
    free(list);
}

TEST(DirlistTest, ListsEveryNameButDotAndDotDot) {
    TempTree tree;
    tree.dir("d");
    std::set<std::string> expected;
    // Enough long names to make the 512-byte block grow several times.
    for (int i = 0; i < 40; ++i) {
        std::string name = std::string(60, 'n') + std::to_string(i);
        tree.file("d/" + name);
        expected.insert(name);
    }
    for (const char* name : {".hidden", "..x", "..."}) {
        tree.file(std::string("d/") + name);
        expected.insert(name);
    }
    char* list = dirlist_from_path(tree.path("d").c_str());
    ASSERT_NE(list, nullptr);
    std::vector<std::string> names = names_of(list);
    free(list);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
    EXPECT_EQ(names.size(), expected.size());
}

TEST(DirlistTest, ReaddirErrorGivesNoneWithItsErrno) {
    TempTree tree;
    tree.dir("d");
    tree.file("d/a");
    InterposeScope scope("fail:readdir:EIO:1");
    errno = 0;
    EXPECT_EQ(dirlist_from_path(tree.path("d").c_str()), nullptr);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(dirlist_from_path(tree.path("missing").c_str()), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

// Records what readlink_at_general asks of its allocator and reader.
std::vector<size_t> allocated;
std::vector<size_t> reallocated;
std::vector<size_t> read_sizes;

void* recording_allocate(size_t size) {
    allocated.push_back(size);
    return malloc(size);
}
void* recording_reallocate(void* block, size_t size) {
    reallocated.push_back(size);
    return realloc(block, size);
}
ssize_t recording_reader(int dir, const char* name, char* buffer, size_t size) {
    read_sizes.push_back(size);
    return readlinkat(dir, name, buffer, size);
}

TEST(ReadlinkTest, LongTargetGrowsTheBufferThenShrinksToFit) {
    TempTree tree;
    const std::string target(3000, 't');
    std::string link = tree.symlink(target, "l");
    allocated.clear();
    reallocated.clear();
    read_sizes.clear();
    const LinkAllocator allocator = {recording_allocate, recording_reallocate, free, nullptr};
    char* result =
        readlink_at_general(AT_FDCWD, link.c_str(), nullptr, 0, &allocator, recording_reader);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(std::string(result), target);
    EXPECT_EQ(read_sizes, (std::vector<size_t>{1024, 2048, 4096}));
    EXPECT_EQ(allocated, (std::vector<size_t>{2048, 4096}));
    EXPECT_EQ(reallocated, (std::vector<size_t>{3001}));
    free(result);
}

TEST(ReadlinkTest, CallerBufferThatFitsIsReturnedAsIs) {
    TempTree tree;
    std::string link = tree.symlink("short/target", "l");
    char buffer[64];
    char* result = readlink_at_general(AT_FDCWD, link.c_str(), buffer, sizeof buffer, nullptr,
                                       readlink_cwd_only);
    EXPECT_EQ(result, buffer);
    EXPECT_STREQ(buffer, "short/target");

    char* copy = readlink_at_alloc(AT_FDCWD, link.c_str());
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "short/target");
    free(copy);

    EXPECT_EQ(readlink_at_alloc(AT_FDCWD, tree.file("plain").c_str()), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

struct stat stat_of(const std::string& name) {
    struct stat st = {};
    EXPECT_EQ(lstat(name.c_str(), &st), 0) << name;
    return st;
}

// With the kernel refusing AT_SYMLINK_FOLLOW, linkat_compat follows the
// chain itself.  One child for every case: the refusal is remembered.
TEST(LinkatCompatTest, FollowsLinksItselfWhereTheKernelRefuses) {
    TempTree tree;
    std::string file = tree.file("file", "x");
    tree.dir("sub");
    tree.symlink("../file", "sub/l2");
    tree.symlink("sub/l2", "l1");
    // Chains of 19 and 20 links ending at the file.
    constexpr int kLongest = 20;
    for (int i = 0; i < kLongest; ++i) {
        std::string next = i == kLongest - 1 ? file : tree.path("c" + std::to_string(i + 1));
        tree.symlink(next, "c" + std::to_string(i));
    }
    tree.symlink("nowhere", "dangling");
    EXPECT_EQ(run_in_child([&] {
                  InterposeScope scope("fail:linkat_follow:EINVAL");
                  auto link_to = [&](const std::string& source, const std::string& target) {
                      return linkat_compat(AT_FDCWD, tree.path(source).c_str(), AT_FDCWD,
                                           tree.path(target).c_str(), AT_SYMLINK_FOLLOW);
                  };
                  ASSERT_EQ(link_to("l1", "hard"), 0) << strerror(errno);
                  EXPECT_EQ(stat_of(tree.path("hard")).st_ino, stat_of(file).st_ino);

                  EXPECT_EQ(link_to("c1", "hard19"), 0) << strerror(errno);
                  EXPECT_EQ(stat_of(tree.path("hard19")).st_ino, stat_of(file).st_ino);
                  EXPECT_EQ(link_to("c0", "hard20"), -1);
                  EXPECT_EQ(errno, ELOOP);

                  EXPECT_EQ(link_to("dangling", "hard_dangling"), -1);
                  EXPECT_EQ(errno, ENOENT);
                  EXPECT_EQ(interpose_count("linkat_follow"), 1) << "refusal not remembered";
              }),
              0);
}

TEST(LinkatCompatTest, NoFollowLinksTheLinkAndOtherFlagsAreInvalid) {
    TempTree tree;
    tree.file("file");
    std::string link = tree.symlink("file", "l");
    std::string hard = tree.path("hard");
    ASSERT_EQ(linkat_compat(AT_FDCWD, link.c_str(), AT_FDCWD, hard.c_str(), 0), 0);
    EXPECT_TRUE(S_ISLNK(stat_of(hard).st_mode));
    EXPECT_EQ(linkat_compat(AT_FDCWD, link.c_str(), AT_FDCWD, tree.path("x").c_str(),
                            AT_SYMLINK_FOLLOW | AT_SYMLINK_NOFOLLOW),
              -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST(SecctxTest, AnswersWithoutAUsableContextBecomeErrors) {
    InterposeScope scope(
        "con:/empty=@empty;con:/unlabeled=unlabeled;con:/labeled=system_u:object_r:tmp_t:s0;"
        "con:/nofs=!ENOTSUP");
    struct Row {
        const char* name;
        int result;
        int error;
        const char* context;
    };
    const Row rows[] = {
        {"/empty", -1, EOPNOTSUPP, nullptr},
        {"/unlabeled", -1, ENODATA, nullptr},
        {"/labeled", 26, 0, "system_u:object_r:tmp_t:s0"},
        {"/nofs", -1, ENOTSUP, nullptr},
    };
    for (const Row& row : rows) {
        for (auto get : {secctx_get_path, secctx_get_link}) {
            char* context = nullptr;
            errno = 0;
            int result = get(row.name, &context);
            EXPECT_EQ(result, row.result) << row.name;
            if (row.result < 0) {
                EXPECT_EQ(errno, row.error) << row.name;
                // Freed by the wrapper (the sanitizer reports a leak if not).
                EXPECT_EQ(context, nullptr) << row.name;
            } else {
                EXPECT_STREQ(context, row.context);
                freecon(context);
            }
        }
    }
}

}  // namespace
