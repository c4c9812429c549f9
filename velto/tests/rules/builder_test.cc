// The rule builder: headers and their sharing, placement into the rule port
// tables with the counters the rules pass prints, duplicates by revision,
// rule thresholds across duplicates, the rule index limit, and the header
// refusals with their messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "detection-plugins/vp_content.h"
#include "detection-plugins/vp_ip_proto.h"
#include "detection_filter.h"
#include "event_filter.h"
#include "kvghash.h"
#include "kvlist.h"
#include "kvutil/addrlist.h"
#include "kvutil/kvlist.h"
#include "kvutil/port_table.h"
#include "kvutil/rule_index_map.h"
#include "parser.h"
#include "rules_fixture.h"
#include "signature.h"
#include "tag.h"
#include "velto_config.h"

namespace {

using rules_test::RulesTest;
using Builder = RulesTest;

int RulesIn(const PortObject* object) {
    return ptrlist_count(object->rule_list);
}

TEST_F(Builder, RulesPassPrintsCountersAndRulePortCounts) {
    std::string output = ParseBothReporting(
        "alert tcp any any -> any 80 (sid:1;)\n"
        "alert tcp any 1024 -> any 80 (sid:2;)\n"
        "alert tcp any any <> any 25 (sid:3; content:\"x\";)\n"
        "alert tcp any any -> any any (sid:4;)\n"
        "alert udp any 53 -> any any (sid:5; metadata: rule-type decode;)\n"
        "alert icmp any 80 -> any 90 (sid:6;)\n"
        "alert ip any any -> any any (sid:7; ip_proto:6;)\n"
        "alert ip any any -> any any (sid:8; ip_proto:!6;)\n"
        "dynamic tcp any any -> any any (sid:9; activated_by:1;)\n");
    std::string expected =
        "9 Velto rules read\n"
        "    8 detection rules\n"
        "    1 decoder rules\n"
        "    0 preprocessor rules\n"
        "9 Option Chains linked into 8 Chain Headers\n"
        "1 Dynamic rules\n"
        "+++++++++++++++++++++++++++++++++++++++++++++++++++\n"
        "\n"
        "+-------------------[Rule Port Counts]---------------------------------------\n"
        "|             tcp     udp    icmp      ip\n"
        "|     src       1       1       0       0\n"
        "|     dst       3       0       0       0\n"
        "|     any       4       1       2       2\n"
        "|      nc       4       1       1       2\n"
        "|     s+d       1       0       0       0\n"
        "+----------------------------------------------------------------------------\n";
    EXPECT_NE(output.find(expected), std::string::npos) << output;
    // The icmp rule ignores its port texts.
    const RuleHeaderNode* icmp = GetRuleHeader(Rule(6), 0);
    EXPECT_EQ(icmp->flags & (ANY_SRC_PORT | ANY_DST_PORT), ANY_SRC_PORT | ANY_DST_PORT);
    // ip_proto:6 files the ip rule under tcp too; a negated ip_proto under
    // tcp, udp and icmp.
    RulePortTables* tables = parsed->port_tables;
    EXPECT_EQ(RulesIn(tables->tcp_anyany), 4);
    EXPECT_EQ(RulesIn(tables->udp_anyany), 1);
    EXPECT_EQ(RulesIn(tables->icmp_anyany), 2);
    EXPECT_EQ(RulesIn(tables->ip_anyany), 2);
}

TEST_F(Builder, EqualHeadersAreSharedButNotAcrossRuleTypeOutputs) {
    ParseBoth(
        "var NET 10.0.0.0/8\n"
        "ruletype loud {\n type alert\n output log_tcpdump\n}\n"
        "alert tcp $NET any -> any 80 (sid:1;)\n"
        "alert tcp 10.0.0.0/8 any -> any 80 (sid:2;)\n"
        "alert tcp $NET any -> any 80 (sid:3;)\n"
        "loud tcp $NET any -> any 80 (sid:4;)\n"
        "alert tcp $NET any -> any [80] (sid:5;)\n");
    const RuleHeaderNode* first = GetRuleHeader(Rule(1), 0);
    EXPECT_EQ(GetRuleHeader(Rule(2), 0), first);
    EXPECT_EQ(GetRuleHeader(Rule(3), 0), first);
    // Equal port texts and equal port lists yield one port object.
    EXPECT_EQ(GetRuleHeader(Rule(5), 0), first);
    EXPECT_NE(GetRuleHeader(Rule(4), 0), first);
    EXPECT_EQ(first->ref_count, 4);
    EXPECT_EQ(rule_counters.chain_headers, 2u);
}

TEST_F(Builder, AddressSetsShareInAnyOrderOfTheirEntries) {
    // Seventy host entries, in order and reversed: longer lists than short
    // ones are compared another way.
    std::string hosts;
    std::string reversed;
    for (int i = 1; i <= 70; i++) {
        std::string host = "192.168.7." + std::to_string(i);
        hosts += (i > 1 ? "," : "") + host;
        reversed = host + (i > 1 ? "," : "") + reversed;
    }
    ParseBoth(
        "alert tcp [10.0.0.0/8,192.168.1.0/24,!10.1.0.0/16] any -> any 80 (sid:1;)\n"
        "alert tcp [192.168.1.0/24,!10.1.0.0/16,10.0.0.0/8] any -> any 80 (sid:2;)\n"
        "alert tcp [10.0.0.0/8,192.168.1.0/24] any -> any 80 (sid:3;)\n"
        "alert tcp [10.0.0.0/8,!10.1.0.0/16,192.168.2.0/24] any -> any 80 (sid:4;)\n"
        "alert tcp [" +
        hosts +
        "] any -> any 80 (sid:5;)\n"
        "alert tcp [" +
        reversed +
        "] any -> any 80 (sid:6;)\n"
        "alert tcp [" +
        hosts.substr(0, hosts.rfind(',')) + ",192.168.8.70] any -> any 80 (sid:7;)\n");
    EXPECT_EQ(GetRuleHeader(Rule(2), 0), GetRuleHeader(Rule(1), 0));
    EXPECT_EQ(GetRuleHeader(Rule(6), 0), GetRuleHeader(Rule(5), 0));
    std::vector<const RuleHeaderNode*> headers;
    for (int sid : {1, 3, 4, 5, 7}) {
        headers.push_back(GetRuleHeader(Rule(sid), 0));
    }
    std::sort(headers.begin(), headers.end());
    EXPECT_EQ(std::unique(headers.begin(), headers.end()), headers.end());
    EXPECT_EQ(rule_counters.chain_headers, 5u);
}

TEST_F(Builder, AHeaderWithoutAddressListsSharesWithAnyLists) {
    // The option-only rule's header has no address lists, which match any:
    // found whichever of the two rules comes first.
    for (bool option_only_first : {true, false}) {
        SCOPED_TRACE(option_only_first ? "option-only first" : "option-only second");
        const char* option_only = "alert (sid:7;)\n";
        const char* written = "alert tcp any any <> any any (sid:8;)\n";
        ParseBoth(option_only_first ? std::string(option_only) + written
                                    : std::string(written) + option_only);
        EXPECT_EQ(GetRuleHeader(Rule(7), 0), GetRuleHeader(Rule(8), 0));
        EXPECT_EQ(rule_counters.chain_headers, 1u);
        TearDown();
        SetUp();
    }
}

TEST_F(Builder, OptionOnlyRuleIsBidirectionalTcpAnyAny) {
    ParseBoth("alert (sid:7;)\n");
    const RuleHeaderNode* header = GetRuleHeader(Rule(7), 0);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->proto, RULE_PROTO_TCP);
    EXPECT_EQ(header->flags, 0x38cu);
}

TEST_F(Builder, HigherRevisionWinsEitherWay) {
    std::string output = ParseBothReporting(
        "alert tcp any any -> any 80 (sid:100; rev:2; msg:\"first\";)\n"
        "alert tcp any any -> any 80 (sid:100; rev:1; msg:\"second\";)\n");
    EXPECT_STREQ(Rule(100)->message, "first");
    EXPECT_NE(output.find(Main() +
                          "(2) GID 1 SID 100 duplicates previous rule. Using higher revision.\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(rule_counters.option_chains, 1u);

    TearDown();
    SetUp();
    output = ParseBothReporting(
        "alert tcp any any -> any 80 (sid:100; rev:2; msg:\"first\";)\n"
        "alert tcp any any -> any 80 (sid:100; rev:2; msg:\"second\";)\n");
    EXPECT_STREQ(Rule(100)->message, "second");
    EXPECT_NE(
        output.find(Main() +
                    "(2): GID 1 SID 100 in rule duplicates previous rule. Ignoring old rule.\n"),
        std::string::npos)
        << output;
    EXPECT_EQ(rule_counters.option_chains, 1u);
    EXPECT_EQ(rule_counters.detect_rules, 1u);
    // The replacing rule keeps the old rule's index.
    EXPECT_EQ(rule_index_map->count, 1);
}

TEST_F(Builder, ThresholdOfALosingRuleIsDiscarded) {
    ParseBoth(
        "alert tcp any any -> any 80 (sid:100; rev:2;)\n"
        "alert tcp any any -> any 80 (sid:100; rev:1; threshold: type limit, track by_src, count "
        "1, seconds 60;)\n"
        "alert tcp any any -> any 80 (sid:101;)\n");
    EXPECT_EQ(parsed->event_filter_settings, nullptr);
}

TEST_F(Builder, ReplacingRuleSwapsItsThresholdForTheOldOne) {
    ParseBoth(
        "alert tcp any any -> any 80 (sid:100; rev:1; threshold: type limit, track by_src, count "
        "1, seconds 60;)\n"
        "alert tcp any any -> any 80 (sid:100; rev:2; threshold: type both, track by_src, count 1, "
        "seconds 60;)\n");
    ASSERT_NE(parsed->event_filter_settings, nullptr);
    GHashTable* signatures = parsed->event_filter_settings->table->sig_tables[1];
    ASSERT_NE(signatures, nullptr);
    GHashNode* node = kvghash_findfirst(signatures);
    ASSERT_NE(node, nullptr);
    auto* entry = static_cast<FilterSigEntry*>(node->data);
    ASSERT_EQ(ptrlist_count(entry->filters), 1);
    auto* filter = static_cast<EventFilterNode*>(ptrlist_first(entry->filters));
    EXPECT_EQ(filter, Rule(100)->rule_threshold);
    EXPECT_EQ(filter->type, THD_TYPE_BOTH);
    EXPECT_EQ(kvghash_findnext(signatures), nullptr);
}

TEST_F(Builder, RuleThresholdBesideAFilterLineStillFails) {
    EXPECT_EXIT(
        ParseBoth(
            "event_filter gen_id 1, sig_id 100, type limit, track by_src, count 1, seconds 60\n"
            "alert tcp any any -> any 80 (sid:100; threshold: type limit, track by_src, count 1, "
            "seconds 60;)\n"),
        testing::ExitedWithCode(1),
        FatalAt(2, "threshold (in rule): could not create threshold - only one per sig_id=100."));
}

TEST_F(Builder, RuleBeyondTheIndexMapWarnsWithItsIdentity) {
    Parse(
        "alert tcp any any -> any 80 (sid:1;)\n"
        "alert tcp any any -> any 81 (sid:2;)\n"
        "alert tcp any any -> any 82 (sid:3;)\n");
    RuleIndexMapFree(&rule_index_map);
    rule_index_map = RuleIndexMapNew(3);  // holds two
    command_line->logging_flags &= ~LOGGING_FLAG_QUIET;
    testing::internal::CaptureStderr();
    BuildRuleChains(parsed);
    std::string output = testing::internal::GetCapturedStderr();
    EXPECT_NE(output.find(Main() + "(3) Rule index map is full: rule 1:3 gets no rule index"),
              std::string::npos)
        << output;
    EXPECT_EQ(Rule(3)->rule_index, UINT32_MAX);
    EXPECT_EQ(Rule(2)->rule_index, 1u);
}

TEST_F(Builder, BleedoverLimitSendsWideRulesToAnyAny) {
    std::string output = ParseBothReporting(
        "config detection: bleedover-port-limit 3 bleedover-warnings-enabled\n"
        "alert tcp any any -> any [1,2,3] (sid:1;)\n"
        "alert tcp any any -> any [1,2] (sid:2;)\n");
    EXPECT_EQ(RulesIn(parsed->port_tables->tcp_anyany), 1);
    EXPECT_EQ(rule_port_counts[RULE_PROTO_INDEX_TCP].dst, 1u);
    EXPECT_NE(output.find("***Bleedover Port Limit(3) Exceeded for rule 1:1 (3)ports: "),
              std::string::npos)
        << output;
    EXPECT_NE(output.find(" adding to any-any group\n"), std::string::npos);
}

TEST_F(Builder, SingleRuleGroupPutsEveryRuleInAnyAny) {
    ParseBoth(
        "config detection: enable-single-rule-group\n"
        "alert tcp any 10 -> any 80 (sid:1;)\n");
    EXPECT_EQ(RulesIn(parsed->port_tables->tcp_anyany), 1);
    EXPECT_EQ(rule_port_counts[RULE_PROTO_INDEX_TCP].sd, 1u);
}

TEST_F(Builder, BidirectionalRulesGoToBothTables) {
    ParseBoth("alert udp any 53 <> any 99 (sid:1;)\n");
    EXPECT_EQ(rule_port_counts[RULE_PROTO_INDEX_UDP].dst, 1u);
    EXPECT_EQ(rule_port_counts[RULE_PROTO_INDEX_UDP].src, 1u);
    EXPECT_EQ(ptrlist_count(parsed->port_tables->udp_src->input_objects), 2);
    EXPECT_EQ(ptrlist_count(parsed->port_tables->udp_dst->input_objects), 2);
}

TEST_F(Builder, RefusedHeadersEndWithTheirMessages) {
    struct Case {
        std::string rule;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"alert tcp any any -> any", "Bad rule in rules file: tcp any any -> any"},
        {"alert sctp any any -> any any (sid:1;)", "Bad protocol: sctp."},
        {"alert tcp any any => any any (sid:1;)", "Illegal direction specifier: =>"},
        {"alert tcp any any -> any any sid:1;", "Rule options must be enclosed in '(' and ')'."},
        {"alert tcp [10.1.0.0/16,!10.0.0.0/8] any -> any any (sid:1;)",
         "Negated IP ranges that are equal to or are more general than non-negated ranges are not "
         "allowed.  "
         "Consider inverting the logic: [10.1.0.0/16,!10.0.0.0/8]."},
        {"alert tcp [10.1.0.0/16,!10.1.0.0/16] any -> any any (sid:1;)",
         "Negated IP ranges that are equal to or are more general than non-negated ranges are not "
         "allowed.  "
         "Consider inverting the logic: [10.1.0.0/16,!10.1.0.0/16]."},
        {"alert tcp [10.0.0.0/8 any -> any any (sid:1;)", "Unterminated IP List '[10.0.0.0/8'."},
        {"alert tcp any ![0:65535] -> any any (sid:1;)",
         "***Rule--PortVar Parse error: (pos=0,error=no data)\n>>![0:65535]\n>>^\n"},
        {"alert tcp any $NOPE -> any any (sid:1;)", "***Src PortVar Lookup failed on 'NOPE'."},
        {"alert tcp any any -> any any (sid:1; frobnicate;)", "Unknown rule option: 'frobnicate'."},
        {"alert tcp any any -> any any (msg:\"a\";)", "Each rule must contain a rule sid."},
        {"alert tcp any any -> any any (sid:1; metadata: rule-type decode; content:\"x\";)",
         "Preprocessor and decoder rules do not support detection options: content."},
        {"alert tcp any any -> any any (sid:1; msg:\"a\"; msg:\"b\";)",
         "Only one 'msg' rule option per rule."},
        {"alert tcp any any -> any any (sid:1; rev;)",
         "No argument passed to keyword \"rev\".  Make sure you didn't forget a ':' or the "
         "argument to this "
         "keyword.\n"},
        {"alert tcp any any -> any any (sid:1;)\nalert udp any any -> any any (sid:1;)",
         "GID 1 SID 1 in rule duplicates previous rule, with different protocol."},
        {"alert tcp any any -> any any (sid:1;)\nlog tcp any any -> any any (sid:1;)",
         "GID 1 SID 1 in rule duplicates previous rule, with different type."},
        {"alert tcp any any -> any any\nalert tcp any any -> any any",
         "Duplicate rule with same gid (1) and no sid.  To avoid this, make sure all of your rules "
         "define an "
         "sid.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        int line = static_cast<int>(std::count(c.rule.begin(), c.rule.end(), '\n')) + 1;
        EXPECT_EXIT(ParseBoth(c.rule + "\n"), testing::ExitedWithCode(1), FatalAt(line, c.message));
    }
}

TEST_F(Builder, AcceptedAddressListsFillTheirSides) {
    ParseBoth("alert tcp [10.0.0.0/8,!10.1.0.0/16] any -> [1.2.3.4,[5.6.7.8]] 80 (sid:1;)\n");
    const RuleHeaderNode* header = GetRuleHeader(Rule(1), 0);
    ASSERT_NE(header->sip, nullptr);
    EXPECT_NE(header->sip->negated, nullptr);
    ASSERT_NE(header->dip, nullptr);
    EXPECT_NE(header->dip->positive->next, nullptr);
    EXPECT_EQ(header->flags & (ANY_SRC_IP | ANY_DST_IP), 0u);
}

TEST_F(Builder, RuleWithoutOptionsNeedsNoSidUnlessRequired) {
    ParseBoth("alert tcp any any -> any any\n");
    EXPECT_NE(Rule(0), nullptr);
    TearDown();
    SetUp();
    command_line->run_flags |= RUN_FLAG_REQUIRE_RULE_SID;
    EXPECT_EXIT(ParseBoth("alert tcp any any -> any any\n"), testing::ExitedWithCode(1),
                FatalAt(1, "Each rule must contain a Rule-sid."));
}

}  // namespace
