// IP sets: the block-list parser's results, block order, port ranges and
// containment for IPv4 and IPv6 blocks.
#include "kvutil/ipset.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

uint32_t Host(const char* text) {
    return ntohl(inet_addr(text));
}

struct Set {
    IPSET* set = IpSetNew(IPSET_FAMILY_IPV4);
    ~Set() { IpSetFree(set); }
    int Contains(const char* address, uint16_t port) {
        uint32_t a = Host(address);
        return IpSetContains(set, &a, &port, IPSET_FAMILY_IPV4);
    }
    IpSetCidr* Block(int n) {
        PtrListNode* cursor;
        void* block = ptrlist_cursor_first(&set->blocks, &cursor);
        while (n-- > 0) {
            block = ptrlist_cursor_next(&set->blocks, &cursor);
        }
        return static_cast<IpSetCidr*>(block);
    }
    std::vector<std::pair<uint32_t, uint32_t>> Ranges(int n) {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        PtrListNode* cursor;
        PtrList* ports = &Block(n)->ports;
        for (void* r = ptrlist_cursor_first(ports, &cursor); r;
             r = ptrlist_cursor_next(ports, &cursor)) {
            out.emplace_back(static_cast<IpSetPortRange*>(r)->low,
                             static_cast<IpSetPortRange*>(r)->high);
        }
        return out;
    }
};

TEST(IpSetParse, ResultCodes) {
    struct Case {
        const char* text;
        int status;
        int blocks;
    } cases[] = {
        {"", IPSET_NO_BLOCK, 0},
        {"!", IPSET_NO_BLOCK, 0},
        {"[ ]", IPSET_NO_BLOCK, 0},
        {"10.0.0.0/8", IPSET_OK, 1},
        {"10.0.0.0/8 80-", IPSET_SYNTAX_ERROR, 0},
        {"10.0.0.0/8 -80", IPSET_SYNTAX_ERROR, 0},
        {"10.0.0.0/8 70000", IPSET_SYNTAX_ERROR, 0},
        {"10.0.0.0/8 8x", IPSET_SYNTAX_ERROR, 0},
        {"10.0.0.0/", IPSET_SYNTAX_ERROR, 0},
        {"10.0.0.0/33", IPSET_SYNTAX_ERROR, 0},
        {"10.0.0.0/1.2.3.x", IPSET_SYNTAX_ERROR, 0},
        {"host", IPSET_SYNTAX_ERROR, 0},
        {"10.0.0.0 /8", IPSET_SYNTAX_ERROR, 0},
        {"1.2.3.4,,5.6.7.8", IPSET_SYNTAX_ERROR, 1},
        {"1.2.3.4, !", IPSET_SYNTAX_ERROR, 1},
        {"[1.2.3.4, 5.6.7.8]", IPSET_OK, 2},
        {"1.2.3.4,", IPSET_OK, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Set s;
        EXPECT_EQ(IpSetParse(s.set, c.text), c.status);
        EXPECT_EQ(ptrlist_count(&s.set->blocks), c.blocks);
    }
}

TEST(IpSetParse, BlocksMasksAndPorts) {
    Set s;
    ASSERT_EQ(IpSetParse(s.set, "10.1.2.3/8 80 1000-999"), IPSET_OK);
    EXPECT_EQ(s.Block(0)->address, Host("10.0.0.0"));
    EXPECT_EQ(s.Block(0)->mask, Host("255.0.0.0"));
    EXPECT_EQ(s.Ranges(0), (std::vector<std::pair<uint32_t, uint32_t>>{{80, 80}, {999, 1000}}));

    Set masks;
    ASSERT_EQ(
        IpSetParse(masks.set,
                   "1.2.3.4/255.255.255.255, 255.255.255.255, 7.7.7.7/0, 9.9.9.9/0.0.0.0, 0.1.2.3"),
        IPSET_OK);
    EXPECT_EQ(masks.Block(0)->mask, 0xffffffffu);
    EXPECT_EQ(masks.Block(1)->address, 0xffffffffu);
    EXPECT_EQ(masks.Block(1)->mask, 0xffffffffu);
    EXPECT_EQ(masks.Block(2)->mask, 0u);
    EXPECT_EQ(masks.Block(3)->mask, 0u);
    EXPECT_EQ(masks.Block(4)->address, 0u);  // a leading "0" reads as address 0
    EXPECT_EQ(masks.Ranges(0), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}}));
}

TEST(IpSetParse, NegationOrderAndContainment) {
    Set all;
    ASSERT_EQ(IpSetParse(all.set, "!10.0.0.0/8,10.1.0.0/16"), IPSET_OK);
    EXPECT_EQ(all.Block(0)->negated, 1);
    EXPECT_EQ(all.Block(1)->negated, 1);

    Set s;
    ASSERT_EQ(IpSetParse(s.set, "[10.0.0.0/8, !10.1.2.0/24]"), IPSET_OK);
    EXPECT_EQ(s.Block(0)->negated, 1);  // negated blocks stand first
    EXPECT_EQ(s.Contains("10.1.2.5", 80), 0);
    EXPECT_EQ(s.Contains("10.1.3.5", 80), 1);
    EXPECT_EQ(s.Contains("11.0.0.1", 80), 0);
}

TEST(IpSetContains, PortRangesDecideOrPassOn) {
    Set s;
    ASSERT_EQ(IpSetParse(s.set, "10.0.0.0/8 80, 10.1.0.0/16 443, !10.2.0.0/16 22"), IPSET_OK);
    EXPECT_EQ(s.Contains("10.1.1.1", 80), 1);
    EXPECT_EQ(s.Contains("10.1.1.1", 443), 1);  // the /8 did not decide for 443
    EXPECT_EQ(s.Contains("10.3.1.1", 443), 0);
    EXPECT_EQ(s.Contains("10.2.1.1", 22), 0);
    EXPECT_EQ(s.Contains("10.2.1.1", 80), 1);
    uint32_t a = Host("10.1.1.1");
    EXPECT_EQ(IpSetContains(s.set, &a, nullptr, IPSET_FAMILY_IPV4), 0);  // port 0
    EXPECT_EQ(IpSetContains(s.set, &a, nullptr, IPSET_FAMILY_IPV6), 0);
    EXPECT_EQ(IpSetContains(nullptr, &a, nullptr, IPSET_FAMILY_IPV4), 0);
    s.set->family = 5;
    EXPECT_EQ(IpSetContains(s.set, &a, nullptr, 5), -1);
    s.set->family = IPSET_FAMILY_IPV4;
}

TEST(IpSetContains, Ipv6BlocksAndPortZero) {
    IPSET* set = IpSetNew(IPSET_FAMILY_IPV6);
    uint16_t net[8] = {0x2001, 0x0db8, 0, 0, 0, 0, 0, 0};
    uint16_t mask[8] = {0xffff, 0xffff, 0, 0, 0, 0, 0, 0};
    PtrList ports;
    ptrlist_init(&ports);
    ASSERT_EQ(IpSetAddPortRange(&ports, 80, 80), 0);
    ASSERT_EQ(IpSetAdd(set, net, mask, &ports, 0, IPSET_FAMILY_IPV6), 0);
    EXPECT_EQ(ptrlist_count(&ports), 0);  // the ranges moved to the block
    uint32_t v4 = 0;
    EXPECT_EQ(IpSetAdd(set, &v4, &v4, nullptr, 0, IPSET_FAMILY_IPV4), -1);
    uint16_t inside[8] = {0x2001, 0x0db8, 1, 2, 3, 4, 5, 6};
    uint16_t outside[8] = {0x2001, 0x0db9, 0, 0, 0, 0, 0, 1};
    uint16_t port80 = 80, port81 = 81;
    EXPECT_EQ(IpSetContains(set, inside, &port80, IPSET_FAMILY_IPV6), 1);
    EXPECT_EQ(IpSetContains(set, inside, &port81, IPSET_FAMILY_IPV6), 0);
    EXPECT_EQ(IpSetContains(set, inside, nullptr, IPSET_FAMILY_IPV6), 1);
    EXPECT_EQ(IpSetContains(set, outside, &port80, IPSET_FAMILY_IPV6), 0);
    IpSetFree(set);
}

TEST(IpSetFormatIPv4, HighestByteFirstAndRefusesShortBuffers) {
    char buffer[16];
    EXPECT_EQ(IpSetFormatIPv4(buffer, sizeof buffer, 0xc0000221), 0);
    EXPECT_STREQ(buffer, "192.0.2.33");
    EXPECT_EQ(IpSetFormatIPv4(buffer, 10, 0xc0000221), -1);
    EXPECT_EQ(IpSetFormatIPv4(buffer, 11, 0xc0000221), 0);
}

}  // namespace
