// Tagging: the `tag` option, and which packets after an alert are logged as
// tagged packets, in packet time.
#include <pcap/pcap.h>

#include <cstdlib>
#include <cstring>

#include "alert_file.h"
#include "decode.h"
#include "filters/filters_fixture.h"

namespace filters_test {
namespace {

constexpr uint16_t kTotalLength = 100;

// An IPv4 packet with the fields tagging reads.
struct TestPacket {
    uint8_t ip[20] = {0x45};
    pcap_pkthdr header{};
    Packet packet{};

    TestPacket(const char* source, const char* destination, uint16_t source_port,
               uint16_t destination_port, uint32_t seconds, uint16_t total_length = kTotalLength) {
        const uint32_t from = Ip(source);
        const uint32_t to = Ip(destination);
        memcpy(ip + IPV4_SOURCE_OFFSET, &from, 4);
        memcpy(ip + IPV4_DESTINATION_OFFSET, &to, 4);
        ip[IPV4_PROTOCOL_OFFSET] = 6;
        header.ts.tv_sec = seconds;
        header.ts.tv_usec = 77;
        packet.ip_header = ip;
        packet.capture_header = &header;
        packet.source_port = source_port;
        packet.destination_port = destination_port;
        packet.ip_total_length = total_length;
    }
};

class TagTest : public FiltersTest {
  protected:
    TagData* tag = nullptr;

    void SetUp() override {
        FiltersTest::SetUp();
        InitTagTables();
    }
    void TearDown() override {
        free(tag);
        FreeTagTables();
        FiltersTest::TearDown();
    }
    void Parse(const char* argument) {
        free(tag);
        tag = nullptr;
        tag = TagOptionParse(nullptr, argument);
    }
    // Whether the packet is logged as a tagged packet.
    bool Tagged(const char* source, const char* destination, uint16_t source_port,
                uint16_t destination_port, uint32_t seconds, uint16_t total_length = kTotalLength) {
        TestPacket p(source, destination, source_port, destination_port, seconds, total_length);
        AlertEvent event{};
        return CheckPacketTags(&p.packet, &event) == 1;
    }
    void Alert(const char* source, const char* destination, uint16_t source_port,
               uint16_t destination_port, uint32_t seconds, uint16_t event_id = 9) {
        TestPacket p(source, destination, source_port, destination_port, seconds);
        TagFromAlertedRule(&p.packet, tag, event_id);
    }
};

TEST_F(TagTest, SessionTagLogsThePacketsOfBothDirections) {
    Parse("session, 3, packets");
    config->event_id_base = 0x10000;
    Alert("10.0.0.1", "10.0.0.2", 1000, 80, 50, 9);
    TestPacket reply("10.0.0.2", "10.0.0.1", 80, 1000, 51);
    AlertEvent event{};
    ASSERT_EQ(CheckPacketTags(&reply.packet, &event), 1);
    EXPECT_EQ(event.sig_generator, GENERATOR_TAG);
    EXPECT_EQ(event.sig_id, TAG_LOG_PKT);
    EXPECT_EQ(event.event_reference, 0x10009u);
    EXPECT_EQ(event.event_id, (event_counter | 0x10000u));
    EXPECT_EQ(event.ref_time_sec, 50u);
    EXPECT_EQ(event.ref_time_usec, 77u);
    // Another session of the same hosts is not tagged.
    EXPECT_FALSE(Tagged("10.0.0.1", "10.0.0.2", 1001, 80, 51));
    EXPECT_TRUE(Tagged("10.0.0.1", "10.0.0.2", 1000, 80, 52));
    EXPECT_TRUE(Tagged("10.0.0.1", "10.0.0.2", 1000, 80, 52));
    // Three packets, then the tag is gone.
    EXPECT_FALSE(Tagged("10.0.0.1", "10.0.0.2", 1000, 80, 53));
    EXPECT_EQ(kvxhash_count(TagSessionTable()), 0);
    EXPECT_EQ(TagMemoryInUse(), 0);
}

TEST_F(TagTest, HostTagEndsWithTheFirstPacketPastItsSeconds) {
    Parse("host, 60, seconds, dst");
    Alert("10.0.0.1", "10.0.0.2", 1000, 80, 100);
    EXPECT_TRUE(Tagged("10.0.0.9", "10.0.0.2", 5, 6, 110));
    EXPECT_TRUE(Tagged("10.0.0.2", "10.0.0.8", 5, 6, 160));
    EXPECT_FALSE(Tagged("10.0.0.1", "10.0.0.9", 1000, 80, 160));
    EXPECT_TRUE(Tagged("10.0.0.2", "10.0.0.8", 5, 6, 161));
    EXPECT_FALSE(Tagged("10.0.0.2", "10.0.0.8", 5, 6, 162));
}

TEST_F(TagTest, ByteBoundAndTaggedPacketLimit) {
    Parse("session, 0, packets, 250, bytes");
    Alert("10.0.0.1", "10.0.0.2", 1, 2, 0);
    config->tagged_packet_limit = 1;
    // 100 + 100 + 100 bytes: the third uses up the bound; the limit does not apply.
    EXPECT_TRUE(Tagged("10.0.0.1", "10.0.0.2", 1, 2, 1));
    EXPECT_TRUE(Tagged("10.0.0.1", "10.0.0.2", 1, 2, 1));
    EXPECT_TRUE(Tagged("10.0.0.1", "10.0.0.2", 1, 2, 1));
    EXPECT_FALSE(Tagged("10.0.0.1", "10.0.0.2", 1, 2, 1));

    Parse("session, 60, seconds");
    config->tagged_packet_limit = 4;
    Alert("10.0.0.3", "10.0.0.4", 1, 2, 0);
    int logged = 0;
    for (int i = 0; i < 10; i++) {
        logged += Tagged("10.0.0.3", "10.0.0.4", 1, 2, 10) ? 1 : 0;
    }
    EXPECT_EQ(logged, 4);
}

TEST_F(TagTest, ASecondAlertExtendsOnlyTheSeconds) {
    Parse("session, 2, packets, 10, seconds");
    Alert("10.0.0.1", "10.0.0.2", 1, 2, 0);
    EXPECT_TRUE(Tagged("10.0.0.1", "10.0.0.2", 1, 2, 1));
    Alert("10.0.0.2", "10.0.0.1", 2, 1, 5);
    EXPECT_EQ(kvxhash_count(TagSessionTable()), 1);
    // One packet left; the seconds now end at 15.
    EXPECT_TRUE(Tagged("10.0.0.1", "10.0.0.2", 1, 2, 12));
    EXPECT_FALSE(Tagged("10.0.0.1", "10.0.0.2", 1, 2, 14));
    EXPECT_EQ(kvxhash_count(TagSessionTable()), 1);
    EXPECT_FALSE(Tagged("10.0.0.1", "10.0.0.2", 1, 2, 16));
    EXPECT_EQ(kvxhash_count(TagSessionTable()), 0);
}

// The host table keys on the tagged host alone: an alert the other way round
// must tag its own host, not refresh the tag of the other endpoint.
TEST_F(TagTest, HostTagsOfTheOtherEndpointAreTheirOwn) {
    struct Case {
        const char* option;
        const char* second_host;  // tagged by the reversed alert
    };
    const Case cases[] = {{"host, 5, packets, src", "10.0.0.2"},
                          {"host, 5, packets, dst", "10.0.0.1"}};
    for (const Case& c : cases) {
        ResetTagTables();
        Parse(c.option);
        Alert("10.0.0.1", "10.0.0.2", 1, 2, 0);
        Alert("10.0.0.2", "10.0.0.1", 2, 1, 0);
        EXPECT_EQ(kvxhash_count(TagHostTable()), 2) << c.option;
        EXPECT_TRUE(Tagged(c.second_host, "192.168.7.7", 3, 4, 1)) << c.option;
        EXPECT_TRUE(Tagged(c.second_host == std::string("10.0.0.1") ? "10.0.0.2" : "10.0.0.1",
                           "192.168.7.7", 3, 4, 1))
            << c.option;
    }
}

TEST_F(TagTest, IdleTagsArePrunedOnPacketTime) {
    Parse("session, 100, packets");
    Alert("10.0.0.1", "10.0.0.2", 1, 2, 1000);
    Alert("10.0.0.3", "10.0.0.4", 1, 2, 1250);
    // The periodic prune at 1299 sees both still fresh enough.
    EXPECT_FALSE(Tagged("10.9.0.1", "10.9.0.2", 1, 2, 1299));
    EXPECT_EQ(kvxhash_count(TagSessionTable()), 2);
    // At 1602 the first tag is idle for more than 300 s, the second not.
    EXPECT_TRUE(Tagged("10.0.0.3", "10.0.0.4", 1, 2, 1540));
    EXPECT_FALSE(Tagged("10.9.0.1", "10.9.0.2", 1, 2, 1602));
    EXPECT_EQ(kvxhash_count(TagSessionTable()), 1);
    EXPECT_TRUE(Tagged("10.0.0.3", "10.0.0.4", 1, 2, 1603));
}

// An old capture read with a full tag budget: pruning on packet time frees
// only the few least recently used tags, not every tag at once.
TEST_F(TagTest, AFullBudgetDropsOnlyTheLeastRecentTags) {
    Parse("host, 100, seconds, src");
    const int capacity = TAG_MEMORY_BUDGET / TAG_HOST_NODE_COST;
    for (int i = 0; i < capacity; i++) {
        TestPacket p("0.0.0.0", "10.9.9.9", 1, 2, 1000);
        const uint32_t source = htonl(0x0a000000u + static_cast<uint32_t>(i));
        memcpy(p.ip + IPV4_SOURCE_OFFSET, &source, 4);
        TagFromAlertedRule(&p.packet, tag, 1);
    }
    EXPECT_EQ(kvxhash_count(TagHostTable()), capacity);
    const int hits = TagBudgetHits();
    Alert("172.16.0.1", "10.9.9.9", 1, 2, 1001);
    EXPECT_EQ(TagBudgetHits(), hits + 1);
    EXPECT_GE(kvxhash_count(TagHostTable()), capacity - 5);
    EXPECT_LE(TagMemoryInUse(), TAG_MEMORY_BUDGET);
    EXPECT_TRUE(Tagged("172.16.0.1", "10.9.9.9", 1, 2, 1002));
    // The oldest went first.
    EXPECT_FALSE(Tagged("10.0.0.0", "10.8.8.8", 1, 2, 1002));
    EXPECT_TRUE(Tagged("10.0.10.0", "10.8.8.8", 1, 2, 1002));
}

TEST_F(TagTest, BadOptionsAreRefusedWithTheirMessage) {
    struct Case {
        const char* argument;
        const char* message;
    };
    const Case cases[] = {
        {"session, 3", "Invalid tag arguments: session, 3"},
        {"flow, 3, packets", "Invalid tag type: flow"},
        {"host, 10, packets", "Tag host type must specify direction"},
        {"session, 10, packets, src", "Only tag host type can configure direction"},
        {"host, 0, packets, src",
         "Invalid Tag options. 'packets' parameter '0' but neither seconds or bytes specified: "
         "host, 0, packets, src"},
        {"host, 10, packets, up", "Invalid 'tag' option: up."},
        {"host, 10, packets, src, now", "Invalid 'tag' option: host, 10, packets, src, now."},
        {"session, 10, frames", "Invalid tag metric: frames"},
        {"session, 0, seconds", "Tag seconds metric must have a positive count"},
        {"session, 0, bytes, 4, packets", "Tag bytes metric must have a positive count"},
        {"session, 4, seconds, 5, seconds",
         "Can only configure seconds metric to tag rule option once"},
        {"session, 4, packets, 0, packets",
         "Can only configure packets metric to tag rule option once"},
        {"session, 4, bytes, 5, bytes", "Can only configure bytes metric to tag rule option once"},
        {"session, 4x, packets",
         "Invalid argument to 'tag' rule option.  Numbers must be between 0 and 2147483647."},
        {"session, 2147483648, packets",
         "Invalid argument to 'tag' rule option.  Numbers must be between 0 and 2147483647."},
        {"session, packets, 3", "Invalid tag rule option: session, packets, 3"},
        {"session, 3, packets, 4", "Invalid tag rule option: session, 3, packets, 4"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(Parse(c.argument), testing::ExitedWithCode(1), Fatal(c.message)) << c.argument;
    }
    Parse("host, 300, seconds, src");
    EXPECT_EXIT(TagDataFree(TagOptionParse(tag, "session, 3, packets")), testing::ExitedWithCode(1),
                Fatal("Can only use 'tag' rule option once per rule."));
    EXPECT_EQ(tag->direction, TAG_HOST_SRC);
    EXPECT_EQ(tag->metric, TAG_METRIC_SECONDS);
    Parse("SESSION 0 packets 1000 BYTES");
    EXPECT_EQ(tag->metric, TAG_METRIC_UNLIMITED | TAG_METRIC_BYTES);
    EXPECT_EQ(tag->bytes, 1000);
}

}  // namespace
}  // namespace filters_test
