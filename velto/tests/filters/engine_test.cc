// The filters as the engine reaches them: keywords and rule options read by
// the real reader and rule builder, events logged through fpLogRuleEvent
// with known packet times, tagged packets found by Preprocess, and the
// tables freed with the configuration.  Each case lists which outputs ran
// (alert or log, gid:sid) for a sequence of events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "detect.h"
#include "detection/detection_fixture.h"
#include "detection_filter.h"
#include "event_filter.h"
#include "kvxhash.h"
#include "rate_filter.h"
#include "tag.h"

namespace {

using detection_test::DetectionTest;
using detection_test::TestPacket;

constexpr const char* kRules =
    "alert tcp any any -> any any (msg:\"ten\"; sid:10;)\n"
    "alert tcp any any -> any any (msg:\"eleven\"; sid:11;)\n";

// One event: the rule, the source address and the packet's capture second.
struct Event {
    uint32_t sid;
    const char* source;
    long second;
};

class FilterEngine : public DetectionTest {
  protected:
    void SetUp() override {
        DetectionTest::SetUp();
        InitTagTables();
    }
    void TearDown() override {
        DetectionTest::TearDown();
        parsed = nullptr;
        command_line = nullptr;
        EventFilterTrackingFree();
        EventFilterClearMemo();
        RateFilterCleanup();
        DetectionFilterTrackingFree();
        FreeTagTables();
    }

    // Logs each event as the event queue does (memo cleared per packet) and
    // answers what each logged event became: "A 1:10" when it reached the
    // alert outputs (an alert is also logged), "L 1:10" when it was only
    // logged, nothing when it was filtered.
    std::vector<std::string> Run(const std::vector<Event>& events) {
        std::vector<std::string> out;
        for (const Event& e : events) {
            TestPacket packet(e.source, "10.9.9.9", 1024, 80);
            packet.header.ts.tv_sec = e.second;
            EventFilterClearMemo();
            calls.clear();
            Log(e.sid, &packet.packet);
            std::string line = Outputs();
            if (!line.empty()) {
                out.push_back(line);
            }
        }
        return out;
    }
    std::string Outputs() const {
        bool alerted = false;
        for (const auto& call : calls) {
            alerted = alerted || call.alert;
        }
        if (calls.empty()) {
            return "";
        }
        return std::string(alerted ? "A " : "L ") + std::to_string(calls[0].gid) + ":" +
               std::to_string(calls[0].sid);
    }
};

TEST_F(FilterEngine, EventFiltersFromTheReaderDecideWhichEventsAreLogged) {
    using Lines = std::vector<std::string>;
    struct Case {
        const char* config;
        std::vector<Event> events;
        Lines expected;
    };
    const Case cases[] = {
        // limit: the first `count` events of each window, per source.
        {"event_filter gen_id 1, sig_id 10, type limit, track by_src, count 1, seconds 60\n",
         {{10, "10.0.0.1", 100},
          {10, "10.0.0.1", 110},
          {10, "10.0.0.2", 111},
          {11, "10.0.0.1", 112},
          {10, "10.0.0.1", 161}},
         {"A 1:10", "A 1:10", "A 1:11", "A 1:10"}},
        // threshold: every `count`-th event of the window.
        {"threshold gen_id 1, sig_id 10, type threshold, track by_dst, count 2, seconds 60\n",
         {{10, "10.0.0.1", 100},
          {10, "10.0.0.2", 101},
          {10, "10.0.0.3", 102},
          {10, "10.0.0.4", 103}},
         {"A 1:10", "A 1:10"}},
        // both: once per window after `count` events.
        {"event_filter gen_id 1, sig_id 10, type both, track by_src, count 2, seconds 60\n",
         {{10, "10.0.0.1", 100},
          {10, "10.0.0.1", 101},
          {10, "10.0.0.1", 102},
          {10, "10.0.0.1", 170},
          {10, "10.0.0.1", 171}},
         {"A 1:10", "A 1:10"}},
        // suppress by address and by address list, the other rule untouched.
        {"suppress gen_id 1, sig_id 10, track by_src, ip 10.0.0.1\n"
         "suppress gen_id 1, sig_id 11, track by_src, ip [10.0.0.2,10.0.1.0/24]\n",
         {{10, "10.0.0.1", 100},
          {10, "10.0.0.2", 100},
          {11, "10.0.0.2", 100},
          {11, "10.0.1.7", 100},
          {11, "10.0.0.1", 100}},
         {"A 1:10", "A 1:11"}},
    };
    for (const Case& c : cases) {
        Load(std::string(c.config) + kRules);
        EXPECT_EQ(Run(c.events), c.expected) << c.config;
        TearDown();
        SetUp();
    }
}

TEST_F(FilterEngine, RuleThresholdOptionFiltersItsRule) {
    Load(
        "alert tcp any any -> any any (msg:\"t\"; sid:12; threshold: type limit, track by_src, "
        "count 2, seconds 30;)\n");
    EXPECT_EQ(Run({{12, "10.0.0.1", 100},
                   {12, "10.0.0.1", 101},
                   {12, "10.0.0.1", 102},
                   {12, "10.0.0.1", 131}}),
              (std::vector<std::string>{"A 1:12", "A 1:12", "A 1:12"}));
}

TEST_F(FilterEngine, RateFilterChangesTheActionAndRevertsAfterTheTimeout) {
    Load(
        "rate_filter gen_id 1, sig_id 10, track by_src, count 2, seconds 10, new_action log, "
        "timeout 5\n" +
        std::string(kRules));
    // Two events in the window keep the rule's action; the third turns the
    // rule into a log rule for 5 seconds; the rate has fallen by second 120.
    EXPECT_EQ(
        Run({{10, "10.0.0.1", 100},
             {10, "10.0.0.1", 101},
             {10, "10.0.0.1", 102},
             {10, "10.0.0.1", 103},
             {10, "10.0.0.2", 103},
             {10, "10.0.0.1", 120}}),
        (std::vector<std::string>{"A 1:10", "A 1:10", "L 1:10", "L 1:10", "A 1:10", "A 1:10"}));
}

TEST_F(FilterEngine, DetectionFilterOptionGivesTheRuleItsFilter) {
    Load(
        "config detection_filter: memcap 500000\n"
        "alert tcp any any -> any any (msg:\"d\"; sid:13; detection_filter: track by_src, count "
        "2, seconds 10;)\n");
    auto* filter = Rule(13)->detection_filter;
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->count, 2);
    EXPECT_EQ(parsed->detection_filter_settings->memcap, 500000);
    const uint32_t source = htonl(velto_test::Ipv4Address("10.0.0.1"));
    const uint32_t destination = htonl(velto_test::Ipv4Address("10.9.9.9"));
    // Held back until the rule has matched more than twice in the window.
    std::vector<int> held;
    for (uint64_t second : {100, 101, 102, 103}) {
        held.push_back(DetectionFilterTest(filter, source, destination, second) != 0 ? 1 : 0);
    }
    EXPECT_EQ(held, (std::vector<int>{1, 1, 0, 0}));
}

TEST_F(FilterEngine, ATaggedHostsFollowingPacketsAreLoggedThroughPreprocess) {
    Load("alert tcp any any -> any any (msg:\"tag\"; sid:14; tag: host, 2, packets, src;)\n");
    TestPacket first("10.0.0.1", "10.9.9.9", 1024, 80);
    Log(14, &first.packet);
    ASSERT_EQ(Outputs(), "A 1:14");
    calls.clear();
    // The tagged host's next two packets (either direction) are logged;
    // another host's is not.
    const std::pair<const char*, const char*> flows[] = {{"10.0.0.1", "10.8.8.8"},
                                                         {"10.0.0.5", "10.9.9.9"},
                                                         {"10.7.7.7", "10.0.0.1"},
                                                         {"10.0.0.1", "10.8.8.8"}};
    for (const auto& [from, to] : flows) {
        TestPacket next(from, to, 1024, 80);
        next.header.ts.tv_sec = 1001;
        Preprocess(&next.packet);
    }
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls) {
        EXPECT_FALSE(call.alert);
        EXPECT_EQ(call.message, "Tagged Packet");
        EXPECT_EQ(call.gid, GENERATOR_TAG);
    }
}

TEST_F(FilterEngine, TaggedPacketsAndRuleEventsTakeTheirIdsFromOneCounter) {
    Load(
        "alert tcp any any -> any any (msg:\"tag\"; sid:14; tag: host, 2, packets, src;)\n"
        "alert udp any any -> any any (msg:\"udp\"; sid:15;)\n");
    parsed->event_id_base = 0x20000;
    TestPacket first("10.0.0.1", "10.9.9.9", 1024, 80);
    TestPacket tagged("10.0.0.1", "10.8.8.8", 1024, 80);
    tagged.header.ts.tv_sec = 1001;
    TestPacket other("10.7.7.7", "10.6.6.6", 1024, 53, 17);
    Log(14, &first.packet);
    Preprocess(&tagged.packet);
    Log(15, &other.packet);
    Preprocess(&tagged.packet);
    std::vector<uint32_t> ids;
    for (const auto& call : calls) {
        ids.push_back(call.event_id);
    }
    // An alert is dispatched to the alert and the log outputs with one id.
    EXPECT_EQ(ids, (std::vector<uint32_t>{0x20001, 0x20001, 0x20002, 0x20003, 0x20003, 0x20004}));
}

TEST_F(FilterEngine, AFloodOfAddressesStaysInsideTheMemoryCap) {
    Load(
        "config event_filter: memcap 20000\n"
        "event_filter gen_id 1, sig_id 10, type limit, track by_src, count 1, seconds 600\n" +
        std::string(kRules));
    constexpr int kSources = 20000;
    std::vector<Event> flood;
    std::vector<std::string> names;
    names.reserve(kSources);
    for (int i = 0; i < kSources; i++) {
        names.push_back("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256));
    }
    for (int i = 0; i < kSources; i++) {
        flood.push_back({10, names[i].c_str(), 100});
    }
    std::vector<std::string> out = Run(flood);
    // Every new source gets its one event; the table reuses old entries
    // rather than growing past its cap.
    EXPECT_EQ(out.size(), static_cast<size_t>(kSources));
    const EventFilterTracker* tracker = EventFilterTrackerInUse();
    ASSERT_NE(tracker, nullptr);
    EXPECT_LT(kvxhash_count(tracker->local), kSources);
    EXPECT_LE(tracker->local->mc.memused, 20000u);
}

}  // namespace
