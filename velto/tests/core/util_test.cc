// Bounded strings, strict numbers and message routing of the engine's
// utility layer.
#include "util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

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

}  // namespace
