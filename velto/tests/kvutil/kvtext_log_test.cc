// The text log and the alert file it writes: rolling, quoting, buffering.
#include "kvutil/kvtext_log.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "alert_file.h"
#include "velto_config.h"

namespace {

time_t fake_now = 1000;
time_t FakeClock(time_t* out) {
    if (out != nullptr) {
        *out = fake_now;
    }
    return fake_now;
}

// A private log directory, the injected clock, and helpers over the files.
class AlertFileTest : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/velto-textlog-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        config_.log_dir = dir_.data();
        saved_config_ = current_config;
        current_config = &config_;
        alert_file_clock = FakeClock;
        fake_now = 1000;
    }
    void TearDown() override {
        current_config = saved_config_;
        alert_file_clock = time;
        std::string command = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }
    std::string PathOf(const std::string& name) const { return dir_ + "/" + name; }
    // The `alertfile` setting of the configuration in force.
    void SetAlertFile(const std::string& name) {
        alert_file_ = name;
        config_.alert_file = alert_file_.data();
    }
    void WriteFile(const std::string& name, size_t bytes) const {
        std::ofstream(PathOf(name)) << std::string(bytes, 'o');
    }
    long SizeOf(const std::string& name) const {
        struct stat st;
        return stat(PathOf(name).c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
    }
    std::string Contents(const std::string& name) const {
        std::ifstream in(PathOf(name));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::set<std::string> Files() const {
        std::set<std::string> names;
        DIR* d = opendir(dir_.c_str());
        while (dirent* entry = readdir(d)) {
            if (entry->d_name[0] != '.') {
                names.insert(entry->d_name);
            }
        }
        closedir(d);
        return names;
    }
    // Whole lines, so the line-buffered stream passes them on at once.
    static void Fill(TextLog* log, size_t bytes) {
        std::string text = std::string(bytes - 1, 'x') + "\n";
        ASSERT_EQ(TextLogWrite(log, text.c_str(), static_cast<int>(bytes)), 1);
    }

    std::string dir_;
    std::string alert_file_;
    VeltoConfig config_{};
    VeltoConfig* saved_config_ = nullptr;
};

TEST_F(AlertFileTest, UnnamedFileFollowsTheConfiguredName) {
    FILE* file = OpenAlertFile(nullptr);
    fclose(file);
    EXPECT_EQ(Files(), std::set<std::string>{"alert"});

    SetAlertFile("myalerts");
    fclose(OpenAlertFile(nullptr));
    EXPECT_EQ(Files(), (std::set<std::string>{"alert", "myalerts"}));

    // A name the driver already resolved against the log directory stands as it is.
    std::string resolved = PathOf("resolved");
    SetAlertFile(resolved);
    fclose(OpenAlertFile(nullptr));
    EXPECT_EQ(SizeOf("resolved"), 0);
}

TEST_F(AlertFileTest, InitEventTakesTheNextIdAndRefersToItselfWithoutAReference) {
    config_.event_id_base = 0x10000;
    event_counter = 65534;
    AlertEvent event{};
    event.ref_time_sec = 7;
    event.ref_time_usec = 8;
    InitEvent(&event, 2, 1, 1, 1, 1, 0x10005);
    EXPECT_EQ(event.event_id, 0x1FFFFu);
    EXPECT_EQ(event.event_reference, 0x10005u);
    EXPECT_EQ(event.ref_time_sec, 0u);
    EXPECT_EQ(event.ref_time_usec, 8u);
    // The counter wraps within its 16 bits.
    InitEvent(&event, 122, 27, 1, 0, 3, 0);
    EXPECT_EQ(event.event_id, 0x10000u);
    EXPECT_EQ(event.event_reference, 0x10000u);
    EXPECT_EQ(event.sig_generator, 122u);
    EXPECT_EQ(event.priority, 3u);
}

TEST_F(AlertFileTest, RollWithoutNameMovesTheDefaultFileRegardless) {
    WriteFile("alert", 5);
    SetAlertFile("myalerts");
    EXPECT_EQ(RollAlertFile(nullptr), 0);
    EXPECT_EQ(Files(), std::set<std::string>{"alert.1000"});
    WriteFile("a", 3);
    EXPECT_EQ(RollAlertFile(PathOf("a").c_str()), 0);
    EXPECT_EQ(SizeOf("a.1000"), 3);
}

TEST_F(AlertFileTest, FailuresAreFatal) {
    std::string missing = PathOf("no/such/dir/file");
    EXPECT_EXIT(OpenAlertFile(missing.c_str()), testing::ExitedWithCode(1),
                "OpenAlertFile\\(\\) => fopen\\(\\) alert file .*no/such/dir/file: No such file");
    EXPECT_EXIT(RollAlertFile(missing.c_str()), testing::ExitedWithCode(1),
                "RollAlertFile\\(\\) => rename\\(.*no/such/dir/file, .*file.1000\\) = No such");
    // A path longer than the buffer must not open its cut prefix.
    std::string long_name = PathOf(std::string(1100, 'n'));
    EXPECT_EXIT(OpenAlertFile(long_name.c_str()), testing::ExitedWithCode(1),
                "alert file path longer than 1023 bytes");
    EXPECT_TRUE(Files().empty());
}

TEST_F(AlertFileTest, NewLogRaisesSmallSizes) {
    TextLog* log = TextLogNew(PathOf("small").c_str(), 100, 10);
    EXPECT_EQ(log->maxBuf, 1024u);
    EXPECT_EQ(log->maxFile, 1024u);
    TextLogFree(log);
    log = TextLogNew(PathOf("big").c_str(), 4096, 2048);
    EXPECT_EQ(log->maxFile, 4096u);
    TextLogFree(log);
}

TEST_F(AlertFileTest, FlushRollsWheneverTheLimitWouldBePassed) {
    std::string name = PathOf("alerts");
    WriteFile("alerts", 2000);
    TextLog* log = TextLogNew(name.c_str(), 1024, 2048);
    EXPECT_EQ(log->size, 2000u);
    fake_now = 1001;
    Fill(log, 100);
    ASSERT_EQ(TextLogFlush(log), 1);
    EXPECT_EQ(SizeOf("alerts.1001"), 2000);
    EXPECT_EQ(SizeOf("alerts"), 100);
    EXPECT_EQ(log->size, 100u);

    // Past the limit again within the same second: rolled again, under a
    // sequence number, so that no file passes the limit and none is lost.
    for (int i = 0; i < 3; ++i) {
        Fill(log, 1000);
        ASSERT_EQ(TextLogFlush(log), 1);
    }
    EXPECT_EQ(SizeOf("alerts.1001.000001"), 1100);
    EXPECT_EQ(SizeOf("alerts"), 2000);
    EXPECT_EQ(Files(), (std::set<std::string>{"alerts", "alerts.1001", "alerts.1001.000001"}));
    fake_now = 1002;
    Fill(log, 100);
    ASSERT_EQ(TextLogFlush(log), 1);
    EXPECT_EQ(SizeOf("alerts.1002"), 2000);
    EXPECT_EQ(SizeOf("alerts"), 100);
    EXPECT_EQ(TextLogFlush(log), 0);  // nothing buffered
    TextLogFree(log);
}

TEST_F(AlertFileTest, UnnamedLogRollsTheFileItWrites) {
    SetAlertFile("myalerts");
    WriteFile("alert", 7);  // unrelated: must stay where it is
    TextLog* log = TextLogNew(nullptr, 1024, 1024);
    Fill(log, 1000);
    ASSERT_EQ(TextLogFlush(log), 1);
    fake_now = 1001;
    Fill(log, 100);
    ASSERT_EQ(TextLogFlush(log), 1);
    EXPECT_EQ(SizeOf("myalerts.1001"), 1000);
    EXPECT_EQ(SizeOf("myalerts"), 100);
    EXPECT_EQ(SizeOf("alert"), 7);
    TextLogFree(log);
}

TEST_F(AlertFileTest, StdoutInAnyCaseNeverRolls) {
    for (const char* name : {"stdout", "STDOUT", "Stdout"}) {
        TextLog* log = TextLogNew(name, 1024, 1024);
        EXPECT_EQ(log->file, stdout);
        testing::internal::CaptureStdout();
        for (int i = 0; i < 3; ++i) {
            fake_now += 5;
            Fill(log, 1000);
            ASSERT_EQ(TextLogFlush(log), 1);
        }
        TextLogFree(log);
        EXPECT_EQ(testing::internal::GetCapturedStdout().size(), 3000u);
    }
    EXPECT_TRUE(Files().empty());
}

TEST_F(AlertFileTest, DeviceIsWrittenButNeverMovedAside) {
    // A null device of the test's own: were it renamed, no other user of
    // the real one would suffer.
    std::string name = PathOf("null");
    if (mknod(name.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        GTEST_SKIP() << "cannot make a device node here";
    }
    TextLog* log = TextLogNew(name.c_str(), 1024, 1024);
    for (int i = 0; i < 3; ++i) {
        fake_now += 5;
        Fill(log, 1000);
        ASSERT_EQ(TextLogFlush(log), 1);
    }
    TextLogFree(log);
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(Files(), (std::set<std::string>{"null"}));
}

TEST_F(AlertFileTest, PrintFlushesThenCutsWhatStillDoesNotFit) {
    std::string name = PathOf("print");
    TextLog* log = TextLogNew(name.c_str(), 1024, 1 << 20);
    ASSERT_EQ(TextLogPrint(log, "%s %d\n", "head", 1), 1);
    EXPECT_EQ(log->pos, 7u);
    std::string huge(2000, 'h');
    EXPECT_EQ(TextLogPrint(log, "%s", huge.c_str()), 0);
    EXPECT_EQ(Contents("print"), "head 1\n");  // the earlier content was flushed
    EXPECT_EQ(log->pos, 1023u);
    EXPECT_EQ(std::string(log->buf), huge.substr(0, 1023));

    // A text that fits after a flush is kept whole.
    log->pos = 1000;
    memset(log->buf, 'l', 999);
    log->buf[999] = '\n';
    EXPECT_EQ(TextLogPrint(log, "%s", std::string(100, 'p').c_str()), 1);
    EXPECT_EQ(log->pos, 100u);
    EXPECT_EQ(SizeOf("print"), 7 + 1000);
    TextLogFree(log);
}

TEST_F(AlertFileTest, WriteAndPutcFlushWhenFull) {
    std::string name = PathOf("write");
    TextLog* log = TextLogNew(name.c_str(), 1024, 1 << 20);
    Fill(log, 1023);
    EXPECT_EQ(log->pos, 1023u);
    EXPECT_EQ(TextLogPutc(log, '\n'), 1);  // full: flushed first
    EXPECT_EQ(SizeOf("write"), 1023);
    EXPECT_EQ(log->pos, 1u);
    std::string too_long(1500, 'w');
    EXPECT_EQ(TextLogWrite(log, too_long.c_str(), 1500), 0);
    EXPECT_EQ(log->pos, 1023u);
    EXPECT_EQ(SizeOf("write"), 1024);
    TextLogFree(log);
    EXPECT_EQ(SizeOf("write"), 2047);
}

TEST_F(AlertFileTest, QuoteEscapesBackslashesAndQuotes) {
    std::string name = PathOf("quote");
    TextLog* log = TextLogNew(name.c_str(), 1024, 1 << 20);
    const char text[] = "say \"hi\" a\\bc!";  // two quotes and one backslash
    ASSERT_EQ(strlen(text), 14u);
    ASSERT_EQ(TextLogQuote(log, text), 1);
    EXPECT_EQ(log->pos, 19u);
    EXPECT_STREQ(log->buf, "\"say \\\"hi\\\" a\\\\bc!\"");
    TextLogFree(log);
}

TEST_F(AlertFileTest, QuoteThatDoesNotFitLeavesNothing) {
    std::string name = PathOf("quote");
    TextLog* log = TextLogNew(name.c_str(), 1024, 1 << 20);
    Fill(log, 1000);
    // 30 bytes of quoting do not fit in the 23 left, and no flush happens first.
    EXPECT_EQ(TextLogQuote(log, std::string(28, 'q').c_str()), 0);
    EXPECT_EQ(log->pos, 1000u);
    EXPECT_EQ(log->buf[1000], '\0');
    EXPECT_EQ(SizeOf("quote"), 0);
    // With two bytes of room the log is flushed first and the quote then fits.
    log->pos = 1021;
    EXPECT_EQ(TextLogQuote(log, "ok"), 1);
    EXPECT_STREQ(log->buf, "\"ok\"");
    TextLogFree(log);
}

// A stream that accepts `budget` bytes and then fails, standing in for a full disk.
struct ShortWriter {
    size_t budget;
    std::string written;
};
ssize_t ShortWrite(void* cookie, const char* data, size_t size) {
    auto* writer = static_cast<ShortWriter*>(cookie);
    size_t n = size < writer->budget ? size : writer->budget;
    writer->written.append(data, n);
    writer->budget -= n;
    return static_cast<ssize_t>(n);  // 0 tells the stream the write failed
}

// A log whose file is swapped for an unbuffered stream over `writer`.
TextLog* LogOnShortWriter(const std::string& path, ShortWriter* writer) {
    TextLog* log = TextLogNew(path.c_str(), 1024, 1 << 20);
    fclose(log->file);
    log->file =
        fopencookie(writer, "w", cookie_io_functions_t{nullptr, ShortWrite, nullptr, nullptr});
    setvbuf(log->file, nullptr, _IONBF, 0);
    return log;
}

TEST_F(AlertFileTest, ShortWriteKeepsOnlyTheUnwrittenRest) {
    ShortWriter writer{10, {}};
    TextLog* log = LogOnShortWriter(PathOf("short"), &writer);
    ASSERT_EQ(TextLogWrite(log, "0123456789abcdef", 16), 1);
    EXPECT_EQ(TextLogFlush(log), 0);
    EXPECT_EQ(writer.written, "0123456789");
    EXPECT_STREQ(log->buf, "abcdef");
    writer.budget = 100;
    EXPECT_EQ(TextLogFlush(log), 1);
    EXPECT_EQ(writer.written, "0123456789abcdef");
    EXPECT_EQ(log->size, 16u);
    TextLogFree(log);
}

TEST_F(AlertFileTest, PutcThatCannotFlushReportsNothingStored) {
    ShortWriter writer{0, {}};
    TextLog* log = LogOnShortWriter(PathOf("putc"), &writer);
    Fill(log, 1023);
    EXPECT_EQ(TextLogPutc(log, 'z'), 0);
    EXPECT_EQ(log->pos, 1023u);
    writer.budget = 2000;
    TextLogFree(log);
    EXPECT_EQ(writer.written.size(), 1023u);
}

}  // namespace
