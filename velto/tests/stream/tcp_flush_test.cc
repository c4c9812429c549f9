// TCP flushing in process, over connections run through the stream front
// end and a test-only preprocessor that keeps every rebuilt packet: the
// flush policies and their thresholds (also across 2^32), gaps, a buffer's
// worth and more acknowledged at once, VLAN and untagged flushes
// alternating, urgent data, the walks over a rebuilt packet's segments, the
// memory of alerts, the reassembly operations by side, and the clean-up's
// flush of stored packets.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "capture.h"
#include "detect.h"
#include "obfuscation.h"
#include "plugbase.h"
#include "preprocessors/Stream5/session_cache.h"
#include "stats.h"
#include "stream/tcp_fixture.h"
#include "velto_config.h"

namespace {

using stream_test::DecodedFrame;
using stream_test::RebuiltPackets;
using stream_test::TcpFlow;
using stream_test::Tweak;
using velto_test::TCP_ACK;
using velto_test::TCP_FIN;
using velto_test::TCP_PSH;

const velto_test::Endpoint kClient = {"10.0.0.1", 40000};
const velto_test::Endpoint kServer = {"10.0.0.2", 80};
const velto_test::Bytes kWscale0 = stream_test::WscaleOption(0);
constexpr uint32_t kServerIsn = 5000;

class TcpFlushTest : public stream_test::TcpTest {
  protected:
    std::vector<std::unique_ptr<DecodedFrame>> decoded;
    uint32_t client_isn = 999;  // the client's data starts at 1000

    void TearDown() override {
        decoded.clear();
        TcpTest::TearDown();
    }

    void Configure(const char* tcp_line = "policy bsd, ports both 80") {
        ConfigureTcp({tcp_line});
        CollectRebuiltPackets();
    }
    uint32_t First() const { return client_isn + 1; }

    // Every segment through the front end; the last packet's session.
    StreamSession* Run(const TcpFlow& flow) {
        Packet* last = nullptr;
        for (const stream_test::Segment& segment : flow.Segments()) {
            last = Through(segment);
        }
        return static_cast<StreamSession*>(last->session);
    }
    Packet* Through(const stream_test::Segment& segment) {
        decoded.push_back(stream_test::Decode(stream_test::FrameOf(segment)));
        Packet* packet = decoded.back()->packet();
        do_detect_content = 1;
        Stream5Process(packet, nullptr);
        return packet;
    }
    TcpFlow Opened(const velto_test::Endpoint& client = kClient) {
        TcpFlow flow(client, kServer, client_isn, kServerIsn);
        flow.Handshake(kWscale0, kWscale0);
        return flow;
    }
    // A segment acknowledging `ack`.
    static Tweak Acking(uint32_t ack) {
        Tweak tweak;
        tweak.ack = ack;
        return tweak;
    }
    // An open session (flush point 100) whose client sends 60 bytes of
    // 'a', 'b' and 'c', and the server's acknowledgement of `bytes`.
    void SendThreeAndAcknowledge(uint32_t bytes) {
        TcpFlow flow = Opened();
        StreamSession* session = Run(flow);
        stream_interface->writeFlushPoint(session, SSN_DIR_SERVER, 100);
        TcpFlow data(kClient, kServer, flow.ClientNext(), flow.ServerNext());
        data.ClientSends(std::string(60, 'a'))
            .ClientSends(std::string(60, 'b'))
            .ClientSends(std::string(60, 'c'))
            .Server(TCP_ACK, "", Acking(First() + bytes));
        Run(data);
    }
    static std::vector<size_t> Sizes() {
        std::vector<size_t> sizes;
        for (const stream_test::RebuiltSeen& seen : RebuiltPackets()) {
            sizes.push_back(seen.payload.size());
        }
        return sizes;
    }
};

// ---- Flush policies ----

struct PolicyCase {
    const char* name;
    uint8_t flush_policy;
    std::vector<size_t> sent;     // client segments, in order
    std::vector<uint32_t> acks;   // server acknowledgements (bytes of client data)
    std::vector<size_t> rebuilt;  // payload sizes of the rebuilt packets
    uint32_t left;                // segments still queued afterwards
};

class TcpFlushPolicyTest : public TcpFlushTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(TcpFlushPolicyTest, EachFlushPolicyFlushesAtItsThreshold) {
    const std::vector<PolicyCase> cases = {
        {"footprint, 199 acknowledged", STREAM_FLPOLICY_FOOTPRINT, {100, 100, 50}, {199}, {}, 3},
        {"footprint, 200 acknowledged",
         STREAM_FLPOLICY_FOOTPRINT,
         {100, 100, 50},
         {199, 200},
         {200},
         1},
        // More than the flush point queued: what is acknowledged goes.
        {"logical, 200 queued", STREAM_FLPOLICY_LOGICAL, {100, 100}, {150}, {}, 2},
        {"logical, 250 queued", STREAM_FLPOLICY_LOGICAL, {100, 100, 50}, {150}, {150}, 2},
        // An empty acknowledgement (no MSS: payload 0 at most) flushes.
        {"response", STREAM_FLPOLICY_RESPONSE, {100, 100, 50}, {120}, {120}, 2},
        // The head left after the flush is dropped as well.
        {"sliding window", STREAM_FLPOLICY_SLIDING_WINDOW, {100, 100, 50}, {200}, {200}, 0},
        {"none", STREAM_FLPOLICY_NONE, {100, 100, 50}, {250}, {}, 3},
    };
    for (const PolicyCase& c : cases) {
        SCOPED_TRACE(c.name);
        StartOver();
        client_isn = GetParam();
        Configure();
        TcpFlow flow = Opened();
        StreamSession* session = Run(flow);
        stream_interface->changeReassembly(session, c.flush_policy, SSN_DIR_SERVER,
                                           STREAM_CHANGE_REASSEMBLY_SET);
        stream_interface->writeFlushPoint(session, SSN_DIR_SERVER, 200);
        TcpFlow data(kClient, kServer, flow.ClientNext(), flow.ServerNext());
        char letter = 'a';
        for (size_t size : c.sent) {
            data.ClientSends(std::string(size, letter++));
        }
        for (uint32_t ack : c.acks) {
            data.Server(TCP_ACK, "", Acking(First() + ack));
        }
        Run(data);
        EXPECT_EQ(Sizes(), c.rebuilt);
        if (!c.rebuilt.empty()) {
            EXPECT_EQ(RebuiltPackets()[0].seq, First());
            EXPECT_EQ(RebuiltPackets()[0].direction, PKT_FROM_CLIENT);
            EXPECT_EQ(RebuiltPackets()[0].payload.substr(0, 100), std::string(100, 'a'));
        }
        EXPECT_EQ(Stream5TcpSessionOf(session)->server.seg_count, c.left);
    }
}

INSTANTIATE_TEST_SUITE_P(Isns, TcpFlushPolicyTest, ::testing::Values(999u, 0u - 120u));

// ---- What a flush copies ----

TEST_F(TcpFlushTest, AGapStopsTheCopyAndTheNextFlushStartsAfterIt) {
    Configure();
    TcpFlow flow = Opened();
    StreamSession* session = Run(flow);
    stream_interface->writeFlushPoint(session, SSN_DIR_SERVER, 100);
    TcpFlow data(kClient, kServer, flow.ClientNext(), flow.ServerNext());
    Tweak after_gap;
    after_gap.seq = First() + 150;
    data.ClientSends(std::string(100, 'a'))
        .ClientSends(std::string(50, 'c'), after_gap)
        .Server(TCP_ACK, "", Acking(First() + 200));
    Run(data);
    ASSERT_EQ(Sizes(), std::vector<size_t>{100});
    // The side's data (bit 1: the client's, held by the server tracker)
    // has a gap and lost data.
    EXPECT_EQ(stream_interface->sideGapState(session, SSN_DIR_CLIENT), 2);
    EXPECT_EQ(stream_interface->sideInOrder(session, SSN_DIR_CLIENT), 0);
    EXPECT_EQ(stream_interface->sideLossState(session, SSN_DIR_CLIENT), 1);
    TcpFlow more(kClient, kServer, First() + 200, flow.ServerNext());
    more.ClientSends(std::string(50, 'e')).Server(TCP_ACK, "", Acking(First() + 250));
    Run(more);
    ASSERT_EQ(Sizes(), (std::vector<size_t>{100, 100}));
    EXPECT_EQ(RebuiltPackets()[1].seq, First() + 150);
    EXPECT_EQ(RebuiltPackets()[1].payload, std::string(50, 'c') + std::string(50, 'e'));
    EXPECT_EQ(stream_interface->sideInOrder(session, SSN_DIR_CLIENT), 1);
    EXPECT_EQ(stream_interface->sideLossState(session, SSN_DIR_CLIENT), 1);  // kept
}

TEST_F(TcpFlushTest, MoreThanABufferAcknowledgedAtOnceGoesInConsecutivePackets) {
    client_isn = 0u - 50000u;  // the data crosses 2^32
    Configure();
    TcpFlow flow = Opened();
    Run(flow);
    TcpFlow data(kClient, kServer, flow.ClientNext(), flow.ServerNext());
    std::string sent;
    for (int i = 0; i < 60; i++) {
        std::string segment(1448, static_cast<char>('A' + i % 26));
        segment[0] = static_cast<char>('0' + i % 10);
        sent += segment;
        data.ClientSends(segment);
    }
    data.Server(TCP_ACK, "", Acking(First() + static_cast<uint32_t>(sent.size())));
    Run(data);
    ASSERT_EQ(Sizes(), (std::vector<size_t>{65495, sent.size() - 65495}));
    EXPECT_EQ(RebuiltPackets()[0].payload + RebuiltPackets()[1].payload, sent);
    EXPECT_EQ(RebuiltPackets()[1].seq, First() + 65495);
    EXPECT_EQ(RebuiltPackets()[0].caplen, 65495u + 54u);
}

TEST_F(TcpFlushTest, VlanAndUntaggedFlushesAlternateWithTheirOwnLinkHeaders) {
    Configure();
    struct Flow {
        velto_test::Endpoint client;
        std::optional<uint16_t> vlan;
    };
    const Flow flows[] = {{{"10.0.0.1", 40000}, 5}, {{"10.0.0.3", 40001}, std::nullopt}};
    std::vector<stream_test::Segment> sessions[2];
    for (int f = 0; f < 2; f++) {
        TcpFlow flow = Opened(flows[f].client);
        // Flush points lie from 128 to 255: each acknowledgement of 256
        // bytes flushes.
        flow.ClientSends(std::string(256, 'x'))
            .ClientSends(std::string(256, 'y'))
            .Server(TCP_ACK, "", Acking(First() + 256))
            .ClientSends(std::string(256, 'z'))
            .Server(TCP_ACK, "", Acking(First() + 512));
        sessions[f] = flow.Segments();
        for (stream_test::Segment& segment : sessions[f]) {
            segment.vlan = flows[f].vlan;
        }
    }
    for (size_t i = 0; i < sessions[0].size(); i++) {
        for (int f = 0; f < 2; f++) {
            Through(sessions[f][i]);
        }
    }
    // Tagged and untagged flushes alternate.
    ASSERT_EQ(RebuiltPackets().size(), 4u);
    for (size_t i = 0; i < RebuiltPackets().size(); i++) {
        SCOPED_TRACE(i);
        const stream_test::RebuiltSeen& seen = RebuiltPackets()[i];
        const bool tagged = i % 2 == 0;
        EXPECT_EQ(seen.caplen, seen.payload.size() + (tagged ? 58u : 54u));
        ASSERT_EQ(seen.frame.size(), seen.caplen);
        const uint16_t type = static_cast<uint16_t>(seen.frame[12] << 8 | seen.frame[13]);
        EXPECT_EQ(type, tagged ? 0x8100 : 0x0800);
        if (tagged) {
            EXPECT_EQ((seen.frame[14] << 8 | seen.frame[15]) & 0x0FFF, 5);
            EXPECT_EQ(seen.frame[16] << 8 | seen.frame[17], 0x0800);
        }
        // The client's addresses as the packet that caused it had them.
        EXPECT_EQ(velto_test::Bytes(seen.frame.begin() + 6, seen.frame.begin() + 12),
                  (velto_test::Bytes{0x00, 0x66, 0x77, 0x88, 0x99, 0xaa}));
    }
}

TEST_F(TcpFlushTest, TheByteBeforeAnUrgentOffsetIsLeftOut) {
    Configure();
    TcpFlow flow = Opened();
    StreamSession* session = Run(flow);
    stream_interface->writeFlushPoint(session, SSN_DIR_SERVER, 10);
    TcpFlow data(kClient, kServer, flow.ClientNext(), flow.ServerNext());
    data.Client(TCP_PSH | TCP_ACK | velto_test::TCP_URG, "abcdefgh")
        .ClientSends("ijkl")
        .ClientSends("more")
        .Server(TCP_ACK, "", Acking(First() + 12));
    std::vector<stream_test::Segment> segments = data.Segments();
    segments[0].urgent = 4;
    for (const stream_test::Segment& segment : segments) {
        Through(segment);
    }
    ASSERT_EQ(RebuiltPackets().size(), 1u);
    EXPECT_EQ(RebuiltPackets()[0].payload, "abcefghijkl");
}

TEST_F(TcpFlushTest, TheWalksVisitTheSegmentsOfTheRebuiltPacket) {
    Configure();
    SendThreeAndAcknowledge(150);
    ASSERT_EQ(RebuiltPackets().size(), 1u);
    // Two segments went whole into it; the third only in part.
    EXPECT_EQ(RebuiltPackets()[0].walked, 2);
    EXPECT_EQ(RebuiltPackets()[0].segment_seqs, (std::vector<uint32_t>{First(), First() + 60}));
    EXPECT_EQ(RebuiltPackets()[0].stopped_walk, -1);
}

// The payload mask of a rebuilt packet applied to the segments it came
// from, through the stream's own walk: a range across two segments is
// masked in both.
std::vector<std::string>& MaskedChunks() {
    static std::vector<std::string> chunks;
    return chunks;
}

void MaskRebuilt(Packet* packet, void*) {
    if ((packet->flags & PKT_REBUILT_STREAM) == 0) {
        return;
    }
    obfuscation_api->addObfuscationEntry(packet, 50, 20, 'x');
    obfuscation_api->obfuscatePacketStreamSegments(
        packet,
        [](const pcap_pkthdr* header, const uint8_t* bytes, uint16_t length, uint8_t fill, void*) {
            std::string text = header != nullptr ? "H" : bytes != nullptr ? "P" : "F";
            text += std::to_string(length);
            if (bytes == nullptr) {
                text += static_cast<char>(fill);
            }
            MaskedChunks().push_back(text);
            return 0;
        },
        nullptr);
}

TEST_F(TcpFlushTest, AMaskOnARebuiltPacketCoversEverySegmentItCameFrom) {
    Configure();
    constexpr uint16_t kMaskPriority = 1001;
    constexpr uint32_t kMaskId = 31;
    AddPreprocEvalFunc(MaskRebuilt, kMaskPriority, kMaskId, PROTO_BIT_ALL);
    MaskedChunks().clear();
    SendThreeAndAcknowledge(120);
    ASSERT_EQ(RebuiltPackets().size(), 1u);
    // Each segment: its headers, then payload positions 0-59 and 60-119.
    EXPECT_EQ(MaskedChunks(),
              (std::vector<std::string>{"H54", "P50", "F10x", "H54", "F10x", "P50"}));
}

// ---- Alerts on queued data ----

TEST_F(TcpFlushTest, EightAlertsAreRememberedPerSideAndCheckedOnRebuiltPackets) {
    Configure();
    TcpFlow flow = Opened();
    flow.ClientSends("data");
    StreamSession* session = Run(flow);
    Packet* live = decoded.back()->packet();
    for (uint32_t sid = 1; sid <= 9; sid++) {
        stream_interface->rememberAlert(session, live, 1, sid);
    }
    const TcpSession* tcp = Stream5TcpSessionOf(session);
    EXPECT_EQ(tcp->server.alert_count, 8u);
    EXPECT_EQ(tcp->client.alert_count, 0u);
    EXPECT_EQ(tcp->server.alerts[0].seq, htonl(First()));
    // Only rebuilt packets ask.
    EXPECT_EQ(stream_interface->alreadyAlerted(session, live, 1, 8), 0);
    live->flags |= PKT_REBUILT_STREAM;
    EXPECT_NE(stream_interface->alreadyAlerted(session, live, 1, 8), 0);
    EXPECT_EQ(stream_interface->alreadyAlerted(session, live, 1, 9), 0);
}

// ---- Reassembly operations ----

TEST_F(TcpFlushTest, SideBitOneNamesTheClientTrackerWhenChangingReassembly) {
    Configure("policy bsd, ports client 80");  // the server's data is not reassembled
    StreamSession* session = Run(Opened());
    const TcpSession* tcp = Stream5TcpSessionOf(session);
    EXPECT_EQ(stream_interface->reassemblingSides(session), SSN_DIR_SERVER);
    EXPECT_EQ(stream_interface->changeReassembly(session, STREAM_FLPOLICY_LOGICAL, SSN_DIR_BOTH,
                                                 STREAM_CHANGE_REASSEMBLY_IF_NONE),
              SSN_DIR_SERVER);  // Ignore is not None: nothing changed
    stream_interface->changeReassembly(session, STREAM_FLPOLICY_NONE, SSN_DIR_CLIENT,
                                       STREAM_CHANGE_REASSEMBLY_SET);
    EXPECT_EQ(tcp->client.flush_policy, STREAM_FLPOLICY_NONE);
    EXPECT_EQ(stream_interface->changeReassembly(session, STREAM_FLPOLICY_LOGICAL, SSN_DIR_BOTH,
                                                 STREAM_CHANGE_REASSEMBLY_IF_NONE),
              SSN_DIR_BOTH);
    EXPECT_EQ(tcp->client.flush_policy, STREAM_FLPOLICY_LOGICAL);
    EXPECT_EQ(tcp->server.flush_policy, STREAM_FLPOLICY_FOOTPRINT);
    EXPECT_EQ(stream_interface->sideFlushPolicy(session, SSN_DIR_CLIENT), STREAM_FLPOLICY_LOGICAL);
    EXPECT_EQ(stream_interface->sideFlushPolicy(session, SSN_DIR_SERVER),
              STREAM_FLPOLICY_FOOTPRINT);
    stream_interface->writeFlushPoint(session, SSN_DIR_CLIENT, 300);
    stream_interface->writeFlushPoint(session, SSN_DIR_SERVER, 0);  // ignored
    EXPECT_EQ(tcp->client.flush_point, 300u);
    EXPECT_EQ(stream_interface->readFlushPoint(session, SSN_DIR_CLIENT), 300u);
    EXPECT_EQ(stream_interface->readFlushPoint(session, SSN_DIR_SERVER), tcp->server.flush_point);
    EXPECT_NE(tcp->server.flush_point, 0u);
}

TEST_F(TcpFlushTest, SideBitOneNamesTheServerTrackerWhenAskingForOrderGapsAndLoss) {
    Configure();
    StreamSession* session = Run(Opened());
    TcpSession* tcp = Stream5TcpSessionOf(session);
    struct Case {
        uint8_t server_flags;
        uint8_t client_flags;
        int in_order_1, in_order_2, gap_1, gap_2, loss_1, loss_2;
    };
    const Case cases[] = {
        {0, 0, 1, 1, 0, 0, 0, 0},
        {TF_MISSING_PKT, 0, 0, 1, 2, 0, 0, 0},
        {TF_MISSING_PREV_PKT, TF_MISSING_PKT | TF_MISSING_PREV_PKT, 1, 0, 1, 3, 0, 0},
        {TF_PKT_MISSED, 0, 1, 1, 0, 0, 1, 0},
        {0, TF_PKT_MISSED, 1, 1, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.server_flags} * 256 + c.client_flags);
        tcp->server.flags = c.server_flags;
        tcp->client.flags = c.client_flags;
        EXPECT_EQ(stream_interface->sideInOrder(session, SSN_DIR_CLIENT), c.in_order_1);
        EXPECT_EQ(stream_interface->sideInOrder(session, SSN_DIR_SERVER), c.in_order_2);
        EXPECT_EQ(stream_interface->sideGapState(session, SSN_DIR_CLIENT), c.gap_1);
        EXPECT_EQ(stream_interface->sideGapState(session, SSN_DIR_SERVER), c.gap_2);
        EXPECT_EQ(stream_interface->sideLossState(session, SSN_DIR_CLIENT), c.loss_1);
        EXPECT_EQ(stream_interface->sideLossState(session, SSN_DIR_SERVER), c.loss_2);
    }
}

// ---- Sequence numbers after a flush ----

TEST_F(TcpFlushTest, DataMissingBeforeTheQueueIsSeenAcrossTheWrap) {
    client_isn = 0u - 17u;  // the data starts at 2^32 - 16
    Configure();
    TcpFlow flow = Opened();
    StreamSession* session = Run(flow);
    stream_interface->writeFlushPoint(session, SSN_DIR_SERVER, 100);
    TcpFlow data(kClient, kServer, flow.ClientNext(), flow.ServerNext());
    Tweak late;
    late.seq = First() + 32;  // past the wrap; the first 32 bytes never came
    data.ClientSends(std::string(100, 'a'), late)
        .ClientSends(std::string(100, 'b'))
        .Server(TCP_ACK, "", Acking(First() + 182));
    Run(data);
    ASSERT_EQ(Sizes(), std::vector<size_t>{150});
    EXPECT_EQ(stream_interface->sideGapState(session, SSN_DIR_CLIENT), 1);
}

TEST_F(TcpFlushTest, AFlushOfDataAcknowledgedMidFlightLeavesTheFinInOrder) {
    Configure();
    TcpFlow flow = Opened();
    StreamSession* session = Run(flow);
    stream_interface->writeFlushPoint(session, SSN_DIR_SERVER, 100);
    TcpFlow data(kClient, kServer, flow.ClientNext(), flow.ServerNext());
    data.ClientSends(std::string(100, 'a'))
        .ClientSends(std::string(100, 'b'))
        .ClientSends(std::string(100, 'c'))
        .Server(TCP_ACK, "", Acking(First() + 150))
        .Client(TCP_FIN | TCP_ACK);
    Run(data);
    ASSERT_EQ(Sizes(), std::vector<size_t>{150});
    const TcpSession* tcp = Stream5TcpSessionOf(session);
    EXPECT_EQ(tcp->server.expected_seq, First() + 300);  // not back to the flush's end
    EXPECT_EQ(tcp->client.state, TCP_STATE_FIN_WAIT_1);  // the FIN was taken
}

// ---- The clean-up ----

TEST_F(TcpFlushTest, ASessionGoingWithQueuedDataIsRebuiltFirstUnderItsOwnPolicy) {
    Configure();
    TcpFlow flow = Opened();
    flow.ClientSends("request").ServerSends("answer").Client(TCP_ACK);
    StreamSession* session = Run(flow);
    runtime_policy_id = 3;  // another packet's, in whose processing the prune runs
    SessionCacheDeleteSession(tcp_session_cache, session, "test");
    EXPECT_EQ(runtime_policy_id, 3u);
    ASSERT_EQ(RebuiltPackets().size(), 2u);
    EXPECT_EQ(RebuiltPackets()[0].payload, "answer");
    EXPECT_EQ(RebuiltPackets()[0].direction, PKT_FROM_SERVER);
    EXPECT_EQ(RebuiltPackets()[1].payload, "request");
    EXPECT_EQ(RebuiltPackets()[1].direction, PKT_FROM_CLIENT);
    EXPECT_EQ(packet_counters.rebuilt_first_side, 1u);
    EXPECT_EQ(packet_counters.rebuilt_second_side, 1u);
    EXPECT_EQ(stream5_mem_in_use, 0u);
    runtime_policy_id = 0;
}

}  // namespace
