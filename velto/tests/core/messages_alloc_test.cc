// Bounded strings, strict numbers and message routing of the engine's
// utility layer.
#include "messages_alloc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <syslog.h>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "velto_config.h"

namespace {

TEST(BoundedStrcpy, CutsAndReports) {
    char out[4];
    EXPECT_EQ(BoundedStrcpy(out, "abcdef", sizeof out), 1);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(BoundedStrcpy(out, "abc", sizeof out), 0);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(BoundedStrcpy(out, "abc", 0), -1);
    EXPECT_EQ(BoundedStrcpy(nullptr, "abc", 4), -1);
}

TEST(BoundedPrintf, FitsCutsAndRefuses) {
    char out[6] = "xxxxx";
    EXPECT_EQ(BoundedPrintf(out, 0, "%s", "a"), -1);
    EXPECT_STREQ(out, "xxxxx");
    EXPECT_EQ(BoundedPrintf(out, sizeof out, "%d", 12345), 0);
    EXPECT_STREQ(out, "12345");
    EXPECT_EQ(BoundedPrintf(out, sizeof out, "%d", 123456), 1);
    EXPECT_STREQ(out, "12345");
}

TEST(BoundedAppendf, AppendsAfterExistingText) {
    char out[8] = "ab";
    EXPECT_EQ(BoundedAppendf(out, sizeof out, "%s", "cd"), 0);
    EXPECT_STREQ(out, "abcd");
    EXPECT_EQ(BoundedAppendf(out, sizeof out, "%s", "efgh"), 1);
    EXPECT_STREQ(out, "abcdefg");
    char unterminated[4] = {'z', 'z', 'z', 'z'};
    EXPECT_EQ(BoundedAppendf(unterminated, sizeof unterminated, "%s", "q"), 0);
    EXPECT_STREQ(unterminated, "q");
}

TEST(BoundedStrlen, NeedsTerminatorWithinLimit) {
    EXPECT_EQ(BoundedStrlen("abc", 4), 3);
    EXPECT_EQ(BoundedStrlen("abc", 3), -1);
    EXPECT_EQ(BoundedStrlen("abc", 0), -1);
    EXPECT_EQ(BoundedStrlen(nullptr, 4), -1);
}

struct NumberCase {
    const char* text;
    unsigned long value;
};

TEST(Xatou, AcceptsDecimalHexAndOctal) {
    const NumberCase cases[] = {{" 12", 12}, {"0x10", 16}, {"010", 8}, {"0", 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(xatou(c.text, "n"), c.value) << c.text;
    }
    EXPECT_EQ(xatol("-7", "n"), -7);
}

struct FatalCase {
    const char* text;
    const char* message;
};

TEST(XatouDeathTest, EveryErrorIsFatal) {
    const FatalCase cases[] = {
        {"-1", "ERROR: n: Invalid unsigned integer - negative sign found, input: -1\n"},
        {"12a", "ERROR: n: Invalid integer input: 12a\n"},
        {"", "ERROR: n: String is empty\n"},
        {"99999999999999999999999", "ERROR: n: Invalid integer input: 99999999999999999999999\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(xatou(c.text, "n"), testing::ExitedWithCode(1), testing::HasSubstr(c.message))
            << c.text;
    }
    EXPECT_EXIT(xatou(nullptr, "n"), testing::ExitedWithCode(1), "n: String is NULL");
    EXPECT_EXIT(xatou_nonzero("0", "count"), testing::ExitedWithCode(1), "count: must be > 0");
    EXPECT_EXIT(xatol("5x", "n"), testing::ExitedWithCode(1), "Invalid integer input: 5x");
}

TEST(ReportFatalDeathTest, WithoutConfigurationWritesBothLines) {
    current_config = nullptr;
    EXPECT_EXIT(ReportFatal("broken %d\n", 7), testing::ExitedWithCode(1),
                "ERROR: broken 7\nFatal Error, Quitting..\n");
}

TEST(ReportRouting, QuietSilencesInfoOnlyOnStandardError) {
    VeltoConfig config{};
    current_config = &config;
    config.logging_flags = LOGGING_FLAG_QUIET;
    testing::internal::CaptureStderr();
    ReportInfo("info\n");
    ReportError("error\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "error\n");
    config.logging_flags = 0;
    testing::internal::CaptureStderr();
    ReportInfo("info\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "info\n");
    current_config = nullptr;
    testing::internal::CaptureStderr();
    ReportInfo("none\n");
    ReportError("none\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// What reached the system log through the seam.
struct SyslogLine {
    int priority;
    std::string text;
};
std::vector<SyslogLine> syslog_lines;

void RecordSyslog(int priority, const char* text) {
    syslog_lines.push_back({priority, text});
}

// Fatal paths run in a child; there the seam writes to standard error.
void SyslogToStderr(int priority, const char* text) {
    fprintf(stderr, "<%d>%s", priority, text);
}

class SyslogRoutingTest : public testing::Test {
  protected:
    void SetUp() override {
        syslog_lines.clear();
        previous = SetSyslogSink(RecordSyslog);
        current_config = config.get();
    }
    void TearDown() override {
        SetSyslogSink(previous);
        current_config = nullptr;
    }
    std::unique_ptr<VeltoConfig> config = std::make_unique<VeltoConfig>();
    SyslogSink previous = nullptr;
};

TEST_F(SyslogRoutingTest, DaemonAndSyslogFlagsSendEverythingToTheSystemLog) {
    struct Case {
        uint32_t run_flags;
        uint32_t logging_flags;
    };
    // A daemon is also quiet; quiet mode does not silence the system log.
    const Case cases[] = {{RUN_FLAG_DAEMON, LOGGING_FLAG_QUIET},
                          {0, LOGGING_FLAG_SYSLOG},
                          {0, LOGGING_FLAG_SYSLOG | LOGGING_FLAG_QUIET}};
    for (const auto& c : cases) {
        syslog_lines.clear();
        config->run_flags = c.run_flags;
        config->logging_flags = c.logging_flags;
        testing::internal::CaptureStderr();
        ReportInfo("info %d\n", 1);
        ReportError("error %s\n", "two");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_EQ(syslog_lines.size(), 2u);
        EXPECT_EQ(syslog_lines[0].priority, LOG_DAEMON | LOG_NOTICE);
        EXPECT_EQ(syslog_lines[0].text, "info 1\n");
        EXPECT_EQ(syslog_lines[1].priority, LOG_DAEMON | LOG_ERR);
        EXPECT_EQ(syslog_lines[1].text, "error two\n");
    }
}

TEST_F(SyslogRoutingTest, WithoutRoutingFlagsNothingReachesTheSystemLog) {
    testing::internal::CaptureStderr();
    ReportInfo("info\n");
    ReportError("error\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "info\nerror\n");
    EXPECT_TRUE(syslog_lines.empty());
}

TEST_F(SyslogRoutingTest, SystemLogLinesAreCutAt1023Characters) {
    config->logging_flags = LOGGING_FLAG_SYSLOG;
    std::string long_text(3000, 'x');
    ReportInfo("%s", long_text.c_str());
    ASSERT_EQ(syslog_lines.size(), 1u);
    EXPECT_EQ(syslog_lines[0].text, std::string(1023, 'x'));
    // Standard error is never cut.
    config->logging_flags = 0;
    testing::internal::CaptureStderr();
    ReportError("%s", long_text.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), long_text);
}

TEST_F(SyslogRoutingTest, FatalGoesToTheSystemLogWhenRouted) {
    config->run_flags = RUN_FLAG_DAEMON;
    SetSyslogSink(SyslogToStderr);
    std::string expected = "<" + std::to_string(LOG_DAEMON | LOG_ERR) + ">FATAL ERROR: gone 3\n";
    EXPECT_EXIT(ReportFatal("gone %d\n", 3), testing::ExitedWithCode(1), testing::StrEq(expected));
    config->run_flags = 0;
    EXPECT_EXIT(ReportFatal("gone %d\n", 4), testing::ExitedWithCode(1),
                testing::StrEq("ERROR: gone 4\nFatal Error, Quitting..\n"));
}

}  // namespace
