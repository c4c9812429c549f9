// Rule events and actions: what each rule type hands to the outputs and
// counts, activate and dynamic rules, event selection from the match queue
// and the rule header tests.
#include "detection/detection_fixture.h"
#include "obfuscation.h"
#include "rules.h"

namespace detection_test {
namespace {

class ActionsTest : public DetectionTest {};

TEST_F(ActionsTest, EachActionReachesItsListsAndCounters) {
    Load(
        "alert tcp any any -> any any (msg:\"a\"; sid:1;)\n"
        "log tcp any any -> any any (msg:\"l\"; sid:2;)\n"
        "pass tcp any any -> any any (msg:\"p\"; sid:3;)\n");
    TestPacket packet("10.0.0.1", "10.0.0.2", 1024, 80);
    // The built-in rule types have outputs records with empty lists, so the
    // global outputs take their events.
    ASSERT_NE(GetRuleHeader(Rule(1), 0)->list_outputs, nullptr);
    EXPECT_EQ(Log(1, &packet.packet), 0);
    EXPECT_EQ(Log(2, &packet.packet), 0);
    EXPECT_EQ(Log(3, &packet.packet), 0);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_TRUE(calls[0].alert);
    EXPECT_EQ(calls[0].message, "a");
    EXPECT_FALSE(calls[1].alert);
    EXPECT_EQ(calls[1].sid, 1u);
    EXPECT_FALSE(calls[2].alert);
    EXPECT_EQ(calls[2].message, "l");
    EXPECT_EQ(packet_counters.alerts, 1u);
    EXPECT_EQ(packet_counters.logged, 2u);
    EXPECT_EQ(packet_counters.passed, 1u);
    EXPECT_EQ(event_counter, 3u);
    EXPECT_EQ(Rule(1)->event_data.ref_time_sec, 1000u);
}

TEST_F(ActionsTest, NothingIsLoggedWithoutRuleOrHeaderOrForRateFilterEvents) {
    Load("alert tcp any any -> any any (msg:\"a\"; sid:1;)\n");
    TestPacket packet("10.0.0.1", "10.0.0.2", 1024, 80);
    EXPECT_EQ(fpLogRuleEvent(nullptr, Rule(1), &packet.packet), 1);
    EXPECT_EQ(fpLogRuleEvent(GetRuleHeader(Rule(1), 0), nullptr, &packet.packet), 1);
    // A rate filter's own event without a filter that acts is never logged.
    OptTreeNode* generated = GeneratedOtnNew(135, 1, 1, 0, 3, "rate");
    EXPECT_EQ(fpLogRuleEvent(GetRuleHeader(generated, 0), generated, &packet.packet), 1);
    OtnFree(generated);
    EXPECT_TRUE(calls.empty());
}

TEST_F(ActionsTest, EachPacketStartsWithAnEmptyObfuscationMap) {
    Load("alert tcp any any -> any any (msg:\"a\"; sid:1;)\n");
    TestPacket first("10.0.0.1", "10.0.0.2", 1024, 80);
    uint8_t frame[40] = {};
    first.header.caplen = sizeof frame;
    first.packet.frame = frame;
    first.packet.payload = frame + 20;
    first.packet.payload_size = 20;
    ASSERT_EQ(obfuscation_api->addObfuscationEntry(&first.packet, 0, 4, 'X'), OBF_ADDED);
    ASSERT_EQ(obfuscation_api->payloadObfuscationRequired(&first.packet), 1);
    // A range a preprocessor added for one packet must not mask the next
    // packet's output (nor pile up until the map is full).
    TestPacket second("10.0.0.1", "10.0.0.2", 1024, 80);
    Preprocess(&second.packet);
    EXPECT_EQ(obfuscation_api->payloadObfuscationRequired(&first.packet), 0);
}

TEST_F(ActionsTest, StatefulModeLogsNothingForOneSidedSessions) {
    Load("config stateful\nalert tcp any any -> any any (msg:\"a\"; sid:1;)\n");
    parsed->run_flags |= RUN_FLAG_STATEFUL;
    TestPacket packet("10.0.0.1", "10.0.0.2", 1024, 80);
    packet.packet.flags = 0x4;
    EXPECT_EQ(Log(1, &packet.packet), 1);
    packet.packet.flags = 0x4 | PKT_REBUILT_STREAM;
    EXPECT_EQ(Log(1, &packet.packet), 0);
}

TEST_F(ActionsTest, ActivatedDynamicRuleLogsForItsCountThenStops) {
    Load(
        "activate tcp any any -> any 80 (msg:\"act\"; activates:1; sid:1;)\n"
        "dynamic tcp any any -> any 80 (msg:\"dyn\"; activated_by:1; count:2; sid:2;)\n");
    TestPacket packet("10.0.0.1", "10.0.0.2", 1024, 80);
    RuleHeaderNode* dynamic_header = GetRuleHeader(Rule(2), 0);
    EXPECT_EQ(fpCheckRuleHeader(dynamic_header, &packet.packet, 0), 0);
    Log(1, &packet.packet);
    std::vector<int> header_passes;
    for (int i = 0; i < 3; ++i) {
        int passes = fpCheckRuleHeader(dynamic_header, &packet.packet, 0);
        header_passes.push_back(passes);
        if (passes != 0) {
            Log(2, &packet.packet);
        }
    }
    EXPECT_EQ(header_passes, (std::vector<int>{1, 1, 0}));
    EXPECT_EQ(parsed->active_dynamic_count, 0u);
    // The activate rule alerts and logs; each dynamic event is only logged.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_TRUE(calls[0].alert);
    EXPECT_EQ(calls[2].sid, 2u);
    EXPECT_FALSE(calls[3].alert);
}

// ---- Event selection ----

class SelectionTest : public DetectionTest {
  protected:
    std::vector<uint32_t> Select(const std::vector<uint32_t>& matched, Packet* packet,
                                 int* result = nullptr) {
        RuleMatchQueue* queue = parsed->rule_match_queue;
        RuleMatchQueueClear(queue);
        for (uint32_t sid : matched) {
            fpQueueRuleMatch(queue, Rule(sid));
        }
        int selected = fpSelectEvents(queue, packet);
        if (result != nullptr) {
            *result = selected;
        }
        EventQueueLog(parsed->event_queues, packet);
        EventQueueReset();
        std::vector<uint32_t> sids = AlertedSids();
        calls.clear();
        return sids;
    }
};

TEST_F(SelectionTest, PriorityOrderPutsTheLargerNumberFirstThenTheLargerSid) {
    Load(
        "config event_queue: order_events priority\n"
        "alert tcp any any -> any any (msg:\"1\"; priority:1; sid:1;)\n"
        "alert tcp any any -> any any (msg:\"2\"; priority:3; sid:2;)\n"
        "alert tcp any any -> any any (msg:\"3\"; priority:3; sid:3;)\n");
    TestPacket packet("10.0.0.1", "10.0.0.2", 1024, 80);
    EXPECT_EQ(Select({1, 2, 3}, &packet.packet), (std::vector<uint32_t>{3, 2, 1}));
}

TEST_F(SelectionTest, QueuedOrderStaysAndTheLogCountAndMaxQueueEventsCut) {
    std::string rules = "config event_queue: log 3\n";
    for (int sid = 1; sid <= 7; ++sid) {
        rules += "alert tcp any any -> any any (msg:\"r\"; sid:" + std::to_string(sid) + ";)\n";
    }
    Load(rules);
    TestPacket packet("10.0.0.1", "10.0.0.2", 1024, 80);
    int result = 0;
    EXPECT_EQ(Select({5, 2, 2, 7, 1}, &packet.packet, &result), (std::vector<uint32_t>{5, 2, 7}));
    EXPECT_EQ(result, 1);
    RuleMatchQueue* queue = parsed->rule_match_queue;
    RuleMatchQueueClear(queue);
    std::vector<int> answers;
    for (uint32_t sid = 1; sid <= 6; ++sid) {
        answers.push_back(fpQueueRuleMatch(queue, Rule(sid)));
    }
    EXPECT_EQ(answers, (std::vector<int>{0, 0, 0, 0, 0, 1}));  // max_queue_events 5
}

TEST_F(SelectionTest, PassRuleFirstStopsDetectionPassRuleAfterAnAlertOnlyStopsSelection) {
    Load(
        "config order: pass alert log\n"
        "pass tcp any any -> any any (msg:\"p\"; sid:1;)\n"
        "alert tcp any any -> any any (msg:\"a\"; sid:2;)\n");
    TestPacket first("10.0.0.1", "10.0.0.2", 1024, 80);
    Select({1, 2}, &first.packet);
    EXPECT_NE(first.packet.flags & PKT_PASS_RULE, 0u);
    EXPECT_EQ(packet_counters.passed, 1u);
    EXPECT_EQ(packet_counters.alerts, 0u);
}

TEST_F(SelectionTest, ProcessAllEventsSelectsFromEveryRuleType) {
    Load(
        "alert tcp any any -> any any (msg:\"a\"; sid:1;)\n"
        "log tcp any any -> any any (msg:\"l\"; sid:2;)\n");
    TestPacket packet("10.0.0.1", "10.0.0.2", 1024, 80);
    Select({1, 2}, &packet.packet);
    EXPECT_EQ(packet_counters.logged, 1u);  // the alert's log; the log rule was not reached
    parsed->event_queue_settings->process_all_events = 1;
    packet_counters = {};
    Select({1, 2}, &packet.packet);
    EXPECT_EQ(packet_counters.logged, 2u);
}

// The queue clears and selects only the slots its rules went to: rules
// queued against the type order, the answer when an empty slot follows a
// logged event, and nothing left over for the next packet.
TEST_F(SelectionTest, OnlyTheSlotsRulesWentToAreSelectedAndCleared) {
    // Alert comes before log, the last type.
    Load(
        "log tcp any any -> any any (msg:\"l\"; sid:1;)\n"
        "alert tcp any any -> any any (msg:\"a\"; sid:2;)\n");
    TestPacket packet("10.0.0.1", "10.0.0.2", 1024, 80);
    parsed->event_queue_settings->process_all_events = 1;
    packet_counters = {};
    EXPECT_EQ(Select({1, 2}, &packet.packet), (std::vector<uint32_t>{2}));
    EXPECT_EQ(packet_counters.logged, 2u);  // the alert's log, then the log rule
    parsed->event_queue_settings->process_all_events = 0;
    const struct {
        std::vector<uint32_t> matched;
        int result;  // 1: an emptied slot or a later type was left unselected
        std::vector<uint32_t> alerted;
    } cases[] = {
        {{2}, 1, {2}},
        {{}, 0, {}},
        {{1}, 0, {}},
    };
    for (const auto& c : cases) {
        int result = -1;
        EXPECT_EQ(Select(c.matched, &packet.packet, &result), c.alerted);
        EXPECT_EQ(result, c.result);
    }
}

// ---- Header tests ----

class HeaderTest : public DetectionTest {};

TEST_F(HeaderTest, AddressesPortsNegationsAndBothDirections) {
    Load(
        "alert tcp !10.0.0.0/8 any -> 192.168.0.0/16 80 (msg:\"in\"; sid:1;)\n"
        "alert tcp any [1000:2000,!1024] -> any any (msg:\"not 1024\"; sid:2;)\n"
        "alert tcp 10.0.0.1 any <> 10.0.0.2 23 (msg:\"telnet\"; sid:3;)\n"
        "alert tcp any any -> any [80,443] (msg:\"web\"; sid:4;)\n");
    const struct {
        const char* source;
        const char* destination;
        uint16_t source_port;
        uint16_t destination_port;
        std::vector<int> expected;  // sids 1..4
    } cases[] = {
        {"172.16.0.1", "192.168.1.1", 5000, 80, {1, 0, 0, 1}},
        {"10.1.1.1", "192.168.1.1", 1024, 80, {0, 0, 0, 1}},
        {"10.0.0.1", "10.0.0.2", 2000, 23, {0, 1, 1, 0}},
        {"10.0.0.2", "10.0.0.1", 23, 2000, {0, 0, 1, 0}},
        {"10.0.0.2", "10.0.0.1", 2000, 23, {0, 1, 0, 0}},
        {"172.16.0.1", "192.168.1.1", 5000, 443, {0, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        TestPacket packet(c.source, c.destination, c.source_port, c.destination_port);
        std::vector<int> got;
        for (uint32_t sid = 1; sid <= 4; ++sid) {
            got.push_back(fpCheckRuleHeader(GetRuleHeader(Rule(sid), 0), &packet.packet, 0));
        }
        EXPECT_EQ(got, c.expected) << c.source << ":" << c.source_port << " -> " << c.destination
                                   << ":" << c.destination_port;
    }
}

}  // namespace
}  // namespace detection_test
