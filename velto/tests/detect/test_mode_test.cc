// `velto -T -c FILE`: the configuration check builds the port groups, prints
// each rule's fast pattern when asked, and the summary of the search
// method's matchers.
#include <gtest/gtest.h>

#include <regex>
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

// The summary lines after the memory heading, with "#.##" standing for any
// figure of memory.
std::regex SummaryAfterHeading(const std::string& lines) {
    std::string pattern = R"(\[ Port Based Pattern Matching Memory \]\n)";
    for (char c : lines) {
        if (c == '#') {
            pattern += "[0-9]";
            pattern += '+';
        } else if (std::string("[](){}.*+?^$|\\").find(c) != std::string::npos) {
            pattern += '\\';
            pattern += c;
        } else {
            pattern += c;
        }
    }
    return std::regex(pattern);
}

TEST(TestModeMatcherSummaries, EachMethodPrintsItsSummaryAfterTheMemoryHeading) {
    // One content of five bytes after two zero bytes, on one port: a single
    // compiled matcher.
    const char* rule = "alert tcp any any -> any 80 (msg:\"m\"; content:\"|00 00|abc\"; sid:1;)\n";
    const std::string trimmed = "[ Number of null byte prefixed patterns trimmed: 1 ]\n";
    // The whole pattern: 6 states; 5 trie and 4 completing transitions.
    const std::string counts =
        "| Characters        : 5\n"
        "| States            : 6\n"
        "| Transitions       : 9\n"
        "| State Density     : 0.6%\n"
        "| Patterns          : 1\n"
        "| Match States      : 1\n";
    const std::string box_top =
        "+- [ Aho-Corasick Summary ] -------------------------------------\n";
    const std::string box_end =
        "+----------------------------------------------------------------\n";
    struct Case {
        const char* options;
        std::string summary;
        bool trims;
    };
    const Case cases[] = {
        {"search-method ac",
         box_top +
             "| Storage Format    : Full-Q \n| Finite Automaton  : DFA\n"
             "| Alphabet Size     : 256 Chars\n| Sizeof State      : 4 bytes\n"
             "| Instances         : 1\n" +
             counts +
             "| Memory (KB)       : #.##\n|   Pattern         : #.##\n"
             "|   Match Lists     : #.##\n|   DFA             : #.##\n" +
             box_end,
         false},
        {"search-method ac-nq, search-optimize",
         box_top +
             "| Storage Format    : Full \n| Finite Automaton  : DFA\n"
             "| Alphabet Size     : 256 Chars\n| Sizeof State      : Variable (1,2,4 bytes)\n"
             "| Instances         : 1\n|     1 byte states : 1\n|     2 byte states : 0\n"
             "|     4 byte states : 0\n" +
             counts +
             "| Memory (KB)       : #.##\n|   Pattern         : #.##\n"
             "|   Match Lists     : #.##\n|   DFA\n|     1 byte states : #.##\n"
             "|     2 byte states : 0.00\n|     4 byte states : 0.00\n" +
             box_end,
         false},
        // The other formats search the trimmed pattern (abc: 4 states) and
        // keep their fail states.
        {"search-method ac-sparsebands",
         box_top +
             "| Storage Format    : Sparse-Bands \n| Finite Automaton  : DFA\n"
             "| Alphabet Size     : 256 Chars\n| Sizeof State      : 4 bytes\n"
             "| Instances         : 1\n| Characters        : 3\n| States            : 4\n"
             "| Transitions       : 6\n| State Density     : 0.6%\n| Patterns          : 1\n"
             "| Match States      : 1\n| Memory (KB)       : #.##\n|   Pattern         : #.##\n"
             "|   Match Lists     : #.##\n|   Fail States     : #.##\n|   DFA             : #.##\n" +
             box_end,
         true},
        {"search-method lowmem-q", "[ LowMem Search-Method Memory Used : #.# KBytes ]\n", true},
        {"search-method ac-std", "", true},
    };
    for (const Case& c : cases) {
        velto_test::TempDir dir;
        const std::string conf = dir.WriteFile(
            "velto.conf", std::string("config detection: ") + c.options + "\n" + rule);
        velto_test::RunOptions options;
        options.working_dir = dir.path();
        velto_test::RunResult result = velto_test::RunVelto({"-T", "-c", conf}, options);
        const std::string& out = result.err;
        ASSERT_EQ(result.status, 0) << out;
        EXPECT_TRUE(
            std::regex_search(out, SummaryAfterHeading(c.summary + (c.trims ? trimmed : "") +
                                                       "\n        --== Initialization")))
            << c.options << "\n"
            << out;
        EXPECT_EQ(out.find(trimmed) != std::string::npos, c.trims) << c.options;
    }
}

}  // namespace
