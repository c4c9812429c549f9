// IP address values: the text rules, masking, containment and formatting.
#include "kvutil/ipaddr.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <random>
#include <string>

namespace {

struct ParseCase {
    const char* text;
    int status;
    int family;
    int bits;
    const char* address;  // expected network address text, checked when status is 0
};

std::string Text(const IpAddr& record) {
    char buffer[INET6_ADDRSTRLEN];
    inet_ntop(record.family == IPADDR_FAMILY_IPV4 ? AF_INET : AF_INET6, record.address, buffer,
              sizeof buffer);
    return buffer;
}

TEST(IpAddrParse, TextRules) {
    const ParseCase cases[] = {
        {"10.1.2.3/8", 0, 2, 8, "10.0.0.0"},
        {"10.1.2.3", 0, 2, 32, "10.1.2.3"},
        {"10.0.0.0/255.255.0.0", 0, 2, 16, "10.0.0.0"},
        {"10.0.0.0:255.255.0.0", 0, 2, 16, "10.0.0.0"},
        {"10.0.0.0 255.255.0.0", 0, 2, 16, "10.0.0.0"},
        {"10.0.0.0/255.0.255.0", 8, 0, 0, nullptr},
        {"10.0.0.0 16", 8, 0, 0, nullptr},
        {"10.0.0.0 x", 0, 2, 32, "10.0.0.0"},
        {"10.0.0.0/33", 8, 0, 0, nullptr},
        {"10.0.0.0/x", 6, 0, 0, nullptr},
        {"10.0.0.300/x", 6, 0, 0, nullptr},
        {"10.0.0.300", 7, 0, 0, nullptr},
        {"10.0.0.300/33", 7, 0, 0, nullptr},
        {"host", 7, 0, 0, nullptr},
        {"", 7, 0, 0, nullptr},
        {"2001:db8::1/32", 0, 10, 32, "2001:db8::"},
        {"::1", 0, 10, 128, "::1"},
        {"2001:db8::/129", 8, 0, 0, nullptr},
        {"2001:db8::/g", 6, 0, 0, nullptr},
        {"2001:db8::1 ffff:ffff::", 0, 10, 32, "2001:db8::"},
        {"2001:db8::1 zz", 0, 10, 128, "2001:db8::1"},
        {"2001:db8::1/255.255.0.0", 0, 10, 16, "2001::"},
        {"  [10.0.0.0/8", 0, 2, 8, "10.0.0.0"},
        {"[10.0.0.0]", 7, 0, 0, nullptr},
        {"10.9.8.7   /  12", 0, 2, 12, "10.0.0.0"},
        {"10.0.0.0/0", 0, 2, 0, "0.0.0.0"},
        {"10.0.0.0/3x", 0, 2, 3, "0.0.0.0"},  // read as by strtol
        {"10.0.0.0/-1", 6, 0, 0, nullptr},
        {"10.0.0.0/99999999999999999999", 8, 0, 0, nullptr},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        IpAddr record{};
        ASSERT_EQ(IpAddrParse(c.text, &record), c.status);
        if (c.status == 0) {
            EXPECT_EQ(record.family, c.family);
            EXPECT_EQ(record.bits, c.bits);
            EXPECT_EQ(Text(record), c.address);
        }
    }
}

TEST(IpAddrParse, AbsentArgumentsAndConstructors) {
    IpAddr record{};
    EXPECT_EQ(IpAddrParse(nullptr, &record), IPADDR_BAD_ARGUMENT);
    EXPECT_EQ(IpAddrParse("10.0.0.0", nullptr), IPADDR_BAD_ARGUMENT);
    int status = -1;
    EXPECT_EQ(IpAddrNew(nullptr, &status), nullptr);
    EXPECT_EQ(status, IPADDR_BAD_ARGUMENT);
    EXPECT_EQ(IpAddrNew("10.0.0.0/x", &status), nullptr);
    EXPECT_EQ(status, IPADDR_BAD_MASK_CHARACTER);
    IpAddr* made = IpAddrNew("192.168.1.7/24", &status);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Text(*made), "192.168.1.0");
    IpAddr copy{};
    EXPECT_EQ(IpAddrCopy(&copy, made), 0);
    EXPECT_EQ(memcmp(&copy, made, sizeof copy), 0);
    EXPECT_EQ(IpAddrCopy(nullptr, made), IPADDR_BAD_ARGUMENT);
    IpAddrFree(made);
    IpAddrFree(nullptr);

    const uint8_t bytes[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    IpAddr* raw = IpAddrNewRaw(bytes, IPADDR_FAMILY_IPV6, &status);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->bits, 128);
    EXPECT_EQ(Text(*raw), "2001:db8::1");
    IpAddrFree(raw);
    EXPECT_EQ(IpAddrNewRaw(nullptr, IPADDR_FAMILY_IPV4, &status), nullptr);
    EXPECT_EQ(status, IPADDR_BAD_ARGUMENT);
    EXPECT_EQ(IpAddrSetRaw(&record, bytes, 3), IPADDR_BAD_ARGUMENT);
    EXPECT_EQ(IpAddrSetRaw(&record, bytes, IPADDR_FAMILY_IPV4), 0);
    EXPECT_EQ(record.bits, 32);
    EXPECT_EQ(Text(record), "32.1.13.184");
}

IpAddr Parsed(const char* text) {
    IpAddr record{};
    EXPECT_EQ(IpAddrParse(text, &record), 0) << text;
    return record;
}

TEST(IpAddrContains, PrefixesFamiliesAndMappedAddresses) {
    struct Case {
        const char* network;
        const char* address;
        int expected;
    } cases[] = {
        {"10.0.0.0/8", "10.255.0.1", IPADDR_INSIDE},
        {"10.0.0.0/8", "11.0.0.1", IPADDR_OUTSIDE},
        {"10.0.0.0/8", "::ffff:10.0.0.1", IPADDR_INSIDE},
        {"10.0.0.0/8", "::10.0.0.1", IPADDR_INSIDE},
        {"10.0.0.0/8", "::ffff:11.0.0.1", IPADDR_OUTSIDE},
        {"10.0.0.0/8", "2001:db8::1", IPADDR_BAD_ARGUMENT},
        {"2001:db8::/32", "10.0.0.1", IPADDR_BAD_ARGUMENT},
        {"0.0.0.0/0", "1.2.3.4", IPADDR_INSIDE},
        {"2001:db8::/32", "2001:db8:ffff::1", IPADDR_INSIDE},
        {"2001:db8::/33", "2001:db8:8000::1", IPADDR_OUTSIDE},
        {"2001:db8::1/128", "2001:db8::1", IPADDR_INSIDE},
        {"2001:db8::1/128", "2001:db8::2", IPADDR_OUTSIDE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.network) + " " + c.address);
        IpAddr network = Parsed(c.network);
        IpAddr address = Parsed(c.address);
        EXPECT_EQ(IpAddrContains(&network, &address), c.expected);
    }
    IpAddr any = Parsed("1.2.3.4");
    EXPECT_EQ(IpAddrContains(nullptr, &any), IPADDR_INSIDE);
}

TEST(IpAddrIsMapped, OnlyZeroOrFfffPrefixes) {
    IpAddr mapped = Parsed("::ffff:1.2.3.4");
    EXPECT_EQ(IpAddrIsMapped(&mapped), 1);
    IpAddr compat = Parsed("::1.2.3.4");
    EXPECT_EQ(IpAddrIsMapped(&compat), 1);
    IpAddr half = Parsed("::ff00:1.2.3.4");
    EXPECT_EQ(IpAddrIsMapped(&half), 0);
    IpAddr v4 = Parsed("1.2.3.4");
    EXPECT_EQ(IpAddrIsMapped(&v4), 0);
}

TEST(IpAddrFormat, TextsAndShortBuffers) {
    IpAddr v4 = Parsed("192.0.2.33");
    EXPECT_STREQ(IpAddrToText(&v4), "192.0.2.33");
    IpAddr v6 = Parsed("2001:db8::a:1");
    EXPECT_STREQ(IpAddrToText(&v6), "2001:0db8:0000:0000:0000:0000:000a:0001");
    EXPECT_EQ(IpAddrToText(nullptr), nullptr);
    char small[16];
    IpAddrFormatRaw(IPADDR_FAMILY_IPV4, v4.address, small, 15);
    EXPECT_STREQ(small, "");
    IpAddrFormatRaw(IPADDR_FAMILY_IPV4, v4.address, small, 16);
    EXPECT_STREQ(small, "192.0.2.33");
    char medium[40];
    IpAddrFormatRaw(IPADDR_FAMILY_IPV6, v6.address, medium, 39);
    EXPECT_STREQ(medium, "");
    IpAddrFormatRaw(3, v6.address, medium, sizeof medium);
    EXPECT_STREQ(medium, "");
}

// Generated texts against a model that knows what it generated: the mask
// form and its separator decide the expected prefix or status.
class IpAddrDifferential : public ::testing::Test {
  protected:
    std::mt19937 random{20261226};
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }

    static uint32_t MaskOf(int bits) { return bits == 0 ? 0 : ~0u << (32 - bits); }
    static std::string Dotted(uint32_t value) {
        return std::to_string(value >> 24) + "." + std::to_string(value >> 16 & 255) + "." +
               std::to_string(value >> 8 & 255) + "." + std::to_string(value & 255);
    }
    std::string Blanks(int most) { return std::string(static_cast<size_t>(Pick(most + 1)), ' '); }
};

TEST_F(IpAddrDifferential, Ipv4TextsMatchTheModel) {
    for (int round = 0; round < 5000; ++round) {
        uint32_t address = static_cast<uint32_t>(random());
        bool bad_octet = Pick(10) == 0;
        std::string text = std::string(static_cast<size_t>(Pick(3)), Pick(2) ? ' ' : '[');
        text += bad_octet ? "1.2.3.300" : Dotted(address);
        int expected_status = bad_octet ? IPADDR_BAD_ADDRESS : 0;
        int expected_bits = 32;
        int bits = Pick(40);
        bool run = Pick(4) != 0;
        uint32_t mask_value = run ? MaskOf(bits > 32 ? 32 : bits) : MaskOf(8) | 0x00ff00;
        int mask_bits = run ? (bits > 32 ? 32 : bits) : -1;
        switch (Pick(7)) {
            case 0:  // no mask
                break;
            case 1:  // "/n"
                text += Blanks(2) + "/" + Blanks(2) + std::to_string(bits);
                expected_bits = bits;
                break;
            case 2:  // "/dotted"
                text += "/" + Dotted(mask_value);
                expected_bits = mask_bits;
                break;
            case 3:  // ":dotted"
                text += ":" + Blanks(2) + Dotted(mask_value);
                expected_bits = mask_bits;
                break;
            case 4:  // " dotted"
                text += " " + Blanks(2) + Dotted(mask_value);
                expected_bits = mask_bits;
                break;
            case 5:  // " n": a plain number is no mask after a blank
                text += " " + std::to_string(bits);
                expected_bits = -1;
                break;
            case 6:  // "/" and a non-digit
                text += "/" + Blanks(1) + "x";
                expected_status = IPADDR_BAD_MASK_CHARACTER;
                break;
        }
        if (expected_status == 0 && (expected_bits < 0 || expected_bits > 32)) {
            expected_status = IPADDR_BAD_PREFIX;
        }
        SCOPED_TRACE(text);
        IpAddr record{};
        ASSERT_EQ(IpAddrParse(text.c_str(), &record), expected_status);
        if (expected_status == 0) {
            ASSERT_EQ(record.bits, expected_bits);
            uint32_t stored;
            memcpy(&stored, record.address, 4);
            ASSERT_EQ(ntohl(stored), address & MaskOf(expected_bits));
        }
    }
}

TEST_F(IpAddrDifferential, Ipv6TextsAndContainmentMatchTheModel) {
    for (int round = 0; round < 3000; ++round) {
        uint8_t bytes[16];
        for (uint8_t& b : bytes) {
            b = static_cast<uint8_t>(random());
        }
        char text[INET6_ADDRSTRLEN];
        inet_ntop(AF_INET6, bytes, text, sizeof text);
        int bits = Pick(130);
        std::string full = std::string(text) + "/" + std::to_string(bits);
        SCOPED_TRACE(full);
        IpAddr network{};
        int status = IpAddrParse(full.c_str(), &network);
        if (bits > 128) {
            ASSERT_EQ(status, IPADDR_BAD_PREFIX);
            continue;
        }
        ASSERT_EQ(status, 0);
        ASSERT_EQ(network.bits, bits);
        for (int i = 0; i < 16; ++i) {
            int keep = bits - 8 * i;
            uint8_t mask = keep >= 8   ? 0xff
                           : keep <= 0 ? 0
                                       : static_cast<uint8_t>(0xff << (8 - keep));
            ASSERT_EQ(network.address[i], bytes[i] & mask) << "byte " << i;
        }
        // An address that shares the first `same` bits with the network.
        int same = Pick(129);
        uint8_t probe[16];
        memcpy(probe, bytes, 16);
        if (same < 128) {
            probe[same / 8] ^= static_cast<uint8_t>(0x80 >> (same % 8));
        }
        IpAddr address{};
        ASSERT_EQ(IpAddrSetRaw(&address, probe, IPADDR_FAMILY_IPV6), 0);
        int expected = same >= bits ? IPADDR_INSIDE : IPADDR_OUTSIDE;
        ASSERT_EQ(IpAddrContains(&network, &address), expected) << "same bits " << same;
    }
}

}  // namespace
