// xstrtoul: bases, signs, overflow and size suffixes.
#include "xstrtol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct ParseCase {
    const char* text;
    int base;
    const char* suffixes;  // nullptr: trailing text not examined
    XstrtoulResult result;
    uint64_t value;  // checked unless the result is NUM_INVALID
};

const ParseCase kParseCases[] = {
    {"0x1F", 0, nullptr, NUM_OK, 31},
    {"017", 0, nullptr, NUM_OK, 15},
    {"  42", 10, nullptr, NUM_OK, 42},
    {"-5", 10, nullptr, NUM_INVALID, 0},
    {"  -5", 0, nullptr, NUM_INVALID, 0},
    {"", 10, nullptr, NUM_INVALID, 0},
    {"abc", 10, nullptr, NUM_INVALID, 0},
    {"18446744073709551615", 10, nullptr, NUM_OK, UINT64_MAX},
    {"18446744073709551616", 10, nullptr, NUM_OVERFLOW, UINT64_MAX},
    {"99999999999999999999", 10, nullptr, NUM_OVERFLOW, UINT64_MAX},
    // Suffix letters b, k, M and the marker 0 for the two-letter forms.
    {"2k", 10, "bkM0", NUM_OK, 2048},
    {"2kB", 10, "bkM0", NUM_OK, 2000},
    {"2kD", 10, "bkM0", NUM_OK, 2000},
    {"2kiB", 10, "bkM0", NUM_OK, 2048},
    {"2KiB", 10, "bkM0", NUM_BAD_SUFFIX, 2},
    {"3M", 10, "bkM0", NUM_OK, 3145728},
    {"3MB", 10, "bkM0", NUM_OK, 3000000},
    {"k", 10, "bkM0", NUM_OK, 1024},
    {"2kx", 10, "bkM0", NUM_BAD_SUFFIX, 2048},
    {"2b", 10, "bkM0", NUM_OK, 1024},
    {"2kB", 10, "bkM", NUM_BAD_SUFFIX, 2048},  // without the marker B is not a second suffix
    {"x", 10, "bkM0", NUM_INVALID, 0},
    // Scaling overflow saturates and still reports a bad suffix behind it.
    {"16777216T", 10, "T", NUM_OVERFLOW, UINT64_MAX},
    {"16777215T", 10, "T", NUM_OK, 16777215ULL << 40},
    {"99999999999999999999k", 10, "k", NUM_OVERFLOW, UINT64_MAX},
    {"99999999999999999999kq", 10, "k", NUM_BAD_SUFFIX_OVERFLOW, UINT64_MAX},
    {"5c", 10, "cw", NUM_OK, 5},
    {"5w", 10, "cw", NUM_OK, 10},
    {"1Y", 10, "Y", NUM_OVERFLOW, UINT64_MAX},
    {"1E", 10, "E", NUM_OK, 1ULL << 60},
    {"1B", 10, "B", NUM_OK, 1024},
    {"1q", 10, "q", NUM_BAD_SUFFIX, 1},  // allowed but not a known letter
    // An empty suffix list examines the rest; none at all ignores it.
    {"12abc", 10, "", NUM_BAD_SUFFIX, 12},
    {"12abc", 10, nullptr, NUM_OK, 12},
    {"12", 0, "", NUM_OK, 12},
};

TEST(Xstrtoul, ParsesTheTable) {
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(std::string(c.text) + " suffixes " + (c.suffixes ? c.suffixes : "(none)"));
        uint64_t value = 777;
        EXPECT_EQ(xstrtoul(c.text, nullptr, c.base, &value, c.suffixes), c.result);
        if (c.result != NUM_INVALID) {
            EXPECT_EQ(value, c.value);
        } else {
            EXPECT_EQ(value, 777u);
        }
    }
}

TEST(Xstrtoul, EndPointsPastTheSuffix) {
    char* end = nullptr;
    uint64_t value;
    const char text[] = "7kB rest";
    EXPECT_EQ(xstrtoul(text, &end, 10, &value, "k0"), NUM_BAD_SUFFIX);
    EXPECT_STREQ(end, " rest");
    EXPECT_EQ(xstrtoul("12abc", &end, 10, &value, nullptr), NUM_OK);
    EXPECT_STREQ(end, "abc");
}

TEST(XstrtoulDeathTest, BaseOutOfRangeIsAnInternalError) {
#ifdef NDEBUG
    GTEST_SKIP() << "assertions are compiled out";
#else
    uint64_t value;
    EXPECT_DEATH(xstrtoul("1", nullptr, 37, &value, nullptr), "strtol_base");
#endif
}

}  // namespace
