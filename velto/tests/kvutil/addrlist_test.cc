// Address lists: list syntax, negation, variables, fatal messages with file
// and line, nesting bounds, and containment against a set model.
#include "kvutil/addrlist.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "parse_report.h"
#include "parser.h"
#include "velto_config.h"

namespace {

uint32_t Ip(const char* text) {
    return inet_addr(text);
}

std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (strchr("()[]{}.*+?^$|\\", c) != nullptr) {
            out += '\\';
        }
        out += c;
    }
    return out;
}

class AddrList : public ::testing::Test {
  protected:
    VeltoConfig config{};
    char file_name[16] = "rules.conf";
    void SetUp() override {
        parse_file_name = file_name;
        parse_file_line = 12;
        parse_config = &config;
    }
    void TearDown() override {
        parse_file_name = nullptr;
        parse_file_line = 0;
        parse_config = nullptr;
    }
    static IpAddrList* Make(const char* text) { return IpAddrListNew(text); }
    static void Release(IpAddrList* list) {
        IpAddrListFreeNodes(list);
        free(list);
    }
    // The exact fatal output of parsing `text`.
    static std::string Fatal(const std::string& message) {
        return "^ERROR: " + Escaped(message) + "Fatal Error, Quitting\\.\\.\n$";
    }
};

TEST_F(AddrList, ContainmentOfListTexts) {
    struct Case {
        const char* text;
        std::vector<const char*> inside;
        std::vector<const char*> outside;
    } cases[] = {
        {"", {"1.2.3.4", "0.0.0.0"}, {}},
        {"!10.0.0.0/8", {"11.0.0.1"}, {"10.1.2.3"}},
        {"[10.0.0.0/8,!10.1.0.0/16]", {"10.2.0.1"}, {"10.1.0.1", "11.0.0.1"}},
        {"![10.0.0.0/8,!10.1.0.0/16]", {}, {"10.1.0.1", "10.2.0.1", "11.0.0.1"}},
        {"10.0.0.0:255.0.0.0", {"10.9.9.9"}, {"11.0.0.0"}},
        {"10.0.0.0/255.0.0.0", {"10.9.9.9"}, {"11.0.0.0"}},
        {"any,!10.0.0.0/8", {"11.0.0.1", "192.0.2.1"}, {"10.0.0.1"}},
        {"!!10.0.0.0/8", {"10.0.0.1"}, {"11.0.0.1"}},
        {"1.2.3.4 ]", {"1.2.3.4"}, {"1.2.3.5"}},
        {"1.2.3.4,, ", {"1.2.3.4"}, {"1.2.3.5"}},
        {"[[1.2.3.4],5.6.7.0/24]", {"1.2.3.4", "5.6.7.8"}, {"5.6.8.1"}},
        {"255.255.255.255", {"255.255.255.255"}, {"255.255.255.254"}},
        {"localhost", {"127.0.0.1"}, {"127.0.0.2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        IpAddrList* list = Make(c.text);
        for (const char* address : c.inside) {
            EXPECT_EQ(IpAddrListContains(list, Ip(address)), 1) << address;
        }
        for (const char* address : c.outside) {
            EXPECT_EQ(IpAddrListContains(list, Ip(address)), 0) << address;
        }
        Release(list);
    }
    EXPECT_EQ(IpAddrListContains(nullptr, Ip("1.2.3.4")), 0);
}

TEST_F(AddrList, EntriesAreMaskedAndKeptInOrder) {
    IpAddrList* list = Make("10.1.2.3/8, !10.1.0.0/16, 192.0.2.7, ![1.0.0.0/8]");
    ASSERT_NE(list->positive, nullptr);
    EXPECT_EQ(list->positive->address, Ip("10.0.0.0"));
    EXPECT_EQ(list->positive->mask, Ip("255.0.0.0"));
    ASSERT_NE(list->positive->next, nullptr);
    EXPECT_EQ(list->positive->next->address, Ip("192.0.2.7"));
    ASSERT_NE(list->negated, nullptr);
    EXPECT_EQ(list->negated->address, Ip("10.1.0.0"));
    EXPECT_EQ(list->negated->flags, IPADDR_LIST_NEGATED);
    EXPECT_EQ(list->negated->next->address, Ip("1.0.0.0"));
    list->var_id = 9;
    IpAddrList* copy = IpAddrListCopy(list);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->var_id, 9u);
    EXPECT_NE(copy->positive, list->positive);
    EXPECT_EQ(copy->negated->next->address, Ip("1.0.0.0"));
    EXPECT_EQ(copy->positive->next->next, nullptr);
    Release(copy);
    Release(list);
    EXPECT_EQ(IpAddrListCopy(nullptr), nullptr);
}

TEST_F(AddrList, AnyOverwritesTheFirstPositiveEntry) {
    IpAddrList list{};
    EXPECT_EQ(IpAddrListParseEntry("10.0.0.0/8", &list, 0), 0);
    EXPECT_EQ(IpAddrListParseEntry("ANY", &list, 0), 1);
    EXPECT_EQ(list.positive->address, 0u);
    EXPECT_EQ(list.positive->mask, 0u);
    EXPECT_EQ(list.positive->next, nullptr);
    EXPECT_EQ(IpAddrListParseEntry(nullptr, &list, 0), 1);
    IpAddrListFreeNodes(&list);
}

TEST_F(AddrList, VariablesExpandWithTheEntryNegation) {
    DefineVariableByName(&config, "HOME_NET", "[10.0.0.0/8,192.168.0.0/16]");
    DefineVariableByName(&config, "INNER", "$HOME_NET");
    IpAddrList* list = Make("any,!$inner");
    EXPECT_EQ(IpAddrListContains(list, Ip("10.1.1.1")), 0);
    EXPECT_EQ(IpAddrListContains(list, Ip("192.168.3.3")), 0);
    EXPECT_EQ(IpAddrListContains(list, Ip("172.16.0.1")), 1);
    Release(list);
}

TEST_F(AddrList, PrintWritesOneLinePerEntry) {
    config.logging_flags = 0;
    VeltoConfig* saved = current_config;
    current_config = &config;
    IpAddrList* list = Make("10.0.0.0/8,!10.1.0.0/16");
    testing::internal::CaptureStderr();
    IpAddrListPrint("  ", list);
    IpAddrListPrint(nullptr, list);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "  10.0.0.0/255.0.0.0\n  NOT 10.1.0.0/255.255.0.0\n"
              "10.0.0.0/255.0.0.0\nNOT 10.1.0.0/255.255.0.0\n");
    current_config = saved;
    Release(list);
}

TEST_F(AddrList, MalformedTextsAreFatalWithFileAndLine) {
    struct Case {
        const char* text;
        std::string message;
    } cases[] = {
        {"10.0.0.0/33", "rules.conf(12): Invalid CIDR block for IP addr 10.0.0.0/33\n"},
        {"10.0.0.0/x", "rules.conf(12): Invalid CIDR block for IP addr 10.0.0.0/x\n"},
        {"10.0.0.0/3x", "rules.conf(12): Invalid CIDR block for IP addr 10.0.0.0/3x\n"},
        {"10.0.0.0/255.0.0.x", "rules.conf(12): Unable to parse rule netmask (255.0.0.x)\n"},
        {"10.0.0.300/8", "rules.conf(12): Rule IP addr (10.0.0.300) didn't translate\n"},
        {"!any", "rules.conf(12) => !any is not allowed\n"},
        {"[1.2.3.4", "rules.conf(12) => Unterminated IP List '[1.2.3.4'\n"},
        {"1.2.3.4 ] 5.6.7.8", "rules.conf(12) => Mismatched bracket in '] 5.6.7.8'\n"},
        {"/", "rules.conf(12) => Unrecognized IP address/netmask /\n"},
        {"$NOSUCH", "rules.conf(12) Undefined variable name: NOSUCH.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EXIT(Make(c.text), testing::ExitedWithCode(1), Fatal(c.message));
    }
}

TEST_F(AddrList, EveryResolverFailureIsFatal) {
    // Whether the resolver says "no such host" or fails otherwise, the text
    // must not turn into some other address.
    EXPECT_EXIT(Make("no-such-host.invalid"), testing::ExitedWithCode(1),
                "ERROR: rules\\.conf\\(12\\): Couldn't resolve hostname no-such-host\\.invalid");
}

TEST_F(AddrList, NestingIsBounded) {
    std::string deep = std::string(IPADDR_LIST_MAX_DEPTH, '[') + "1.2.3.4" +
                       std::string(IPADDR_LIST_MAX_DEPTH, ']');
    IpAddrList* list = Make(deep.c_str());
    EXPECT_EQ(IpAddrListContains(list, Ip("1.2.3.4")), 1);
    Release(list);
    std::string deeper = "[" + deep + "]";
    EXPECT_EXIT(Make(deeper.c_str()), testing::ExitedWithCode(1),
                "ERROR: rules\\.conf\\(12\\) => IP list nested deeper than 64 brackets");
    std::string huge = std::string(32768, '[') + std::string(32768, ']');
    EXPECT_EXIT(Make(huge.c_str()), testing::ExitedWithCode(1), "nested deeper than 64 brackets");
    // Definitions expand their value, so a variable naming itself can only
    // be made by writing the value in place.
    DefineVariableByName(&config, "LOOP", "unset");
    VarEntry* loop = FindVariable(&config, "LOOP");
    free(loop->value);
    loop->value = strdup("$LOOP");
    EXPECT_EXIT(Make("$LOOP"), testing::ExitedWithCode(1),
                "ERROR: rules\\.conf\\(12\\) => Variables nested deeper than 64 in '\\$LOOP'");
}

// Random lists of entries, some bracketed and some negated (also through
// the bracket), against the set model they describe.
TEST_F(AddrList, RandomListsMatchTheSetModel) {
    std::mt19937 random(777);
    struct Entry {
        uint32_t network;  // host order
        int bits;
        bool negated;
    };
    for (int round = 0; round < 1500; ++round) {
        std::vector<Entry> model;
        std::string text;
        uint32_t base = static_cast<uint32_t>(random());
        int groups = 1 + static_cast<int>(random() % 4);
        for (int g = 0; g < groups; ++g) {
            bool bracket = random() % 3 == 0;
            bool group_negated = bracket && random() % 2 == 0;
            text += group_negated ? "!" : "";
            text += bracket ? "[" : "";
            int entries = bracket ? 1 + static_cast<int>(random() % 3) : 1;
            for (int e = 0; e < entries; ++e) {
                int bits = 8 + static_cast<int>(random() % 25);
                uint32_t address = base ^ (static_cast<uint32_t>(random()) >> (bits / 2));
                bool negated = random() % 3 == 0;
                uint32_t mask = ~0u << (32 - bits);
                in_addr a{htonl(address)};
                text += std::string(negated ? "!" : "") + inet_ntoa(a);
                bool write_bits = random() % 2 == 0;
                text += write_bits ? "/" + std::to_string(bits) : "";
                uint32_t stored_mask = write_bits ? mask : ~0u;
                model.push_back(
                    Entry{address & stored_mask, write_bits ? bits : 32, negated != group_negated});
                text += e + 1 < entries ? "," : "";
            }
            text += bracket ? "]" : "";
            text += g + 1 < groups ? (random() % 2 ? "," : " , ") : "";
        }
        SCOPED_TRACE(text);
        IpAddrList* list = Make(text.c_str());
        for (int probe = 0; probe < 30; ++probe) {
            uint32_t address = base ^ (static_cast<uint32_t>(random()) >> (random() % 32));
            bool any_positive = false;
            bool positive_match = false;
            bool negative_match = false;
            for (const Entry& e : model) {
                bool match = (address & (e.bits == 0 ? 0 : ~0u << (32 - e.bits))) == e.network;
                (e.negated ? negative_match : positive_match) |= match;
                any_positive |= !e.negated;
            }
            int expected = (!any_positive || positive_match) && !negative_match ? 1 : 0;
            ASSERT_EQ(IpAddrListContains(list, htonl(address)), expected) << std::hex << address;
        }
        Release(list);
    }
}

}  // namespace
