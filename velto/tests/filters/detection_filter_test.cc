// Detection filters: the rule option, and which matches of a packet-time
// sequence stand as detections.
#include "filters/filters_fixture.h"

namespace filters_test {
namespace {

class DetectionFilterTest : public FiltersTest {
  protected:
    EventFilterNode* filter = nullptr;
    void TearDown() override {
        kvthresh_node_free(filter);
        FiltersTest::TearDown();
    }
    int Match(const char* source, const char* destination, uint64_t now) {
        return ::DetectionFilterTest(filter, Ip(source), Ip(destination), now);
    }
};

TEST_F(DetectionFilterTest, MatchesStandOnceTheRuleMatchedOftenEnough) {
    filter = DetectionFilterOptionParse(config, "track by_src, count 2, seconds 60");
    EXPECT_EQ(filter->id, 1);
    EXPECT_EQ(filter->type, THD_TYPE_DETECT);
    const uint64_t times[] = {0, 1, 2, 55, 70, 200, 201, 202};
    // Held back (1) until the third match; 10 s into the next window the
    // burst carries on; after a gap longer than 60 s counting starts again.
    const int expected[] = {1, 1, 0, 0, 0, 1, 1, 0};
    for (size_t i = 0; i < sizeof times / sizeof times[0]; i++) {
        EXPECT_EQ(Match("10.0.0.1", "10.9.9.9", times[i]) != 0, expected[i] != 0) << i;
    }
    EXPECT_EQ(::DetectionFilterTest(nullptr, 0, 0, 0), 0);
}

TEST_F(DetectionFilterTest, TrackedAddressesAndPoliciesCountApart) {
    filter = DetectionFilterOptionParse(config, "track by_dst, count 1, seconds 10");
    EXPECT_NE(Match("10.0.0.1", "10.9.9.9", 0), 0);
    EXPECT_NE(Match("10.0.0.1", "10.9.9.8", 0), 0);
    EXPECT_EQ(Match("10.0.0.2", "10.9.9.9", 0), 0);
    runtime_policy_id = 1;
    EXPECT_NE(Match("10.0.0.1", "10.9.9.9", 0), 0);
}

TEST_F(DetectionFilterTest, AMemcapBelowOneEntryIsRaisedSoTheFilterStillCounts) {
    // Left at 0 no entry would fit, no match be tracked, and the rule never
    // fire.
    testing::internal::CaptureStderr();
    ConfigDetectionFilterMemcap(config, "memcap 0");
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "Warning: detection filter memcap 0 is too small for one tracking entry; using " +
                  std::to_string(kvthresh_detection_filter_min_bytes()) + " bytes.\n"),
              std::string::npos);
    filter = DetectionFilterOptionParse(config, "track by_src, count 1, seconds 10");
    EXPECT_NE(Match("10.0.0.1", "10.9.9.9", 0), 0);
    EXPECT_EQ(Match("10.0.0.1", "10.9.9.9", 0), 0);
    EXPECT_EQ(kvxhash_count(DetectionFilterTrackingTable()), 1);
}

TEST_F(DetectionFilterTest, AFloodOfSourcesStaysInsideTheMemcap) {
    ConfigDetectionFilterMemcap(config, "memcap 4096");
    filter = DetectionFilterOptionParse(config, "track by_src, count 1, seconds 10");
    for (uint32_t i = 0; i < 10000; i++) {
        EXPECT_NE(::DetectionFilterTest(filter, htonl(0x0a000000u + i), 0, 0), 0);
    }
    EXPECT_LE(DetectionFilterTrackingTable()->mc.memused, 4096u);
    EXPECT_EQ(Match("10.0.39.15", "0.0.0.0", 0), 0);
}

TEST_F(DetectionFilterTest, BadOptionsAreRefusedWithTheirMessage) {
    struct Case {
        const char* argument;
        const char* message;
    };
    const Case cases[] = {
        {"track by_src, count 2",
         "detection_filter has incorrect argument count; should be 3 pairs."},
        {"track by_src, count 0, seconds 4", "detection_filter: count: must be > 0"},
        {"track by_rule, count 2, seconds 4", "detection_filter has unknown track: by_rule."},
        {"track by_src, count 2, count 4", "detection_filter has extra option of type: count."},
        {"track by_src, count 2, gen_id 4", "detection_filter has unknown option: gen_id."},
        {"track by_src, count, seconds 4",
         "detection_filter is missing an option or argument to go with: count."},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(filter = DetectionFilterOptionParse(config, c.argument),
                    testing::ExitedWithCode(1), Fatal(c.message))
            << c.argument;
    }
    EXPECT_EXIT(ConfigDetectionFilterMemcap(config, "memcap"), testing::ExitedWithCode(1),
                Fatal("Detection filter memcap requires a positive integer argument."));
    EXPECT_EXIT(ConfigDetectionFilterMemcap(config, "size 4"), testing::ExitedWithCode(1),
                Fatal("Unknown argument to threshold configuration: size."));
    EXPECT_EXIT(ConfigDetectionFilterMemcap(config, "memcap -1"), testing::ExitedWithCode(1),
                Fatal("Invalid detection filter memcap: -1.  Must be a positive integer."));
}

TEST_F(DetectionFilterTest, PrintOutNeverListsTheRules) {
    const std::string none =
        "\n"
        "+-----------------------[detection-filter-config]------------------------------\n"
        "| memory-cap : 1048576 bytes\n"
        "+-----------------------[detection-filter-rules]-------------------------------\n"
        "| none\n"
        "-------------------------------------------------------------------------------\n";
    testing::internal::CaptureStderr();
    DetectionFilterPrintConfig(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), none);
    filter = DetectionFilterOptionParse(config, "track by_src, count 2, seconds 60");
    testing::internal::CaptureStderr();
    DetectionFilterPrintConfig(config->detection_filter_settings);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\n"
              "+-----------------------[detection-filter-config]------------------------------\n"
              "| memory-cap : 1048576 bytes\n"
              "+-----------------------[detection-filter-rules]-------------------------------\n"
              "-------------------------------------------------------------------------------\n");
}

}  // namespace
}  // namespace filters_test
