// Rate filters: definitions, the new/inactive/active state machine over
// packet-time sequences, the concurrent-session bound of generator 135 and
// the stream-event mask.
#include <pcap/pcap.h>

#include <cstring>
#include <string>

#include "decode.h"
#include "filters/filters_fixture.h"

namespace filters_test {
namespace {

constexpr int kDrop = 3;
constexpr int kAlert = 2;
constexpr int kPass = 6;

class RateFilterTest : public FiltersTest {
  protected:
    int Rate(uint32_t gen, uint32_t sig, const char* source, const char* destination, uint64_t now,
             int operation = RF_OP_INCREMENT) {
        return kvrf_test(config->rate_filter_settings, gen, sig, Ip(source), Ip(destination), now,
                         operation);
    }
};

TEST_F(RateFilterTest, ActionChangesAfterTheRateAndRevertsAfterTheTimeout) {
    RateFilterKeyword(
        config, 0,
        "gen_id 1, sig_id 1000, track by_src, count 10, seconds 1, new_action drop, timeout 10");
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(Rate(1, 1000, "10.0.0.1", "10.9.9.9", 100), -1) << i;
    }
    EXPECT_EQ(Rate(1, 1000, "10.0.0.1", "10.9.9.9", 100), kDrop + RF_ACTIVATED);
    EXPECT_EQ(Rate(1, 1000, "10.0.0.1", "10.9.9.9", 100), kDrop);
    EXPECT_EQ(Rate(1, 1000, "10.0.0.1", "10.9.9.9", 105), kDrop);
    // Another source is counted on its own.
    EXPECT_EQ(Rate(1, 1000, "10.0.0.2", "10.9.9.9", 105), -1);
    // Ten seconds after the activation, no longer above the rate.
    EXPECT_EQ(Rate(1, 1000, "10.0.0.1", "10.9.9.9", 110), -1);
    EXPECT_EQ(Rate(1, 1000, "10.0.0.1", "10.9.9.9", 110), -1);
    // Other signatures and generators beyond the table are left alone.
    EXPECT_EQ(Rate(1, 1001, "10.0.0.1", "10.9.9.9", 110), -1);
    EXPECT_EQ(Rate(9000, 1000, "10.0.0.1", "10.9.9.9", 110), -1);
}

TEST_F(RateFilterTest, ARateKeptUpAcrossWindowsStaysActive) {
    RateFilterKeyword(
        config, 0,
        "gen_id 1, sig_id 7, track by_dst, count 2, seconds 5, new_action alert, timeout 2");
    EXPECT_EQ(Rate(1, 7, "1.1.1.1", "2.2.2.2", 0), -1);
    EXPECT_EQ(Rate(1, 7, "1.1.1.1", "2.2.2.2", 1), -1);
    EXPECT_EQ(Rate(1, 7, "1.1.1.3", "2.2.2.2", 2), kAlert + RF_ACTIVATED);
    // The next window starts within 5 s of the last event: the last window
    // was over the rate, so the filter stays on past its timeout.
    EXPECT_EQ(Rate(1, 7, "1.1.1.1", "2.2.2.2", 6), kAlert);
    // After a pause longer than the window, it reverts.
    EXPECT_EQ(Rate(1, 7, "1.1.1.1", "2.2.2.2", 20), -1);
    // A packet time before the window start starts a new window.
    EXPECT_EQ(Rate(1, 7, "1.1.1.1", "2.2.2.2", 3), -1);
}

TEST_F(RateFilterTest, SourceFiltersSeeSourcesAndRuleFiltersSeeAll) {
    RateFilterKeyword(
        config, 0,
        "gen_id 1, sig_id 5, track by_src, count 10, seconds 1, new_action drop, timeout 10");
    RateFilterKeyword(
        config, 0,
        "gen_id 1, sig_id 5, track by_rule, count 10, seconds 1, new_action pass, timeout 10, "
        "apply_to [192.168.0.0/16]");
    int answers[12] = {};
    for (int i = 0; i < 12; i++) {
        answers[i] = Rate(1, 5, i % 2 == 0 ? "10.0.0.1" : "10.0.0.2", "10.9.9.9", 50);
    }
    // Six events per source stay under the source filter; the rule filter
    // counts all twelve and ignores its apply_to list.
    EXPECT_EQ(answers[9], -1);
    EXPECT_EQ(answers[10], kPass + RF_ACTIVATED);
    EXPECT_EQ(answers[11], kPass);

    RateFilterKeyword(
        config, 0,
        "gen_id 1, sig_id 6, track by_src, count 1, seconds 1, new_action drop, timeout 10, "
        "apply_to [10.0.0.0/8]");
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(Rate(1, 6, "172.16.0.1", "10.9.9.9", 50), -1);
    }
    EXPECT_EQ(Rate(1, 6, "10.1.1.1", "172.16.0.1", 50), -1);
    EXPECT_EQ(Rate(1, 6, "10.1.1.1", "172.16.0.1", 50), kDrop + RF_ACTIVATED);
}

TEST_F(RateFilterTest, ConcurrentSessionBoundCountsAddsAndRemovals) {
    RateFilterKeyword(
        config, 0,
        "gen_id 135, sig_id 2, track by_src, count 3, seconds 0, new_action drop, timeout 0");
    const char* client = "10.0.0.7";
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(Rate(135, 2, client, "10.9.9.9", 1), -1);
    }
    EXPECT_EQ(Rate(135, 2, client, "10.9.9.9", 1), kDrop + RF_ACTIVATED);
    // The dropped session did not stay counted, and timeout 0 never reverts.
    EXPECT_EQ(Rate(135, 2, client, "10.9.9.9", 500), kDrop);
    // A removal lowers the count of the add filter.
    EXPECT_EQ(Rate(135, 3, client, "10.9.9.9", 501), -1);
    const XHashTable* tracking = RateFilterTrackingTable();
    ASSERT_NE(tracking, nullptr);
    bool found = false;
    for (XHashNode* node = kvxhash_findfirst(const_cast<XHashTable*>(tracking)); node != nullptr;
         node = kvxhash_findnext(const_cast<XHashTable*>(tracking))) {
        EXPECT_EQ(static_cast<RateTrackingEntry*>(node->data)->count, 2u);
        found = true;
    }
    EXPECT_TRUE(found);

    // Packets from the server side count the client (their destination).
    current_config = config;
    uint8_t ip[20] = {0x45};
    const uint32_t server = Ip("10.9.9.9");
    const uint32_t client_address = Ip(client);
    memcpy(ip + IPV4_SOURCE_OFFSET, &server, 4);
    memcpy(ip + IPV4_DESTINATION_OFFSET, &client_address, 4);
    pcap_pkthdr header{};
    header.ts.tv_sec = 502;
    Packet packet{};
    packet.ip_header = ip;
    packet.capture_header = &header;
    packet.flags = PKT_FROM_SERVER;
    // The client's entry is active: the swap found it.
    EXPECT_EQ(::RateFilterTest(135, 2, &packet), kDrop);
    RateFilterReset();
    EXPECT_EQ(::RateFilterTest(135, 2, &packet), -1);
}

TEST_F(RateFilterTest, StreamEventMaskHoldsOnlyTheSidsItCanHold) {
    RateFilterKeyword(
        config, 0,
        "gen_id 135, sig_id 1, track by_src, count 3, seconds 1, new_action drop, timeout 1");
    EXPECT_EQ(config->rate_filter_settings->internal_event_mask, 1u << 1);
    RateFilterKeyword(
        config, 0,
        "gen_id 135, sig_id 2, track by_src, count 3, seconds 0, new_action drop, timeout 1");
    EXPECT_EQ(config->rate_filter_settings->internal_event_mask, (1u << 1) | (1u << 2) | (1u << 3));
    // Sids 32 and above have no bit; defining them must not shift out of range.
    RateFilterKeyword(
        config, 0,
        "gen_id 135, sig_id 32, track by_src, count 3, seconds 1, new_action drop, timeout 1");
    RateFilterKeyword(
        config, 0,
        "gen_id 135, sig_id 4000, track by_src, count 3, seconds 1, new_action drop, timeout 1");
    EXPECT_EQ(config->rate_filter_settings->internal_event_mask, (1u << 1) | (1u << 2) | (1u << 3));
}

TEST_F(RateFilterTest, AFloodOfSourcesStaysInsideTheMemcap) {
    ConfigRateFilterMemcap(config, "memcap 4096");
    RateFilterKeyword(
        config, 0,
        "gen_id 1, sig_id 9, track by_src, count 1, seconds 10, new_action drop, timeout 5");
    for (uint32_t i = 0; i < 10000; i++) {
        EXPECT_EQ(kvrf_test(config->rate_filter_settings, 1, 9, htonl(0x0a000000u + i), 0, 1,
                            RF_OP_INCREMENT),
                  -1);
    }
    const XHashTable* tracking = RateFilterTrackingTable();
    EXPECT_LE(tracking->mc.memused, 4096u);
    EXPECT_GT(kvxhash_count(tracking), 0);
    EXPECT_EQ(Rate(1, 9, "10.0.39.15", "0.0.0.0", 1), kDrop + RF_ACTIVATED);
}

TEST_F(RateFilterTest, BadDefinitionsAreRefusedWithTheirMessage) {
    struct Case {
        const char* argument;
        const char* message;
    };
    const Case cases[] = {
        {"", "rate_filter has incorrect argument count."},
        {"gen_id 1, sig_id 2, track by_src, count 3, seconds 1, new_action drop",
         "rate_filter has incorrect argument count."},
        {"gen_id 1, sig_id 2, track by_src, count 3, seconds 0, new_action drop, timeout 1",
         "rate_filter: seconds must be > 0"},
        {"gen_id 1, sig_id 2, track by_host, count 3, seconds 1, new_action drop, timeout 1",
         "rate_filter has unknown track: by_host."},
        {"gen_id 1, sig_id 2, track by_src, count 3, seconds 1, new_action reject, timeout 1",
         "rate_filter has unknown new_action: reject."},
        {"gen_id 1, sig_id 2, sig_id 3", "rate_filter has extra option of type: sig_id."},
        {"gen_id 1, speed 3", "rate_filter has unknown option: speed."},
        {"gen_id", "rate_filter is missing an option or argument to go with: gen_id."},
        {"gen_id 9000, sig_id 2, track by_src, count 3, seconds 1, new_action drop, timeout 1",
         "rate_filter could not be created."},
        {"gen_id 1, sig_id 0, track by_src, count 3, seconds 1, new_action drop, timeout 1",
         "rate_filter could not be created."},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(RateFilterKeyword(config, 0, c.argument), testing::ExitedWithCode(1),
                    Fatal(c.message))
            << c.argument;
    }
    // The 1001st filter that never reverts.
    EXPECT_EXIT(
        {
            for (int i = 1; i <= 1001; i++) {
                std::string text = "gen_id 1, sig_id " + std::to_string(i) +
                                   ", track by_src, count 3, seconds 1, new_action drop, timeout 0";
                RateFilterKeyword(config, 0, text.c_str());
            }
        },
        testing::ExitedWithCode(1), Fatal("rate_filter could not be created."));
    const Case memcap_cases[] = {
        {"memcap", "Rate filter memcap requires a positive integer argument."},
        {"bytes 4", "Unknown argument to rate filter configuration: bytes."},
        {"memcap x", "Invalid rate filter memcap: x.  Must be a positive integer."},
    };
    for (const Case& c : memcap_cases) {
        EXPECT_EXIT(ConfigRateFilterMemcap(config, c.argument), testing::ExitedWithCode(1),
                    Fatal(c.message));
    }
}

TEST_F(RateFilterTest, PrintOutListsEveryFilter) {
    testing::internal::CaptureStderr();
    RateFilterPrintConfig(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\n"
              "+-----------------------[rate-filter-config]-----------------------------------\n"
              "| memory-cap : 1048576 bytes\n"
              "+-----------------------[rate-filter-rules]------------------------------------\n"
              "| none\n"
              "-------------------------------------------------------------------------------\n");
    parse_policy_id = 2;
    RateFilterKeyword(
        config, 2,
        "gen_id 1, sig_id 1000, track by_rule, count 5, seconds 2, new_action log, timeout 3");
    testing::internal::CaptureStderr();
    RateFilterPrintConfig(config->rate_filter_settings);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\n"
              "+-----------------------[rate-filter-config]-----------------------------------\n"
              "| memory-cap : 1048576 bytes\n"
              "+-----------------------[rate-filter-rules]------------------------------------\n"
              "| gen-id=1      sig-id=1000       policyId=2          tracking=rule count=5   "
              "seconds=2  \n"
              "-------------------------------------------------------------------------------\n");
}

}  // namespace
}  // namespace filters_test
