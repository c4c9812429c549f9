// Data copy: sparse files through the extent map and through the read/write
// loop, holes at the end, FIEMAP refused or answering overlaps, read and
// write errors, and the buffer size rule.  Files are compared with cmp,
// holes and extents checked with SEEK_DATA and filefrag.
#include "data-copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "extent-scan.h"
#include "support/interpose.h"
#include "support/run_program.h"
#include "support/temp_tree.h"

namespace {

constexpr off_t kGiB = off_t{1} << 30;
constexpr off_t kMiB = off_t{1} << 20;

// Bytes this process has read through system calls so far.
long long bytes_read_so_far() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    return -1;
}

struct stat fstat_of(int fd) {
    struct stat st = {};
    EXPECT_EQ(fstat(fd, &st), 0);
    return st;
}

// Makes a file of `size` bytes that holds `data` at each offset of `at`
// and holes elsewhere.
std::string sparse_file(const TempTree& tree, const std::string& name, off_t size,
                        std::initializer_list<std::pair<off_t, std::string>> at) {
    std::string path = tree.path(name);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, size), 0);
    for (const auto& [offset, data] : at) {
        EXPECT_EQ(pwrite(fd, data.data(), data.size(), offset), static_cast<ssize_t>(data.size()));
    }
    close(fd);
    return path;
}

bool has_extent_maps(const std::string& file) {
    fileutils_test::RunResult run = fileutils_test::run_shell("filefrag -v " + file);
    return run.status == 0 && run.out.find(" found") != std::string::npos;
}

bool same_bytes(const std::string& a, const std::string& b) {
    return fileutils_test::run_shell("cmp " + a + " " + b).status == 0;
}

// Copies `src` to a new `dst` through copy_regular_data.
bool copy_file(const std::string& src, const std::string& dst, SparseMode mode) {
    int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
    int out = open(dst.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(in, 0);
    EXPECT_GE(out, 0);
    struct stat src_st = fstat_of(in);
    struct stat dst_st = fstat_of(out);
    bool ok = copy_regular_data(in, out, &src_st, &dst_st, mode, src.c_str(), dst.c_str());
    close(in);
    close(out);
    return ok;
}

struct stat stat_of(const std::string& name) {
    struct stat st = {};
    EXPECT_EQ(stat(name.c_str(), &st), 0) << name;
    return st;
}

class DataCopyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string probe = sparse_file(tree_, "probe", kMiB, {{0, "x"}});
        if (!has_extent_maps(probe)) {
            GTEST_SKIP() << "the file system of " << tree_.root() << " has no extent maps";
        }
    }
    TempTree tree_;
};

TEST_F(DataCopyTest, OneByteAtTheEndOfAGibibyteReadsOnlyThatByte) {
    std::string src = sparse_file(tree_, "big", kGiB, {{kGiB - 1, "z"}});
    std::string dst = tree_.path("copy");
    long long before = bytes_read_so_far();
    InterposeScope scope("");
    ASSERT_TRUE(copy_file(src, dst, SPARSE_AUTO));
    long reads = interpose_count("read");
    long requests = interpose_count("fiemap");
    interpose_reset();
    long long read_bytes = bytes_read_so_far() - before;
    EXPECT_LT(read_bytes, 16 * 1024) << "read the holes";
    EXPECT_EQ(reads, 1);  // the single extent
    EXPECT_GE(requests, 1);
    struct stat s = stat_of(src);
    struct stat d = stat_of(dst);
    EXPECT_EQ(d.st_size, kGiB);
    EXPECT_LE(d.st_blocks, s.st_blocks + 16);
    EXPECT_TRUE(same_bytes(src, dst));
}

TEST_F(DataCopyTest, AllHoleAndEmptySources) {
    std::string hole = sparse_file(tree_, "hole", 4 * kMiB, {});
    std::string copy = tree_.path("copy");
    ASSERT_TRUE(copy_file(hole, copy, SPARSE_AUTO));
    EXPECT_EQ(stat_of(copy).st_size, 4 * kMiB);
    EXPECT_EQ(stat_of(copy).st_blocks, 0);

    std::string zeros = tree_.path("zeros");
    ASSERT_TRUE(copy_file(hole, zeros, SPARSE_NEVER));
    EXPECT_EQ(stat_of(zeros).st_size, 4 * kMiB);
    EXPECT_GE(stat_of(zeros).st_blocks * 512, 4 * kMiB);  // written out
    EXPECT_TRUE(same_bytes(hole, zeros));

    std::string empty = tree_.file("empty");
    std::string empty_copy = tree_.path("empty_copy");
    InterposeScope scope("");
    ASSERT_TRUE(copy_file(empty, empty_copy, SPARSE_AUTO));
    EXPECT_EQ(interpose_count("write"), 0);
    EXPECT_EQ(stat_of(empty_copy).st_size, 0);
}

TEST_F(DataCopyTest, NeverModeFillsHolesBetweenExtents) {
    std::string src = sparse_file(tree_, "src", 8 * kMiB, {{0, "head"}, {5 * kMiB, "middle"}});
    std::string dst = tree_.path("dst");
    ASSERT_TRUE(copy_file(src, dst, SPARSE_NEVER));
    EXPECT_TRUE(same_bytes(src, dst));
    EXPECT_GE(stat_of(dst).st_blocks * 512, 8 * kMiB);

    std::string kept = tree_.path("kept");
    ASSERT_TRUE(copy_file(src, kept, SPARSE_AUTO));
    EXPECT_TRUE(same_bytes(src, kept));
    EXPECT_LT(stat_of(kept).st_blocks * 512, kMiB);
}

TEST_F(DataCopyTest, RefusedOrOverlappingFirstMapFallsBackToTheLoopWithHoles) {
    std::string src = sparse_file(tree_, "src", 8 * kMiB, {{0, "head"}, {5 * kMiB, "middle"}});
    for (const char* rules : {"fail:fiemap:EOPNOTSUPP", "fiemap:0:overlap"}) {
        std::string dst = tree_.path("dst");
        InterposeScope scope(rules);
        ASSERT_TRUE(copy_file(src, dst, SPARSE_AUTO)) << rules;
        EXPECT_TRUE(same_bytes(src, dst)) << rules;
        EXPECT_LT(stat_of(dst).st_blocks * 512, 2 * kMiB) << rules << ": holes not made";
        EXPECT_GE(interpose_count("read"), 8 * kMiB / (64 * 1024)) << rules << ": no loop";
    }
}

TEST_F(DataCopyTest, OverlapInALaterRequestFails) {
    std::string src = sparse_file(tree_, "src", 8 * kMiB, {{0, "head"}, {5 * kMiB, "middle"}});
    InterposeScope scope("fiemap:0:cut;fiemap:1:overlap");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(copy_file(src, tree_.path("dst"), SPARSE_AUTO));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("failed to get extents info"), std::string::npos) << err;
}

// An extent lying wholly inside what is mapped adds nothing: the copy goes
// on with the map and is exact.
TEST_F(DataCopyTest, ExtentInsideTheMappedRangeIsIgnored) {
    std::string src = sparse_file(tree_, "src", 8 * kMiB, {{0, "head"}, {5 * kMiB, "middle"}});
    std::string dst = tree_.path("dst");
    InterposeScope scope("fiemap:0:inside");
    ASSERT_TRUE(copy_file(src, dst, SPARSE_AUTO));
    EXPECT_TRUE(same_bytes(src, dst));
    EXPECT_LT(stat_of(dst).st_blocks * 512, kMiB);
    EXPECT_LT(interpose_count("read"), 8);  // the map was used, not the loop
}

TEST_F(DataCopyTest, FinalZeroBlockIsCoveredByTheSize) {
    // Not sparse (fully written), but copied with holes made for zero blocks.
    std::string data = "data" + std::string(256 * 1024, '\0');
    std::string src = tree_.file("src", data);
    std::string dst = tree_.path("dst");
    ASSERT_TRUE(copy_file(src, dst, SPARSE_ALWAYS));
    EXPECT_EQ(stat_of(dst).st_size, static_cast<off_t>(data.size()));
    EXPECT_TRUE(same_bytes(src, dst));
    EXPECT_LT(stat_of(dst).st_blocks * 512, static_cast<off_t>(data.size()));
}

TEST(DataCopyLoopTest, ReadErrorGivesOneMessage) {
    TempTree tree;
    std::string src = tree.file("src", std::string(300 * 1024, 'r'));
    int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
    int out = open(tree.path("dst").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    std::string buffer(64 * 1024 + 16, '\0');
    std::string rule = "fail:read:EIO:2::" + std::to_string(in);
    InterposeScope scope(rule.c_str());
    int64_t total = 0;
    bool hole = true;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(copy_data_loop(in, out, buffer.data(), 64 * 1024, false, "src", "dst", UINT64_MAX,
                                &total, &hole));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(total, 2 * 64 * 1024);
    size_t first = err.find("reading");
    ASSERT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find("reading", first + 1), std::string::npos) << err;
    EXPECT_NE(err.find("Input/output error"), std::string::npos) << err;
    close(in);
    close(out);
}

TEST(DataCopyLoopTest, WriteToFullDeviceReportsWriting) {
    TempTree tree;
    std::string src = tree.file("src", "some bytes");
    int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
    int out = open("/dev/full", O_WRONLY | O_CLOEXEC);
    std::string buffer(4096 + 16, '\0');
    int64_t total = 0;
    bool hole = false;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(copy_data_loop(in, out, buffer.data(), 4096, false, "src", "/dev/full", UINT64_MAX,
                                &total, &hole));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("writing '/dev/full': No space left on device"), std::string::npos) << err;
    close(in);
    close(out);
}

TEST(DataCopyBufferTest, BlocksizeLcm) {
    constexpr size_t kCap = SIZE_MAX / 2;
    struct Row {
        size_t a, b, cap, result;
    };
    const Row rows[] = {
        {0, 0, kCap, 8192},    {0, 0, 100, 100},          {4096, 65536, kCap, 65536},
        {0, 4096, kCap, 4096}, {4096, 0, kCap, 4096},     {6, 4, kCap, 12},
        {3, 5, 10, 3},         {kCap, 3, SIZE_MAX, kCap},  // the product overflows
    };
    for (const Row& row : rows) {
        EXPECT_EQ(blocksize_lcm(row.a, row.b, row.cap), row.result)
            << row.a << " " << row.b << " " << row.cap;
    }
}

TEST(DataCopyBufferTest, BufferSizes) {
    auto record = [](blksize_t blksize, off_t size) {
        struct stat st = {};
        st.st_mode = S_IFREG | 0644;
        st.st_blksize = blksize;
        st.st_size = size;
        return st;
    };
    struct Row {
        blksize_t src_blksize;
        off_t src_size;
        blksize_t dst_blksize;
        bool make_holes;
        size_t result;
    };
    const Row rows[] = {
        {4096, 100, 4096, false, 65536},                   // small file: size + 1, up to the lcm
        {131072, 100, 65536, false, 131072},               // both at least 64 KiB: still the lcm
        {98304, 10 * kMiB, 65536, false, 196608},          // odd block size: the lcm of both
        {65536, 10 * kMiB, off_t{1} << 62, false, 65536},  // unbelievable block size
        {4096, 100, 131072, true, 131072},                 // holes: the destination's size
    };
    for (const Row& row : rows) {
        struct stat src = record(row.src_blksize, row.src_size);
        struct stat dst = record(row.dst_blksize, 0);
        EXPECT_EQ(copy_buffer_size(&src, &dst, row.make_holes), row.result)
            << row.src_blksize << " " << row.src_size << " " << row.dst_blksize;
    }
}

}  // namespace
