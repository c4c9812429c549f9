// The copy engine called directly, with the options install never sets:
// hard and symbolic links, recursive copies that keep hard links and refuse
// to copy into themselves, FIFOs read as data or made anew, update mode,
// moves (by rename, and by copy when rename answers EXDEV), a dangling
// destination link, a source replaced after its stat, extended attributes,
// and the creation mode of a copy whose final mode is set later.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "copy.h"
#include "source_map.h"
#include "support/in_child.h"
#include "support/interpose.h"
#include "support/run_program.h"

namespace {

using fileutils_test::read_file;
using fileutils_test::TempDir;
using fileutils_test::write_file;

// Options for a plain copy: follow links, write data, keep nothing.
CopyOptions plain_options() {
    CopyOptions x;
    copy_options_defaults(&x);
    x.deref_mode = deref_always;
    x.overwrite_mode = overwrite_unspecified;
    x.sparse_mode = SPARSE_AUTO;
    x.reflink_mode = REFLINK_NEVER;
    x.copy_data = true;
    return x;
}

struct Copied {
    bool ok;
    bool into_self;
    bool renamed;
    std::string err;
};

Copied copy(const std::string& src, const std::string& dst, const CopyOptions& x) {
    Copied result{};
    testing::internal::CaptureStderr();
    result.ok =
        copy_toplevel(src.c_str(), dst.c_str(), false, &x, &result.into_self, &result.renamed);
    result.err = testing::internal::GetCapturedStderr();
    return result;
}

struct stat lstat_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// The source map is one per process and copies remember inodes in it, so
// each test copies in a child of its own with a fresh map, as one run of a
// program would; its exit status (0 when its assertions held).
int own_run(const std::function<void()>& body) {
    return run_in_child([&] {
        srcmap_init();
        body();
    });
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(CopyEngine, HardAndSymbolicLinksInsteadOfCopies) {
    TempDir dir;
    EXPECT_EQ(own_run([&] {
                  write_file(dir / "a", "alpha");
                  CopyOptions hard = plain_options();
                  hard.hard_link = true;
                  ASSERT_TRUE(copy(dir / "a", dir / "h", hard).ok);
                  EXPECT_EQ(lstat_of(dir / "h").st_ino, lstat_of(dir / "a").st_ino);

                  CopyOptions soft = plain_options();
                  soft.symbolic_link = true;
                  ASSERT_TRUE(copy(dir / "a", dir / "s", soft).ok);
                  EXPECT_TRUE(S_ISLNK(lstat_of(dir / "s").st_mode));
                  EXPECT_EQ(std::filesystem::read_symlink(dir / "s").string(), dir / "a");

                  // A relative target only makes sense in the current directory.
                  mkdir((dir / "elsewhere").c_str(), 0755);
                  ASSERT_EQ(chdir(dir.path().c_str()), 0);
                  Copied here = copy("a", "s2", soft);
                  EXPECT_TRUE(here.ok) << here.err;
                  Copied relative = copy("a", "elsewhere/s", soft);
                  EXPECT_FALSE(relative.ok);
                  EXPECT_TRUE(contains(relative.err,
                                       "'elsewhere/s': can make relative symbolic links only "
                                       "in current directory"))
                      << relative.err;
                  EXPECT_EQ(std::filesystem::read_symlink(dir / "s2").string(), "a");
              }),
              0);
}

TEST(CopyEngine, RecursiveCopyKeepsHardLinksAndRefusesItself) {
    TempDir dir;
    mkdir((dir / "d").c_str(), 0750);
    mkdir((dir / "d/sub").c_str(), 0700);
    write_file(dir / "d/one", "one");
    ASSERT_EQ(link((dir / "d/one").c_str(), (dir / "d/sub/two").c_str()), 0);
    symlink("one", (dir / "d/link").c_str());
    CopyOptions x = plain_options();
    x.recursive = true;
    x.preserve_links = true;
    x.preserve_mode = true;
    x.deref_mode = deref_never;
    EXPECT_EQ(own_run([&] {
                  Copied made = copy(dir / "d", dir / "e", x);
                  EXPECT_TRUE(made.ok) << made.err;
              }),
              0);
    EXPECT_EQ(read_file(dir / "e/one"), "one");
    EXPECT_EQ(lstat_of(dir / "e/one").st_ino, lstat_of(dir / "e/sub/two").st_ino);
    EXPECT_NE(lstat_of(dir / "e/one").st_ino, lstat_of(dir / "d/one").st_ino);
    EXPECT_TRUE(S_ISLNK(lstat_of(dir / "e/link").st_mode));
    EXPECT_EQ(lstat_of(dir / "e").st_mode & 07777, 0750u);
    EXPECT_EQ(lstat_of(dir / "e/sub").st_mode & 07777, 0700u);

    EXPECT_EQ(
        own_run([&] {
            Copied self = copy(dir / "d", dir / "d/sub/inner", x);
            EXPECT_FALSE(self.ok);
            EXPECT_TRUE(self.into_self);
            EXPECT_TRUE(contains(self.err, "cannot copy a directory, '" + (dir / "d") +
                                               "', into itself, '" + (dir / "d/sub/inner") + "'"))
                << self.err;
        }),
        0);

    CopyOptions flat = plain_options();
    Copied omitted = copy(dir / "d", dir / "f", flat);
    EXPECT_FALSE(omitted.ok);
    EXPECT_TRUE(contains(omitted.err, "omitting directory")) << omitted.err;
}

TEST(CopyEngine, AFifoReadAsDataOrMadeAnew) {
    TempDir dir;
    EXPECT_EQ(own_run([&] {
                  std::string fifo = dir / "fifo";
                  ASSERT_EQ(mkfifo(fifo.c_str(), 0640), 0);
                  CopyOptions as_data = plain_options();
                  as_data.specials_as_regular = true;
                  pid_t writer = fork();
                  ASSERT_GE(writer, 0);
                  if (writer == 0) {
                      int fd = open(fifo.c_str(), O_WRONLY);
                      (void)!write(fd, "through the pipe", 16);
                      _exit(0);
                  }
                  Copied data = copy(fifo, dir / "data", as_data);
                  int status;
                  waitpid(writer, &status, 0);
                  ASSERT_TRUE(data.ok) << data.err;
                  EXPECT_TRUE(S_ISREG(lstat_of(dir / "data").st_mode));
                  EXPECT_EQ(read_file(dir / "data"), "through the pipe");

                  Copied made = copy(fifo, dir / "again", plain_options());
                  ASSERT_TRUE(made.ok) << made.err;
                  EXPECT_TRUE(S_ISFIFO(lstat_of(dir / "again").st_mode));
              }),
              0);
}

TEST(CopyEngine, UpdateLeavesANewerDestinationAlone) {
    TempDir dir;
    EXPECT_EQ(own_run([&] {
                  write_file(dir / "src", "new");
                  write_file(dir / "dst", "old");
                  timespec old_times[2] = {{1000, 0}, {1000, 0}};
                  CopyOptions x = plain_options();
                  x.update = true;
                  ASSERT_TRUE(copy(dir / "src", dir / "dst", x).ok);
                  EXPECT_EQ(read_file(dir / "dst"), "old");  // the destination is newer

                  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "dst").c_str(), old_times, 0), 0);
                  ASSERT_TRUE(copy(dir / "src", dir / "dst", x).ok);
                  EXPECT_EQ(read_file(dir / "dst"), "new");
              }),
              0);
}

TEST(CopyEngine, MovesByRenameAndByCopyAcrossDevices) {
    TempDir dir;
    EXPECT_EQ(own_run([&] {
                  write_file(dir / "a", "alpha");
                  CopyOptions x = plain_options();
                  x.move = true;
                  x.preserve_mode = true;
                  Copied renamed = copy(dir / "a", dir / "b", x);
                  ASSERT_TRUE(renamed.ok) << renamed.err;
                  EXPECT_TRUE(renamed.renamed);
                  EXPECT_FALSE(std::filesystem::exists(dir / "a"));
                  EXPECT_EQ(read_file(dir / "b"), "alpha");

                  // Across devices the engine copies; removing the source is the caller's.
                  InterposeScope exdev("fail:rename:EXDEV");
                  Copied copied = copy(dir / "b", dir / "c", x);
                  ASSERT_TRUE(copied.ok) << copied.err;
                  EXPECT_FALSE(copied.renamed);
                  EXPECT_EQ(read_file(dir / "c"), "alpha");
                  EXPECT_TRUE(std::filesystem::exists(dir / "b"));
              }),
              0);
}

TEST(CopyEngine, ADanglingDestinationLinkIsNotWrittenThrough) {
    TempDir dir;
    EXPECT_EQ(own_run([&] {
                  write_file(dir / "a", "alpha");
                  ASSERT_EQ(symlink("nowhere", (dir / "link").c_str()), 0);
                  Copied refused = copy(dir / "a", dir / "link", plain_options());
                  EXPECT_FALSE(refused.ok);
                  EXPECT_TRUE(contains(
                      refused.err, "not writing through dangling symlink '" + (dir / "link") + "'"))
                      << refused.err;
                  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));

                  CopyOptions through = plain_options();
                  through.write_through_dangling_link = true;
                  ASSERT_TRUE(copy(dir / "a", dir / "link", through).ok);
                  EXPECT_EQ(read_file(dir / "nowhere"), "alpha");
              }),
              0);
}

TEST(CopyEngine, ASourceReplacedAfterItsStatIsSkipped) {
    TempDir dir;
    EXPECT_EQ(own_run([&] {
                  write_file(dir / "a", "alpha");
                  write_file(dir / "other", "other");
                  struct stat stale = lstat_of(dir / "other");
                  CopyOptions x = plain_options();
                  bool new_dst = true;
                  testing::internal::CaptureStderr();
                  bool ok = copy_regular((dir / "a").c_str(), (dir / "b").c_str(), &x, 0644, 0,
                                         &new_dst, &stale);
                  std::string err = testing::internal::GetCapturedStderr();
                  EXPECT_FALSE(ok);
                  EXPECT_TRUE(contains(err, "skipping file '" + (dir / "a") +
                                                "', as it was replaced while being copied"))
                      << err;
                  EXPECT_FALSE(std::filesystem::exists(dir / "b"));
              }),
              0);
}

TEST(CopyEngine, ExtendedAttributesTravelWithTheCopy) {
    TempDir dir;
    write_file(dir / "a", "alpha");
    if (setxattr((dir / "a").c_str(), "user.origin", "test", 4, 0) != 0) {
        GTEST_SKIP() << "no user extended attributes here: " << strerror(errno);
    }
    EXPECT_EQ(own_run([&] {
                  CopyOptions x = plain_options();
                  x.preserve_xattrs = true;
                  x.fail_on_xattr_error = true;
                  ASSERT_TRUE(copy(dir / "a", dir / "b", x).ok);
                  char names[256];
                  ssize_t length = listxattr((dir / "b").c_str(), names, sizeof names);
                  ASSERT_GT(length, 0);
                  EXPECT_EQ(std::string(names, static_cast<size_t>(length)),
                            std::string("user.origin", 12));
                  char value[16];
                  ASSERT_EQ(getxattr((dir / "b").c_str(), "user.origin", value, sizeof value), 4);
                  EXPECT_EQ(std::string(value, 4), "test");
              }),
              0);
}

// A world-writable source copied under install's options: the half-written
// copy (the data copy fails after the file was made) must already be private.
TEST(CopyEngine, ACopyWhoseModeIsSetLaterIsCreatedPrivate) {
    TempDir dir;
    EXPECT_EQ(own_run([&] {
                  write_file(dir / "a", "alpha");
                  chmod((dir / "a").c_str(), 0666);
                  umask(0);
                  CopyOptions x = plain_options();
                  x.use_new_file_mode = true;
                  x.new_file_mode = 0600;
                  x.specials_as_regular = true;
                  x.unlink_before_open = true;
                  InterposeScope failing("fail:read:EIO");
                  Copied failed = copy(dir / "a", dir / "b", x);
                  EXPECT_FALSE(failed.ok);
                  EXPECT_EQ(lstat_of(dir / "b").st_mode & 07777, 0600u);
              }),
              0);
}

TEST(CopyEngine, RefusalsNameBothFiles) {
    TempDir dir;
    EXPECT_EQ(
        own_run([&] {
            write_file(dir / "a", "alpha");
            mkdir((dir / "d").c_str(), 0755);
            struct Row {
                std::string src;
                std::string dst;
                bool recursive;
                std::string message;
            };
            const Row rows[] = {
                {dir / "a", dir / "a", false,
                 "'" + (dir / "a") + "' and '" + (dir / "a") + "' are the same file"},
                {dir / "a", dir / "d", false,
                 "cannot overwrite directory '" + (dir / "d") + "' with non-directory"},
                {dir / "d", dir / "a", true,
                 "cannot overwrite non-directory '" + (dir / "a") + "' with directory '" +
                     (dir / "d") + "'"},
                {dir / "missing", dir / "b", false, "cannot stat '" + (dir / "missing") + "'"},
            };
            for (const Row& row : rows) {
                CopyOptions x = plain_options();
                x.recursive = row.recursive;
                Copied result = copy(row.src, row.dst, x);
                EXPECT_FALSE(result.ok) << row.message;
                EXPECT_TRUE(contains(result.err, row.message)) << result.err;
            }
            EXPECT_EQ(read_file(dir / "a"), "alpha");
        }),
        0);
}

}  // namespace
