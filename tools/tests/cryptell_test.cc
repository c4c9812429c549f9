// cryptell: the checksum values of the legacy recurrence, the handling of
// blanks, tabs and high bytes, and the usage refusal.

#include "run_program.h"

#include <gtest/gtest.h>

namespace {

using tools_test::run_program;

const std::string kCryptell = CRYPTELL_PATH;

struct ChecksumCase {
    std::string name;
    std::string password;
    std::string checksum;
};

class CryptellChecksum : public testing::TestWithParam<ChecksumCase> {};

TEST_P(CryptellChecksum, PrintsSixteenHexDigitsWithoutNewline) {
    auto result = run_program({kCryptell, GetParam().password});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, GetParam().checksum);
    EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(Values, CryptellChecksum,
                         testing::Values(ChecksumCase{"Password", "password", "5d2e19393cc5ef67"},
                                         // The starting words, untouched by the 31-bit mask.
                                         ChecksumCase{"Empty", "", "5030573512345671"},
                                         // Blanks and tabs anywhere are skipped.
                                         ChecksumCase{"Blank", "pass word", "5d2e19393cc5ef67"},
                                         ChecksumCase{"BlanksAndTabs", "\tpa\tss wo  rd\t ",
                                                      "5d2e19393cc5ef67"},
                                         ChecksumCase{"A", "a", "60671c896665c3fa"},
                                         // UTF-8 bytes above 0x7f are taken unsigned.
                                         ChecksumCase{"Utf8", "caf\xc3\xa9", "160a913c1d26c367"}),
                         [](const auto& info) { return info.param.name; });

TEST(CryptellUsage, WrongArgumentCountPrintsUsageOnStandardOutput) {
    for (const auto& args :
         std::vector<std::vector<std::string>>{{kCryptell}, {kCryptell, "one", "two"}}) {
        auto result = run_program(args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "Usage: cryptell <passwd>\n");
        EXPECT_EQ(result.err, "");
    }
}

}  // namespace
