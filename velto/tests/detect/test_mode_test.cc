// `velto -T -c FILE` with debug-print-fast-pattern: the configuration check
// builds the port groups and prints each rule's fast pattern.
#include <gtest/gtest.h>

#include <string>

#include "support/run_velto.h"
#include "support/temp_dir.h"

namespace {

TEST(TestModeFastPatterns, PrintsEachRulesChoice) {
    velto_test::TempDir dir;
    const std::string conf = dir.WriteFile(
        "velto.conf",
        "config detection: search-method ac-bnfa, debug-print-fast-pattern, "
        "debug-print-rule-group-build-details\n"
        "alert tcp any any -> any 80 (msg:\"two\"; content:\"abc\"; content:\"defgh\"; sid:1;)\n"
        "alert tcp any any -> any 81 (msg:\"nulls\"; content:\"|00 00 00|ab\"; sid:3;)\n"
        "alert tcp any any -> any 82 (msg:\"negcase\"; content:!\"xyz\"; sid:5;)\n");
    velto_test::RunOptions options;
    options.working_dir = dir.path();
    velto_test::RunResult result = velto_test::RunVelto({"-T", "-c", conf}, options);
    const std::string& out = result.err;
    EXPECT_EQ(result.status, 0) << out;
    EXPECT_NE(out.find("1:1\n  Fast pattern matcher: Normal Content\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  Original pattern\n    \"defgh\"\n"), std::string::npos);
    EXPECT_NE(out.find("1:3\n"), std::string::npos);
    EXPECT_NE(out.find("  Final pattern\n    \"ab\"\n"), std::string::npos);
    EXPECT_EQ(out.find("1:5\n"), std::string::npos);
    EXPECT_NE(out.find("\tNo content: 1\n"), std::string::npos);
    EXPECT_NE(out.find("[ Number of null byte prefixed patterns trimmed: 1 ]\n"),
              std::string::npos);
    EXPECT_NE(out.find("Velto successfully loaded all rules and checked all rule chains!"),
              std::string::npos);
}

}  // namespace
