// Event filters, thresholds and suppressions, from the configuration text to
// the answer per event in packet time.
#include <cstdlib>
#include <string>
#include <vector>

#include "filters/filters_fixture.h"

namespace filters_test {
namespace {

constexpr const char* kSource = "192.168.1.1";
constexpr const char* kOther = "192.168.1.2";
constexpr const char* kTarget = "10.1.1.5";

struct TypeCase {
    const char* name;
    const char* filter;
    std::vector<uint64_t> times;
    std::vector<int> answers;  // 0 log, 1 filtered
};

TEST_F(FiltersTest, EachTypeLetsThroughTheEventsOfItsWindow) {
    const TypeCase cases[] = {
        {"limit",
         "type limit, track by_src, count 2, seconds 60",
         {0, 1, 2, 61, 62, 63},
         {0, 0, 1, 0, 0, 1}},
        {"threshold",
         "type threshold, track by_src, count 3, seconds 60",
         {0, 1, 2, 3, 4, 5, 6, 7, 8},
         {1, 1, 0, 1, 1, 0, 1, 1, 0}},
        {"both",
         "type both, track by_src, count 3, seconds 60",
         {0, 1, 2, 3, 4, 60, 61, 62},
         {1, 1, 0, 1, 1, 1, 1, 0}},
        {"both count 1",
         "type both, track by_dst, count 1, seconds 10",
         {0, 1, 10, 11, 25},
         {0, 1, 0, 1, 0}},
        {"no limit", "type limit, track by_src, count -1, seconds 60", {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"time going back restarts",
         "type limit, track by_src, count 2, seconds 60",
         {100, 101, 102, 50},
         {0, 0, 1, 0}},
    };
    uint32_t sig = 1000;
    for (const TypeCase& c : cases) {
        std::string text = "gen_id 1, sig_id " + std::to_string(sig) + ", " + c.filter;
        EventFilterKeyword(config, 0, text.c_str());
        for (size_t i = 0; i < c.times.size(); i++) {
            EXPECT_EQ(Test(1, sig, kSource, kTarget, c.times[i]), c.answers[i])
                << c.name << " event " << i;
        }
        sig++;
    }
}

TEST_F(FiltersTest, TrackedAddressesAndSignaturesCountApart) {
    EventFilterKeyword(config, 0,
                       "gen_id 1, sig_id 10, type limit, track by_src, count 1, seconds 60");
    EventFilterKeyword(config, 0,
                       "gen_id 1, sig_id 11, type limit, track by_dst, count 1, seconds 60");
    // by_src: another source has its own window; another destination does not.
    EXPECT_EQ(Test(1, 10, kSource, kTarget, 0), 0);
    EXPECT_EQ(Test(1, 10, kOther, kTarget, 0), 0);
    EXPECT_EQ(Test(1, 10, kSource, "10.9.9.9", 0), 1);
    // by_dst: the reverse.
    EXPECT_EQ(Test(1, 11, kSource, kTarget, 0), 0);
    EXPECT_EQ(Test(1, 11, kOther, kTarget, 0), 1);
    EXPECT_EQ(Test(1, 11, kSource, "10.9.9.9", 0), 0);
    // The same address in another policy is another tracking entry.
    parse_policy_id = 1;
    EventFilterKeyword(config, 1,
                       "gen_id 1, sig_id 10, type limit, track by_src, count 1, seconds 60");
    runtime_policy_id = 1;
    EXPECT_EQ(Test(1, 10, kSource, kTarget, 0), 0);
    EXPECT_EQ(Test(1, 10, kSource, kTarget, 0), 1);
    // Unfiltered signatures and generators beyond the table log.
    EXPECT_EQ(Test(1, 12, kSource, kTarget, 0), 0);
    EXPECT_EQ(Test(9000, 10, kSource, kTarget, 0), 0);
}

TEST_F(FiltersTest, GeneratorWideAndGlobalFiltersCountEachSignature) {
    EventFilterKeyword(config, 0,
                       "gen_id 1, sig_id 0, type limit, track by_src, count 1, seconds 60");
    EXPECT_EQ(Test(1, 5, kSource, kTarget, 0), 0);
    EXPECT_EQ(Test(1, 6, kSource, kTarget, 0), 0);
    EXPECT_EQ(Test(1, 5, kSource, kTarget, 1), 1);
    EXPECT_EQ(Test(1, 6, kSource, kTarget, 1), 1);
    EXPECT_EQ(Test(3, 5, kSource, kTarget, 1), 0);
    // A per-signature filter decides before the generator's.
    EventFilterKeyword(config, 0,
                       "gen_id 1, sig_id 7, type limit, track by_src, count 3, seconds 60");
    EXPECT_EQ(Test(1, 7, kSource, kTarget, 1), 0);
    EXPECT_EQ(Test(1, 7, kSource, kTarget, 1), 0);

    parse_policy_id = runtime_policy_id = 2;
    EventFilterKeyword(config, 2,
                       "gen_id 0, sig_id 0, type both, track by_dst, count 2, seconds 60");
    EXPECT_EQ(Test(116, 1, kSource, kTarget, 0), 1);
    EXPECT_EQ(Test(116, 1, kSource, kTarget, 0), 0);
    EXPECT_EQ(Test(119, 4, kSource, kTarget, 0), 1);
}

TEST_F(FiltersTest, SuppressionsByAddressComeBeforeTheCountingFilter) {
    SuppressKeyword(config, 0, "gen_id 1, sig_id 20");
    EXPECT_EQ(Test(1, 20, kSource, kTarget, 0), -1);

    EventFilterKeyword(config, 0,
                       "gen_id 1, sig_id 21, type limit, track by_dst, count 1, seconds 60");
    SuppressKeyword(config, 0, "gen_id 1, sig_id 21, track by_dst, ip [10.1.1.0/24,10.3.0.0/16]");
    SuppressKeyword(config, 0, "gen_id 1, sig_id 21, track by_src, ip 172.16.0.1");
    EXPECT_EQ(Test(1, 21, kSource, kTarget, 0), -1);
    EXPECT_EQ(Test(1, 21, kSource, "10.3.4.5", 0), -1);
    EXPECT_EQ(Test(1, 21, "172.16.0.1", "10.2.0.1", 0), -1);
    EXPECT_EQ(Test(1, 21, kSource, "10.2.0.1", 0), 0);
    EXPECT_EQ(Test(1, 21, kSource, "10.2.0.1", 1), 1);

    // A generator-wide suppression with a list suppresses only its addresses.
    SuppressKeyword(config, 0, "gen_id 3, sig_id 0, track by_src, ip 192.168.1.0/24");
    EXPECT_EQ(Test(3, 9, kSource, kTarget, 0), -1);
    EXPECT_EQ(Test(3, 9, "10.0.0.1", kTarget, 0), 0);
}

TEST_F(FiltersTest, OneEventIsCountedOnceUntilTheMemoIsCleared) {
    EventFilterKeyword(config, 0,
                       "gen_id 1, sig_id 30, type limit, track by_src, count 1, seconds 60");
    EXPECT_EQ(EventFilterTest(1, 30, Ip(kSource), Ip(kTarget), 0), 0);
    EXPECT_EQ(EventFilterTest(1, 30, Ip(kSource), Ip(kTarget), 0), 0);
    EventFilterClearMemo();
    EXPECT_EQ(EventFilterTest(1, 30, Ip(kSource), Ip(kTarget), 0), 1);
    EventFilterClearMemo();
    // Without filter settings every event logs.
    EventFilterSettings* settings = config->event_filter_settings;
    config->event_filter_settings = nullptr;
    EXPECT_EQ(Test(1, 30, kSource, kTarget, 0), 0);
    config->event_filter_settings = settings;
    // A new capture file with the reset option forgets the counts.
    EventFilterResetTracking();
    EXPECT_EQ(Test(1, 30, kSource, kTarget, 0), 0);
}

TEST_F(FiltersTest, AFloodOfAddressesStaysInsideTheMemcap) {
    constexpr int kMemcap = 8192;
    ConfigEventFilterMemcap(config, "memcap 8192");
    EventFilterKeyword(config, 0,
                       "gen_id 1, sig_id 40, type limit, track by_src, count 1, seconds 60");
    EventFilterKeyword(config, 0,
                       "gen_id 2, sig_id 0, type limit, track by_src, count 1, seconds 60");
    for (uint32_t i = 0; i < 10000; i++) {
        const uint32_t source = htonl(0x0a000000u + i);
        EXPECT_EQ(EventFilterTest(1, 40, source, Ip(kTarget), 0), 0);
        EventFilterClearMemo();
        EXPECT_EQ(EventFilterTest(2, 5, source, Ip(kTarget), 0), 0);
        EventFilterClearMemo();
    }
    const EventFilterTracker* tracker = EventFilterTrackerInUse();
    ASSERT_NE(tracker, nullptr);
    EXPECT_LE(tracker->local->mc.memused, static_cast<uint32_t>(kMemcap));
    EXPECT_LE(tracker->global->mc.memused, static_cast<uint32_t>(kMemcap));
    EXPECT_GT(kvxhash_count(tracker->local), 0);
    // The most recent sources are still tracked.
    EXPECT_EQ(Test(1, 40, "10.0.39.15", kTarget, 1), 1);
}

TEST_F(FiltersTest, RuleThresholdBecomesTheRulesFilterUntilTheRuleIsReplaced) {
    EventFilterSpec* spec = RuleThresholdParse("type limit, track by_src, count 1, seconds 60");
    EXPECT_EQ(spec->priority, -1);
    EventFilterNode* created = nullptr;
    ASSERT_EQ(EventFilterCreateForRule(config, spec, 1, 50, &created), 0);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->sig_id, 50u);
    EXPECT_EQ(Test(1, 50, kSource, kTarget, 0), 0);
    EXPECT_EQ(Test(1, 50, kSource, kTarget, 0), 1);
    // One counting filter per signature; a suppression of it still stacks.
    EXPECT_EQ(EventFilterCreateForRule(config, spec, 1, 50, nullptr), THD_ERR_NOT_UNIQUE);
    SuppressKeyword(config, 0, "gen_id 1, sig_id 50, track by_src, ip 10.0.0.0/8");
    // The replaced rule takes its filter along; the suppression stays.
    EventFilterRemove(config, created);
    EXPECT_EQ(Test(1, 50, kSource, kTarget, 0), 0);
    EXPECT_EQ(Test(1, 50, kSource, kTarget, 0), 0);
    EXPECT_EQ(Test(1, 50, "10.1.2.3", kTarget, 0), -1);
    ASSERT_EQ(EventFilterCreateForRule(config, spec, 1, 50, &created), 0);
    EXPECT_EQ(Test(1, 50, kSource, kTarget, 0), 0);
    EXPECT_EQ(Test(1, 50, kSource, kTarget, 0), 1);
    EventFilterSpecFree(spec);
}

using Definer = void (*)(VeltoConfig*, uint32_t, const char*);

struct RefusalCase {
    Definer define;
    const char* first;  // defined before, or nullptr
    const char* argument;
    const char* message;
};

TEST_F(FiltersTest, BadDefinitionsAreRefusedWithTheirMessage) {
    const RefusalCase cases[] = {
        {EventFilterKeyword, nullptr, "gen_id 1, sig_id 1, type limit, track by_src, count 2",
         "event_filter has incorrect argument count."},
        {EventFilterKeyword, nullptr,
         "gen_id 1, sig_id 1, type limit, track by_src, count 0, seconds 1",
         "event_filter: count must be > 0 or -1\n"},
        {EventFilterKeyword, nullptr,
         "gen_id 1, sig_id 1, type many, track by_src, count 2, seconds 1",
         "event_filter has unknown type: many."},
        {EventFilterKeyword, nullptr,
         "gen_id 1, sig_id 1, gen_id 2, track by_src, count 2, seconds 1",
         "event_filter has extra option of type: gen_id."},
        {EventFilterKeyword, nullptr, "gen_id 1, sig_id, type limit",
         "event_filter is missing an option or argument to go with: sig_id."},
        {EventFilterKeyword, nullptr, "gen_id 1, color red",
         "event_filter has unknown option: color."},
        {EventFilterKeyword, "gen_id 1, sig_id 1, type limit, track by_src, count 2, seconds 1",
         "gen_id 1, sig_id 1, type both, track by_dst, count 3, seconds 9",
         "event_filter could not be created: gen_id, sig_id must be unique."},
        {EventFilterKeyword, nullptr,
         "gen_id 0, sig_id 1, type limit, track by_src, count 2, seconds 1",
         "event_filter could not be created: gen_id = 0 requires sig_id = 0."},
        {EventFilterKeyword, "gen_id 0, sig_id 0, type limit, track by_src, count 2, seconds 1",
         "gen_id 5, sig_id 0, type limit, track by_src, count 2, seconds 1",
         "event_filter could not be created: only one per gen_id != 0."},
        // Generator ids beyond the per-generator arrays, in both branches.
        {EventFilterKeyword, nullptr,
         "gen_id 9000, sig_id 0, type limit, track by_src, count 2, seconds 1",
         "event_filter could not be created: gen_id 9000 is out of range (0-8128)."},
        {EventFilterKeyword, nullptr,
         "gen_id 8129, sig_id 4, type limit, track by_src, count 2, seconds 1",
         "event_filter could not be created: gen_id 8129 is out of range (0-8128)."},
        {ThresholdKeyword, nullptr, "gen_id 1, sig_id 1, type limit",
         "standalone threshold has incorrect argument count."},
        {SuppressKeyword, nullptr, "gen_id 1, sig_id 1, track by_src",
         "suppress has incorrect argument count."},
        {SuppressKeyword, nullptr, "sig_id 1", "suppress has incorrect argument count."},
        {SuppressKeyword, nullptr, "gen_id 9000, sig_id 0",
         "suppress could not be created: gen_id 9000 is out of range (0-8128)."},
        {SuppressKeyword, nullptr, "gen_id 1, sig_id 1, track sideways, ip 1.2.3.4",
         "suppress has unknown track: sideways."},
    };
    for (const RefusalCase& c : cases) {
        EXPECT_EXIT(
            {
                if (c.first != nullptr) {
                    c.define(config, 0, c.first);
                }
                c.define(config, 0, c.argument);
            },
            testing::ExitedWithCode(1), Fatal(c.message))
            << c.argument;
    }
}

TEST_F(FiltersTest, RuleThresholdAndMemcapRefusals) {
    struct Case {
        const char* argument;
        const char* message;
    };
    const Case rule_cases[] = {
        {nullptr, "Threshold rule option requires an argument."},
        {"type limit, track by_src, count 1",
         "rule threshold has incorrect argument count; should be 4 pairs."},
        {"type limit, track by_src, count 1, count 2",
         "rule threshold has extra option of type: count."},
        {"type limit, track by_src, count 1, gen_id 2",
         "rule threshold has unknown option: gen_id."},
    };
    for (const Case& c : rule_cases) {
        EXPECT_EXIT(free(RuleThresholdParse(c.argument)), testing::ExitedWithCode(1),
                    Fatal(c.message));
    }
    const Case memcap_cases[] = {
        {"memcap", "Threshold memcap requires a positive integer argument."},
        {"size 10", "Unknown argument to threshold configuration: size."},
        {"memcap -5", "Invalid threshold memcap: -5.  Must be a positive integer."},
        {"memcap 12k", "Invalid threshold memcap: 12k.  Must be a positive integer."},
    };
    for (const Case& c : memcap_cases) {
        EXPECT_EXIT(ConfigEventFilterMemcap(config, c.argument), testing::ExitedWithCode(1),
                    Fatal(c.message));
    }
    ConfigThresholdMemcap(config, "memcap 0x1000");
    EXPECT_EQ(config->event_filter_settings->memcap, 4096);
    // Below one tracking entry a filter would limit nothing: raised, warned.
    testing::internal::CaptureStderr();
    ConfigEventFilterMemcap(config, "memcap 0");
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "Warning: threshold memcap 0 is too small for one tracking entry"),
              std::string::npos);
    EXPECT_EQ(config->event_filter_settings->memcap,
              static_cast<int>(kvthresh_event_filter_min_bytes()));
}

TEST_F(FiltersTest, PrintOutListsEachSectionOfTheTable) {
    testing::internal::CaptureStderr();
    EventFilterPrintConfig(nullptr);
    const std::string empty = testing::internal::GetCapturedStderr();
    EXPECT_EQ(empty,
              "\n"
              "+-----------------------[event-filter-config]----------------------------------\n"
              "| memory-cap : 1048576 bytes\n"
              "+-----------------------[event-filter-global]----------------------------------\n"
              "| none\n"
              "+-----------------------[event-filter-local]-----------------------------------\n"
              "| none\n"
              "+-----------------------[suppression]------------------------------------------\n"
              "| none\n"
              "-------------------------------------------------------------------------------\n");

    ConfigEventFilterMemcap(config, "memcap 2097152");
    EventFilterKeyword(config, 0,
                       "gen_id 1, sig_id 1000, type limit, track by_src, count 2, seconds 60");
    EventFilterKeyword(config, 0,
                       "gen_id 0, sig_id 0, type threshold, track by_dst, count 5, seconds 1");
    SuppressKeyword(config, 0, "gen_id 1, sig_id 1000, track by_dst, ip 10.1.1.0/24");
    SuppressKeyword(config, 0, "gen_id 3, sig_id 7");
    testing::internal::CaptureStderr();
    EventFilterPrintConfig(config->event_filter_settings);
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        "\n"
        "+-----------------------[event-filter-config]----------------------------------\n"
        "| memory-cap : 2097152 bytes\n"
        "+-----------------------[event-filter-global]----------------------------------\n"
        "| gen-id=global sig-id=global type=Threshold tracking=dst count=5   seconds=1  \n"
        "+-----------------------[event-filter-local]-----------------------------------\n"
        "| gen-id=1      sig-id=1000       type=Limit     tracking=src count=2   seconds=60 \n"
        "+-----------------------[suppression]------------------------------------------\n"
        "| gen-id=1      sig-id=1000       tracking=dst-ip=<list>          \n"
        "| gen-id=3      sig-id=7          tracking=none\n"
        "-------------------------------------------------------------------------------\n");
}

}  // namespace
}  // namespace filters_test
