// A session's TCP part, in process over packets made by the packet
// builder: the trackers each of the five starting packets leaves, the
// options read from the sender, the flush policies of the server port, the
// server side of a later SYN+ACK, the counts of session phases, the
// clean-up with its end reasons, the internal events a rate filter asks
// for, the exchange of the trackers through the stream interface, and the
// window test of a sequence number an ICMP error quotes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rate_filter.h"
#include "stream/tcp_fixture.h"

namespace {

using stream_test::Decode;
using stream_test::FrameOf;
using stream_test::Ip;
using stream_test::Segment;
using velto_test::TCP_ACK;
using velto_test::TCP_PSH;
using velto_test::TCP_SYN;

// The tracker fields the five cases set, in one comparable record.
struct Fields {
    uint8_t state;
    uint8_t ttl;
    uint32_t isn;
    uint32_t window;
    uint32_t ts_last_packet;
    uint32_t unacked_seq;
    uint32_t next_seq;
    uint32_t base_seq;
    uint32_t expected_seq;
    uint32_t ack_base;
    bool operator==(const Fields&) const = default;
};

Fields FieldsOf(const StreamTracker& t) {
    return {t.state,       t.ttl,      t.isn,      t.window,       t.ts_last_packet,
            t.unacked_seq, t.next_seq, t.base_seq, t.expected_seq, t.ack_base};
}

std::ostream& operator<<(std::ostream& out, const Fields& f) {
    return out << "{state " << int{f.state} << ", ttl " << int{f.ttl} << ", isn " << f.isn
               << ", window " << f.window << ", ts " << f.ts_last_packet << ", unacked "
               << f.unacked_seq << ", next " << f.next_seq << ", base " << f.base_seq
               << ", expected " << f.expected_seq << ", ack_base " << f.ack_base << "}";
}

class TcpSessionTest : public stream_test::TcpTest {
  protected:
    std::vector<std::unique_ptr<stream_test::DecodedFrame>> frames;

    Packet* PacketOf(const Segment& segment) {
        frames.push_back(Decode(FrameOf(segment)));
        return frames.back()->packet();
    }
    // The session of the segment's flow (made when absent) with the given
    // state and direction, and its TCP part made from the segment.
    StreamSession* Start(const Segment& segment, uint16_t state = 0, uint8_t direction = 1,
                         int* made = nullptr) {
        Packet* packet = PacketOf(segment);
        StreamSession* session = NewCacheSession(packet, DefaultPolicy());
        session->session_state |= state;
        session->direction = direction;
        session->client_ip = Ip("10.0.0.1");
        session->server_ip = Ip("10.0.0.2");
        session->client_port = htons(40000);
        session->server_port = htons(80);
        TcpPacketInfo info = stream_test::InfoOf(packet);
        int result = Stream5TcpNewSession(packet, session, &info, DefaultPolicy());
        if (made != nullptr) {
            *made = result;
        }
        return session;
    }
};

// seq 1000, ack 5000, window 8192, TTL 64, packet time 7.
TEST_F(TcpSessionTest, EachStartingPacketFillsBothTrackersAsItsCaseSays) {
    ConfigureTcp({"ports client 80"});
    struct Case {
        const char* name;
        uint8_t flags;
        std::string payload;
        bool from_server;
        uint16_t state;
        uint8_t direction;
        uint32_t session_flags;  // beside the phase count
        Fields client;
        Fields server;
    };
    using S = Stream5TcpState;
    const Case cases[] = {
        {"SYN",
         TCP_SYN,
         "",
         false,
         0,
         1,
         SSNFLAG_SEEN_CLIENT,
         {S::TCP_STATE_SYN_SENT, 64, 1000, 8192, 7, 1001, 1002, 0, 0, 0},
         {S::TCP_STATE_LISTEN, 0, 0, 0, 0, 0, 0, 1001, 1001, 1001}},
        {"SYN+ACK",
         TCP_SYN | TCP_ACK,
         "",
         true,
         0,
         0,
         SSNFLAG_SEEN_SERVER,
         {S::TCP_STATE_SYN_SENT, 0, 4999, 0, 0, 0, 0, 1001, 1001, 1001},
         {S::TCP_STATE_SYN_RCVD, 64, 1000, 8192, 7, 1001, 1002, 5000, 5000, 5000}},
        {"handshake ACK",
         TCP_ACK,
         "",
         false,
         STREAM5_STATE_ESTABLISHED,
         1,
         SSNFLAG_SEEN_CLIENT,
         {S::TCP_STATE_ESTABLISHED, 64, 1000, 8192, 7, 1001, 1002, 0, 0, 0},
         {S::TCP_STATE_ESTABLISHED, 0, 0, 0, 0, 0, 0, 1001, 1001, 1001}},
        {"client data",
         TCP_PSH | TCP_ACK,
         "hello",
         false,
         STREAM5_STATE_MIDSTREAM,
         1,
         SSNFLAG_SEEN_CLIENT,
         {S::TCP_STATE_ESTABLISHED, 64, 1000, 8192, 7, 1000, 1001, 0, 0, 0},
         {S::TCP_STATE_ESTABLISHED, 0, 0, 0, 0, 4999, 0, 1000, 1000, 1000}},
        {"server data",
         TCP_PSH | TCP_ACK,
         "hello",
         true,
         STREAM5_STATE_MIDSTREAM,
         0,
         SSNFLAG_SEEN_SERVER,
         {S::TCP_STATE_ESTABLISHED, 0, 4999, 0, 0, 0, 0, 1000, 1000, 1000},
         {S::TCP_STATE_ESTABLISHED, 64, 1000, 8192, 7, 1000, 1001, 4999, 5000, 5000}},
    };
    for (const Case& c : cases) {
        Segment segment;
        if (c.from_server) {
            segment.source = "10.0.0.2";
            segment.source_port = 80;
            segment.destination = "10.0.0.1";
            segment.destination_port = 40000;
        }
        segment.flags = c.flags;
        segment.ack = 5000;
        segment.payload = c.payload;
        int made = 0;
        StreamSession* session = Start(segment, c.state, c.direction, &made);
        ASSERT_EQ(made, 1) << c.name;
        const TcpSession* tcp = Stream5TcpSessionOf(session);
        ASSERT_NE(tcp, nullptr) << c.name;
        EXPECT_EQ(tcp->session, session) << c.name;
        EXPECT_EQ(FieldsOf(tcp->client), c.client) << c.name;
        EXPECT_EQ(FieldsOf(tcp->server), c.server) << c.name;
        EXPECT_EQ(session->session_flags, c.session_flags | SSNFLAG_COUNTED_INITIALIZE) << c.name;
        // Data the client sends to port 80 is reassembled, the answer not.
        EXPECT_EQ(tcp->server.flush_policy, STREAM_FLPOLICY_FOOTPRINT) << c.name;
        EXPECT_EQ(tcp->client.flush_policy, STREAM_FLPOLICY_IGNORE) << c.name;
        EXPECT_EQ(tcp->server.os_policy, STREAM_POLICY_BSD) << c.name;
        EXPECT_EQ(session->expire_time, 7u * 100 + 30 * 100) << c.name;
        SessionCacheDeleteSession(tcp_session_cache, session, "test");
    }
    EXPECT_EQ(stream5_stats.tcp_streamtrackers_created, 5u);
    EXPECT_EQ(stream5_stats.tcp_streamtrackers_released, 5u);
    EXPECT_EQ(perf_base_stats.midstream_sessions, 2u);

    // A bare ACK of a handshake not yet complete starts nothing.
    Segment ack;
    ack.flags = TCP_ACK;
    int made = -1;
    StreamSession* session = Start(ack, STREAM5_STATE_SYN_ACK, 1, &made);
    EXPECT_EQ(made, 0);
    EXPECT_EQ(session->protocol_data, nullptr);
    EXPECT_EQ(stream5_stats.tcp_streamtrackers_created, 5u);
}

TEST_F(TcpSessionTest, TheSenderOptionsAndEcnGoToTheTalker) {
    ConfigureTcp({"ports client 80"});
    struct Case {
        const char* name;
        uint8_t flags;
        velto_test::Bytes options;
        uint16_t mss;
        uint16_t wscale;
        uint8_t tracker_flags;
        uint32_t ts_last;
        uint32_t ecn;
    };
    const Case cases[] = {
        // A missing timestamp counts as the zero one: "zero or missing".
        {"MSS and window scale 15", TCP_SYN,
         stream_test::Join({stream_test::MssOption(1460), stream_test::WscaleOption(15)}), 1460, 14,
         TF_MSS | TF_WSCALE | TF_TSTAMP_ZERO, 0, 0},
        {"window scale 7", TCP_SYN, stream_test::WscaleOption(7), 0, 7, TF_WSCALE | TF_TSTAMP_ZERO,
         0, 0},
        {"zero timestamp", TCP_SYN, stream_test::TimestampOption(0), 0, 0,
         TF_TSTAMP | TF_TSTAMP_ZERO, 0, 0},
        {"timestamp", TCP_SYN, stream_test::TimestampOption(0x01020304), 0, 0, TF_TSTAMP,
         0x01020304, 0},
        {"ECN query", TCP_SYN | 0xC0, {}, 0, 0, TF_TSTAMP_ZERO, 0, SSNFLAG_ECN_CLIENT_QUERY},
        {"ECE alone", TCP_SYN | 0x40, {}, 0, 0, TF_TSTAMP_ZERO, 0, 0},
    };
    for (const Case& c : cases) {
        Segment segment;
        segment.flags = c.flags;
        segment.options = c.options;
        StreamSession* session = Start(segment);
        const StreamTracker& client = Stream5TcpSessionOf(session)->client;
        EXPECT_EQ(client.mss, c.mss) << c.name;
        EXPECT_EQ(client.wscale, c.wscale) << c.name;
        EXPECT_EQ(client.flags, c.tracker_flags) << c.name;
        EXPECT_EQ(client.ts_last, c.ts_last) << c.name;
        EXPECT_EQ(session->session_flags & SSNFLAG_ECN_CLIENT_QUERY, c.ecn) << c.name;
        EXPECT_EQ(Stream5TcpSessionOf(session)->server.flags, 0) << c.name;
        SessionCacheDeleteSession(tcp_session_cache, session, "test");
    }
    Segment answer;
    answer.source = "10.0.0.2";
    answer.source_port = 80;
    answer.destination = "10.0.0.1";
    answer.destination_port = 40000;
    answer.flags = TCP_SYN | TCP_ACK | 0xC0;
    StreamSession* session = Start(answer, 0, 0);
    EXPECT_EQ(session->session_flags & (SSNFLAG_ECN_SERVER_REPLY | SSNFLAG_ECN_CLIENT_QUERY),
              SSNFLAG_ECN_SERVER_REPLY);
}

TEST_F(TcpSessionTest, EndpointsTakeTheirBoundPoliciesAndEthernetAddresses) {
    ConfigureTcp({"ports client 80, policy linux",
                  "bind_to 10.0.0.1, policy windows, ports server 80",
                  "bind_to 10.0.0.2, policy macos, ports client 25"});
    Segment syn;
    syn.source_mac = {2, 0, 0, 0, 0, 1};
    syn.destination_mac = {2, 0, 0, 0, 0, 2};
    StreamSession* session = Start(syn);
    const TcpSession* tcp = Stream5TcpSessionOf(session);
    const Stream5TcpConfig* config = PolicyConfig()->tcp_config;
    // The talker's policy is the one bound to its address; the listener's
    // the one the packet came with (the default one here).
    EXPECT_EQ(tcp->client.tcp_policy, config->policy_list[1]);
    EXPECT_EQ(tcp->client.os_policy, STREAM_POLICY_WINDOWS);
    EXPECT_EQ(tcp->client.reassembly_policy, STREAM_POLICY_WINDOWS);
    EXPECT_EQ(tcp->server.tcp_policy, config->default_policy);
    EXPECT_EQ(tcp->server.os_policy, STREAM_POLICY_LINUX);
    // Port 80's client direction in the server tracker's policy, its server
    // direction in the client tracker's.
    EXPECT_EQ(tcp->server.flush_policy, STREAM_FLPOLICY_FOOTPRINT);
    EXPECT_EQ(tcp->client.flush_policy, STREAM_FLPOLICY_FOOTPRINT);
    const uint8_t client_mac[6] = {2, 0, 0, 0, 0, 1};
    const uint8_t server_mac[6] = {2, 0, 0, 0, 0, 2};
    EXPECT_EQ(memcmp(tcp->client.mac_addr, client_mac, 6), 0);
    EXPECT_EQ(memcmp(tcp->server.mac_addr, server_mac, 6), 0);
    SessionCacheDeleteSession(tcp_session_cache, session, "test");

    // Server data: the server port is the source port.
    Segment data;
    data.source = "10.0.0.2";
    data.source_port = 25;
    data.destination = "10.0.0.1";
    data.destination_port = 40000;
    data.flags = TCP_PSH | TCP_ACK;
    data.payload = "220 ready";
    session = Start(data, STREAM5_STATE_MIDSTREAM, 0);
    tcp = Stream5TcpSessionOf(session);
    EXPECT_EQ(tcp->server.tcp_policy, config->policy_list[2]);
    EXPECT_EQ(tcp->server.flush_policy, STREAM_FLPOLICY_FOOTPRINT);
    EXPECT_EQ(tcp->client.flush_policy, STREAM_FLPOLICY_IGNORE);
}

TEST_F(TcpSessionTest, ALaterSynAckFillsTheServerSide) {
    ConfigureTcp({"ports client 80"});
    Segment syn;
    StreamSession* session = Start(syn);
    TcpSession* tcp = Stream5TcpSessionOf(session);
    for (bool with_timestamp : {true, false}) {
        Segment answer;
        answer.source = "10.0.0.2";
        answer.source_port = 80;
        answer.destination = "10.0.0.1";
        answer.destination_port = 40000;
        answer.flags = TCP_SYN | TCP_ACK;
        answer.seq = 7000;
        answer.ack = 1001;
        answer.ttl = 50;
        answer.seconds = 9;
        answer.options =
            with_timestamp
                ? stream_test::Join({stream_test::MssOption(536), stream_test::TimestampOption(77)})
                : stream_test::MssOption(536);
        tcp->server = StreamTracker{};
        tcp->server.tcp_policy = DefaultPolicy();
        Packet* packet = PacketOf(answer);
        TcpPacketInfo info = stream_test::InfoOf(packet);
        Stream5TcpRecordSynAck(packet, &info, tcp);
        EXPECT_EQ(FieldsOf(tcp->server), (Fields{TCP_STATE_SYN_RCVD, 50, 7000, 8192,
                                                 with_timestamp ? 9u : 0u, 7001, 7002, 0, 0, 0}))
            << with_timestamp;
        EXPECT_EQ(tcp->server.mss, 536);
        EXPECT_EQ(tcp->server.flags, with_timestamp ? TF_MSS | TF_TSTAMP : TF_MSS | TF_TSTAMP_ZERO);
        EXPECT_EQ(tcp->server.ts_last, with_timestamp ? 77u : 0u);
        EXPECT_EQ(tcp->client.expected_seq, 7001u);
        EXPECT_EQ(tcp->client.base_seq, 7001u);
        EXPECT_EQ(tcp->client.ack_base, 7001u);
    }
    // A session picked up in mid-stream keeps its server state.
    session->session_state |= STREAM5_STATE_MIDSTREAM;
    tcp->server.state = TCP_STATE_ESTABLISHED;
    Segment answer;
    answer.flags = TCP_SYN | TCP_ACK;
    Packet* packet = PacketOf(answer);
    TcpPacketInfo info = stream_test::InfoOf(packet);
    Stream5TcpRecordSynAck(packet, &info, tcp);
    EXPECT_EQ(tcp->server.state, TCP_STATE_ESTABLISHED);
}

TEST_F(TcpSessionTest, PhaseCountsMoveOnceEachAndSettleWhenTheSessionGoes) {
    struct Counts {
        uint64_t initializing;
        uint64_t established;
        uint64_t closing;
        bool operator==(const Counts&) const = default;
    };
    struct Case {
        std::vector<uint8_t> events;
        Counts after;
    };
    const Case cases[] = {
        {{S5_TCP_COUNT_NEW}, {1, 0, 0}},
        {{S5_TCP_COUNT_NEW, S5_TCP_COUNT_NEW}, {1, 0, 0}},
        {{S5_TCP_COUNT_NEW, S5_TCP_COUNT_GONE}, {0, 0, 0}},
        {{S5_TCP_COUNT_NEW, S5_TCP_COUNT_ESTABLISHED}, {0, 1, 0}},
        {{S5_TCP_COUNT_NEW, S5_TCP_COUNT_ESTABLISHED, S5_TCP_COUNT_ESTABLISHED}, {0, 1, 0}},
        {{S5_TCP_COUNT_NEW, S5_TCP_COUNT_ESTABLISHED, S5_TCP_COUNT_GONE}, {0, 0, 0}},
        {{S5_TCP_COUNT_NEW, S5_TCP_COUNT_ESTABLISHED, S5_TCP_COUNT_CLOSING}, {0, 0, 1}},
        {{S5_TCP_COUNT_NEW, S5_TCP_COUNT_ESTABLISHED, S5_TCP_COUNT_CLOSING, S5_TCP_COUNT_CLOSING},
         {0, 0, 1}},
        {{S5_TCP_COUNT_NEW, S5_TCP_COUNT_ESTABLISHED, S5_TCP_COUNT_CLOSING, S5_TCP_COUNT_GONE},
         {0, 0, 0}},
        {{S5_TCP_COUNT_NEW, S5_TCP_COUNT_CLOSING}, {0, 0, 1}},
        {{S5_TCP_COUNT_GONE}, {0, 0, 0}},
        {{S5_TCP_COUNT_ESTABLISHED, S5_TCP_COUNT_GONE}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        PerfBaseStats stats{};
        StreamSession session{};
        std::string trace;
        for (uint8_t event : c.events) {
            Stream5TcpCountState(&stats, &session, event);
            trace += std::to_string(event) + " ";
        }
        Counts counts{stats.sessions_initializing, stats.sessions_established,
                      stats.sessions_closing};
        EXPECT_TRUE(counts == c.after) << trace << "-> " << counts.initializing << " "
                                       << counts.established << " " << counts.closing;
    }
    PerfBaseStats stats{};
    Stream5TcpCountState(&stats, nullptr, S5_TCP_COUNT_NEW);
    EXPECT_EQ(stats.sessions_initializing, 0u);
}

TEST_F(TcpSessionTest, CleanUpReleasesThePartWithItsEndReason) {
    ConfigureTcp({"ports client 80"});
    struct Case {
        uint32_t mark;
        uint64_t PerfBaseStats::*reason;
    };
    const Case cases[] = {
        {SSNFLAG_PRUNED, &PerfBaseStats::pruned_sessions},
        {SSNFLAG_TIMEDOUT, &PerfBaseStats::stream_timeouts},
        {0, &PerfBaseStats::closed_sessions},
        {SSNFLAG_PRUNED | SSNFLAG_TIMEDOUT, &PerfBaseStats::pruned_sessions},
    };
    for (const Case& c : cases) {
        perf_base_stats = {};
        Segment syn;
        StreamSession* session = Start(syn);
        ASSERT_EQ(perf_base_stats.current_sessions, 1u);
        session->session_flags |= c.mark;
        session->ignore_direction = SSN_DIR_BOTH;
        uint64_t deleted = stream5_stats.tcp_streamtrackers_released;
        EXPECT_EQ(tcp_session_pool.used, 1u);
        Stream5TcpSessionCleanup(session);
        EXPECT_EQ(session->protocol_data, nullptr);
        EXPECT_EQ(session->session_flags, 0u);
        EXPECT_EQ(session->session_state, 0);
        EXPECT_EQ(session->expire_time, 0u);
        EXPECT_EQ(session->ignore_direction, 0);
        EXPECT_EQ(stream5_stats.tcp_streamtrackers_released, deleted + 1);
        EXPECT_EQ(perf_base_stats.*c.reason, 1u) << c.mark;
        EXPECT_EQ(perf_base_stats.pruned_sessions + perf_base_stats.stream_timeouts +
                      perf_base_stats.closed_sessions,
                  1u);
        EXPECT_EQ(perf_base_stats.current_sessions, 0u);
        EXPECT_EQ(perf_base_stats.sessions_initializing, 0u);
        EXPECT_EQ(tcp_session_pool.used, 0u);
        // Without a TCP part only the phase count is settled.
        Stream5TcpSessionCleanup(session);
        EXPECT_EQ(stream5_stats.tcp_streamtrackers_released, deleted + 1);
        SessionCacheDeleteSession(tcp_session_cache, session, "test");
    }
    // The cache's own deletion runs the clean-up.
    perf_base_stats = {};
    Segment syn;
    Start(syn);
    SessionCachePurge(tcp_session_cache);
    EXPECT_EQ(perf_base_stats.pruned_sessions, 1u);
    EXPECT_EQ(tcp_session_pool.used, 0u);
}

TEST_F(TcpSessionTest, RateFiltersOnGenerator135AskForTheSessionEvents) {
    config->rate_filter_settings = RateFilterTableNew();
    RateFilterNode filter{};
    filter.gen_id = GENERATOR_INTERNAL;
    filter.sig_id = INTERNAL_EVENT_SESSION_ADD;
    filter.tracking = RF_TRACK_BY_RULE;
    filter.count = 10;
    filter.seconds = 1;
    filter.new_action = 3;
    filter.timeout = 5;
    ASSERT_EQ(RateFilterCreate(config->rate_filter_settings, &filter), 0);
    EventQueueConfigSetup(config);
    ConfigureTcp({"ports client 80"});
    for (uint16_t port : {40001, 40002}) {
        Segment syn;
        syn.source_port = port;
        Start(syn);
    }
    using Event = std::pair<uint32_t, uint32_t>;
    EXPECT_EQ(QueuedEvents(), (std::vector<Event>{{135, 2}, {135, 2}}));
    EventQueueReset();
    // Counting sessions made needs their removals counted too.
    SessionCachePurge(tcp_session_cache);
    EXPECT_EQ(QueuedEvents(), (std::vector<Event>{{135, 3}, {135, 3}}));
    EXPECT_EQ(stream5_stats.internal_events, 4u);
    EventQueueReset();
}

TEST_F(TcpSessionTest, WithoutARateFilterNoSessionEventIsQueued) {
    EventQueueConfigSetup(config);
    ConfigureTcp({"ports client 80"});
    Segment syn;
    Start(syn);
    SessionCachePurge(tcp_session_cache);
    EXPECT_TRUE(QueuedEvents().empty());
    EXPECT_EQ(stream5_stats.internal_events, 0u);
}

TEST_F(TcpSessionTest, NamingTheOtherSideAsClientExchangesTheTrackersWhole) {
    ConfigureTcp({"ports client 80"});
    Segment syn;
    StreamSession* session = Start(syn);
    TcpSession* tcp = Stream5TcpSessionOf(session);
    const StreamTracker client = tcp->client;
    const StreamTracker server = tcp->server;
    stream_interface->setClientEndpoint(session, SSN_DIR_CLIENT, Ip("10.0.0.2"), htons(80));
    EXPECT_EQ(session->client_ip, Ip("10.0.0.2"));
    EXPECT_EQ(session->client_port, htons(80));
    EXPECT_EQ(memcmp(&tcp->client, &server, sizeof server), 0);
    EXPECT_EQ(memcmp(&tcp->server, &client, sizeof client), 0);
    EXPECT_EQ(session->direction, 1);
    // The current client with side 1 on a session started from it: nothing.
    stream_interface->setClientEndpoint(session, SSN_DIR_CLIENT, Ip("10.0.0.2"), htons(80));
    EXPECT_EQ(memcmp(&tcp->client, &server, sizeof server), 0);
}

// The safe form of ICMP unreachables on TCP sessions: RFC 5927's SND.UNA <=
// s < SND.NXT, from one below unacked_seq, modulo 2^32.
TEST_F(TcpSessionTest, AQuotedSequenceFitsOnlyTheSendersWindow) {
    ConfigureTcp({"ports client 80"});
    Segment syn;
    StreamSession* session = Start(syn);
    TcpSession* tcp = Stream5TcpSessionOf(session);
    const uint32_t client = Ip("10.0.0.1");
    const uint32_t server = Ip("10.0.0.2");
    struct Case {
        uint32_t unacked;
        uint32_t next;
        uint32_t sequence;
        bool fits;
    };
    const Case cases[] = {
        {1001, 1002, 1000, true},  // the SYN of a sender of only a SYN
        {1001, 1002, 1001, true},
        {1001, 1002, 1002, false},  // SND.NXT itself
        {1001, 1002, 999, false},
        {5000, 5400, 5399, true},
        {5000, 5400, 4999, true},
        {5000, 5400, 4998, false},
        {0xFFFFFFF0u, 0x10, 0x5, true},  // across the wrap
        {0xFFFFFFF0u, 0x10, 0xFFFFFFEFu, true},
        {0xFFFFFFF0u, 0x10, 0x10, false},
        {0xFFFFFFF0u, 0x10, 0x80000000u, false},
        {5000, 0, 5000, false},  // nothing sent yet (next_seq 0)
    };
    for (const Case& c : cases) {
        tcp->client.unacked_seq = c.unacked;
        tcp->client.next_seq = c.next;
        EXPECT_EQ(Stream5TcpQuotedSequenceInWindow(session, client, 40000, c.sequence), c.fits)
            << c.unacked << " " << c.next << " " << c.sequence;
    }
    // The server's own window decides for what the server sent.
    EXPECT_FALSE(Stream5TcpQuotedSequenceInWindow(session, server, 80, 7050));
    tcp->server.unacked_seq = 7001;
    tcp->server.next_seq = 7100;
    EXPECT_TRUE(Stream5TcpQuotedSequenceInWindow(session, server, 80, 7050));
    EXPECT_FALSE(Stream5TcpQuotedSequenceInWindow(session, Ip("10.0.0.3"), 80, 7050));
    EXPECT_FALSE(Stream5TcpQuotedSequenceInWindow(session, server, 81, 7050));
    Stream5TcpSessionCleanup(session);
    EXPECT_FALSE(Stream5TcpQuotedSequenceInWindow(session, server, 80, 7050));
}

}  // namespace
