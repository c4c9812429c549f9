// Expected channels: announcements and checks on a wall clock the test
// sets, and in process an announcement through the stream interface that a
// UDP flow meets.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "detect.h"
#include "kvghash.h"
#include "preprocessors/Stream5/stream5_expect.h"
#include "stream/stream_fixture.h"

namespace {

using stream_test::DecodedFrame;
using stream_test::Ip;
using velto_test::Conversation;

time_t fake_now = 1000;
time_t FakeClock() {
    return fake_now;
}

class ExpectTest : public stream_test::StreamTest {
  protected:
    void SetUp() override {
        StreamTest::SetUp();
        fake_now = 1000;
        saved_clock_ = Stream5ExpectSetClock(FakeClock);
    }
    void TearDown() override {
        Stream5ExpectFreeTable();
        Stream5ExpectSetClock(saved_clock_);
        StreamTest::TearDown();
    }

    // A UDP packet whose direction (as a session would mark it) is given.
    Packet* PacketFrom(const char* source, uint16_t source_port, const char* destination,
                       uint16_t destination_port, uint32_t direction) {
        velto_test::Ipv4Spec ip;
        ip.source = velto_test::Ipv4Address(source);
        ip.destination = velto_test::Ipv4Address(destination);
        velto_test::UdpSpec udp;
        udp.source_port = source_port;
        udp.destination_port = destination_port;
        pcap_pkthdr header{};
        velto_test::Bytes frame =
            velto_test::PacketBuilder().Ethernet().Ipv4(ip).Udp(udp).Payload("x").Build();
        header.caplen = header.len = static_cast<uint32_t>(frame.size());
        frames_.push_back(std::make_unique<DecodedFrame>(velto_test::CapturedFrame{header, frame}));
        Packet* packet = frames_.back()->packet();
        packet->flags |= direction;
        return packet;
    }
    // The client 10.0.0.1:5000 to the server 10.0.0.2:53.
    uint8_t CheckClient(uint16_t* app_id = nullptr) {
        uint16_t unused = 0;
        return Stream5ExpectCheck(PacketFrom("10.0.0.1", 5000, "10.0.0.2", 53, PKT_FROM_CLIENT),
                                  app_id != nullptr ? app_id : &unused);
    }
    int Announce(uint16_t client_port, uint16_t server_port, int8_t side, uint8_t flags = 0,
                 uint32_t timeout = STREAM5_EXPECT_TIMEOUT, uint16_t app_id = 0) {
        return Stream5ExpectAdd(Ip("10.0.0.1"), client_port, Ip("10.0.0.2"), server_port,
                                IP_PROTOCOL_UDP, side, flags, timeout, app_id);
    }

  private:
    Stream5ExpectClock saved_clock_ = nullptr;
    std::vector<std::unique_ptr<DecodedFrame>> frames_;
};

TEST_F(ExpectTest, AnnouncementsWithoutPortsOrWithUnusableAddressesAreRefused) {
    struct Case {
        const char* address1;
        uint16_t port1;
        const char* address2;
        uint16_t port2;
        int result;
    };
    const Case cases[] = {
        {"10.0.0.1", 0, "10.0.0.2", 0, -1},
        {"0.0.0.0", 5000, "10.0.0.2", 53, -1},
        {"10.0.0.1", 5000, "0.0.0.0", 53, -1},
        {"255.255.255.255", 5000, "10.0.0.2", 53, -1},
        {"10.0.0.1", 5000, "255.255.255.255", 53, -1},
        {"10.0.0.1", 0, "10.0.0.2", 53, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Stream5ExpectAdd(Ip(c.address1), c.port1, Ip(c.address2), c.port2,
                                   IP_PROTOCOL_UDP, SSN_DIR_CLIENT, 0, 300, 0),
                  c.result)
            << c.address1 << ":" << c.port1 << " " << c.address2 << ":" << c.port2;
    }
    EXPECT_EQ(expected_channels->count, 1);
}

TEST_F(ExpectTest, ARepeatedAnnouncementIsUsedTwice) {
    ASSERT_EQ(Announce(5000, 53, SSN_DIR_CLIENT), 0);
    ASSERT_EQ(Announce(5000, 53, SSN_DIR_CLIENT), 0);
    EXPECT_EQ(expected_channels->count, 1);
    EXPECT_EQ(CheckClient(), SSN_DIR_CLIENT);
    EXPECT_EQ(CheckClient(), SSN_DIR_CLIENT);
    EXPECT_EQ(CheckClient(), 0);
    EXPECT_EQ(expected_channels->count, 0);
}

TEST_F(ExpectTest, PortZeroMatchesAnyPortAndIsFoundThroughTheOther) {
    ASSERT_EQ(Announce(0, 53, SSN_DIR_BOTH), 0);
    EXPECT_EQ(CheckClient(), SSN_DIR_BOTH);  // looked up by the destination port
    ASSERT_EQ(Announce(5000, 0, SSN_DIR_SERVER), 0);
    // Found through the source port; from the server, as the side says.
    uint16_t app_id = 0;
    EXPECT_EQ(Stream5ExpectCheck(PacketFrom("10.0.0.2", 7777, "10.0.0.1", 5000, PKT_FROM_SERVER),
                                 &app_id),
              SSN_DIR_SERVER);
}

TEST_F(ExpectTest, ThePolicyAndTheSideMustMatchAndAMismatchKeepsTheEntry) {
    ASSERT_EQ(Announce(5000, 53, SSN_DIR_CLIENT), 0);
    uint16_t app_id = 0;
    EXPECT_EQ(
        Stream5ExpectCheck(PacketFrom("10.0.0.2", 53, "10.0.0.1", 5000, PKT_FROM_SERVER), &app_id),
        0);
    runtime_policy_id = 1;
    EXPECT_EQ(CheckClient(), 0);
    runtime_policy_id = 0;
    EXPECT_EQ(CheckClient(), SSN_DIR_CLIENT);
}

TEST_F(ExpectTest, EntriesExpireOnTheWallClockUnlessTheyNeverDo) {
    ASSERT_EQ(Announce(5000, 53, SSN_DIR_CLIENT, 0, 300), 0);
    fake_now = 1300;  // the last second it lives
    EXPECT_EQ(Announce(5000, 53, SSN_DIR_CLIENT, 0, 300), 0);
    fake_now = 1601;
    EXPECT_EQ(CheckClient(), 0);
    EXPECT_EQ(expected_channels->count, 0);  // found expired, removed

    ASSERT_EQ(Announce(5000, 53, SSN_DIR_CLIENT, STREAM5_EXPECT_PERMANENT), 0);
    fake_now = 100000;
    EXPECT_EQ(CheckClient(), SSN_DIR_CLIENT);
    EXPECT_EQ(CheckClient(), 0);  // used up, but it stays
    EXPECT_EQ(expected_channels->count, 1);
    ASSERT_EQ(Announce(5000, 53, SSN_DIR_CLIENT, STREAM5_EXPECT_PERMANENT), 0);
    EXPECT_EQ(CheckClient(), SSN_DIR_CLIENT);
}

TEST_F(ExpectTest, AnExpiredAnnouncementIsOverwrittenAndKeepsItsUses) {
    ASSERT_EQ(Announce(5000, 53, SSN_DIR_SERVER, 0, 10), 0);
    fake_now = 1011;
    ASSERT_EQ(Announce(5000, 53, SSN_DIR_CLIENT, 0, 10), 0);
    EXPECT_EQ(CheckClient(), SSN_DIR_CLIENT);
    EXPECT_EQ(CheckClient(), 0);
}

TEST_F(ExpectTest, AnApplicationIdIsWrittenOutInsteadOfASide) {
    ASSERT_EQ(Announce(5000, 53, SSN_DIR_CLIENT, 0, 300, 77), 0);
    uint16_t app_id = 0;
    EXPECT_EQ(CheckClient(&app_id), 0);
    EXPECT_EQ(app_id, 77);
    EXPECT_EQ(expected_channels->count, 0);
}

TEST_F(ExpectTest, EachCheckClearsUpToFiveExpiredEntriesFromTheFront) {
    for (uint16_t port = 1; port <= 8; port++) {
        ASSERT_EQ(Stream5ExpectAdd(Ip("10.9.0.1"), port, Ip("10.9.0.2"), 0, IP_PROTOCOL_UDP,
                                   SSN_DIR_CLIENT, 0, 10, 0),
                  0);
    }
    fake_now = 2000;
    EXPECT_EQ(CheckClient(), 0);
    EXPECT_EQ(expected_channels->count, 3);
    EXPECT_EQ(CheckClient(), 0);
    EXPECT_EQ(expected_channels->count, 0);
}

TEST_F(ExpectTest, AnAnnouncedUdpFlowSkipsInspectionOnTheIgnoredSide) {
    Global("track_tcp no, max_udp 64");
    Line(Stream5ConfigureUdp, nullptr);
    Stream5ConfigCheck();
    stream_interface->markPortFilter(IP_PROTOCOL_UDP, 53, PORT_MONITOR_SESSION, 0, 0);
    ASSERT_EQ(stream_interface->anticipateSession(Ip("10.0.0.1"), 0, Ip("10.0.0.2"), 53,
                                                  IP_PROTOCOL_UDP, SSN_DIR_CLIENT, 0),
              0);
    auto flow = Conversation::Udp({"10.0.0.1", 5000}, {"10.0.0.2", 53})
                    .ClientSends("first")
                    .ServerSends("answer")
                    .ClientSends("second");
    std::vector<std::unique_ptr<DecodedFrame>> decoded;
    std::vector<int> content_detection;  // as detection would see it after the packet
    for (const velto_test::CapturedFrame& captured : ThroughCapture(flow.Frames())) {
        decoded.push_back(std::make_unique<DecodedFrame>(captured));
        decoded.back()->packet()->preprocessor_mask = UINT32_MAX;
        do_detect_content = 1;
        Stream5Process(decoded.back()->packet(), nullptr);
        content_detection.push_back(do_detect_content);
    }
    ASSERT_EQ(decoded.size(), 3u);
    const uint32_t expected_masks[] = {0x240, 0x240, UINT32_MAX};
    const int expected_content[] = {0, 0, 1};
    for (size_t i = 0; i < decoded.size(); i++) {
        EXPECT_EQ(decoded[i]->packet()->preprocessor_mask, expected_masks[i]) << "packet " << i;
        EXPECT_EQ(content_detection[i], expected_content[i]) << "packet " << i;
    }
    auto* session = static_cast<StreamSession*>(decoded[2]->packet()->session);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->ignore_direction, SSN_DIR_CLIENT);
    EXPECT_EQ(expected_channels->count, 0);
}

}  // namespace
