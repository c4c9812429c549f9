// Round trips of random byte strings: shell-quoted text read back by dash,
// C- and escape-quoted text decoded by Python's codecs.escape_decode.
#include <gtest/gtest.h>

#include <clocale>
#include <random>
#include <string>
#include <vector>

#include "quote.h"
#include "support/run_program.h"

namespace {

using fileutils_test::run_program;
using fileutils_test::RunOptions;

constexpr int kStringsPerRun = 300;
constexpr size_t kLongestString = 24;

// Random strings biased towards the bytes quoting cares about.
std::vector<std::string> random_strings(unsigned seed, bool allow_nul) {
    static const std::string kInteresting =
        std::string("'\"\\?!$&()*;<=>[]^|`{}#~ \t\n\r\a\x7f?=", 30) + "\xe2\x80\x99\xc3\xa9\xff";
    std::mt19937 random(seed);
    std::vector<std::string> strings;
    for (int n = 0; n < kStringsPerRun; ++n) {
        size_t length = random() % (kLongestString + 1);
        std::string s;
        for (size_t i = 0; i < length; ++i) {
            unsigned pick = random() % 4;
            char c = pick == 0 ? kInteresting[random() % kInteresting.size()]
                               : static_cast<char>(random() % 256);
            if (c == '\0' && !allow_nul) {
                c = 'z';
            }
            s += c;
        }
        strings.push_back(s);
    }
    return strings;
}

std::string quote_counted(const std::string& s, QuoteStyle style, int flags) {
    size_t needed = quote_into_buffer_styled(nullptr, 0, s.data(), s.size(), style, flags, nullptr,
                                             nullptr, nullptr);
    std::string out(needed, '\0');
    quote_into_buffer_styled(out.data(), needed, s.data(), s.size(), style, flags, nullptr, nullptr,
                             nullptr);
    return out;
}

std::string hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

class QuoteRoundTrip : public testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        if (setlocale(LC_ALL, GetParam()) == nullptr) {
            GTEST_SKIP() << GetParam() << " is not available";
        }
    }
    void TearDown() override { setlocale(LC_ALL, "C"); }
};

TEST_P(QuoteRoundTrip, ShellStylesAreReadBackByDash) {
    for (QuoteStyle style : {QUOTE_SHELL, QUOTE_SHELL_ALWAYS}) {
        SCOPED_TRACE(style);
        std::vector<std::string> strings = random_strings(style, false);
        // One shell run prints every word followed by a NUL byte (no word holds one).
        std::string script = "printf '%s\\0'";
        std::string expected;
        for (const std::string& s : strings) {
            script += " " + quote_counted(s, style, 0);
            expected += s + '\0';
        }
        auto result = run_program("/usr/bin/dash", {"dash", "-c", script});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(hex(result.out), hex(expected));
    }
}

TEST_P(QuoteRoundTrip, CStylesAreDecodedByPython) {
    const char* decoder =
        "import codecs, sys\n"
        "for line in sys.stdin.buffer.read().split(b'\\n')[:-1]:\n"
        "    style, text = line[:1], line[1:]\n"
        "    if style == b'c':\n"
        "        text = text[1:-1].replace(b'?\"\"?', b'?\?')\n"
        "    sys.stdout.write(codecs.escape_decode(text)[0].hex() + '\\n')\n";
    std::string input;
    std::string expected;
    for (auto [style, tag, flags] :
         {std::tuple{QUOTE_C, 'c', int{QUOTE_SPLIT_TRIGRAPHS}}, std::tuple{QUOTE_C, 'c', 0},
          std::tuple{QUOTE_ESCAPE, 'e', 0}}) {
        for (const std::string& s : random_strings(100 + style + flags, true)) {
            std::string quoted = quote_counted(s, style, flags);
            ASSERT_EQ(quoted.find('\n'), std::string::npos) << hex(s);
            input += tag + quoted + "\n";
            expected += hex(s) + "\n";
        }
    }
    RunOptions options;
    options.stdin_data = input;
    auto result = run_program("/usr/bin/python3", {"python3", "-c", decoder}, options);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, expected);
}

INSTANTIATE_TEST_SUITE_P(Locales, QuoteRoundTrip, testing::Values("C", "C.UTF-8"));

}  // namespace
