// The stream port filter over rules the reader parsed: which ports rules
// name for inspection and which for sessions, any-to-any rules under
// ignore_any_rules, and the per-packet decision with its counters.  The
// flow option is not a rule keyword yet, so a test marks a parsed rule as
// a flow rule the way that option's data will.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "detect.h"
#include "rules/rules_fixture.h"
#include "stream/stream_fixture.h"

namespace {

using stream_test::TestTcpPart;
using stream_test::TestUdpPart;

int flow_option_data = 0;

class PortFilterTest : public rules_test::RulesTest {
  protected:
    std::vector<uint8_t> table = std::vector<uint8_t>(STREAM5_PORT_FILTER_SIZE);
    std::vector<OptTreeNode*> flow_rules;

    void TearDown() override {
        for (OptTreeNode* rule : flow_rules) {
            rule->ds_list[PLUGIN_CLIENTSERVER] = nullptr;
        }
        parse_config = nullptr;
        RulesTest::TearDown();
    }
    void Rules(const std::string& text, const std::vector<uint32_t>& flow_sids = {}) {
        ParseBoth(text);
        for (uint32_t sid : flow_sids) {
            OptTreeNode* rule = OtnLookup(parsed->otn_map, 1, sid);
            ASSERT_NE(rule, nullptr) << sid;
            rule->ds_list[PLUGIN_CLIENTSERVER] = &flow_option_data;
            flow_rules.push_back(rule);
        }
        parse_config = parsed;
    }
    // The filter computed with the messages it printed.
    std::string Compute(uint8_t protocol, int ignore_any_rules) {
        command_line->logging_flags &= ~LOGGING_FLAG_QUIET;
        current_config = command_line;
        testing::internal::CaptureStderr();
        Stream5ComputePortFilter(table.data(), protocol, ignore_any_rules, 0);
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(PortFilterTest, RulesNameTheirPortsAndFlowRulesAskForSessions) {
    Rules(
        "alert udp any any -> any 53 (msg:\"dns\"; content:\"x\"; sid:1;)\n"
        "alert udp any 123 -> any [5000:5002,!5001] (msg:\"ntp\"; content:\"x\"; sid:2;)\n"
        "alert udp any any -> any 7000 (msg:\"flow\"; content:\"x\"; sid:3;)\n"
        "alert tcp any any -> any 80 (msg:\"tcp\"; content:\"x\"; sid:4;)\n",
        {3});
    EXPECT_EQ(Compute(IP_PROTOCOL_UDP, 0), "");
    struct Expect {
        uint16_t port;
        uint8_t status;
    };
    const Expect expected[] = {{53, PORT_MONITOR_INSPECT},
                               {123, PORT_MONITOR_INSPECT},
                               {5000, PORT_MONITOR_INSPECT},
                               {5001, 0},
                               {5002, PORT_MONITOR_INSPECT},
                               {7000, PORT_MONITOR_INSPECT | PORT_MONITOR_SESSION},
                               {80, 0},
                               {9999, 0}};
    for (const Expect& e : expected) {
        EXPECT_EQ(table[e.port], e.status) << e.port;
    }
}

TEST_F(PortFilterTest, TcpWithoutIgnoreAnyRulesTracksEveryPort) {
    Rules("alert tcp any any -> any 80 (msg:\"tcp\"; content:\"x\"; sid:4;)\n");
    EXPECT_EQ(Compute(IP_PROTOCOL_TCP, 0), "");
    for (uint32_t port : {0u, 80u, 65535u}) {
        EXPECT_EQ(table[port], PORT_MONITOR_INSPECT | PORT_MONITOR_SESSION) << port;
    }
}

TEST_F(PortFilterTest, AnAnyToAnyFlowRuleTracksEveryPortAndEndsTheIgnoredList) {
    Rules(
        "alert udp any any -> any any (msg:\"content\"; content:\"x\"; sid:10;)\n"
        "alert udp any any -> any any (msg:\"flow\"; content:\"y\"; sid:11;)\n"
        "alert udp any any -> any 53 (msg:\"dns\"; content:\"x\"; sid:12;)\n",
        {11});
    EXPECT_EQ(
        Compute(IP_PROTOCOL_UDP, 1),
        "Warning: 'ignore_any_rules' option for Stream5 UDP disabled because of UDP rule with "
        "flow or flowbits option\n");
    EXPECT_EQ(table[53], PORT_MONITOR_INSPECT | PORT_MONITOR_SESSION);
    EXPECT_EQ(table[9], PORT_MONITOR_SESSION);
}

TEST_F(PortFilterTest, IgnoreAnyRulesListsOnlyAnyToAnyRulesThatInspect) {
    Rules(
        "alert udp any any -> any any (msg:\"content\"; content:\"x\"; sid:20;)\n"
        "alert udp any any -> any any (msg:\"header only\"; ttl:3; sid:21;)\n"
        "alert udp any any -> any 53 (msg:\"dns\"; content:\"x\"; sid:22;)\n");
    EXPECT_EQ(
        Compute(IP_PROTOCOL_UDP, 1),
        "Warning: Rules (GID:SID) effectively ignored because of 'ignore_any_rules' option for "
        "Stream5 UDP:\n    1:20\n");
    // Without the option nothing is listed.
    EXPECT_EQ(Compute(IP_PROTOCOL_UDP, 0), "");
}

class PortFilterDecisionTest : public stream_test::StreamTest {
  protected:
    uint8_t ip[20] = {0x45};
    Packet packet{};

    void SetUp() override {
        StreamTest::SetUp();
        UseTestParts();
        Configure("max_tcp 64, max_udp 64");
        Stream5SelectPolicyConfig(nullptr, IP_PROTOCOL_UDP);
        packet.ip_header = ip;
    }
    int Decide(uint8_t protocol, uint16_t source_port, uint16_t destination_port, int ignore) {
        ip[IPV4_PROTOCOL_OFFSET] = protocol;
        packet.source_port = source_port;
        packet.destination_port = destination_port;
        packet.preprocessor_mask = UINT32_MAX;
        do_detect_content = 1;
        return Stream5ApplyPortFilter(&packet, ignore);
    }
};

TEST_F(PortFilterDecisionTest, EitherPortDecidesAndIgnoredPacketsLoseInspection) {
    stream_interface->markPortFilter(IP_PROTOCOL_UDP, 53, PORT_MONITOR_SESSION, 0, 0);
    stream_interface->markPortFilter(IP_PROTOCOL_UDP, 161, PORT_MONITOR_INSPECT, 0, 0);
    stream_interface->markPortFilter(IP_PROTOCOL_TCP, 80, PORT_MONITOR_SESSION, 0, 0);
    struct Case {
        uint8_t protocol;
        uint16_t source_port;
        uint16_t destination_port;
        int ignore;
        int result;
        bool inspection_off;
    };
    const Case cases[] = {
        {IP_PROTOCOL_UDP, 5000, 53, 0, 0, false},    // tracked
        {IP_PROTOCOL_UDP, 53, 5000, 1, 0, false},    // tracked, by its source
        {IP_PROTOCOL_UDP, 5000, 161, 1, 1, false},   // inspected
        {IP_PROTOCOL_UDP, 5000, 9999, 0, 1, false},  // inspected without a session
        {IP_PROTOCOL_UDP, 5000, 9999, 1, 1, true},   // dropped
        {IP_PROTOCOL_TCP, 5000, 80, 0, 0, false},   {IP_PROTOCOL_TCP, 5000, 81, 1, 1, true},
        {IP_PROTOCOL_ICMP, 0, 0, 1, 0, false},  // not a filtered protocol
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Decide(c.protocol, c.source_port, c.destination_port, c.ignore), c.result)
            << int{c.protocol} << " " << c.source_port << " -> " << c.destination_port;
        EXPECT_EQ(packet.preprocessor_mask, c.inspection_off ? 0x240u : UINT32_MAX);
        EXPECT_EQ(do_detect_content, c.inspection_off ? 0 : 1);
    }
    EXPECT_EQ(stream5_stats.udp_port_filter.session_tracked, 2u);
    EXPECT_EQ(stream5_stats.udp_port_filter.inspected, 2u);
    EXPECT_EQ(stream5_stats.udp_port_filter.dropped, 1u);
    EXPECT_EQ(stream5_stats.tcp_port_filter.session_tracked, 1u);
    EXPECT_EQ(stream5_stats.tcp_port_filter.dropped, 1u);
}

TEST_F(PortFilterDecisionTest, AProtocolThePolicyDoesNotTrackIsNeverTracked) {
    stream_interface->markPortFilter(IP_PROTOCOL_UDP, 53, PORT_MONITOR_SESSION, 0, 0);
    stream5_running_config.global_config->track_udp_sessions = 0;
    EXPECT_EQ(Decide(IP_PROTOCOL_UDP, 5000, 53, 0), 1);
    EXPECT_EQ(Decide(IP_PROTOCOL_UDP, 5000, 53, 1), 1);
    EXPECT_EQ(stream5_stats.udp_port_filter.inspected, 1u);
    EXPECT_EQ(stream5_stats.udp_port_filter.dropped, 1u);
}

}  // namespace
