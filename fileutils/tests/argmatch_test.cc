// Argument matching over the backup-control words: exact words, unambiguous
// abbreviations, synonyms, and the diagnostics.
#include "argmatch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "messages.h"

namespace {

enum BackupKind { kNoBackups, kSimple, kExisting, kNumbered };

const char* const kWords[] = {"none", "off",      "simple", "never", "existing",
                              "nil",  "numbered", "t",      nullptr};
const BackupKind kValues[] = {kNoBackups, kNoBackups, kSimple,   kSimple,
                              kExisting,  kExisting,  kNumbered, kNumbered};

TEST(ArgpickFind, MatchesWordsAndAbbreviations) {
    struct {
        const char* arg;
        ptrdiff_t index;
    } cases[] = {
        {"numbered", 6}, {"nu", 6}, {"num", 6}, {"n", -2},     {"ne", 3}, {"si", 2},
        {"t", 7},        {"o", 1},  {"x", -1},  {"nonex", -1}, {"", -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        EXPECT_EQ(argpick_find(c.arg, kWords, kValues, sizeof kValues[0]), c.index);
    }
}

TEST(ArgpickFind, WithoutValuesEverySecondPrefixIsAmbiguous) {
    const char* const words[] = {"never", "nil", nullptr};
    EXPECT_EQ(argpick_find("n", words, nullptr, 0), -2);
    EXPECT_EQ(argpick_find("ni", words, nullptr, 0), 1);
}

TEST(ArgpickFind, ExactWordWinsOverLongerOnes) {
    const char* const words[] = {"nil", "ni", nullptr};
    const int values[] = {1, 2};
    EXPECT_EQ(argpick_find("ni", words, values, sizeof values[0]), 1);
}

TEST(ArgpickListValid, GroupsSynonymsOnOneLine) {
    testing::internal::CaptureStderr();
    argpick_list_valid(kWords, kValues, sizeof kValues[0]);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Valid arguments are:\n"
              "  - 'none', 'off'\n"
              "  - 'simple', 'never'\n"
              "  - 'existing', 'nil'\n"
              "  - 'numbered', 't'\n");
}

TEST(ArgpickOrDie, ReportsListsAndRunsTheFailureAction) {
    static int failures;
    failures = 0;
    progname_set("install");
    testing::internal::CaptureStderr();
    EXPECT_EQ(
        argpick_or_die("backup type", "n", kWords, kValues, sizeof kValues[0], [] { ++failures; }),
        -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(err.substr(0, err.find('\n') + 1),
              "install: ambiguous argument 'n' for 'backup type'\n");
    EXPECT_NE(err.find("Valid arguments are:\n  - 'none', 'off'\n"), std::string::npos);

    testing::internal::CaptureStderr();
    argpick_report_bad("backup type", "x y", -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "install: invalid argument 'x y' for 'backup type'\n");

    EXPECT_EQ(argpick_or_die("backup type", "nu", kWords, kValues, sizeof kValues[0], nullptr), 6);
}

TEST(ArgpickNameOfValue, GivesTheFirstSynonym) {
    BackupKind existing = kExisting;
    EXPECT_STREQ(argpick_name_of_value(&existing, kWords, kValues, sizeof kValues[0]), "existing");
    int missing = 9;
    const int values[] = {1, 2};
    const char* const words[] = {"a", "b", nullptr};
    EXPECT_EQ(argpick_name_of_value(&missing, words, values, sizeof values[0]), nullptr);
}

}  // namespace
