// Address text and buffer appending.
#include "kvutil/util_net.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

TEST(Ipv4ToStr, TwoResultsStandTogetherAndTheThirdReusesTheFirst) {
    const char* first = ipv4_to_str(inet_addr("10.1.2.3"));
    const char* second = ipv4_to_str(inet_addr("192.168.0.255"));
    EXPECT_STREQ(first, "10.1.2.3");
    EXPECT_STREQ(second, "192.168.0.255");
    const char* third = ipv4_to_str(inet_addr("0.0.0.0"));
    EXPECT_EQ(third, first);
    EXPECT_STREQ(third, "0.0.0.0");
}

TEST(Ipv4ToStr, EveryOctetWidthInEveryPlace) {
    const char* const addresses[] = {"1.2.3.4",     "255.255.255.255", "100.10.1.0",
                                     "0.10.100.99", "9.99.199.200",    "10.0.0.255"};
    for (const char* address : addresses) {
        EXPECT_STREQ(ipv4_to_str(inet_addr(address)), address);
    }
}

TEST(WriteIpv4Text, WritesNothingPastFifteenBytes) {
    for (const char* address : {"1.2.3.4", "255.255.255.1", "255.255.255.255"}) {
        char buffer[IPV4_TEXT_LENGTH + 4];
        memset(buffer, '#', sizeof buffer);
        char* end = WriteIpv4Text(buffer, inet_addr(address));
        EXPECT_EQ(std::string(buffer, end), address);
        EXPECT_EQ(std::string(buffer + IPV4_TEXT_LENGTH, 4), "####") << address;
    }
}

// The digit writers give what the formatter gives for the same conversion.
TEST(DigitWriters, MatchPrintfAtTheEdgesOfEachWidth) {
    const uint64_t values[] = {0,
                               1,
                               9,
                               10,
                               15,
                               16,
                               99,
                               100,
                               255,
                               256,
                               65535,
                               999999,
                               1000000,
                               UINT32_MAX,
                               1ULL << 32,
                               UINT64_MAX / 10,
                               UINT64_MAX - 1,
                               UINT64_MAX};
    for (uint64_t value : values) {
        char expected[32];
        char written[32];
        snprintf(expected, sizeof expected, "%llu", static_cast<unsigned long long>(value));
        EXPECT_EQ(std::string(written, WriteDecimal(written, value)), expected) << value;
        snprintf(expected, sizeof expected, "%llX", static_cast<unsigned long long>(value));
        EXPECT_EQ(std::string(written, WriteHex(written, value)), expected) << value;
        auto low = static_cast<uint32_t>(value % 1000000);
        snprintf(expected, sizeof expected, "%06u", low);
        EXPECT_EQ(std::string(written, WriteZeroPadded(written, low, 6)), expected) << value;
    }
}

TEST(BufAppendPrintf, CutsAndReportsTheFullCount) {
    char buffer[10] = "abc";
    EXPECT_EQ(buf_append_printf(buffer, sizeof buffer, "%s", "defghijk"), 8);
    EXPECT_STREQ(buffer, "abcdefghi");
}

TEST(BufAppendPrintf, RefusesABufferWithoutTerminator) {
    char buffer[4];
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(buf_append_printf(buffer, sizeof buffer, "%s", "y"), -1);
    EXPECT_EQ(std::string(buffer, sizeof buffer), "xxxx");
    EXPECT_EQ(buf_append_printf(nullptr, 4, "%s", "y"), -1);
    EXPECT_EQ(buf_append_printf(buffer, 0, "%s", "y"), -1);
}

}  // namespace
