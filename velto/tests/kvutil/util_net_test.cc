// Address text and buffer appending.
#include "kvutil/util_net.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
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
