// Event queues: capacity and the reserve slot, nesting levels, logging of
// events with and without rule references, generated rules and events
// logged at once.
#include <cstring>

#include "detection/detection_fixture.h"
#include "kveventq.h"

namespace detection_test {
namespace {

constexpr uint32_t kPreprocGid = 123;

class EventQueueTest : public DetectionTest {};

TEST_F(EventQueueTest, FullQueueTakesOneIntoReserveThenRefusesAndLogsTheFirstInArrivalOrder) {
    Load("config event_queue: max_queue 8 log 3\n");
    TestPacket packet("10.0.0.1", "10.0.0.2", 1024, 80);
    std::vector<int> results;
    for (uint32_t sid = 1; sid <= 10; ++sid) {
        results.push_back(EventQueueAdd(kPreprocGid, sid, 1, 0, 3, "event", nullptr));
    }
    EXPECT_EQ(results, (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, -1}));
    EXPECT_EQ(EventQueueLog(parsed->event_queues, &packet.packet), 0);
    EXPECT_EQ(AlertedSids(), (std::vector<uint32_t>{1, 2, 3}));
    EventQueueReset();
    EXPECT_EQ(EventQueueAdd(kPreprocGid, 11, 1, 0, 3, "after reset", nullptr), 0);
}

TEST_F(EventQueueTest, DirectiveReadsEveryWordAndRaisesMaxQueueToLog) {
    Load("config event_queue: max_queue 2, log 5, order_events priority, process_all_events\n");
    const EventQueueSettings* settings = parsed->event_queue_settings;
    EXPECT_EQ(settings->max_queue, 5);
    EXPECT_EQ(settings->log, 5);
    EXPECT_EQ(settings->order_events, EVENT_ORDER_PRIORITY);
    EXPECT_EQ(settings->process_all_events, 1);
    EXPECT_EQ(parsed->event_queues[0]->max_nodes, 5);
}

TEST_F(EventQueueTest, DirectiveErrorsAreFatal) {
    const struct {
        const char* value;
        const char* message;
    } cases[] = {
        {"max_queue", "No argument to 'max_queue'"},
        {"max_queue 0", "Invalid argument for max_queue: 0"},
        {"log x", "Invalid argument for 'log': x"},
        {"order_events size", "Invalid argument to 'order_events': size"},
        {"queue 5", "Invalid argument to 'event_queue'"},
    };
    for (const auto& c : cases) {
        std::string text = std::string("config event_queue: ") + c.value + "\n";
        EXPECT_DEATH(Load(text), c.message) << c.value;
    }
}

TEST_F(EventQueueTest, LevelsNestAtMostThreeDeepAndKeepTheirEventsApart) {
    Load("");
    TestPacket outer("10.0.0.1", "10.0.0.2", 1024, 80);
    TestPacket rebuilt("10.0.0.1", "10.0.0.2", 1024, 80);
    EventQueueAdd(kPreprocGid, 1, 1, 0, 3, "outer", nullptr);
    EXPECT_EQ(EventQueuePushLevel(), 1);
    EventQueueAdd(kPreprocGid, 2, 1, 0, 3, "rebuilt", nullptr);
    EventQueueLog(parsed->event_queues, &rebuilt.packet);
    EventQueueReset();
    EXPECT_EQ(EventQueuePushLevel(), 2);
    EXPECT_EQ(EventQueuePushLevel(), 2);
    EXPECT_EQ(EventQueuePopLevel(), 1);
    EXPECT_EQ(EventQueuePopLevel(), 0);
    EXPECT_EQ(EventQueuePopLevel(), 0);
    EventQueueLog(parsed->event_queues, &outer.packet);
    ASSERT_EQ(calls.size(), 4u);  // alert and log of each
    EXPECT_EQ(calls[0].message, "rebuilt");
    EXPECT_EQ(calls[2].message, "outer");
}

TEST_F(EventQueueTest, OneGeneratedRulePerGidSidEachEventWithItsOwnMessage) {
    Load("");
    TestPacket packet("10.0.0.1", "10.0.0.2", 1024, 80);
    for (const char* message : {"first text", "second text"}) {
        EventQueueAdd(kPreprocGid, 8, 1, 0, 3, message, nullptr);
        EventQueueLog(parsed->event_queues, &packet.packet);
        EventQueueReset();
    }
    OptTreeNode* rule = OtnLookup(parsed->otn_map, kPreprocGid, 8);
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->generated, 1);
    EXPECT_EQ(rule->rule_class, RULE_CLASS_PREPROC);
    ASSERT_EQ(AlertedSids().size(), 2u);
    EXPECT_EQ(calls[0].message, "first text");
    EXPECT_EQ(calls[2].message, "second text");
    EXPECT_STREQ(rule->message, "first text");
}

TEST_F(EventQueueTest, RuleReferenceWithoutHeaderIsSkippedAndFlushingRuleAsksForAFlush) {
    Load("alert tcp any any -> any any (msg:\"flushing\"; sid:1;)\n");
    TestPacket packet("10.0.0.1", "10.0.0.2", 1024, 80);
    OptTreeNode* rule = Rule(1);
    rule->rule_flushing = 1;
    EventQueueAdd(1, 1, 1, 0, 3, "flushing", &rule);
    EXPECT_EQ(EventQueueLog(parsed->event_queues, &packet.packet), 1);
    EventQueueReset();

    OptTreeNode* absent = nullptr;
    EventQueueAdd(1, 1, 1, 0, 3, "no rule", &absent);
    EXPECT_EQ(EventQueueLog(parsed->event_queues, &packet.packet), 0);
    EXPECT_EQ(AlertedSids(), (std::vector<uint32_t>{1}));
}

TEST_F(EventQueueTest, GeneratedRuleLogsInAPolicyItWasNotMadeIn) {
    Load("");
    VeltoConfigAddPolicy(parsed, PolicyConfigNew());
    TestPacket packet("10.0.0.1", "10.0.0.2", 1024, 80);
    EXPECT_NE(GenerateAndLogEvent(&packet.packet, kPreprocGid, 9, 1, 0, 3, "policy 0"), 0u);
    runtime_policy_id = 1;
    EXPECT_NE(GenerateAndLogEvent(&packet.packet, kPreprocGid, 9, 1, 0, 3, "policy 1"), 0u);
    EXPECT_EQ(AlertedSids(), (std::vector<uint32_t>{9, 9}));
}

TEST_F(EventQueueTest, GeneratedRuleKeepsItsOwnCopyOfTheMessage) {
    Load("");
    TestPacket packet("10.0.0.1", "10.0.0.2", 1024, 80);
    char text[] = "short-lived text";
    GenerateAndLogEvent(&packet.packet, kPreprocGid, 10, 1, 0, 3, text);
    memset(text, 'x', sizeof text - 1);
    EXPECT_STREQ(OtnLookup(parsed->otn_map, kPreprocGid, 10)->message, "short-lived text");
}

TEST_F(EventQueueTest, GenerateAndLogEventAnswersTheEventId) {
    Load("");
    parsed->event_id_base = 7u << 16;
    TestPacket packet("10.0.0.1", "10.0.0.2", 1024, 80);
    EXPECT_EQ(GenerateAndLogEvent(&packet.packet, kPreprocGid, 11, 1, 0, 3, nullptr), 0u);
    uint32_t id = GenerateAndLogEvent(&packet.packet, kPreprocGid, 11, 1, 0, 3, "event");
    EXPECT_EQ(id, (7u << 16) | 1u);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].event_id, id);
}

TEST_F(EventQueueTest, GenerateAndLogEventAnswersZeroForAHeldBackEvent) {
    Load("suppress gen_id 123, sig_id 12, track by_src, ip 10.0.0.1\n");
    TestPacket other("10.0.0.3", "10.0.0.2", 1024, 80);
    TestPacket suppressed("10.0.0.1", "10.0.0.2", 1024, 80);
    ASSERT_NE(GenerateAndLogEvent(&other.packet, kPreprocGid, 12, 1, 0, 3, "event"), 0u);
    // Not the id of the rule's event before: nothing was written.
    EXPECT_EQ(GenerateAndLogEvent(&suppressed.packet, kPreprocGid, 12, 1, 0, 3, "event"), 0u);
    EXPECT_EQ(AlertedSids(), (std::vector<uint32_t>{12}));
}

}  // namespace
}  // namespace detection_test
