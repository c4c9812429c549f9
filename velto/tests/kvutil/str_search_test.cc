// Tokenizer cases and Boyer-Moore search against std::search.
#include "kvutil/str_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

struct SplitCase {
    const char* name;
    const char* text;
    const char* separators;
    int max_tokens;
    char escape;
    std::vector<std::string> tokens;  // empty: the split gives nothing, count 0
};

std::vector<std::string> Split(const char* text, const char* separators, int max_tokens,
                               char escape, int* count_out = nullptr) {
    int count = -1;
    char** tokens = str_split(text, separators, max_tokens, &count, escape);
    std::vector<std::string> result;
    for (int i = 0; i < count; ++i) {
        result.emplace_back(tokens[i]);
    }
    if (tokens == nullptr) {
        EXPECT_EQ(count, 0);
    }
    str_split_free(&tokens, count);
    EXPECT_EQ(tokens, nullptr);
    if (count_out != nullptr) {
        *count_out = count;
    }
    return result;
}

TEST(StrSplit, Cases) {
    const SplitCase cases[] = {
        {"trims around separators", "a, b ,c", ",", 0, 0, {"a", "b", "c"}},
        {"consecutive separators", "a,,b", ",", 0, 0, {"a", "b"}},
        {"default separators", " x  y\t", nullptr, 0, 0, {"x", "y"}},
        {"escaped separator", "a\\,b,c", ",", 0, '\\', {"a,b", "c"}},
        {"escape first in token", "a,\\,b", ",", 0, '\\', {"a", ",b"}},
        {"escape before other character stays", "a\\b", ",", 0, '\\', {"a\\b"}},
        {"escaped escape stays doubled", "a\\\\,b", ",", 0, '\\', {"a\\\\", "b"}},
        {"trailing escape fails", "ab\\", ",", 0, '\\', {}},
        {"escape ending trimmed token dropped", "a\\ ,b", ",", 0, '\\', {"a", "b"}},
        {"remainder at limit", "k  one, two ", " ", 2, 0, {"k", "one, two"}},
        {"remainder is not unescaped", "a,b\\,c,d ", ",", 2, '\\', {"a", "b\\,c,d"}},
        {"single token verbatim", "  rest of \\, text  ", nullptr, 1, '\\', {"rest of \\, text  "}},
        {"double quotes are ordinary", "\"a b\" c", " ", 0, 0, {"\"a", "b\"", "c"}},
        {"only separators", " ,, , ", ",", 0, 0, {}},
        {"empty separator set", "a b", "", 0, 0, {}},
        {"escape that is a separator", "a,b", ",", 0, ',', {}},
        {"empty text", "", nullptr, 0, 0, {}},
        {"absent text", nullptr, nullptr, 0, 0, {}},
        {"newline and tab trimmed", "a\n\t;b", ";", 0, 0, {"a", "b"}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Split(c.text, c.separators, c.max_tokens, c.escape), c.tokens);
    }
}

TEST(StrSplit, WithoutCountGivesNothing) {
    EXPECT_EQ(str_split("a b", nullptr, 0, nullptr, 0), nullptr);
}

std::string NumberedTokens(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) {
        text += "t" + std::to_string(i) + " ";
    }
    return text;
}

TEST(StrSplit, TokenArrayGrowsPastItsFirstSlots) {
    std::string text = NumberedTokens(150);
    std::vector<std::string> tokens = Split(text.c_str(), " ", 0, 0);
    ASSERT_EQ(tokens.size(), 150u);
    EXPECT_EQ(tokens[0], "t0");
    EXPECT_EQ(tokens[149], "t149");
}

TEST(StrSplit, LimitAboveFirstSlotsKeepsTheRestInTheLastToken) {
    std::string text = NumberedTokens(150);
    std::vector<std::string> tokens = Split(text.c_str(), " ", 120, 0);
    ASSERT_EQ(tokens.size(), 120u);
    EXPECT_EQ(tokens[118], "t118");
    EXPECT_EQ(tokens[119].substr(0, 10), "t119 t120 ");
    EXPECT_EQ(tokens[119].substr(tokens[119].size() - 4), "t149");
}

TEST(StrSplitFree, AcceptsAbsentArrays) {
    char** none = nullptr;
    str_split_free(&none, 3);
    str_split_free(nullptr, 0);
}

struct Tables {
    int32_t* skip;
    int32_t* shift;
    explicit Tables(const std::string& pattern) {
        auto* bytes = reinterpret_cast<const uint8_t*>(pattern.data());
        int m = static_cast<int>(pattern.size());
        skip = bm_skip_table_new(bytes, m);
        shift = bm_shift_table_new(bytes, m);
    }
    ~Tables() {
        free(skip);
        free(shift);
    }
};

int Search(const std::string& text, const std::string& pattern, bool nocase) {
    Tables tables(pattern);
    auto* t = reinterpret_cast<const uint8_t*>(text.data());
    auto* p = reinterpret_cast<const uint8_t*>(pattern.data());
    int n = static_cast<int>(text.size());
    int m = static_cast<int>(pattern.size());
    return nocase ? bm_search_nocase(t, n, p, m, tables.skip, tables.shift)
                  : bm_search(t, n, p, m, tables.skip, tables.shift);
}

TEST(BmSkipTable, LastOccurrenceWins) {
    Tables tables("abca");
    EXPECT_EQ(tables.skip['a'], 1);
    EXPECT_EQ(tables.skip['b'], 3);
    EXPECT_EQ(tables.skip['c'], 2);
    EXPECT_EQ(tables.skip['z'], 5);
    EXPECT_EQ(tables.shift[3], 1);
}

TEST(BmSearch, LeavesTheCursorAfterTheFirstOccurrence) {
    std::string text = "xxabcabc";
    detection_cursor = nullptr;
    EXPECT_EQ(Search(text, "abc", false), 1);
    EXPECT_EQ(detection_cursor, reinterpret_cast<const uint8_t*>(text.data()) + 5);
}

TEST(BmSearch, EmptyPatternMatchesWithoutMovingTheCursor) {
    const uint8_t marker = 0;
    detection_cursor = &marker;
    EXPECT_EQ(Search("abc", "", false), 1);
    EXPECT_EQ(detection_cursor, &marker);
    EXPECT_EQ(Search("ab", "abc", false), 0);
}

TEST(BmSearchNocase, UpperCasePatternFindsMixedCase) {
    EXPECT_EQ(Search("xxaBc", "ABC", true), 1);
    EXPECT_EQ(Search("xxaBd", "ABC", true), 0);
    // Only a-z fold: '{' (0x7b) is not the upper-case form of '[' (0x5b).
    EXPECT_EQ(Search("{", "[", true), 0);
}

std::string RandomText(std::mt19937& rng, const std::string& alphabet, int length) {
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::string text(static_cast<size_t>(length), ' ');
    for (char& c : text) {
        c = alphabet[pick(rng)];
    }
    return text;
}

char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// `text` with a-z folded to upper case, as the caseless search compares it.
std::string Folded(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), Upper);
    return text;
}

// Where a search that found `length` bytes `offset` bytes into `text`
// leaves the cursor: after them.
const uint8_t* CursorAfter(const std::string& text, ptrdiff_t offset, size_t length) {
    return reinterpret_cast<const uint8_t*>(text.data()) + offset + length;
}

// Small alphabets make repeated prefixes and suffixes common, which is where a
// wrong good-suffix shift skips a real match.
TEST(BmSearch, AgreesWithStdSearchOnRandomInputs) {
    std::mt19937 rng(12345);
    const std::string alphabets[] = {"ab", "abc", "aAbB", "abcd"};
    std::uniform_int_distribution<int> pattern_length(1, 8);
    std::uniform_int_distribution<int> text_length(0, 40);
    for (int round = 0; round < 100000; ++round) {
        const std::string& alphabet = alphabets[round % 4];
        std::string pattern = RandomText(rng, alphabet, pattern_length(rng));
        std::string text = RandomText(rng, alphabet, text_length(rng));
        auto expected = std::search(text.begin(), text.end(), pattern.begin(), pattern.end());
        bool found = expected != text.end();
        detection_cursor = nullptr;
        ASSERT_EQ(Search(text, pattern, false), found ? 1 : 0) << pattern << " in " << text;
        if (found) {
            ASSERT_EQ(detection_cursor, CursorAfter(text, expected - text.begin(), pattern.size()));
        }

        const std::string upper_pattern = Folded(pattern);
        const std::string upper_text = Folded(text);
        auto folded = std::search(upper_text.begin(), upper_text.end(), upper_pattern.begin(),
                                  upper_pattern.end());
        ASSERT_EQ(Search(text, upper_pattern, true), folded != upper_text.end() ? 1 : 0)
            << upper_pattern << " in " << text;
    }
}

// Patterns of up to 32 bytes are compared thirty-two, then sixteen
// alignments at a time: texts up to 100 bytes put occurrences in either half
// of a double block, in a single block, in the last partial block and across
// them; half the rounds plant one.  Bytes above
// 0x7f must not fold, and longer patterns take the Boyer-Moore road.
TEST(BmSearch, VectorSearchAgreesWithStdSearch) {
    std::mt19937 rng(54321);
    const std::string alphabets[] = {"ab", "aAbB",
                                     "a\xe1"
                                     "A\xc1"
                                     "z{"};
    std::uniform_int_distribution<int> pattern_length(1, 40);
    std::uniform_int_distribution<int> text_length(0, 100);
    for (int round = 0; round < 50000; ++round) {
        const std::string& alphabet = alphabets[round % 3];
        std::string pattern = RandomText(rng, alphabet, pattern_length(rng));
        std::string text = RandomText(rng, alphabet, text_length(rng));
        if (round % 2 == 0 && text.size() >= pattern.size()) {
            std::uniform_int_distribution<size_t> at(0, text.size() - pattern.size());
            text.replace(at(rng), pattern.size(), pattern);
        }
        auto expected = std::search(text.begin(), text.end(), pattern.begin(), pattern.end());
        detection_cursor = nullptr;
        ASSERT_EQ(Search(text, pattern, false), expected != text.end() ? 1 : 0)
            << pattern << " in " << text;
        if (expected != text.end()) {
            ASSERT_EQ(detection_cursor, CursorAfter(text, expected - text.begin(), pattern.size()));
        }
        const std::string upper_pattern = Folded(pattern);
        const std::string upper_text = Folded(text);
        auto folded = std::search(upper_text.begin(), upper_text.end(), upper_pattern.begin(),
                                  upper_pattern.end());
        detection_cursor = nullptr;
        ASSERT_EQ(Search(text, upper_pattern, true), folded != upper_text.end() ? 1 : 0)
            << upper_pattern << " in " << text;
        if (folded != upper_text.end()) {
            ASSERT_EQ(detection_cursor,
                      CursorAfter(text, folded - upper_text.begin(), pattern.size()));
        }
    }
}

}  // namespace
