// The options as the rule builder sees them: every keyword registered, each
// init appending its option node with the shared record, rule slots, the
// refusal of a second option or a wrong rule protocol, extension words of
// byte_test and byte_jump, and the ip_proto answers for the rule builder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "builtin_plugins.h"
#include "detection-plugins/vp_byte_jump.h"
#include "detection-plugins/vp_byte_test.h"
#include "detection-plugins/vp_ip_proto.h"
#include "detection-plugins/vp_option_share.h"
#include "detection-plugins/vp_pcre.h"
#include "messages_alloc.h"
#include "plugbase.h"
#include "ruleopts/ruleopts_fixture.h"

namespace ruleopts_test {
namespace {

class OptionInit : public OptionInitTest {};

TEST_F(OptionInit, EveryKeywordIsRegisteredAsADetectionOption) {
    const char* keywords[] = {"byte_test", "byte_jump", "pcre",     "fragbits", "fragoffset",
                              "id",        "ip_proto",  "sameip",   "tos",      "ipopts",
                              "ttl",       "ack",       "flags",    "seq",      "window",
                              "icode",     "icmp_id",   "icmp_seq", "itype",    "dsize",
                              "urilen",    "isdataat",  "file_data"};
    for (const char* keyword : keywords) {
        RuleOptionEntry* entry = FindRuleOption(keyword);
        ASSERT_NE(entry, nullptr) << keyword;
        EXPECT_EQ(entry->option_type, 2) << keyword;
        EXPECT_EQ(entry->finish, nullptr) << keyword;
    }
}

TEST_F(OptionInit, EqualOptionsShareOneRecord) {
    Add(rule_, "byte_test", "4,>,1000,0,relative");
    Add(other_, "byte_test", "4, >, 1000, 0, relative");
    OptionCheckNode* first = Last(rule_);
    OptionCheckNode* second = Last(other_);
    EXPECT_EQ(first->option_data, second->option_data);
    EXPECT_EQ(first->type, RULE_OPTION_TYPE_BYTE_TEST);
    EXPECT_EQ(first->relative, 1);
    EXPECT_EQ(first->func, ByteTestOptionEval);
    Add(rule_, "pcre", "\"/abc/R\"");
    Add(other_, "pcre", "\"/abc/R\"");
    EXPECT_EQ(Last(rule_)->option_data, Last(other_)->option_data);
    EXPECT_EQ(Last(rule_)->relative, 1);
    EXPECT_EQ(*RuleOptionSlot(rule_, PLUGIN_PCRE), Last(rule_)->option_data);
    Add(rule_, "pcre", "\"/def/\"");
    EXPECT_NE(*RuleOptionSlot(rule_, PLUGIN_PCRE), Last(rule_)->option_data);  // the first stays
    Add(rule_, "ttl", "3-5");
    Add(other_, "ttl", "3 - 5");
    EXPECT_EQ(*RuleOptionSlot(rule_, PLUGIN_TTL_CHECK), *RuleOptionSlot(other_, PLUGIN_TTL_CHECK));
    // file_data is never merged: a node without data.
    Add(rule_, "file_data", nullptr);
    EXPECT_EQ(Last(rule_)->option_data, nullptr);
    EXPECT_EQ(Last(rule_)->type, RULE_OPTION_TYPE_FILE_DATA);
}

TEST_F(OptionInit, SecondOptionsAndWrongProtocolsAreRefused) {
    struct Case {
        const char* keyword;
        const char* args;
        int protocol;
        std::string message;
    } const cases[] = {
        {"fragbits", "M", RULE_PROTOCOL_TCP, At() + ": Multiple fragbits options in rule\n"},
        {"id", "1", RULE_PROTOCOL_TCP, At() + ": Multiple IP id options in rule\n"},
        {"sameip", nullptr, RULE_PROTOCOL_TCP, At() + ": Multiple sameip options in rule\n"},
        {"tos", "1", RULE_PROTOCOL_TCP, At() + ": Multiple IP tos options in rule\n"},
        {"ipopts", "rr", RULE_PROTOCOL_TCP, At() + ": Multiple ipopts options in rule\n"},
        {"ttl", "1", RULE_PROTOCOL_TCP, At() + ": Multiple IP ttl options in rule\n"},
        {"ack", "1", RULE_PROTOCOL_TCP, At() + ": Multiple TCP ack options in rule\n"},
        {"flags", "S", RULE_PROTOCOL_TCP, At() + ": Multiple TCP flags options in rule\n"},
        {"seq", "1", RULE_PROTOCOL_TCP, At() + ": Multiple TCP seq options in rule\n"},
        {"window", "1", RULE_PROTOCOL_TCP, At() + ": Multiple TCP window options in rule\n"},
        {"icode", "1", RULE_PROTOCOL_ICMP, At() + ": Multiple icmp code options in rule\n"},
        {"icmp_id", "1", RULE_PROTOCOL_ICMP, At() + ": Multiple icmp id options in rule\n"},
        {"icmp_seq", "1", RULE_PROTOCOL_ICMP, At() + ": Multiple ICMP seq options in rule\n"},
        {"itype", "1", RULE_PROTOCOL_ICMP, At() + ": Multiple ICMP type options in rule\n"},
        {"dsize", "1", RULE_PROTOCOL_TCP, At() + ": Multiple dsize options in rule\n"},
        {"urilen", "1", RULE_PROTOCOL_TCP, At() + ": Multiple urilen options in rule\n"},
    };
    for (const Case& c : cases) {
        OptTreeNode* rule = NewRule();
        Add(rule, c.keyword, c.args, c.protocol);
        EXPECT_EXIT(Add(rule, c.keyword, c.args, c.protocol), ::testing::ExitedWithCode(1),
                    FatalOutput(c.message))
            << c.keyword;
        FreeRule(rule);
    }
    struct ProtocolCase {
        const char* keyword;
        std::string message;
    } const protocol_cases[] = {
        {"ack", At() + " TCP Options on non-TCP rule\n"},
        {"flags", "Line rules.conf (7): TCP Options on non-TCP rule\n"},
        {"seq", "Line rules.conf (7): TCP Options on non-TCP rule\n"},
        {"window", At() + ": TCP Options on non-TCP rule\n"},
        {"icmp_seq", At() + ": ICMP Options on non-ICMP rule\n"},
        {"itype", At() + ": ICMP Options on non-ICMP rule\n"},
        {"ip_proto", At() + ": \"ip_proto\" rule option can only be used in an \"ip\" rule.\n"},
    };
    for (const ProtocolCase& c : protocol_cases) {
        EXPECT_EXIT(Add(rule_, c.keyword, "1", RULE_PROTOCOL_UDP), ::testing::ExitedWithCode(1),
                    FatalOutput(c.message))
            << c.keyword;
    }
    // fragoffset, isdataat and the byte options may repeat.
    Add(rule_, "fragoffset", ">0");
    Add(rule_, "fragoffset", "<64");
    Add(rule_, "isdataat", "1");
    Add(rule_, "isdataat", "2,relative");
    EXPECT_EQ(Last(rule_)->relative, 1);
}

TEST_F(OptionInit, IpProtoFillsTheSlotForTheRuleBuilder) {
    EXPECT_EQ(IpProtoRuleProtocol(nullptr), -1);
    EXPECT_EQ(IpProtoRuleProtocol(rule_), -1);
    Add(rule_, "ip_proto", "igmp", RULE_PROTOCOL_IP);
    EXPECT_EQ(IpProtoRuleProtocol(rule_), 2);
    Add(rule_, "ip_proto", "!6", RULE_PROTOCOL_IP);
    EXPECT_EQ(IpProtoRuleProtocol(rule_), 2);  // the first stays
    // A later record equal to a stored one takes the slot.
    Add(other_, "ip_proto", "!17", RULE_PROTOCOL_IP);
    Add(other_, "ip_proto", "!6", RULE_PROTOCOL_IP);
    EXPECT_EQ(*RuleOptionSlot(other_, PLUGIN_IP_PROTO_CHECK), Last(rule_)->option_data);
    EXPECT_EQ(IpProtoRuleProtocol(other_), -1);
}

// An extension word of another component takes over the whole argument.
std::string extension_seen;
int ExtensionParse(char* owner, char* word, char* args, OptTreeNode*) {
    extension_seen = std::string(owner) + "|" + word + "|" + args;
    return 0;
}

TEST_F(OptionInit, ExtensionWordsHandTheArgumentToTheirComponent) {
    CallRuleOptionOverride("byte_test", "dce", ExtensionParse);
    CallRuleOptionOverride("byte_jump", "dce", ExtensionParse);
    extension_seen.clear();
    Add(rule_, "byte_test", "4,>,1,0,DCE");
    EXPECT_EQ(extension_seen, "byte_test|dce|4,>,1,0,DCE");
    EXPECT_EQ(*RuleOptionListHead(rule_), nullptr);  // no node of byte_test's own
    Add(rule_, "byte_jump", "4,0,relative,dce");
    EXPECT_EQ(extension_seen, "byte_jump|dce|4,0,relative,dce");
    // Emptied after the rules are built.
    RunPostRuleBuildFuncs();
    EXPECT_EXIT(Add(rule_, "byte_test", "4,>,1,0,dce"), ::testing::ExitedWithCode(1),
                FatalOutput(At() + ": unknown modifier \"dce\"\n"));
}

}  // namespace
}  // namespace ruleopts_test
