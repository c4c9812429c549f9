// The at-exit stream handlers, run in a probe process of their own, and the
// reads of the C library's stream record they rely on.
#include "stream_close.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "stream_state.h"
#include "support/run_program.h"

namespace {

using fileutils_test::run_program;
using fileutils_test::run_shell;
using fileutils_test::RunOptions;
using fileutils_test::TempDir;
using fileutils_test::write_file;

TEST(StdoutCloseAtExit, LostOutputIsAWriteError) {
    RunOptions options;
    options.stdout_file = "/dev/full";
    auto result = run_program(PROBE_BINARY, {"probe", "write-line"}, options);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err, "probe: write error: No space left on device\n");
}

TEST(StdoutCloseAtExit, ClosedDescriptorIsFineWhenNothingWasWritten) {
    RunOptions options;
    options.close_stdout = true;
    auto quiet = run_program(PROBE_BINARY, {"probe", "write-nothing"}, options);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    auto lost = run_program(PROBE_BINARY, {"probe", "write-line"}, options);
    EXPECT_EQ(lost.status, 3);
    EXPECT_EQ(lost.err, "probe: write error: Bad file descriptor\n");
}

TEST(StdinCloseAtExit, SeekableInputContinuesAfterTheConsumedLine) {
    TempDir dir;
    std::string input = dir / "input";
    write_file(input, "first\nsecond\nthird\n");
    RunOptions options;
    options.stdin_file = input;
    options.env = {{"PROBE", PROBE_BINARY}};
    auto after_line = run_shell("\"$PROBE\" read-line; cat", options);
    EXPECT_EQ(after_line.status, 0);
    EXPECT_EQ(after_line.err, "");
    EXPECT_EQ(after_line.out, "second\nthird\n");

    auto untouched = run_shell("\"$PROBE\" read-nothing; cat", options);
    EXPECT_EQ(untouched.status, 0);
    EXPECT_EQ(untouched.out, "first\nsecond\nthird\n");
}

TEST(StdinCloseAtExit, PipeInputIsNotAnError) {
    RunOptions options;
    options.stdin_data = "first\nsecond\n";
    auto result = run_program(PROBE_BINARY, {"probe", "read-line"}, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
}

class StreamStateTest : public testing::Test {
  protected:
    void SetUp() override {
        path_ = dir_ / "data";
        write_file(path_, "abcdefgh");
        fd_ = open(path_.c_str(), O_RDONLY);
        ASSERT_GE(fd_, 0);
        // The stream reads through a duplicate that shares the offset, so the
        // test sees where the descriptor was left after the stream is closed.
        stream_ = fdopen(dup(fd_), "r");
        ASSERT_NE(stream_, nullptr);
    }
    void TearDown() override { close(fd_); }
    off_t descriptor_offset() const { return lseek(fd_, 0, SEEK_CUR); }

    TempDir dir_;
    std::string path_;
    int fd_ = -1;
    FILE* stream_ = nullptr;
};

TEST_F(StreamStateTest, CountsReadAheadAndPushBack) {
    EXPECT_TRUE(stream_buffers_empty(stream_));
    EXPECT_EQ(getc(stream_), 'a');
    EXPECT_TRUE(stream_was_reading(stream_));
    EXPECT_FALSE(stream_buffers_empty(stream_));
    EXPECT_EQ(stream_read_ahead_bytes(stream_), 7u);
    EXPECT_EQ(stream_pending_read_bytes(stream_), 7u);
    EXPECT_FALSE(stream_has_push_back(stream_));
    ungetc('z', stream_);  // not the byte just read: a push-back area
    EXPECT_TRUE(stream_has_push_back(stream_));
    EXPECT_EQ(stream_read_ahead_bytes(stream_), 8u);
    EXPECT_EQ(stream_fclose_synced(stream_), 0);
    EXPECT_EQ(descriptor_offset(), 0);
}

TEST_F(StreamStateTest, ClosingLeavesTheDescriptorAtTheLogicalPosition) {
    EXPECT_EQ(getc(stream_), 'a');
    EXPECT_EQ(getc(stream_), 'b');
    EXPECT_EQ(descriptor_offset(), 8);  // the whole file was read ahead
    EXPECT_EQ(stream_fclose_synced(stream_), 0);
    EXPECT_EQ(descriptor_offset(), 2);
}

TEST_F(StreamStateTest, SeekOnAnEmptyBufferMovesTheDescriptor) {
    ASSERT_TRUE(stream_buffers_empty(stream_));
    EXPECT_EQ(stream_seek_synced(stream_, 3, SEEK_SET), 0);
    EXPECT_EQ(descriptor_offset(), 3);
    EXPECT_EQ(ftello(stream_), 3);
    EXPECT_EQ(getc(stream_), 'd');
    while (getc(stream_) != EOF) {
    }
    EXPECT_TRUE(feof(stream_));
    // Consumed to the end: the direct seek again, and end of file is cleared.
    EXPECT_EQ(stream_seek_synced(stream_, 1, SEEK_SET), 0);
    EXPECT_FALSE(feof(stream_));
    EXPECT_EQ(getc(stream_), 'b');
    EXPECT_EQ(stream_close_checked(stream_), 0);
}

TEST(StreamState, UnwrittenBytesBlockThePendingReadCount) {
    TempDir dir;
    FILE* stream = fopen((dir / "out").c_str(), "w+");
    ASSERT_NE(stream, nullptr);
    fputs("abc", stream);
    EXPECT_EQ(stream_unwritten_bytes(stream), 3u);
    EXPECT_FALSE(stream_was_reading(stream));
    EXPECT_EQ(stream_pending_read_bytes(stream), 0u);
    EXPECT_FALSE(stream_buffers_empty(stream));
    EXPECT_EQ(stream_close_checked(stream), 0);
    EXPECT_EQ(fileutils_test::read_file(dir / "out"), "abc");
}

TEST(StreamCloseChecked, AnEarlierErrorIsReportedWithErrnoZero) {
    FILE* stream = fopen("/dev/full", "w");
    ASSERT_NE(stream, nullptr);
    setvbuf(stream, nullptr, _IONBF, 0);
    fputs("x", stream);  // fails at once, setting the error indicator
    ASSERT_TRUE(ferror(stream));
    errno = 0;
    EXPECT_EQ(stream_close_checked(stream), EOF);
    EXPECT_EQ(errno, 0);
}

}  // namespace
