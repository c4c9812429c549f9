// The built binary's start-up: the registries are set up, and the
// configuration checks run, at their places in the order of start-up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_velto.h"
#include "support/temp_dir.h"

namespace {

using velto_test::RunResult;
using velto_test::RunVelto;

// Positions of `lines` in `text`, in the order given; npos for a missing one.
std::vector<size_t> Positions(const std::string& text, const std::vector<std::string>& lines) {
    std::vector<size_t> at;
    for (const std::string& line : lines) {
        at.push_back(text.find(line));
    }
    return at;
}

TEST(StartupOrder, TestModeSetsUpEveryRegistryThenChecksTheConfiguration) {
    velto_test::TempDir dir;
    std::string conf = dir.WriteFile("velto.conf", "var HOME_NET any\n");
    // What follows the checks (the capture) is not this test's business.
    RunResult result = RunVelto({"-T", "-c", conf});
    std::vector<size_t> at =
        Positions(result.err, {"Initializing Output Plugins!\n", "Initializing Preprocessors!\n",
                               "Initializing Plug-ins!\n", "Parsing Rules file \"" + conf + "\"\n",
                               "Verifying Preprocessor Configurations!\n"});
    for (size_t i = 0; i < at.size(); i++) {
        ASSERT_NE(at[i], std::string::npos) << i << "\n" << result.err;
        if (i > 0) {
            EXPECT_LT(at[i - 1], at[i]) << result.err;
        }
    }
}

TEST(StartupOrder, OnlyTheOutputsAreSetUpWithoutAConfigurationFile) {
    velto_test::TempDir dir;
    RunResult result = RunVelto({"--dump-dynamic-rules=" + dir.PathOf("rules")});
    EXPECT_EQ(result.status, 0);
    EXPECT_THAT(result.err, testing::HasSubstr("Initializing Output Plugins!\n"));
    EXPECT_THAT(result.err, testing::Not(testing::HasSubstr("Initializing Preprocessors!")));
    EXPECT_THAT(result.err, testing::Not(testing::HasSubstr("Verifying")));

    result = RunVelto({"-V"});
    EXPECT_EQ(result.status, 0);
    EXPECT_THAT(result.err, testing::Not(testing::HasSubstr("Initializing Output Plugins!")));
}

}  // namespace
