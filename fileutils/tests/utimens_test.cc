// Timestamp setters, their remembered fallbacks, the directory-relative
// setter and the resolution-aware comparison.  The library remembers what the
// kernel offers and which devices it has probed for the rest of the process,
// so every test that can change that runs in a child process.
#include "utimens.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/in_child.h"
#include "support/interpose.h"
#include "support/run_program.h"
#include "support/temp_tree.h"

namespace {

constexpr time_t kSomeSecond = 1500000000;  // even, before 2038

struct stat lstat_of(const std::string& name) {
    struct stat st = {};
    EXPECT_EQ(lstat(name.c_str(), &st), 0) << name << ": " << strerror(errno);
    return st;
}

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

TEST(UtimensTest, OmitAndExplicitTimeSendsTwoExplicitTimes) {
    TempTree tree;
    std::string file = tree.file("f");
    EXPECT_EQ(
        run_in_child([&] {
            struct stat before = lstat_of(file);
            InterposeScope scope("watch:utimensat");
            TimestampPair pair = {{0, UTIME_OMIT}, {kSomeSecond, 123456789}};
            ASSERT_EQ(set_times_name(file.c_str(), &pair), 0) << strerror(errno);
            struct stat after = lstat_of(file);
            EXPECT_TRUE(same_time(after.st_atim, before.st_atim));
            EXPECT_EQ(after.st_mtim.tv_sec, kSomeSecond);
            EXPECT_EQ(after.st_mtim.tv_nsec, 123456789);
            std::string log = interpose_log();
            EXPECT_EQ(log.find("OMIT"), std::string::npos) << log;
            EXPECT_NE(log.find(std::to_string(kSomeSecond) + ".123456789 0"), std::string::npos)
                << log;
            EXPECT_EQ(pair.access.tv_nsec, UTIME_OMIT);  // the caller's pair is kept
        }),
        0);
}

TEST(UtimensTest, BothOmitAndInvalidNanosecondsChangeNothing) {
    TempTree tree;
    std::string file = tree.file("f");
    TimestampPair fixed = {{kSomeSecond, 5}, {kSomeSecond, 7}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), reinterpret_cast<timespec*>(&fixed), 0), 0);
    EXPECT_EQ(run_in_child([&] {
                  TimestampPair omit = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
                  EXPECT_EQ(set_times_name(file.c_str(), &omit), 0);
                  for (long bad : {1000000000L, -1L}) {
                      TimestampPair invalid = {{kSomeSecond + 9, bad}, {kSomeSecond + 9, 0}};
                      errno = 0;
                      EXPECT_EQ(set_times_name(file.c_str(), &invalid), -1);
                      EXPECT_EQ(errno, EINVAL);
                      EXPECT_EQ(set_times_name_nofollow(file.c_str(), &invalid), -1);
                      EXPECT_EQ(errno, EINVAL);
                  }
                  struct stat st = lstat_of(file);
                  EXPECT_TRUE(same_time(st.st_atim, fixed.access));
                  EXPECT_TRUE(same_time(st.st_mtim, fixed.modification));
                  EXPECT_EQ(set_times_fd_or_name(-1, nullptr, &fixed), -1);
                  EXPECT_EQ(errno, EBADF);
              }),
              0);
}

TEST(UtimensTest, ValidationResults) {
    struct Row {
        long access_ns, modification_ns;
        int result;
    };
    const Row rows[] = {
        {0, 999999999, 0},   {UTIME_NOW, 5, 1},          {UTIME_NOW, UTIME_NOW, 1},
        {UTIME_OMIT, 5, 2},  {UTIME_NOW, UTIME_OMIT, 2}, {UTIME_OMIT, UTIME_OMIT, 1},
        {1000000000, 0, -1}, {-1, UTIME_NOW, -1},
    };
    for (const Row& row : rows) {
        TimestampPair pair = {{77, row.access_ns}, {88, row.modification_ns}};
        EXPECT_EQ(validate_timespec(&pair), row.result)
            << row.access_ns << " " << row.modification_ns;
        if (row.result > 0) {
            EXPECT_EQ(pair.access.tv_sec, row.access_ns >= UTIME_OMIT ? 0 : 77);
            EXPECT_EQ(pair.modification.tv_sec, row.modification_ns >= UTIME_OMIT ? 0 : 88);
        }
    }
}

TEST(UtimensTest, NofollowSetsTheLinkItself) {
    TempTree tree;
    std::string file = tree.file("f");
    std::string link = tree.symlink("f", "l");
    EXPECT_EQ(run_in_child([&] {
                  struct stat target_before = lstat_of(file);
                  TimestampPair pair = {{kSomeSecond, 1}, {kSomeSecond, 2}};
                  ASSERT_EQ(set_times_name_nofollow(link.c_str(), &pair), 0) << strerror(errno);
                  struct stat st = lstat_of(link);
                  EXPECT_TRUE(same_time(st.st_mtim, pair.modification));
                  EXPECT_TRUE(same_time(lstat_of(file).st_mtim, target_before.st_mtim));
              }),
              0);
}

// With the nanosecond calls answering ENOSYS the microsecond calls take over,
// the markers are resolved first, and the choice is remembered.
TEST(UtimensTest, MicrosecondFallbackIsUsedAndRemembered) {
    TempTree tree;
    std::string file = tree.file("f");
    std::string link = tree.symlink("f", "l");
    EXPECT_EQ(run_in_child([&] {
                  InterposeScope scope(
                      "fail:utimensat:ENOSYS;fail:futimens:ENOSYS;watch:futimesat;watch:utimensat");
                  TimestampPair pair = {{kSomeSecond, 123456789}, {kSomeSecond + 1, 987654321}};
                  ASSERT_EQ(set_times_name(file.c_str(), &pair), 0) << strerror(errno);
                  struct stat st = lstat_of(file);
                  EXPECT_EQ(st.st_atim.tv_nsec, 123456000);  // microseconds only
                  EXPECT_EQ(st.st_mtim.tv_sec, kSomeSecond + 1);
                  EXPECT_EQ(st.st_mtim.tv_nsec, 987654000);
                  EXPECT_EQ(interpose_count("utimensat"), 1);

                  // NOW and OMIT resolved: explicit microsecond times.
                  TimestampPair markers = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
                  ASSERT_EQ(set_times_name(file.c_str(), &markers), 0);
                  st = lstat_of(file);
                  EXPECT_EQ(st.st_mtim.tv_sec, kSomeSecond + 1);
                  EXPECT_GT(st.st_atim.tv_sec, kSomeSecond + 1);

                  // Both NOW: no times at all.
                  TimestampPair now = {{0, UTIME_NOW}, {0, UTIME_NOW}};
                  ASSERT_EQ(set_times_name(file.c_str(), &now), 0);
                  std::string log = interpose_log();
                  EXPECT_NE(log.find("futimesat AT_FDCWD " + file + " NULL"), std::string::npos)
                      << log;
                  EXPECT_EQ(interpose_count("futimesat"), 3);
                  EXPECT_EQ(interpose_count("utimensat"), 1) << "nanosecond call tried again";

                  // Descriptors take the same road.
                  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
                  ASSERT_EQ(set_times_fd_or_name(fd, file.c_str(), &pair), 0);
                  close(fd);
                  EXPECT_EQ(interpose_count("futimens"), 0);
                  EXPECT_EQ(lstat_of(file).st_mtim.tv_nsec, 987654000);

                  // A symbolic link itself cannot be changed any more.
                  errno = 0;
                  EXPECT_EQ(set_times_name_nofollow(link.c_str(), &pair), -1);
                  EXPECT_EQ(errno, ENOSYS);
                  EXPECT_EQ(set_times_name_nofollow(file.c_str(), &pair), 0);
              }),
              0);
}

// The directory-relative setter through /proc/self/fd, and through a change
// into the directory and back when that name is refused.
TEST(UtimensTest, DirectoryRelativeFallbacks) {
    TempTree tree;
    tree.dir("d");
    std::string file = tree.file("d/f");
    TimestampPair pair = {{kSomeSecond, 11}, {kSomeSecond, 22}};
    auto open_dir = [&] { return open(tree.path("d").c_str(), O_RDONLY | O_DIRECTORY); };

    EXPECT_EQ(run_in_child([&] {
                  InterposeScope scope("fail:utimensat_at:ENOSYS;watch:utimensat");
                  int dir = open_dir();
                  ASSERT_EQ(utimensat_compat(dir, "f", &pair, 0), 0) << strerror(errno);
                  EXPECT_TRUE(same_time(lstat_of(file).st_mtim, pair.modification));
                  std::string proc_name = "/proc/self/fd/" + std::to_string(dir) + "/f";
                  EXPECT_NE(interpose_log().find(proc_name), std::string::npos) << interpose_log();
                  // Remembered: the directory-relative call is not tried again.
                  ASSERT_EQ(utimensat_compat(dir, "f", &pair, 0), 0);
                  EXPECT_EQ(interpose_count("utimensat_at"), 1);
                  close(dir);
              }),
              0);

    EXPECT_EQ(
        run_in_child([&] {
            ASSERT_EQ(chdir(tree.root().c_str()), 0);
            InterposeScope scope("fail:utimensat_at:ENOSYS;fail:utimensat:EACCES:::/proc/self/fd/");
            int dir = open_dir();
            ASSERT_EQ(utimensat_compat(dir, "f", &pair, AT_SYMLINK_NOFOLLOW), 0) << strerror(errno);
            EXPECT_TRUE(same_time(lstat_of(file).st_mtim, pair.modification));
            EXPECT_EQ(interpose_count("fchdir"), 2);  // into the directory and back
            char cwd[4096];
            EXPECT_EQ(std::string(getcwd(cwd, sizeof cwd)), tree.root());
            close(dir);
        }),
        0);
}

TEST(UtimensTest, EinvalIsFinalOnlyWithoutNofollow) {
    TempTree tree;
    tree.dir("d");
    std::string file = tree.file("d/f");
    TimestampPair pair = {{kSomeSecond, 11}, {kSomeSecond, 22}};
    EXPECT_EQ(run_in_child([&] {
                  InterposeScope scope("fail:utimensat_at:EINVAL");
                  int dir = open(tree.path("d").c_str(), O_RDONLY | O_DIRECTORY);
                  errno = 0;
                  EXPECT_EQ(utimensat_compat(dir, "f", &pair, 0), -1);
                  EXPECT_EQ(errno, EINVAL);
                  EXPECT_EQ(interpose_count("utimensat"), 1);  // no fallback

                  EXPECT_EQ(utimensat_compat(dir, "f", &pair, AT_SYMLINK_NOFOLLOW), 0);
                  EXPECT_TRUE(same_time(lstat_of(file).st_mtim, pair.modification));
                  // The state was left unknown: the next call asks the kernel.
                  EXPECT_EQ(utimensat_compat(dir, "f", &pair, AT_SYMLINK_NOFOLLOW), 0);
                  EXPECT_EQ(interpose_count("utimensat_at"), 3);
                  EXPECT_EQ(utimensat_compat(dir, "f", &pair, 4), -1);  // not a flag it takes
                  close(dir);
              }),
              0);
}

struct stat source_at(time_t seconds, long nanoseconds) {
    struct stat st = {};
    st.st_mtim = {seconds, nanoseconds};
    return st;
}

TEST(MtimeCmpTest, QuickAnswersAndFineTimesNeedNoProbe) {
    TempTree tree;
    std::string file = tree.file("f");
    EXPECT_EQ(run_in_child([&] {
                  InterposeScope scope("");
                  TimestampPair fine = {{kSomeSecond, 123456789}, {kSomeSecond, 123456789}};
                  ASSERT_EQ(set_times_name(file.c_str(), &fine), 0);
                  interpose_reset();
                  struct stat dst = lstat_of(file);
                  struct Row {
                      time_t seconds;
                      long nanoseconds;
                      int result;
                  };
                  const Row rows[] = {
                      {kSomeSecond + 2, 0, -1},
                      {kSomeSecond - 2, 999999999, 1},
                      {kSomeSecond, 123456789, 0},
                      // Not all nanoseconds multiples of 10: resolution 1.
                      {kSomeSecond, 623456789, -1},
                      {kSomeSecond, 123456788, 1},
                  };
                  for (const Row& row : rows) {
                      struct stat src = source_at(row.seconds, row.nanoseconds);
                      EXPECT_EQ(mtime_cmp_fs_resolution(file.c_str(), &dst, &src,
                                                        MTIME_CMP_TRUNCATE_SOURCE),
                                row.result)
                          << row.seconds << "." << row.nanoseconds;
                  }
                  EXPECT_EQ(interpose_count("utimensat"), 0);
                  struct stat src = source_at(kSomeSecond, 123456790);
                  EXPECT_EQ(mtime_cmp_fs_resolution(file.c_str(), &dst, &src, 0), -1);
              }),
              0);
}

// The comparison on a file system with 1-second times.  `dir` is on it;
// the body runs in a process whose device table is still empty.
void expect_one_second_resolution(const std::string& dir) {
    std::string first = dir + "/first";
    std::string second = dir + "/second";
    for (const std::string& name : {first, second}) {
        fileutils_test::write_file(name, "");
        TimestampPair whole = {{kSomeSecond, 0}, {kSomeSecond, 0}};
        ASSERT_EQ(set_times_name(name.c_str(), &whole), 0) << strerror(errno);
    }
    struct stat dst = lstat_of(first);
    ASSERT_EQ(dst.st_mtim.tv_nsec, 0);
    // The source half a second newer, within the same second.
    struct stat src = source_at(kSomeSecond, 500000000);
    long before = interpose_count("utimensat");
    EXPECT_EQ(mtime_cmp_fs_resolution(first.c_str(), &dst, &src, 0), -1);
    EXPECT_EQ(interpose_count("utimensat"), before);
    EXPECT_EQ(mtime_cmp_fs_resolution(first.c_str(), &dst, &src, MTIME_CMP_TRUNCATE_SOURCE), 0);
    long probes = interpose_count("utimensat");
    EXPECT_GE(probes, before + 1);  // the probe (and putting the time back)
    struct stat after = lstat_of(first);
    EXPECT_TRUE(same_time(after.st_mtim, dst.st_mtim)) << "probe left the time changed";

    // The device is known now: other files on it are not probed.
    struct stat other = lstat_of(second);
    EXPECT_EQ(mtime_cmp_fs_resolution(second.c_str(), &other, &src, MTIME_CMP_TRUNCATE_SOURCE), 0);
    struct stat newer = source_at(kSomeSecond + 1, 100);
    EXPECT_EQ(mtime_cmp_fs_resolution(second.c_str(), &other, &newer, MTIME_CMP_TRUNCATE_SOURCE),
              -1);
    EXPECT_EQ(interpose_count("utimensat"), probes);
}

// A small ext4 image with 128-byte inodes (whole-second times) mounted on a
// loop device in a mount namespace of the child's own; false when the
// machine does not allow that.
bool mount_one_second_file_system(const std::string& image, const std::string& mount_point) {
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return false;
    }
    fileutils_test::RunResult made = fileutils_test::run_shell(
        "truncate -s 8M " + image + " && mkfs.ext4 -q -F -I 128 " + image + " 2>/dev/null");
    if (made.status != 0) {
        return false;
    }
    // The namespace ends with this process, and with it the mount and the
    // loop device (mount -o loop sets it to detach when unmounted).
    return fileutils_test::run_shell("mount -o loop " + image + " " + mount_point).status == 0;
}

TEST(MtimeCmpTest, OneSecondFileSystemTruncatesTheSource) {
    TempTree tree;
    std::string mount_point = tree.dir("mnt");
    std::string image = tree.path("fs.img");
    EXPECT_EQ(run_in_child([&] {
                  if (mount_one_second_file_system(image, mount_point)) {
                      InterposeScope scope("watch:utimensat");
                      expect_one_second_resolution(mount_point);
                      return;
                  }
                  // Elsewhere the interposer plays the 1-second file system.
                  std::string rule = "watch:utimensat;seconds:" + mount_point;
                  InterposeScope scope(rule.c_str());
                  expect_one_second_resolution(mount_point);
              }),
              0);
}

}  // namespace
