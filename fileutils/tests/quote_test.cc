// The quoting engine style by style, the result slots, and the locale marks.
#include "quote.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

namespace {

struct QuoteCase {
    QuoteStyle style;
    int flags;
    std::string arg;  // may hold NULs
    std::string quoted;
};

std::string quote(QuoteStyle style, int flags, const std::string& arg,
                  const uint32_t* quote_set = nullptr, const char* left = nullptr,
                  const char* right = nullptr) {
    size_t needed = quote_into_buffer_styled(nullptr, 0, arg.data(), arg.size(), style, flags,
                                             quote_set, left, right);
    std::string out(needed + 1, '\0');
    EXPECT_EQ(quote_into_buffer_styled(out.data(), out.size(), arg.data(), arg.size(), style, flags,
                                       quote_set, left, right),
              needed);
    out.resize(needed);
    return out;
}

using namespace std::string_literals;

const QuoteCase kPosixLocaleCases[] = {
    // The message style: the fallback marks, escapes inside.
    {QUOTE_LOCALE, 0, "a b", "'a b'"},
    {QUOTE_LOCALE, 0, "it's", "'it\\'s'"},
    {QUOTE_LOCALE, 0, "a\nb", "'a\\nb'"},
    {QUOTE_LOCALE, 0, "\x7f", "'\\177'"},
    {QUOTE_LOCALE, 0, "\xc3\xa9", "'\\303\\251'"},  // not printable in a one-byte locale
    {QUOTE_LOCALE, 0, "", "''"},
    {QUOTE_CLOCALE, 0, "a\"b", "\"a\\\"b\""},
    {QUOTE_LOCALE, QUOTE_ELIDE_OUTER, "plain", "plain"},
    {QUOTE_LOCALE, QUOTE_ELIDE_OUTER, "a b", "a b"},  // a space needs no escape
    {QUOTE_LOCALE, QUOTE_ELIDE_OUTER, "a'b", "'a\\'b'"},
    // Shell: quotes only when needed; the restart cases.
    {QUOTE_SHELL, 0, "plain-word_1.txt", "plain-word_1.txt"},
    {QUOTE_SHELL, 0, "a b", "'a b'"},
    {QUOTE_SHELL, 0, "#a", "'#a'"},
    {QUOTE_SHELL, 0, "a#b", "a#b"},
    {QUOTE_SHELL, 0, "~user", "'~user'"},
    {QUOTE_SHELL, 0, "a~", "a~"},
    {QUOTE_SHELL, 0, "{", "'{'"},
    {QUOTE_SHELL, 0, "}", "'}'"},
    {QUOTE_SHELL, 0, "{}", "{}"},
    {QUOTE_SHELL, 0, "", "''"},
    {QUOTE_SHELL, 0, "it's", "'it'\\''s'"},
    {QUOTE_SHELL, 0, "a\tb", "'a\tb'"},
    {QUOTE_SHELL, 0, "a\\b", "'a\\b'"},
    {QUOTE_SHELL, 0, "a?", "'a?'"},
    {QUOTE_SHELL, 0, "$HOME", "'$HOME'"},
    {QUOTE_SHELL, 0, "a\x01", "a\x01"},  // unprintable, but nothing a shell reads
    {QUOTE_SHELL, 0, "@x", "@x"},
    {QUOTE_SHELL_ALWAYS, 0, "plain", "'plain'"},
    {QUOTE_SHELL_ALWAYS, 0, "", "''"},
    {QUOTE_SHELL_ALWAYS, 0, "'", "''\\'''"},
    // C and c-maybe.
    {QUOTE_C, 0, "plain", "\"plain\""},
    {QUOTE_C, 0, "\a\b\f\v\t\r\n\\", "\"\\a\\b\\f\\v\\t\\r\\n\\\\\""},
    {QUOTE_C, 0, "say \"hi\"", "\"say \\\"hi\\\"\""},
    {QUOTE_C, 0, "?\?=", "\"?\?=\""},
    {QUOTE_C, QUOTE_SPLIT_TRIGRAPHS, "?\?=", "\"?\"\"?=\""},
    {QUOTE_C, QUOTE_SPLIT_TRIGRAPHS, "?\?x", "\"?\?x\""},
    {QUOTE_C, QUOTE_SPLIT_TRIGRAPHS, "a?\?", "\"a?\?\""},
    {QUOTE_C_MAYBE, 0, "plain", "plain"},
    {QUOTE_C_MAYBE, 0, "a\"b", "\"a\\\"b\""},
    {QUOTE_C_MAYBE, 0, "", ""},
    {QUOTE_C_MAYBE, 0, "a b", "a b"},
    {QUOTE_C_MAYBE, 0, "a\nb", "\"a\\nb\""},
    {QUOTE_C_MAYBE, 0, "a\\b", "a\\b"},  // a lone backslash needs no quotes yet
    // NULs of a counted argument.
    {QUOTE_ESCAPE, 0, "\0001"s, "\\0001"},
    {QUOTE_ESCAPE, 0, "a\0"s, "a\\0"},
    {QUOTE_ESCAPE, 0, "\0x"s, "\\0x"},
    {QUOTE_LITERAL, QUOTE_ELIDE_NULS, "a\0b"s, "ab"},
    {QUOTE_LITERAL, 0, "a\0b"s, "a\0b"s},
    {QUOTE_ESCAPE, 0, "a b\x80", "a b\\200"},
    {QUOTE_LITERAL, 0, "a\n\x80'", "a\n\x80'"},
};

TEST(QuoteEngine, PosixLocaleStyles) {
    for (const QuoteCase& c : kPosixLocaleCases) {
        SCOPED_TRACE(testing::PrintToString(c.arg) + " style " + std::to_string(c.style) +
                     " flags " + std::to_string(c.flags));
        EXPECT_EQ(quote(c.style, c.flags, c.arg), c.quoted);
    }
}

TEST(QuoteEngine, NulTerminatedArgumentStopsAtTheNul) {
    char buffer[32];
    EXPECT_EQ(quote_into_buffer_styled(buffer, sizeof buffer, "a b", kQuoteNulTerminated,
                                       QUOTE_SHELL, 0, nullptr, nullptr, nullptr),
              5u);
    EXPECT_STREQ(buffer, "'a b'");
}

TEST(QuoteEngine, CustomMarksAndTheQuoteSet) {
    EXPECT_EQ(quote(QUOTE_CUSTOM, 0, "a>>b", nullptr, "<<", ">>"), "<<a\\>>b>>");
    EXPECT_EQ(quote(QUOTE_CUSTOM, 0, "a>b", nullptr, "<<", ">>"), "<<a>b>>");
    QuoteOptions options{};
    quote_options_set_style(&options, QUOTE_ESCAPE);
    EXPECT_EQ(quote_options_set_char(&options, 'x', 1), 0);
    EXPECT_EQ(quote_options_set_char(&options, 'x', 3), 1);
    EXPECT_EQ(quote(QUOTE_ESCAPE, 0, "axb", options.quote_these_too), "a\\xb");
    // Literal ignores the set; shell quotes instead of escaping.
    EXPECT_EQ(quote(QUOTE_LITERAL, 0, "axb", options.quote_these_too), "axb");
    EXPECT_EQ(quote(QUOTE_SHELL, 0, "axb", options.quote_these_too), "'axb'");
    EXPECT_EQ(quote_options_set_char(&options, 'x', 0), 1);
    EXPECT_EQ(quote(QUOTE_ESCAPE, 0, "axb", options.quote_these_too), "axb");
}

TEST(QuoteEngine, BufferSizeZeroAndExactFit) {
    char buffer[8];
    memset(buffer, 'Z', sizeof buffer);
    EXPECT_EQ(
        quote_into_buffer_styled(buffer, 0, "a b", 3, QUOTE_LOCALE, 0, nullptr, nullptr, nullptr),
        5u);
    EXPECT_EQ(buffer[0], 'Z');
    EXPECT_EQ(
        quote_into_buffer_styled(buffer, 5, "a b", 3, QUOTE_LOCALE, 0, nullptr, nullptr, nullptr),
        5u);
    EXPECT_EQ(std::string(buffer, 6), "'a b'Z");  // no room for the NUL: none written
    EXPECT_EQ(
        quote_into_buffer_styled(buffer, 3, "a b", 3, QUOTE_LOCALE, 0, nullptr, nullptr, nullptr),
        5u);
    EXPECT_EQ(std::string(buffer, 6), "'a b'Z");
}

TEST(QuoteEngineDeathTest, StyleOutOfRangeAborts) {
    char buffer[4];
    EXPECT_DEATH(quote_into_buffer_styled(buffer, sizeof buffer, "a", 1, static_cast<QuoteStyle>(9),
                                          0, nullptr, nullptr, nullptr),
                 "");
    EXPECT_DEATH(quote_slot_default(-1, "a"), "");
    QuoteOptions options{};
    EXPECT_DEATH(quote_options_for_style(&options, QUOTE_CUSTOM), "");
    EXPECT_DEATH(quote_options_set_custom(&options, "<", nullptr), "");
}

TEST(QuoteSlots, MessageHelpers) {
    EXPECT_STREQ(quote_for_message("a b"), "'a b'");
    EXPECT_STREQ(quote_with_colon("a:b"), "a:b");           // literal ignores the set
    EXPECT_STREQ(quote_with_colon_mem("a\0:b", 4), "a:b");  // NULs dropped in slots
    EXPECT_STREQ(quote_styled(QUOTE_SHELL, "a b"), "'a b'");
    EXPECT_STREQ(quote_custom("[", "]", "x]"), "[x\\]]");
    EXPECT_STREQ(quote_default_mem("ab", 1), "a");
}

TEST(QuoteSlots, TextsStayValidUntilTheirSlotIsReused) {
    const char* five = quote_slot_default(5, "five");
    const char* texts[5];
    for (int slot = 1; slot <= 4; ++slot) {
        texts[slot] = quote_slot_default(slot, std::to_string(slot).c_str());
    }
    const char* zero = quote_slot_default(0, "zero");
    EXPECT_STREQ(five, "five");
    EXPECT_STREQ(zero, "zero");
    for (int slot = 1; slot <= 4; ++slot) {
        EXPECT_STREQ(texts[slot], std::to_string(slot).c_str());
    }
    // Slot 6 regrows the vector and keeps the texts of the others.
    const char* six = quote_slot_default(6, "six");
    EXPECT_STREQ(quote_slot_default(5, "five"), "five");
    EXPECT_STREQ(six, "six");
    quote_slots_free();
    EXPECT_STREQ(quote_slot_default(2, "again"), "again");
    quote_slots_free();
}

TEST(QuoteSlots, LongNamesRegrowTheSlot) {
    std::string name(300, 'n');
    name[150] = ' ';
    const char* first = quote_for_message("short");
    const char* quoted = quote_for_message(name.c_str());
    EXPECT_NE(quoted, first);  // the static 256-byte buffer was replaced
    EXPECT_EQ(std::string(quoted), "'" + name + "'");
    EXPECT_STREQ(quote_for_message("short again"), "'short again'");
    quote_slots_free();
}

TEST(QuoteSlots, EveryOperationKeepsErrno) {
    std::string long_name(400, 'x');
    auto check = [](auto operation) {
        errno = 1234;
        operation();
        EXPECT_EQ(errno, 1234);
    };
    check([] { quote_for_message("a"); });
    check([&] { quote_for_message_slot(3, long_name.c_str()); });
    check([] { quote_with_colon("a:b"); });
    check([] { quote_slot_styled(1, QUOTE_C, "x\n"); });
    check([] { quote_custom_mem("<", ">", "x", 1); });
    check([] {
        char buffer[4];
        quote_to_buffer(buffer, sizeof buffer, "abcdef", 6, nullptr);
    });
    check([] { free(quote_to_new("a b", 3, nullptr)); });
    check([] { free(quote_options_clone(nullptr)); });
    quote_slots_free();
}

TEST(QuoteToNew, KeepsNulsOnlyWhenTheLengthIsAsked) {
    QuoteOptions options{};
    quote_options_for_style(&options, QUOTE_ESCAPE);
    size_t length = 0;
    char* with_length = quote_to_new_len("a\0b", 3, &length, &options);
    EXPECT_EQ(std::string(with_length, length), "a\\0b");
    free(with_length);
    char* without = quote_to_new("a\0b", 3, nullptr);
    EXPECT_STREQ(without, "ab");
    free(without);
}

TEST(QuoteOptionOperations, StyleNamesAndFlags) {
    EXPECT_STREQ(quote_style_names[QUOTE_C_MAYBE], "c-maybe");
    EXPECT_STREQ(quote_style_names[QUOTE_CLOCALE], "clocale");
    EXPECT_EQ(quote_style_names[8], nullptr);
    QuoteOptions options{};
    EXPECT_EQ(quote_options_set_flags(&options, QUOTE_SPLIT_TRIGRAPHS), 0);
    EXPECT_EQ(quote_options_set_flags(&options, 0), QUOTE_SPLIT_TRIGRAPHS);
    quote_options_set_custom(&options, "<", ">");
    EXPECT_EQ(quote_options_get_style(&options), QUOTE_CUSTOM);
    QuoteOptions* copy = quote_options_clone(&options);
    EXPECT_STREQ(copy->left_mark, "<");
    free(copy);
}

TEST(AsciiCasecmp, FoldsOnlyAsciiLetters) {
    EXPECT_EQ(ascii_casecmp("utf-8", "UTF-8"), 0);
    EXPECT_LT(ascii_casecmp("a", "B"), 0);
    EXPECT_NE(ascii_casecmp("\xc9", "\xe9"), 0);  // bytes above ASCII are not folded
    EXPECT_GT(ascii_casecmp("abc", "ab"), 0);
    EXPECT_TRUE(charset_name_tail_equal("gb18030", "GB18030"));
}

// Quoting under C.UTF-8; the locale is put back for the other tests.
class Utf8QuoteTest : public testing::Test {
  protected:
    void SetUp() override {
        if (setlocale(LC_ALL, "C.UTF-8") == nullptr) {
            GTEST_SKIP() << "C.UTF-8 is not available";
        }
    }
    void TearDown() override { setlocale(LC_ALL, "C"); }
};

TEST_F(Utf8QuoteTest, CurlyMarksAndAnEscapedEmbeddedRightMark) {
    EXPECT_STREQ(locale_charset_name(), "UTF-8");
    EXPECT_STREQ(quote_for_message("a"),
                 "\xe2\x80\x98"
                 "a\xe2\x80\x99");
    EXPECT_STREQ(quote_for_message("a\xe2\x80\x99"
                                   "b"),
                 "\xe2\x80\x98"
                 "a\\\xe2\x80\x99"
                 "b\xe2\x80\x99");
    EXPECT_STREQ(quote_for_message("caf\xc3\xa9"),
                 "\xe2\x80\x98"
                 "caf\xc3\xa9\xe2\x80\x99");
    EXPECT_STREQ(quote_for_message("\xff"), "\xe2\x80\x98\\377\xe2\x80\x99");
    EXPECT_STREQ(quote_for_message("a\xc3"),
                 "\xe2\x80\x98"
                 "a\\303\xe2\x80\x99");  // incomplete
    EXPECT_STREQ(quote_styled(QUOTE_CLOCALE, "x"), "\xe2\x80\x98x\xe2\x80\x99");
    // A printable multibyte character needs no shell quotes; an invalid byte does.
    EXPECT_STREQ(quote_styled(QUOTE_SHELL, "caf\xc3\xa9"), "caf\xc3\xa9");
    EXPECT_STREQ(quote_styled(QUOTE_SHELL, "a b\xc3\xa9"), "'a b\xc3\xa9'");
    EXPECT_EQ(quote(QUOTE_C, 0, "\xc2\x85"), "\"\\302\\205\"");  // not printable
}

}  // namespace
