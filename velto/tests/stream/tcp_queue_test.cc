// The TCP segment queue in process: one table of queued data, an arriving
// segment and a reassembly policy for every overlap shape under all
// thirteen policies (also with sequence numbers crossing 2^32), giving the
// resulting queue byte by byte, the overlap and discard counts and the
// bad-segment event; retransmissions (and forged ones carrying the queued
// checksum); the queue limits and small-segment counting; the options that
// keep data out of the queue; the overlap limit; memory charged and given
// back, and pruning under a small memcap; blocked segments.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "decode_events.h"
#include "detect.h"
#include "kvutil/kvxhash.h"
#include "parser.h"
#include "preprocessors/Stream5/session_cache.h"
#include "stats.h"
#include "stream/tcp_fixture.h"

namespace {

using stream_test::DecodedFrame;
using stream_test::TcpFlow;
using velto_test::TCP_ACK;
using velto_test::TCP_PSH;

const velto_test::Endpoint kClient = {"10.0.0.1", 40000};
const velto_test::Endpoint kServer = {"10.0.0.2", 80};
const velto_test::Bytes kWscale0 = stream_test::WscaleOption(0);
constexpr uint32_t kServerIsn = 5000;

// A piece of client data: its first sequence number (before the test's
// offset) and its bytes.
struct Piece {
    uint32_t seq;
    std::string data;
};

class TcpQueueTest : public stream_test::TcpTest {
  protected:
    std::vector<std::unique_ptr<DecodedFrame>> decoded;
    StreamSession* session = nullptr;
    TcpSession* tcp = nullptr;
    uint32_t offset = 0;  // added to every sequence number of the test

    void TearDown() override {
        decoded.clear();
        TcpTest::TearDown();
    }

    // A configured, established session whose client data starts at
    // `first` (+ offset): the server tracker's base.
    void Open(const std::string& tcp_line, uint32_t first = 100,
              const char* global = "track_udp no, max_tcp 64") {
        EventQueueConfigSetup(config);
        ConfigureTcp({tcp_line.c_str()}, global);
        session = OpenSession(kClient, first);
        tcp = Stream5TcpSessionOf(session);
        ASSERT_NE(tcp, nullptr);
    }
    StreamSession* OpenSession(const velto_test::Endpoint& client, uint32_t first) {
        TcpFlow flow(client, kServer, offset + first - 1, kServerIsn);
        flow.Handshake(kWscale0, kWscale0);
        Packet* last = nullptr;
        for (const velto_test::TimedFrame& frame : flow.Frames()) {
            last = Through(frame);
        }
        return static_cast<StreamSession*>(last->session);
    }
    Packet* Through(const velto_test::TimedFrame& frame) {
        decoded.push_back(stream_test::Decode(frame));
        Packet* packet = decoded.back()->packet();
        do_detect_content = 1;
        Stream5Process(packet, nullptr);
        return packet;
    }

    // A client segment of `piece` as the state machine hands it over.
    Packet* ClientSegment(const Piece& piece, const velto_test::Endpoint& client = kClient,
                          int64_t seconds = 2) {
        stream_test::Segment segment;
        segment.source = client.address;
        segment.source_port = client.port;
        segment.seq = offset + piece.seq;
        segment.ack = kServerIsn + 1;
        segment.flags = TCP_PSH | TCP_ACK;
        segment.payload = piece.data;
        segment.seconds = seconds;
        decoded.push_back(stream_test::Decode(stream_test::FrameOf(segment)));
        Packet* packet = decoded.back()->packet();
        packet->flags |= PKT_FROM_CLIENT;
        return packet;
    }
    // The server's next segment (the server's data starts at its ISN + 1).
    Packet* ServerSegment(const std::string& data) {
        stream_test::Segment segment;
        segment.source = kServer.address;
        segment.source_port = kServer.port;
        segment.destination = kClient.address;
        segment.destination_port = kClient.port;
        segment.seq = kServerIsn + 1 + server_sent;
        segment.ack = offset + 100;
        segment.flags = TCP_PSH | TCP_ACK;
        segment.payload = data;
        server_sent += static_cast<uint32_t>(data.size());
        decoded.push_back(stream_test::Decode(stream_test::FrameOf(segment)));
        Packet* packet = decoded.back()->packet();
        packet->flags |= PKT_FROM_SERVER;
        packet->session = session;
        return packet;
    }
    uint32_t server_sent = 0;
    Packet* Queue(const Piece& piece) { return QueueOn(session, piece, kClient); }
    Packet* QueueOn(StreamSession* on, const Piece& piece, const velto_test::Endpoint& client) {
        Packet* packet = ClientSegment(piece, client);
        packet->session = on;
        TcpSession* part = Stream5TcpSessionOf(on);
        TcpPacketInfo info = stream_test::InfoOf(packet);
        do_detect_content = 1;
        Stream5TcpQueueSegment(&part->server, part, packet, &info,
                               PolicyConfig()->tcp_config->default_policy);
        return packet;
    }

    // The queue as "seq:bytes" pieces (seq less the offset), after
    // checking that it is ordered, free of overlaps and that its counters
    // match its segments.
    std::string Contents(const StreamTracker& tracker) {
        std::string text;
        uint32_t count = 0, logical = 0, total = 0;
        const StreamSegment* previous = nullptr;
        for (const StreamSegment* s = tracker.seg_head; s != nullptr; s = s->next) {
            EXPECT_EQ(s->prev, previous);
            if (previous != nullptr) {
                EXPECT_LE(static_cast<int32_t>(previous->seq + previous->size - s->seq), 0)
                    << "overlap or disorder at " << s->seq - offset;
            }
            EXPECT_GT(s->size, 0u);
            count++;
            logical += s->size;
            total += s->copy_length;
            text += (text.empty() ? "" : " ") + std::to_string(s->seq - offset) + ":" +
                    std::string(reinterpret_cast<const char*>(s->data), s->size);
            previous = s;
        }
        EXPECT_EQ(tracker.seg_tail, previous);
        EXPECT_EQ(tracker.seg_count, count);
        EXPECT_EQ(tracker.seg_bytes_logical, logical);
        EXPECT_EQ(tracker.seg_bytes_total, total);
        return text;
    }
    bool BadSegmentRaised() {
        for (const auto& [gid, sid] : QueuedEvents()) {
            if (gid == GENERATOR_STREAM && sid == 5) {
                return true;
            }
        }
        return false;
    }
};

// ---- Overlaps, shape by shape, under every policy ----

const std::vector<const char*> kPolicies = {"first",   "linux",   "bsd",    "old-linux", "last",
                                            "windows", "solaris", "hpux11", "irix",      "macos",
                                            "hpux10",  "vista",   "win2003"};

struct Outcome {
    std::vector<const char*> policies;
    std::string queue;
    int discards = 0;  // with the bad-segment event when `bad`
    bool bad = false;
};

struct Shape {
    std::string name;
    Piece queued;
    Piece arriving;
    std::vector<Outcome> outcomes;
};

std::string Repeat(char c, size_t n) {
    return std::string(n, c);
}

std::vector<Shape> Shapes() {
    const std::string a10 = Repeat('a', 10);
    return {
        {"starts inside, ends after",
         {100, a10},
         {105, Repeat('n', 10)},
         {{{"first", "linux", "bsd", "old-linux", "windows", "irix", "macos", "hpux10", "vista",
            "win2003"},
           "100:" + a10 + " 110:nnnnn"},
          {{"last", "solaris", "hpux11"}, "100:aaaaa 105:" + Repeat('n', 10)}}},
        {"wholly inside",
         {100, Repeat('a', 20)},
         {105, "nnnnn"},
         {{{"first", "linux", "bsd", "old-linux", "windows", "irix", "macos", "hpux10", "vista",
            "win2003", "solaris", "hpux11"},
           "100:" + Repeat('a', 20),
           1,
           true},
          {{"last"}, "100:aaaaa 105:nnnnn 110:" + a10}}},
        {"starts before, ends inside",
         {110, a10},
         {100, Repeat('n', 15)},
         {{{"first", "solaris", "hpux11", "vista"}, "100:" + Repeat('n', 10) + " 110:" + a10},
          {{"linux", "bsd", "old-linux", "last", "windows", "irix", "macos", "hpux10", "win2003"},
           "100:" + Repeat('n', 15) + " 115:aaaaa"}}},
        {"same start, shorter",
         {110, a10},
         {110, "nnnnn"},
         {{{"first", "linux", "bsd", "old-linux", "windows", "solaris", "hpux11", "irix", "macos",
            "hpux10", "vista", "win2003"},
           "110:" + a10,
           1},
          {{"last"}, "110:nnnnn 115:aaaaa"}}},
        {"strictly covering",
         {110, a10},
         {105, Repeat('n', 20)},
         {{{"first", "vista"}, "105:nnnnn 110:" + a10 + " 120:nnnnn"},
          {{"linux", "bsd", "old-linux", "last", "windows", "solaris", "hpux11", "irix", "macos",
            "hpux10", "win2003"},
           "105:" + Repeat('n', 20)}}},
        {"same start, longer",
         {110, a10},
         {110, Repeat('n', 15)},
         {{{"first", "bsd", "windows", "macos", "vista", "win2003"}, "110:" + a10 + " 120:nnnnn"},
          {{"linux", "old-linux", "last", "solaris", "hpux11", "irix", "hpux10"},
           "110:" + Repeat('n', 15)}}},
        {"starts before, same end",
         {110, a10},
         {105, Repeat('n', 15)},
         {{{"first", "vista"}, "105:nnnnn 110:" + a10},
          {{"linux", "bsd", "old-linux", "last", "windows", "solaris", "hpux11", "irix", "macos",
            "hpux10", "win2003"},
           "105:" + Repeat('n', 15)}}},
        {"same extent, other bytes",
         {110, a10},
         {110, Repeat('n', 10)},
         {{{"first", "linux", "bsd", "windows", "irix", "macos", "hpux10", "vista", "win2003"},
           "110:" + a10,
           1,
           true},
          {{"old-linux", "last", "solaris", "hpux11"}, "110:" + Repeat('n', 10)}}},
        // Swapping two aligned 16-bit words keeps the TCP checksum: the
        // queued segment's checksum with other bytes is not a retransmission.
        {"same extent, other bytes, the queued checksum",
         {110, "aaaaaaaaab"},
         {110, "abaaaaaaaa"},
         {{{"first", "linux", "bsd", "windows", "irix", "macos", "hpux10", "vista", "win2003"},
           "110:aaaaaaaaab",
           1,
           true},
          {{"old-linux", "last", "solaris", "hpux11"}, "110:abaaaaaaaa"}}},
    };
}

class TcpOverlapTest : public TcpQueueTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(TcpOverlapTest, EachPolicyResolvesEachShapeAsItsHostDoes) {
    for (const Shape& shape : Shapes()) {
        std::set<std::string> covered;
        for (const Outcome& outcome : shape.outcomes) {
            for (const char* policy : outcome.policies) {
                SCOPED_TRACE(shape.name + ", " + policy);
                covered.insert(policy);
                StartOver();
                offset = GetParam();
                Open(std::string("policy ") + policy + ", detect_anomalies, ports both 80");
                Packet* first = Queue(shape.queued);
                Packet* second = Queue(shape.arriving);
                if (shape.name.find("checksum") != std::string::npos) {
                    ASSERT_EQ(ReadRaw16(first->tcp_header + TCP_CHECKSUM_OFFSET),
                              ReadRaw16(second->tcp_header + TCP_CHECKSUM_OFFSET));
                }
                EXPECT_EQ(Contents(tcp->server), outcome.queue);
                EXPECT_EQ(stream5_stats.tcp_overlaps, 1u);
                EXPECT_EQ(tcp->server.overlap_count, 1u);
                EXPECT_EQ(stream5_stats.tcp_discards, static_cast<uint64_t>(outcome.discards));
                EXPECT_EQ(BadSegmentRaised(), outcome.bad);
                // Only a retransmission escapes inspection.
                EXPECT_EQ(do_detect_content, 1);
                EXPECT_EQ((second->flags & PKT_STREAM_INSERT) != 0,
                          Contents(tcp->server).find('n') != std::string::npos ||
                              outcome.queue.find("abaa") != std::string::npos);
            }
        }
        EXPECT_EQ(covered.size(), kPolicies.size()) << shape.name;
    }
}

TEST_P(TcpOverlapTest, ARetransmissionIsNeitherQueuedNorInspectedAgain) {
    for (const char* policy : kPolicies) {
        SCOPED_TRACE(policy);
        StartOver();
        offset = GetParam();
        Open(std::string("policy ") + policy + ", detect_anomalies, ports both 80");
        Queue({110, "attackdata"});
        Packet* again = Queue({110, "attackdata"});
        EXPECT_EQ(Contents(tcp->server), "110:attackdata");
        EXPECT_EQ(stream5_stats.tcp_overlaps, 1u);
        EXPECT_EQ(stream5_stats.tcp_discards, 0u);
        EXPECT_FALSE(BadSegmentRaised());
        EXPECT_EQ(again->preprocessor_mask, PREPROC_MASK_DROPPED);
        EXPECT_EQ(do_detect_content, 0);
        EXPECT_EQ(again->flags & PKT_STREAM_INSERT, 0u);
    }
}

// Sequence numbers as written, and moved to 2^32 - 8 so that every shape
// crosses the wrap.
INSTANTIATE_TEST_SUITE_P(Offsets, TcpOverlapTest, ::testing::Values(0u, 0u - 108u));

// ---- The Part's own cases and the queue's paths ----

TEST_F(TcpQueueTest, SegmentsSpanningSeveralQueuedOnesKeepTheQueuedDataUnderFirst) {
    // The new data in the gaps between kept segments is queued piece by
    // piece.
    Open("policy first, ports both 80");
    Queue({110, "aaaaa"});
    Queue({120, "bbbbb"});
    Queue({130, "ccccc"});
    Queue({105, Repeat('n', 35)});
    EXPECT_EQ(Contents(tcp->server),
              "105:nnnnn 110:aaaaa 115:nnnnn 120:bbbbb 125:nnnnn 130:ccccc 135:nnnnn");
    EXPECT_EQ(stream5_stats.tcp_overlaps, 3u);
    EXPECT_EQ(tcp->server.segs_queued, 7u);
    // The same under BSD: the later segments give way, the one at the start
    // stays.
    StartOver();
    Open("policy bsd, ports both 80");
    Queue({110, "aaaaa"});
    Queue({120, "bbbbb"});
    Queue({110, Repeat('n', 20)});
    EXPECT_EQ(Contents(tcp->server), "110:aaaaa 115:" + Repeat('n', 15));
}

TEST_F(TcpQueueTest, InOrderDataIsAppendedAndOutOfOrderDataFindsItsPlace) {
    Open("policy bsd, ports both 80");
    Queue({100, "one"});
    Queue({103, "two"});  // continues the tail
    Queue({120, "five"});
    Queue({112, "four"});
    Queue({106, "three"});
    EXPECT_EQ(Contents(tcp->server), "100:one 103:two 106:three 112:four 120:five");
    EXPECT_EQ(tcp->server.segs_queued, 5u);
    EXPECT_EQ(tcp->server.bytes_queued, 19u);
    EXPECT_EQ(stream5_stats.tcp_streamsegs_created, 5u);
    EXPECT_EQ(stream5_stats.tcp_overlaps, 0u);
}

TEST_F(TcpQueueTest, AnEmptyQueueDropsDataBeforeItsBaseAndKeepsDataReachingPastIt) {
    Open("policy bsd, ports both 80", 200);
    Queue({150, Repeat('x', 50)});
    EXPECT_EQ(Contents(tcp->server), "");
    Queue({190, Repeat('y', 20)});
    EXPECT_EQ(Contents(tcp->server), "190:" + Repeat('y', 20));
}

TEST_F(TcpQueueTest, TheQueueLimitsRefuseDataAndAreReportedOncePerSession) {
    struct Case {
        std::string options;
        std::vector<Piece> sent;
        std::string queue;
        std::string report;
    };
    const std::string big = Repeat('b', 1200);
    const std::vector<Case> cases = {
        {"max_queued_segs 2",
         {{100, "one"}, {103, "two"}, {106, "three"}, {111, "four"}},
         "100:one 103:two",
         "S5: Session exceeded configured max segs to queue 2 using 2 segs (server queue). "
         "10.0.0.1 40000 --> 10.0.0.2 80 : LWstate 0xf LWFlags 0x6007\n"},
        {"max_queued_bytes 1024",
         {{100, big}, {1300, "x"}, {1301, "y"}},
         "100:" + big,
         "S5: Session exceeded configured max bytes to queue 1024 using 1254 bytes (server queue). "
         "10.0.0.1 40000 --> 10.0.0.2 80 : LWstate 0xf LWFlags 0x6007\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        StartOver();
        Open("policy bsd, ports both 80, " + c.options);
        Loud();
        testing::internal::CaptureStderr();
        for (const Piece& piece : c.sent) {
            Queue(piece);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.report);
        EXPECT_EQ(Contents(tcp->server), c.queue);
        EXPECT_NE(session->session_flags & SSNFLAG_LOGGED_QUEUE_FULL, 0u);
    }
}

TEST_F(TcpQueueTest, SmallSegmentsRaiseTheirEventPastTheCountUnlessThePortIsIgnored) {
    struct Case {
        std::string options;
        int events;
    };
    for (const Case& c : std::vector<Case>{{"small_segments 3 bytes 10", 1},
                                           {"small_segments 3 bytes 10 ignore_ports 80", 0},
                                           {"small_segments 3 bytes 4", 0}}) {
        SCOPED_TRACE(c.options);
        StartOver();
        Open("policy bsd, detect_anomalies, ports both 80, " + c.options);
        for (uint32_t i = 0; i < 4; i++) {
            Queue({100 + 5 * i, "small"});
        }
        int raised = 0;
        for (const auto& [gid, sid] : QueuedEvents()) {
            raised += gid == GENERATOR_STREAM && sid == 12 ? 1 : 0;
        }
        EXPECT_EQ(raised, c.events);
        EXPECT_EQ(Contents(tcp->server), "100:small 105:small 110:small 115:small");
    }
}

TEST_F(TcpQueueTest, OptionsThatKeepDataOutOfTheQueue) {
    struct Case {
        std::string tcp_line;
        std::string data;
        bool queued;
    };
    const std::vector<Case> cases = {
        {"policy bsd, ports both 80", "data", true},
        {"policy bsd, ports client 81", "data", false},  // the port's flush policy is Ignore
        // Flush points lie from 128 to 255: beyond twice the point is large.
        {"policy bsd, ports both 80, dont_store_large_packets", Repeat('x', 520), false},
        {"policy bsd, ports both 80, dont_store_large_packets", Repeat('x', 250), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tcp_line + " " + std::to_string(c.data.size()));
        StartOver();
        Open(c.tcp_line);
        Queue({100, c.data});
        EXPECT_EQ(tcp->server.seg_count, c.queued ? 1u : 0u);
    }
    // dont_reassemble_async: nothing before the server was seen.
    StartOver();
    ConfigureTcp({"policy bsd, ports both 80, dont_reassemble_async"});
    TcpFlow flow(kClient, kServer, 99, kServerIsn);
    flow.Client(velto_test::TCP_SYN, "", [] {
        stream_test::Tweak tweak;
        tweak.options = kWscale0;
        return tweak;
    }());
    session = static_cast<StreamSession*>(Through(flow.Frames()[0])->session);
    tcp = Stream5TcpSessionOf(session);
    ASSERT_NE(tcp, nullptr);
    Queue({100, "data"});
    EXPECT_EQ(tcp->server.seg_count, 0u);
    session->session_flags |= SSNFLAG_SEEN_SERVER;
    Queue({100, "data"});
    EXPECT_EQ(tcp->server.seg_count, 1u);
}

TEST_F(TcpQueueTest, PassingTheOverlapLimitFlushesBothSidesAndRaisesItsEvent) {
    Open("policy bsd, detect_anomalies, overlap_limit 2, ports both 80");
    CollectRebuiltPackets();
    // Something acknowledged on both sides, so that both flushes show.
    Queue({110, "aaaaa"});
    Queue({108, "nnnn"});
    Queue({108, "nnnn"});  // a true retransmission still counts as an overlap
    for (const char* reply : {"reply", "more!"}) {
        Packet* packet = ServerSegment(reply);
        TcpPacketInfo info = stream_test::InfoOf(packet);
        Stream5TcpQueueSegment(&tcp->client, tcp, packet, &info, DefaultPolicy());
    }
    tcp->server.ack_base = offset + 110;
    tcp->client.ack_base = kServerIsn + 6;
    EXPECT_TRUE(stream_test::RebuiltPackets().empty());
    Queue({106, "mmmm"});
    EXPECT_EQ(tcp->server.overlap_count, 3u);
    // The side the overlapping data went to first, then the other.
    ASSERT_EQ(stream_test::RebuiltPackets().size(), 2u);
    EXPECT_EQ(stream_test::RebuiltPackets()[0].payload, "mmmm");
    EXPECT_EQ(stream_test::RebuiltPackets()[0].direction, PKT_FROM_CLIENT);
    EXPECT_EQ(stream_test::RebuiltPackets()[1].payload, "reply");
    EXPECT_EQ(stream_test::RebuiltPackets()[1].direction, PKT_FROM_SERVER);
    EXPECT_EQ(Contents(tcp->server), "110:nn 112:aaa");
    int raised = 0;
    for (const auto& [gid, sid] : QueuedEvents()) {
        raised += gid == GENERATOR_STREAM && sid == 7 ? 1 : 0;
    }
    EXPECT_EQ(raised, 1);
}

// ---- Memory ----

TEST_F(TcpQueueTest, EverySegmentIsChargedAndGivenBackWithTheSession) {
    Open("policy last, ports both 80");
    const uint32_t before = stream5_mem_in_use;
    Packet* packet = Queue({100, Repeat('a', 20)});
    const uint32_t copy = packet->capture_header->caplen;
    EXPECT_EQ(stream5_mem_in_use, before + copy + sizeof(StreamSegment));
    Queue({105, "nnnnn"});  // splits the queued segment: two more copies
    EXPECT_EQ(tcp->server.seg_count, 3u);
    EXPECT_EQ(stream5_mem_in_use, before + tcp->server.seg_bytes_total + 3 * sizeof(StreamSegment));
    Stream5TcpPurgeAcked(tcp, &tcp->server, offset + 110);
    EXPECT_EQ(Contents(tcp->server), "110:" + Repeat('a', 10));
    EXPECT_EQ(tcp->server.base_seq, offset + 110);
    SessionCacheDeleteSession(tcp_session_cache, session, "test");
    EXPECT_EQ(stream5_mem_in_use, before);
    EXPECT_EQ(stream5_stats.tcp_streamsegs_created, stream5_stats.tcp_streamsegs_released);
}

TEST_F(TcpQueueTest, PurgingKeepsLaterAlertsAndTheNewestTimestamp) {
    Open("policy bsd, ports both 80");
    Queue({100, "one"});
    Queue({103, "two"});
    Queue({106, "three"});
    tcp->server.alert_count = 3;
    tcp->server.alerts[0] = {.sid = 1, .gid = 1, .seq = htonl(offset + 100)};
    tcp->server.alerts[1] = {.sid = 2, .gid = 1, .seq = htonl(offset + 106)};
    tcp->server.alerts[2] = {.sid = 3, .gid = 1, .seq = htonl(offset + 103)};
    tcp->server.seg_head->ts = 50;
    tcp->server.seg_head->next->ts = 70;
    tcp->client.ts_last = 60;
    tcp->server.expected_seq = offset + 111;
    Stream5TcpPurgeAcked(tcp, &tcp->server, offset + 106);
    EXPECT_EQ(Contents(tcp->server), "106:three");
    ASSERT_EQ(tcp->server.alert_count, 1u);
    EXPECT_EQ(tcp->server.alerts[0].sid, 2u);
    EXPECT_EQ(tcp->client.ts_last, 70u);
    EXPECT_EQ(tcp->server.expected_seq, offset + 111);  // never moves back
}

TEST_F(TcpQueueTest, OverTheMemcapOtherSessionsArePrunedNeverThePacketsOwn) {
    Open("policy bsd, ports both 80", 100, "track_udp no, max_tcp 64, memcap 32768");
    Loud();
    const std::string data = Repeat('d', 1400);
    StreamSession* other = OpenSession({"10.0.0.3", 40001}, 100);
    QueueOn(other, {100, data}, {"10.0.0.3", 40001});
    testing::internal::CaptureStderr();
    for (uint32_t i = 0; i < 24; i++) {
        Queue({100 + i * 1400, data});
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("S5: Pruned 1 sessions from cache for memcap. 1 ssns remain.  memcap: "),
              std::string::npos)
        << log;
    EXPECT_GE(packet_counters.tcp_memcap_prunes, 1u);
    EXPECT_GE(perf_base_stats.stream_faults, 1u);
    // The session being queued to keeps every segment.
    EXPECT_EQ(tcp->server.seg_count, 24u);
    EXPECT_EQ(kvxhash_count(tcp_session_cache->table), 1);
}

// ---- Blocking ----

TEST_F(TcpQueueTest, ABlockedSegmentsRetransmissionIsDroppedInline) {
    Open("policy bsd, ports both 80");
    Queue({100, "one"});
    Packet* dropped = Queue({103, "two"});
    Queue({106, "three"});
    Stream5TcpBlockPacket(session, dropped);
    EXPECT_EQ(tcp->server.seg_head->next->blocked, 1);
    EXPECT_EQ(tcp->server.seg_head->blocked, 0);
    config->policies[0]->policy_mode = POLICY_MODE_INLINE;
    Packet* again = Queue({103, "two"});
    EXPECT_NE(again->flags & PKT_INLINE_DROP, 0u);
}

}  // namespace
