// The TCP state machine in process: Stream5Process over the frames of a
// capture the test writes, with both trackers' states and sequence numbers
// and the session's state and flags checked after each packet (also across
// the 2^32 wrap), the closes, sessions picked up in mid-stream, the
// handshake rules, RST acceptance per operating system, second SYNs,
// flagless data, expiry and restarts, ignored sides, expected channels and
// the internal SYN event.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "detect.h"
#include "kvutil/kvghash.h"
#include "kvutil/kvxhash.h"
#include "preprocessors/Stream5/stream5_expect.h"
#include "rate_filter.h"
#include "stream/tcp_fixture.h"

namespace {

using stream_test::DecodedFrame;
using stream_test::Ip;
using stream_test::TcpFlow;
using stream_test::Tweak;
using velto_test::TCP_ACK;
using velto_test::TCP_FIN;
using velto_test::TCP_PSH;
using velto_test::TCP_RST;
using velto_test::TCP_SYN;

// A tracker as the tests compare it.
struct TrackerView {
    uint8_t state;
    uint32_t expected_seq;
    uint32_t ack_base;
    uint32_t unacked_seq;
    uint32_t next_seq;
    bool operator==(const TrackerView&) const = default;
};

// The session after a packet (`session` false: the packet has none).
struct View {
    bool session;
    TrackerView client;
    TrackerView server;
    uint16_t session_state;
    uint32_t session_flags;
    bool handshake;  // the packet completed the handshake
    bool operator==(const View&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TrackerView& t) {
    return out << "{" << int{t.state} << " exp " << t.expected_seq << " ackb " << t.ack_base
               << " una " << t.unacked_seq << " nxt " << t.next_seq << "}";
}
std::ostream& operator<<(std::ostream& out, const View& v) {
    if (!v.session) {
        return out << "no session";
    }
    return out << "client " << v.client << " server " << v.server << " state 0x" << std::hex
               << v.session_state << " flags 0x" << v.session_flags << std::dec
               << (v.handshake ? " handshake" : "");
}

TrackerView ViewOf(const StreamTracker& t) {
    return {t.state, t.expected_seq, t.ack_base, t.unacked_seq, t.next_seq};
}

const velto_test::Endpoint kClient = {"10.0.0.1", 40000};
const velto_test::Endpoint kServer = {"10.0.0.2", 80};

// A window-scale option on the SYNs makes the session from the first one.
const velto_test::Bytes kWscale0 = stream_test::WscaleOption(0);

class TcpStateTest : public stream_test::TcpTest {
  protected:
    std::vector<std::unique_ptr<DecodedFrame>> decoded;

    void SetUp() override {
        TcpTest::SetUp();
        tcp_handshake_grace = 0;
    }

    // Every frame through the front end, as the packet road runs it; the
    // session after each.
    std::vector<View> Run(const TcpFlow& flow) { return Run(flow.Frames()); }
    std::vector<View> Run(const std::vector<velto_test::TimedFrame>& frames) {
        std::vector<View> views;
        for (const velto_test::CapturedFrame& captured : ThroughCapture(frames)) {
            decoded.push_back(std::make_unique<DecodedFrame>(captured));
            Packet* packet = decoded.back()->packet();
            packet->preprocessor_mask = UINT32_MAX;
            do_detect_content = 1;
            Stream5Process(packet, nullptr);
            views.push_back(Look(packet));
        }
        return views;
    }
    static View Look(const Packet* packet) {
        const auto* session = static_cast<const StreamSession*>(packet->session);
        View view{};
        view.handshake = (packet->flags & PKT_SESSION_HANDSHAKE) != 0;
        if (session == nullptr) {
            return view;
        }
        view.session = true;
        if (const TcpSession* tcp = Stream5TcpSessionOf(session)) {
            view.client = ViewOf(tcp->client);
            view.server = ViewOf(tcp->server);
        }
        view.session_state = session->session_state;
        view.session_flags = session->session_flags;
        return view;
    }
    StreamSession* SessionAt(size_t index) {
        return static_cast<StreamSession*>(decoded[index]->packet()->session);
    }
    Packet* PacketAt(size_t index) { return decoded[index]->packet(); }
};

// ---- A whole connection, packet by packet ----

class TcpCloseTest : public TcpStateTest,
                     public ::testing::WithParamInterface<std::pair<uint32_t, uint32_t>> {};

constexpr uint32_t kSeen = SSNFLAG_SEEN_CLIENT | SSNFLAG_SEEN_SERVER;
constexpr uint32_t kCounted = SSNFLAG_COUNTED_INITIALIZE | SSNFLAG_COUNTED_ESTABLISH;

TEST_P(TcpCloseTest, AnActiveCloseRemovesTheSessionAtTheLastAck) {
    ConfigureTcp({"ports client 80"});
    const auto [c, s] = GetParam();
    TcpFlow flow(kClient, kServer, c, s);
    flow.Handshake(kWscale0, kWscale0)
        .ClientSends("hello")
        .ServerSends("world!")
        .Client(TCP_FIN | TCP_ACK)
        .Server(TCP_FIN | TCP_ACK)
        .Client(TCP_ACK);
    using S = Stream5TcpState;
    const std::vector<View> expected = {
        {true,
         {S::TCP_STATE_SYN_SENT, 0, 0, c + 1, c + 2},
         {S::TCP_STATE_LISTEN, c + 1, c + 1, 0, 0},
         STREAM5_STATE_SYN,
         SSNFLAG_SEEN_CLIENT | SSNFLAG_COUNTED_INITIALIZE,
         false},
        {true,
         {S::TCP_STATE_SYN_SENT, s + 1, s + 1, c + 1, c + 2},
         {S::TCP_STATE_SYN_RCVD, c + 1, c + 1, s + 1, s + 2},
         STREAM5_STATE_SYN | STREAM5_STATE_SYN_ACK,
         kSeen | SSNFLAG_COUNTED_INITIALIZE,
         false},
        {true,
         {S::TCP_STATE_ESTABLISHED, s + 1, s + 1, c + 1, c + 2},
         {S::TCP_STATE_ESTABLISHED, c + 1, c + 1, s + 1, s + 2},
         0xF,
         kSeen | SSNFLAG_ESTABLISHED | kCounted,
         true},
        {true,
         {S::TCP_STATE_ESTABLISHED, s + 1, s + 1, c + 1, c + 6},
         {S::TCP_STATE_ESTABLISHED, c + 6, c + 1, s + 1, s + 2},
         0xF,
         kSeen | SSNFLAG_ESTABLISHED | kCounted,
         false},
        {true,
         {S::TCP_STATE_ESTABLISHED, s + 7, s + 1, c + 1, c + 6},
         {S::TCP_STATE_ESTABLISHED, c + 6, c + 6, s + 1, s + 7},
         0xF,
         kSeen | SSNFLAG_ESTABLISHED | kCounted,
         false},
        {true,
         {S::TCP_STATE_FIN_WAIT_1, s + 7, s + 7, c + 6, c + 7},
         {S::TCP_STATE_ESTABLISHED, c + 6, c + 6, s + 1, s + 7},
         0xF,
         kSeen | SSNFLAG_ESTABLISHED | kCounted | SSNFLAG_COUNTED_CLOSING,
         false},
        {true,
         {S::TCP_STATE_FIN_WAIT_2, s + 7, s + 7, c + 6, c + 7},
         {S::TCP_STATE_LAST_ACK, c + 6, c + 7, s + 7, s + 8},
         0xF,
         kSeen | SSNFLAG_ESTABLISHED | kCounted | SSNFLAG_COUNTED_CLOSING,
         false},
        {false, {}, {}, 0, 0, false},  // "closed normally": removed
    };
    std::vector<View> views = Run(flow);
    ASSERT_EQ(views.size(), expected.size());
    for (size_t i = 0; i < views.size(); i++) {
        EXPECT_EQ(views[i], expected[i]) << "after packet " << i + 1;
    }
    EXPECT_EQ(kvxhash_count(tcp_session_cache->table), 0);
    EXPECT_EQ(stream5_stats.total_tcp_sessions, 1u);
    EXPECT_EQ(stream5_stats.tcp_streamtrackers_created, 1u);
    EXPECT_EQ(stream5_stats.tcp_streamtrackers_released, 1u);
    EXPECT_EQ(stream5_stats.tcp_discards, 0u);
    EXPECT_EQ(perf_base_stats.closed_sessions, 1u);
    EXPECT_EQ(perf_base_stats.sessions_closing, 0u);
    // The client's data was queued (only port 80's client side is
    // reassembled) and went with the session.
    EXPECT_EQ(stream5_stats.tcp_streamsegs_created, 1u);
    EXPECT_EQ(stream5_stats.tcp_streamsegs_released, 1u);
    EXPECT_EQ(stream5_mem_in_use, 0u);
}

INSTANTIATE_TEST_SUITE_P(Isns, TcpCloseTest,
                         ::testing::Values(std::make_pair(1000u, 5000u),
                                           std::make_pair(0xFFFFFFFDu, 0xFFFFFFFBu)));

TEST_F(TcpStateTest, APassiveCloseLeavesTheSessionOpen) {
    ConfigureTcp({"ports client 80"});
    TcpFlow flow(kClient, kServer);
    flow.Handshake(kWscale0, kWscale0)
        .Client(TCP_FIN | TCP_ACK)
        .Server(TCP_ACK)
        .Server(TCP_FIN | TCP_ACK)
        .Client(TCP_ACK);
    std::vector<View> views = Run(flow);
    const View& last = views.back();
    ASSERT_TRUE(last.session);
    EXPECT_EQ(last.client.state, TCP_STATE_FIN_WAIT_2);
    EXPECT_EQ(last.server.state, TCP_STATE_CLOSE_WAIT);
    EXPECT_EQ(views[4].server.state, TCP_STATE_CLOSE_WAIT);  // the ACK took the queued state
    EXPECT_EQ(kvxhash_count(tcp_session_cache->table), 1);
    EXPECT_EQ(stream5_stats.tcp_streamtrackers_released, 0u);
}

// ---- Starting sessions ----

TEST_F(TcpStateTest, WithoutAWindowScaleTheSynMakesNoSessionAndTheSynAckMakesOne) {
    ConfigureTcp({"ports client 80"});
    TcpFlow flow(kClient, kServer);
    flow.Handshake();
    std::vector<View> views = Run(flow);
    EXPECT_FALSE(views[0].session);
    ASSERT_TRUE(views[1].session);
    StreamSession* session = SessionAt(1);
    EXPECT_EQ(session->client_ip, Ip("10.0.0.1"));  // the SYN+ACK's destination
    EXPECT_EQ(session->client_port, htons(40000));
    EXPECT_EQ(session->direction, 0);
    EXPECT_EQ(views[1].server.state, TCP_STATE_SYN_RCVD);
    EXPECT_EQ(views[1].client.state, TCP_STATE_SYN_SENT);
    // The ACK completes the handshake as the session state has it.
    EXPECT_EQ(views[2].client.state, TCP_STATE_ESTABLISHED);
    EXPECT_EQ(views[2].server.state, TCP_STATE_ESTABLISHED);
    EXPECT_TRUE(views[2].handshake);
    EXPECT_EQ(stream5_stats.total_tcp_sessions, 1u);
}

TEST_F(TcpStateTest, DataWithoutHandshakeMakesTheLargerPortTheClient) {
    struct Case {
        uint16_t source_port;
        uint16_t destination_port;
        const char* client;
        uint16_t client_port;
        uint8_t direction;
    };
    const Case cases[] = {
        {40000, 80, "10.0.0.1", 40000, 1},
        {80, 40000, "10.0.0.2", 40000, 0},
        {5000, 5000, "10.0.0.2", 5000, 0},  // equal ports: the destination
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.source_port) + " -> " + std::to_string(c.destination_port));
        ConfigureTcp({"ports both 80 5000 40000"});
        TcpFlow flow({"10.0.0.1", c.source_port}, {"10.0.0.2", c.destination_port});
        flow.ClientSends("from the first").ServerSends("and back");
        std::vector<View> views = Run(flow);
        StreamSession* session = SessionAt(0);
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(session->client_ip, Ip(c.client));
        EXPECT_EQ(session->client_port, htons(c.client_port));
        EXPECT_EQ(session->direction, c.direction);
        EXPECT_EQ(views[0].session_state, STREAM5_STATE_MIDSTREAM);
        EXPECT_NE(views[0].session_flags & SSNFLAG_MIDSTREAM, 0u);
        EXPECT_EQ(views[0].client.state, TCP_STATE_ESTABLISHED);
        EXPECT_EQ(views[0].server.state, TCP_STATE_ESTABLISHED);
        // The answer from the other side establishes it.
        EXPECT_EQ(views[1].session_state, STREAM5_STATE_MIDSTREAM | STREAM5_STATE_ESTABLISHED);
        EXPECT_NE(views[1].session_flags & SSNFLAG_ESTABLISHED, 0u);
        EXPECT_EQ(perf_base_stats.midstream_sessions, 1u);
        EXPECT_EQ(perf_base_stats.sessions_established, 1u);
        decoded.clear();
        StartOver();
    }
}

// Under require_3whs a SYN makes the session; data of a flow without one
// is picked up only while the handshake timeout has not passed since the
// first packet of the run.
TEST_F(TcpStateTest, RequiredHandshakesPickDataUpOnlyWithinTheirTimeout) {
    struct Case {
        const char* policy;
        int64_t data_time;
        bool picked_up;
    };
    const Case cases[] = {
        {"require_3whs", 100, false},    {"require_3whs 60", 100, true},
        {"require_3whs 60", 159, true},  {"require_3whs 60", 160, false},
        {"require_3whs 60", 300, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.policy) + " at " + std::to_string(c.data_time));
        ConfigureTcp({(std::string(c.policy) + ", ports both 80").c_str()});
        TcpFlow first(kClient, kServer);
        first.At(100).Client(TCP_SYN);  // the run's first packet
        TcpFlow data({"10.0.0.3", 40001}, kServer);
        data.At(c.data_time).ClientSends("mid-stream");
        std::vector<velto_test::TimedFrame> frames = first.Frames();
        frames.push_back(data.Frames()[0]);
        std::vector<View> views = Run(frames);
        EXPECT_TRUE(views[0].session);
        EXPECT_EQ(views[0].session_state, STREAM5_STATE_SYN);
        EXPECT_EQ(views[1].session, c.picked_up);
        EXPECT_EQ(stream5_stats.total_tcp_sessions, c.picked_up ? 2u : 1u);
        decoded.clear();
        StartOver();
    }
}

// ---- Resets and second SYNs ----

TEST_F(TcpStateTest, EachOperatingSystemTakesTheResetsItsStackTakes) {
    StreamTracker listener{};
    listener.expected_seq = 1000;
    listener.ack_base = 1000;
    listener.window = 100;
    struct Case {
        uint16_t os;
        std::vector<bool> accepted;  // seq expected, +1, -1, +100
    };
    using P = Stream5OsPolicy;
    const std::vector<bool> exact = {true, false, false, false};
    const std::vector<bool> window = {true, true, false, false};
    const std::vector<bool> onward = {true, true, false, true};
    const Case cases[] = {
        {P::STREAM_POLICY_FIRST, exact},      {P::STREAM_POLICY_BSD, exact},
        {P::STREAM_POLICY_LAST, exact},       {P::STREAM_POLICY_WINDOWS, exact},
        {P::STREAM_POLICY_IRIX, exact},       {P::STREAM_POLICY_MACOS, exact},
        {P::STREAM_POLICY_HPUX10, exact},     {P::STREAM_POLICY_VISTA, exact},
        {P::STREAM_POLICY_WINDOWS2K3, exact}, {P::STREAM_POLICY_LINUX, window},
        {P::STREAM_POLICY_OLD_LINUX, window}, {P::STREAM_POLICY_SOLARIS, window},
        {P::STREAM_POLICY_HPUX11, onward},    {P::STREAM_POLICY_NONE, {false, false, false, false}},
    };
    for (const Case& c : cases) {
        listener.os_policy = c.os;
        std::vector<bool> accepted;
        for (int32_t offset : {0, 1, -1, 100}) {
            TcpPacketInfo info{};
            info.seq = 1000 + static_cast<uint32_t>(offset);
            info.end_seq = info.seq;
            accepted.push_back(Stream5TcpRstAcceptable(&listener, &info) != 0);
        }
        EXPECT_EQ(accepted, c.accepted) << "policy " << c.os;
    }
}

TEST_F(TcpStateTest, ASecondSynResetsOrIsDiscardedByTheReceiversPolicy) {
    enum class Then { kReset, kDiscard };
    struct Case {
        const char* policy;
        int which;  // 0 the first sequence number, 1 the expected one, 2 ten past it
        Then then;
    };
    const Case cases[] = {
        {"bsd", 0, Then::kDiscard},   {"bsd", 1, Then::kReset},
        {"bsd", 2, Then::kReset},     {"linux", 0, Then::kDiscard},
        {"linux", 2, Then::kReset},   {"windows", 0, Then::kDiscard},
        {"windows", 1, Then::kReset}, {"windows", 2, Then::kDiscard},
        {"vista", 1, Then::kReset},   {"macos", 1, Then::kDiscard},
        {"macos", 2, Then::kDiscard},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.policy) + " " + std::to_string(c.which));
        EventQueueConfigSetup(config);
        ConfigureTcp(
            {(std::string("detect_anomalies, ports both 80, policy ") + c.policy).c_str()});
        TcpFlow flow(kClient, kServer);
        flow.Handshake(kWscale0, kWscale0);
        const uint32_t sequences[] = {1000, flow.ClientNext(), flow.ClientNext() + 10};
        Tweak second;
        second.seq = sequences[c.which];
        second.options = kWscale0;
        second.advance = false;
        flow.Client(TCP_SYN, "", second);
        Run(flow);
        StreamSession* session = SessionAt(3);
        ASSERT_NE(session, nullptr);
        const bool reset = (session->session_flags & SSNFLAG_RESET) != 0;
        EXPECT_EQ(reset, c.then == Then::kReset);
        EXPECT_EQ(stream5_stats.tcp_discards, c.then == Then::kDiscard ? 1u : 0u);
        using Event = std::pair<uint32_t, uint32_t>;
        const std::vector<Event> none;
        const std::vector<Event> syn_on_established = {{129, 1}};
        EXPECT_EQ(QueuedEvents(), c.then == Then::kReset ? syn_on_established : none);
        if (reset) {
            EXPECT_EQ(Stream5TcpSessionOf(session)->client.state, TCP_STATE_CLOSED);
        }
        EventQueueReset();
        decoded.clear();
        StartOver();
    }
}

TEST_F(TcpStateTest, ASynOnAResetSessionStartsItAfresh) {
    ConfigureTcp({"ports both 80, policy linux"});
    TcpFlow flow(kClient, kServer);
    flow.Handshake(kWscale0, kWscale0).Client(TCP_RST | TCP_ACK);
    Tweak syn;
    syn.seq = 90000;
    syn.options = kWscale0;
    flow.Client(TCP_SYN, "", syn);
    std::vector<View> views = Run(flow);
    EXPECT_NE(views[3].session_flags & SSNFLAG_RESET, 0u);
    EXPECT_EQ(views[3].client.state, TCP_STATE_CLOSED);
    EXPECT_EQ(views[4].session_state, STREAM5_STATE_SYN);
    EXPECT_EQ(views[4].session_flags & SSNFLAG_RESET, 0u);
    EXPECT_EQ(views[4].client, (TrackerView{TCP_STATE_SYN_SENT, 0, 0, 90001, 90002}));
    EXPECT_EQ(views[4].server.state, TCP_STATE_LISTEN);
    EXPECT_EQ(stream5_stats.tcp_streamtrackers_created, 2u);
    EXPECT_EQ(stream5_stats.tcp_streamtrackers_released, 1u);
    EXPECT_EQ(perf_base_stats.sessions_initializing, 1u);  // the restarted one
    EXPECT_EQ(perf_base_stats.sessions_closing, 0u);
}

// ---- Data ----

TEST_F(TcpStateTest, DataWithoutFlagsIsQueuedOnlyForLinux) {
    for (const char* policy : {"bsd", "linux"}) {
        SCOPED_TRACE(policy);
        EventQueueConfigSetup(config);
        ConfigureTcp({(std::string("detect_anomalies, ports both 80, policy ") + policy).c_str()});
        TcpFlow flow(kClient, kServer);
        flow.Handshake(kWscale0, kWscale0).Client(0, "no flags");
        Run(flow);
        const bool linux = std::string(policy) == "linux";
        using Event = std::pair<uint32_t, uint32_t>;
        const std::vector<Event> none;
        const std::vector<Event> no_flags = {{129, 11}};
        EXPECT_EQ(QueuedEvents(), linux ? none : no_flags);
        const TcpSession* tcp = Stream5TcpSessionOf(SessionAt(decoded.size() - 1));
        ASSERT_NE(tcp, nullptr);
        EXPECT_EQ(tcp->server.seg_count, linux ? 1u : 0u);
        EventQueueReset();
        decoded.clear();
        StartOver();
    }
}

TEST_F(TcpStateTest, AnExpiredSessionStartsAgainWithItsNextPacket) {
    ConfigureTcp({"ports both 80, timeout 30"});
    TcpFlow flow(kClient, kServer);
    flow.At(10).Handshake(kWscale0, kWscale0).ClientSends("early").At(41).ClientSends("late");
    std::vector<View> views = Run(flow);
    EXPECT_EQ(SessionAt(4), SessionAt(0));  // one cache entry
    EXPECT_EQ(views[4].session_state, STREAM5_STATE_MIDSTREAM);
    EXPECT_NE(views[4].session_flags & SSNFLAG_MIDSTREAM, 0u);
    EXPECT_EQ(stream5_stats.tcp_timeouts, 1u);
    EXPECT_EQ(stream5_stats.tcp_streamtrackers_created, 2u);
    EXPECT_EQ(stream5_stats.tcp_streamtrackers_released, 1u);
    EXPECT_EQ(perf_base_stats.stream_timeouts, 1u);
    EXPECT_EQ(stream5_stats.total_tcp_sessions, 1u);
}

// ---- Sides that skip inspection ----

TEST_F(TcpStateTest, AnIgnoredSideSkipsInspectionAndCarriesOutPendingFlushes) {
    ConfigureTcp({"ports both 80"});
    TcpFlow flow(kClient, kServer);
    flow.Handshake(kWscale0, kWscale0).ClientSends("watched");
    Run(flow);
    StreamSession* session = SessionAt(3);
    TcpSession* tcp = Stream5TcpSessionOf(session);
    stream_interface->haltInspection(session, nullptr, SSN_DIR_SERVER);  // the client's packets
    tcp->server.flags |= TF_FORCE_FLUSH;
    TcpFlow more(kClient, kServer, flow.ClientNext(), flow.ServerNext());
    more.ClientSends("ignored").ServerSends("answer");
    decoded.clear();
    Run(more);
    EXPECT_EQ(tcp->server.flags & TF_FORCE_FLUSH, 0);  // carried out
    EXPECT_EQ(PacketAt(0)->preprocessor_mask, PREPROC_MASK_INSPECTION_OFF);
    EXPECT_EQ(do_detect_content, 1);  // the answer is inspected
    EXPECT_EQ(PacketAt(1)->preprocessor_mask, UINT32_MAX);
}

// An announced flow turns the announced side off: a client packet matches
// an entry for side 1, and from then on the server's packets skip
// inspection; the entry is used up.
TEST_F(TcpStateTest, AnExpectedChannelTurnsTheAnnouncedSideOff) {
    ConfigureTcp({"ports both 21"});
    ASSERT_EQ(Stream5ExpectAdd(Ip("10.0.0.1"), 0, Ip("10.0.0.2"), 21, IP_PROTOCOL_TCP,
                               SSN_DIR_CLIENT, 0, STREAM5_EXPECT_TIMEOUT, 0),
              0);
    TcpFlow flow({"10.0.0.1", 40000}, {"10.0.0.2", 21});
    flow.Handshake(kWscale0, kWscale0).ClientSends("USER a").ServerSends("331 password");
    Run(flow);
    EXPECT_EQ(SessionAt(0)->ignore_direction, SSN_DIR_CLIENT);
    std::vector<uint32_t> masks;
    for (size_t i = 0; i < decoded.size(); i++) {
        masks.push_back(PacketAt(i)->preprocessor_mask);
    }
    const uint32_t off = PREPROC_MASK_INSPECTION_OFF;
    EXPECT_EQ(masks, (std::vector<uint32_t>{off, off, UINT32_MAX, UINT32_MAX, off}));
    EXPECT_EQ(expected_channels->count, 0);
}

// ---- Counters and internal events ----

TEST_F(TcpStateTest, ARateFilterOnGenerator135AsksForAnEventPerSyn) {
    config->rate_filter_settings = RateFilterTableNew();
    RateFilterNode filter{};
    filter.gen_id = GENERATOR_INTERNAL;
    filter.sig_id = INTERNAL_EVENT_SYN_RECEIVED;
    filter.tracking = RF_TRACK_BY_RULE;
    filter.count = 100;
    filter.seconds = 1;
    filter.new_action = 3;
    filter.timeout = 5;
    ASSERT_EQ(RateFilterCreate(config->rate_filter_settings, &filter), 0);
    EventQueueConfigSetup(config);
    ConfigureTcp({"ports both 80"});
    TcpFlow flow(kClient, kServer);
    flow.Handshake(kWscale0, kWscale0);
    Run(flow);
    using Event = std::pair<uint32_t, uint32_t>;
    // Only the SYN without ACK; the SYN+ACK does not count.
    EXPECT_EQ(QueuedEvents(), (std::vector<Event>{{135, 1}}));
    EXPECT_EQ(stream5_stats.internal_events, 1u);
    EventQueueReset();
}

TEST_F(TcpStateTest, IgnoreAnyRulesKeepsPortsNoRuleNamesFromTracking) {
    ConfigureTcp({"ignore_any_rules, ports both 80"});
    TcpFlow flow(kClient, kServer);
    flow.Handshake(kWscale0, kWscale0).ClientSends("x");
    std::vector<View> views = Run(flow);
    for (const View& view : views) {
        EXPECT_FALSE(view.session);
    }
    EXPECT_EQ(stream5_stats.tcp_port_filter.dropped, 4u);
    EXPECT_EQ(perf_base_stats.tcp_filtered, 4u);
    EXPECT_EQ(stream5_stats.total_tcp_sessions, 0u);
}

}  // namespace
