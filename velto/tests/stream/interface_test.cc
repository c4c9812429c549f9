// The stream interface record: what every operation answers without a
// session, the ignored sides, application data, direction marking, blocks
// (also through the inline drop), the port-filter mark, and the gates in
// front of the TCP part (a TCP session whose policy has a TCP part), shown
// with a recording TCP part.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "decode_events.h"
#include "detect.h"
#include "parser.h"
#include "stream/stream_fixture.h"

namespace {

using stream_test::Ip;

std::vector<std::string> tcp_calls;

void Record(const std::string& call) {
    tcp_calls.push_back(call);
}

const char* TrackerName(int8_t tracker) {
    return tracker == SSN_DIR_CLIENT ? "client" : tracker == SSN_DIR_SERVER ? "server" : "?";
}

constexpr Stream5TcpInterface kRecordingTcp = {
    .swap_trackers = [](StreamSession*) { Record("swap"); },
    .flush_tracker = [](StreamSession*, Packet*,
                        int8_t tracker) { Record(std::string("flush ") + TrackerName(tracker)); },
    .block_segment = [](StreamSession*, Packet*) { Record("block segment"); },
    .walk_rebuilt_packets = [](StreamSession*, Packet*, StreamPacketCallback, void*) { return 3; },
    .walk_rebuilt_segments = [](StreamSession*, Packet*, StreamSegmentCallback,
                                void*) { return 4; },
    .remember_alert =
        [](StreamSession*, Packet*, uint32_t gid, uint32_t sid) {
            Record("remember " + std::to_string(gid) + ":" + std::to_string(sid));
        },
    .already_alerted = [](StreamSession*, Packet*, uint32_t, uint32_t) { return -1; },
    .change_reassembly =
        [](StreamSession*, uint8_t policy, int8_t sides, int8_t mode) {
            Record("change " + std::to_string(policy) + " " + std::to_string(sides) + " " +
                   std::to_string(mode));
        },
    .reassembling_sides = [](StreamSession*) { return 3; },
    .side_flush_policy = [](StreamSession*, int8_t side) { return 10 + side; },
    .side_in_order = [](StreamSession*, int8_t) { return 0; },
    .side_gap_state = [](StreamSession*, int8_t) { return 2; },
    .side_loss_state = [](StreamSession*, int8_t) { return 0; },
    .read_flush_point = [](StreamSession*, int8_t side) { return 100u + side; },
    .write_flush_point =
        [](StreamSession*, int8_t side, uint32_t point) {
            Record("write " + std::to_string(side) + " " + std::to_string(point));
        },
};

class InterfaceTest : public stream_test::StreamTest {
  protected:
    uint8_t tcp_header[20] = {};
    StreamSession session{};
    Packet packet{};

    void SetUp() override {
        StreamTest::SetUp();
        tcp_calls.clear();
        UseTestParts();
        stream5_tcp_interface = &kRecordingTcp;
        Configure("flush_on_alert, max_tcp 64, max_udp 64");
        session.protocol = IP_PROTOCOL_TCP;
        session.config_store = stream5_configs;
        session.client_ip = Ip("10.0.0.1");
        session.server_ip = Ip("10.0.0.2");
        session.client_port = htons(1000);
        session.server_port = htons(80);
        session.direction = 1;
        packet.session = &session;
        packet.tcp_header = tcp_header;
    }
};

TEST_F(InterfaceTest, WithoutASessionEveryOperationAnswersAsForNoSession) {
    const StreamInterface& api = *stream_interface;
    Packet bare{};
    bare.flags = PKT_REBUILT_STREAM | PKT_FROM_CLIENT;
    bare.tcp_header = tcp_header;
    EXPECT_EQ(api.markPacketDirection(&bare), 0);
    EXPECT_EQ(api.markPacketDirection(nullptr), 0);
    EXPECT_EQ(api.findAppData(nullptr, 5), nullptr);
    EXPECT_EQ(api.addFlagBits(nullptr, SSNFLAG_MIDSTREAM), 0u);
    EXPECT_EQ(api.readFlagBits(nullptr), 0u);
    EXPECT_EQ(api.flushOnAlert(&bare), 0);
    EXPECT_EQ(api.flushOnResponse(&bare), 0);
    EXPECT_EQ(api.walkRebuiltPackets(&bare, nullptr, nullptr), 0);
    EXPECT_EQ(api.walkRebuiltSegments(&bare, nullptr, nullptr), -1);
    EXPECT_EQ(api.rememberAlert(nullptr, &bare, 1, 2), 0);
    EXPECT_EQ(api.alreadyAlerted(nullptr, &bare, 1, 2), 0);
    EXPECT_EQ(api.sessionFlowbits(&bare), nullptr);
    EXPECT_EQ(api.changeReassembly(nullptr, 1, SSN_DIR_BOTH, 1), 0);
    EXPECT_EQ(api.reassemblingSides(nullptr), 0);
    EXPECT_EQ(api.sideFlushPolicy(nullptr, SSN_DIR_CLIENT), 0);
    EXPECT_EQ(api.sideInOrder(nullptr, SSN_DIR_CLIENT), 1);
    EXPECT_EQ(api.sideGapState(nullptr, SSN_DIR_CLIENT), 0);
    EXPECT_EQ(api.sideLossState(nullptr, SSN_DIR_CLIENT), 1);
    EXPECT_EQ(api.readFlushPoint(nullptr, SSN_DIR_CLIENT), 0u);
    // The operations without a result do nothing.
    api.setClientEndpoint(nullptr, SSN_DIR_CLIENT, 0, 0);
    api.haltInspection(nullptr, &bare, SSN_DIR_BOTH);
    api.continueInspection(nullptr, SSN_DIR_BOTH);
    api.blockDirections(nullptr, SSN_DIR_BOTH);
    api.blockPacket(&bare);
    api.attachAppData(nullptr, 5, nullptr, nullptr);
    api.writeFlushPoint(nullptr, SSN_DIR_CLIENT, 7);
    EXPECT_EQ(bare.preprocessor_mask, 0u);
    EXPECT_TRUE(tcp_calls.empty());
}

TEST_F(InterfaceTest, TheRecordIsPublishedWithItsVersionAndTheSegmentWalk) {
    ASSERT_EQ(stream_interface, &stream5_interface);
    EXPECT_EQ(stream_interface->version, 5);
    EXPECT_EQ(reinterpret_cast<void*>(obfuscation_segment_walk),
              reinterpret_cast<void*>(stream_interface->walkRebuiltSegments));
    EXPECT_NE(config->run_flags & RUN_FLAG_STREAM_CONFIGURED, 0u);
}

TEST_F(InterfaceTest, HaltReplacesTheIgnoredSidesAndContinueClearsThem) {
    const StreamInterface& api = *stream_interface;
    session.protocol = IP_PROTOCOL_UDP;
    api.haltInspection(&session, nullptr, SSN_DIR_CLIENT);
    api.haltInspection(&session, nullptr, SSN_DIR_SERVER);
    EXPECT_EQ(session.ignore_direction, SSN_DIR_SERVER);
    api.haltInspection(&session, nullptr, 4);
    EXPECT_EQ(session.ignore_direction, SSN_DIR_SERVER);
    api.haltInspection(&session, nullptr, SSN_DIR_BOTH);
    api.continueInspection(&session, SSN_DIR_CLIENT);
    EXPECT_EQ(session.ignore_direction, SSN_DIR_SERVER);
    api.haltInspection(&session, nullptr, SSN_DIR_BOTH);
    api.continueInspection(&session, SSN_DIR_BOTH);
    EXPECT_EQ(session.ignore_direction, 0);
    EXPECT_TRUE(tcp_calls.empty());
}

TEST_F(InterfaceTest, HaltFlushesTheStoredSidesOfATcpSessionAndTurnsDetectionOff) {
    do_detect_content = 1;
    packet.preprocessor_mask = UINT32_MAX;
    stream_interface->haltInspection(&session, &packet, SSN_DIR_BOTH);
    EXPECT_EQ(tcp_calls, (std::vector<std::string>{"flush client", "flush server"}));
    EXPECT_EQ(packet.preprocessor_mask, 0x240u);
    EXPECT_EQ(do_detect_content, 0);
    EXPECT_EQ(current_rule, nullptr);
    // A policy without stream configuration: the sides are stored, nothing else.
    tcp_calls.clear();
    session.policy_id = 5;
    packet.preprocessor_mask = UINT32_MAX;
    stream_interface->haltInspection(&session, &packet, SSN_DIR_CLIENT);
    EXPECT_EQ(session.ignore_direction, SSN_DIR_CLIENT);
    EXPECT_TRUE(tcp_calls.empty());
    EXPECT_EQ(packet.preprocessor_mask, UINT32_MAX);
}

int frees_of_first = 0;
int frees_of_second = 0;

TEST_F(InterfaceTest, AppDataReplacedUnderItsIdIsFreedOnceAndTheSameDataNever) {
    const StreamInterface& api = *stream_interface;
    frees_of_first = frees_of_second = 0;
    auto free_first = [](void*) { frees_of_first++; };
    auto free_second = [](void*) { frees_of_second++; };
    int first = 1;
    int second = 2;
    int other = 3;
    api.attachAppData(&session, STREAM_APP_DATA_HTTP_INSPECT, &first, free_first);
    api.attachAppData(&session, STREAM_APP_DATA_RPC_DECODE, &other, nullptr);
    EXPECT_EQ(session.app_data->id, STREAM_APP_DATA_RPC_DECODE);  // new nodes go first
    api.attachAppData(&session, STREAM_APP_DATA_HTTP_INSPECT, &second, free_first);
    EXPECT_EQ(frees_of_first, 1);
    api.attachAppData(&session, STREAM_APP_DATA_HTTP_INSPECT, &second, free_second);
    EXPECT_EQ(frees_of_first, 1);
    EXPECT_EQ(frees_of_second, 0);
    EXPECT_EQ(api.findAppData(&session, STREAM_APP_DATA_HTTP_INSPECT), &second);
    EXPECT_EQ(api.findAppData(&session, STREAM_APP_DATA_RPC_DECODE), &other);
    EXPECT_EQ(api.findAppData(&session, STREAM_APP_DATA_SHARED_RULES), nullptr);
    StreamSessionFreeAppData(&session);
    EXPECT_EQ(frees_of_second, 1);
    EXPECT_EQ(session.app_data, nullptr);
}

TEST_F(InterfaceTest, TcpOperationsReachTheTcpPartForTcpSessionsOfAPolicyWithTcp) {
    const StreamInterface& api = *stream_interface;
    packet.flags = PKT_REBUILT_STREAM | PKT_FROM_CLIENT;
    EXPECT_EQ(api.walkRebuiltPackets(&packet, nullptr, nullptr), 3);
    EXPECT_EQ(api.walkRebuiltSegments(&packet, nullptr, nullptr), 4);
    EXPECT_EQ(api.alreadyAlerted(&session, &packet, 1, 2), -1);
    EXPECT_EQ(api.rememberAlert(&session, &packet, 1, 2), 0);
    EXPECT_EQ(api.changeReassembly(&session, 4, SSN_DIR_SERVER, 1), 3);
    EXPECT_EQ(api.sideFlushPolicy(&session, SSN_DIR_SERVER), 12);
    EXPECT_EQ(api.sideInOrder(&session, SSN_DIR_CLIENT), 0);
    EXPECT_EQ(api.sideGapState(&session, SSN_DIR_CLIENT), 2);
    EXPECT_EQ(api.sideLossState(&session, SSN_DIR_CLIENT), 0);
    EXPECT_EQ(api.readFlushPoint(&session, SSN_DIR_CLIENT), 101u);
    api.writeFlushPoint(&session, SSN_DIR_CLIENT, 0);  // 0 is ignored
    api.writeFlushPoint(&session, SSN_DIR_CLIENT, 300);
    EXPECT_EQ(tcp_calls, (std::vector<std::string>{"remember 1:2", "change 4 2 1", "write 1 300"}));

    // Not rebuilt: no walk, no remembered alert to ask.
    packet.flags = PKT_FROM_CLIENT;
    EXPECT_EQ(api.walkRebuiltPackets(&packet, nullptr, nullptr), 0);
    EXPECT_EQ(api.walkRebuiltSegments(&packet, nullptr, nullptr), -1);
    EXPECT_EQ(api.alreadyAlerted(&session, &packet, 1, 2), 0);

    // A UDP session, or a TCP session of a policy without stream configuration.
    for (auto change : {+[](StreamSession& s) { s.protocol = IP_PROTOCOL_UDP; },
                        +[](StreamSession& s) { s.policy_id = 7; }}) {
        StreamSession other = session;
        change(other);
        packet.session = &other;
        packet.flags = PKT_REBUILT_STREAM | PKT_FROM_CLIENT;
        tcp_calls.clear();
        EXPECT_EQ(api.walkRebuiltSegments(&packet, nullptr, nullptr), -1);
        EXPECT_EQ(api.changeReassembly(&other, 4, SSN_DIR_SERVER, 1), 0);
        EXPECT_EQ(api.sideInOrder(&other, SSN_DIR_CLIENT), 1);
        EXPECT_EQ(api.sideLossState(&other, SSN_DIR_CLIENT), 1);
        EXPECT_EQ(api.readFlushPoint(&other, SSN_DIR_CLIENT), 0u);
        api.writeFlushPoint(&other, SSN_DIR_CLIENT, 300);
        EXPECT_TRUE(tcp_calls.empty());
    }
}

TEST_F(InterfaceTest, FlushesOnAlertTakeThePacketsOwnDataAndOnResponseTheOther) {
    struct Case {
        uint32_t packet_flags;
        const char* on_alert;     // nullptr: nothing flushed
        const char* on_response;  // nullptr: nothing flushed
    };
    const Case cases[] = {
        {PKT_FROM_CLIENT, "flush server", "flush client"},
        {PKT_FROM_SERVER, "flush client", "flush server"},
        {PKT_FROM_CLIENT | PKT_REBUILT_STREAM, nullptr, nullptr},
        {0, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        packet.flags = c.packet_flags;
        tcp_calls.clear();
        EXPECT_EQ(stream_interface->flushOnAlert(&packet), 0);
        EXPECT_EQ(tcp_calls,
                  c.on_alert ? std::vector<std::string>{c.on_alert} : std::vector<std::string>{})
            << std::hex << c.packet_flags;
        tcp_calls.clear();
        EXPECT_EQ(stream_interface->flushOnResponse(&packet), 0);
        EXPECT_EQ(tcp_calls, c.on_response ? std::vector<std::string>{c.on_response}
                                           : std::vector<std::string>{})
            << std::hex << c.packet_flags;
    }
    // Without flush_on_alert only the response flush acts.
    PolicyConfig()->global_config->flags &= ~STREAM5_CONFIG_FLUSH_ON_ALERT;
    packet.flags = PKT_FROM_CLIENT;
    tcp_calls.clear();
    stream_interface->flushOnAlert(&packet);
    EXPECT_TRUE(tcp_calls.empty());
}

TEST_F(InterfaceTest, SetClientEndpointSwapsUnlessTheEndpointHoldsItsRoleAndStartedIt) {
    struct Case {
        const char* what;
        int8_t side;
        const char* address;
        uint16_t port;
        uint8_t direction;
        bool swapped;
    };
    const Case cases[] = {
        {"the client, on a session it started", SSN_DIR_CLIENT, "10.0.0.1", 1000, 1, false},
        {"the client, direction byte 0", SSN_DIR_CLIENT, "10.0.0.1", 1000, 0, true},
        {"the client's address, another port", SSN_DIR_CLIENT, "10.0.0.1", 1001, 1, true},
        {"the server as server", SSN_DIR_SERVER, "10.0.0.2", 80, 1, true},
        {"neither side", SSN_DIR_CLIENT, "10.9.9.9", 7, 1, true},
    };
    for (const Case& c : cases) {
        StreamSession s = session;
        s.direction = c.direction;
        tcp_calls.clear();
        stream_interface->setClientEndpoint(&s, c.side, Ip(c.address), htons(c.port));
        EXPECT_EQ(s.client_ip, c.swapped ? Ip("10.0.0.2") : Ip("10.0.0.1")) << c.what;
        EXPECT_EQ(s.client_port, c.swapped ? htons(80) : htons(1000)) << c.what;
        EXPECT_EQ(s.server_port, c.swapped ? htons(1000) : htons(80)) << c.what;
        EXPECT_EQ(s.direction, c.direction) << c.what;
        EXPECT_EQ(tcp_calls.size(), c.swapped ? 1u : 0u) << c.what;
    }
    StreamSession udp = session;
    udp.protocol = IP_PROTOCOL_UDP;
    tcp_calls.clear();
    stream_interface->setClientEndpoint(&udp, SSN_DIR_SERVER, Ip("10.0.0.2"), htons(80));
    EXPECT_EQ(udp.client_ip, Ip("10.0.0.2"));
    EXPECT_TRUE(tcp_calls.empty());  // no trackers to swap
}

TEST_F(InterfaceTest, PacketDirectionFollowsTheClientAddressAndPort) {
    struct Case {
        const char* source;
        uint16_t source_port;
        const char* destination;
        uint16_t destination_port;
        uint8_t protocol;
        uint32_t direction;
    };
    const Case cases[] = {
        {"10.0.0.1", 1000, "10.0.0.2", 80, IP_PROTOCOL_TCP, PKT_FROM_CLIENT},
        {"10.0.0.2", 80, "10.0.0.1", 1000, IP_PROTOCOL_TCP, PKT_FROM_SERVER},
        // A host talking to itself: the port decides.
        {"10.0.0.1", 80, "10.0.0.1", 1000, IP_PROTOCOL_UDP, PKT_FROM_SERVER},
        {"10.0.0.2", 1000, "10.0.0.1", 80, IP_PROTOCOL_UDP, PKT_FROM_CLIENT},
        {"10.0.0.2", 0, "10.0.0.1", 0, IP_PROTOCOL_ICMP, PKT_FROM_CLIENT},
        {"10.0.0.3", 1000, "10.0.0.2", 80, IP_PROTOCOL_TCP, 0},
        {"10.0.0.1", 0, "10.0.0.2", 0, 47, 0},
    };
    for (const Case& c : cases) {
        uint8_t ip[20] = {0x45};
        ip[IPV4_PROTOCOL_OFFSET] = c.protocol;
        uint32_t source = Ip(c.source);
        uint32_t destination = Ip(c.destination);
        memcpy(ip + IPV4_SOURCE_OFFSET, &source, 4);
        memcpy(ip + IPV4_DESTINATION_OFFSET, &destination, 4);
        Packet p{};
        p.ip_header = ip;
        p.source_port = c.source_port;
        p.destination_port = c.destination_port;
        p.session = &session;
        EXPECT_EQ(static_cast<uint32_t>(stream_interface->markPacketDirection(&p)), c.direction)
            << c.source << ":" << c.source_port << " -> " << c.destination << ":"
            << c.destination_port;
    }
}

TEST_F(InterfaceTest, MidstreamDropAlertsUnlessTheRuntimePolicySaysOtherwise) {
    EXPECT_EQ(stream_interface->alertMidstreamDrops(), 1);
    PolicyConfig()->global_config->flags |= STREAM5_CONFIG_MIDSTREAM_DROP_NOALERT;
    EXPECT_EQ(stream_interface->alertMidstreamDrops(), 0);
    runtime_policy_id = 4;
    EXPECT_EQ(stream_interface->alertMidstreamDrops(), 1);
}

TEST_F(InterfaceTest, BlocksMarkTheirDirectionsAndTheInlineDropBlocksTheSession) {
    StreamSession s{};
    stream_interface->blockDirections(&s, SSN_DIR_CLIENT);
    EXPECT_EQ(s.session_flags, 0x80010u);
    s.session_flags = 0;
    stream_interface->blockDirections(&s, SSN_DIR_SERVER);
    EXPECT_EQ(s.session_flags, 0x100020u);

    // Tap mode: the drop does nothing.
    InlineDrop(&packet);
    EXPECT_EQ(session.session_flags, 0u);
    EXPECT_TRUE(tcp_calls.empty());
    config->policies[0]->policy_mode = POLICY_MODE_INLINE;
    InlineDrop(&packet);
    ClearPacketDropped();
    EXPECT_EQ(session.session_flags, 0x180030u);
    EXPECT_EQ(tcp_calls, std::vector<std::string>{"block segment"});
    EXPECT_NE(packet.flags & PKT_INLINE_DROP, 0u);
}

TEST_F(InterfaceTest, PortFilterMarksOrIntoThePolicysTable) {
    const StreamInterface& api = *stream_interface;
    api.markPortFilter(IP_PROTOCOL_UDP, 53, PORT_MONITOR_INSPECT, 0, 0);
    api.markPortFilter(IP_PROTOCOL_UDP, 53, PORT_MONITOR_SESSION, 0, 0);
    api.markPortFilter(IP_PROTOCOL_TCP, 80, PORT_MONITOR_SESSION, 0, 0);
    api.markPortFilter(IP_PROTOCOL_ICMP, 7, PORT_MONITOR_SESSION, 0, 0);
    api.markPortFilter(IP_PROTOCOL_UDP, 54, PORT_MONITOR_SESSION, 9, 0);  // no such policy
    const uint8_t* udp = Stream5PortFilterTable(IP_PROTOCOL_UDP, 0);
    const uint8_t* tcp = Stream5PortFilterTable(IP_PROTOCOL_TCP, 0);
    ASSERT_NE(udp, nullptr);
    ASSERT_NE(tcp, nullptr);
    EXPECT_EQ(udp[53], PORT_MONITOR_INSPECT | PORT_MONITOR_SESSION);
    EXPECT_EQ(udp[54], 0);
    EXPECT_EQ(tcp[80], PORT_MONITOR_SESSION);
    EXPECT_EQ(tcp[53], 0);
    EXPECT_EQ(Stream5PortFilterTable(IP_PROTOCOL_ICMP, 0), nullptr);
}

TEST_F(InterfaceTest, FlowbitsAreTheSessionsOwnAndFlagBitsAccumulate) {
    const StreamInterface& api = *stream_interface;
    EXPECT_EQ(api.sessionFlowbits(&packet), nullptr);  // a session without storage
    MemPoolBucket* bucket = mempool_alloc(&flowbits_pool);
    ASSERT_NE(bucket, nullptr);
    session.flowbits = bucket;
    EXPECT_EQ(api.sessionFlowbits(&packet), bucket->data);
    mempool_free(&flowbits_pool, bucket);
    EXPECT_EQ(api.addFlagBits(&session, SSNFLAG_SEEN_CLIENT), SSNFLAG_SEEN_CLIENT);
    EXPECT_EQ(api.addFlagBits(&session, SSNFLAG_MIDSTREAM),
              SSNFLAG_SEEN_CLIENT | SSNFLAG_MIDSTREAM);
    EXPECT_EQ(api.readFlagBits(&session), SSNFLAG_SEEN_CLIENT | SSNFLAG_MIDSTREAM);
}

}  // namespace
