// UDP sessions in process: Stream5Process over frames decoded from a
// capture the test writes, with ports marked tracked through the stream
// interface as a preprocessor marks them; the session flags, the counters
// of the statistics block (the exit purge included), restarts after the
// timeout, drops in inline mode only, a session the pools cannot serve, and
// the stream5_udp line.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "decode_events.h"
#include "detect.h"
#include "parser.h"
#include "parser/parser_fixture.h"
#include "preprocessors/Stream5/velto_stream5_udp.h"
#include "preprocessors/perf_base.h"
#include "stream/stream_fixture.h"

namespace {

using stream_test::DecodedFrame;
using stream_test::Ip;
using velto_test::Conversation;
using velto_test::TimedFrame;

class UdpTest : public stream_test::StreamTest {
  protected:
    void SetUp() override {
        StreamTest::SetUp();
        perf_base_stats = {};
    }
    void TearDown() override {
        perf_base_stats = {};
        StreamTest::TearDown();
    }

    // stream5_global without TCP, the UDP line, the check; `tracked` ports
    // marked for sessions as a preprocessor marks them.
    void ConfigureUdp(const char* udp_args, const std::vector<uint16_t>& tracked) {
        Global("track_tcp no, max_udp 64");
        Line(Stream5ConfigureUdp, udp_args);
        Stream5ConfigCheck();
        for (uint16_t port : tracked) {
            stream_interface->markPortFilter(IP_PROTOCOL_UDP, port, PORT_MONITOR_SESSION, 0, 0);
        }
    }
    std::vector<std::unique_ptr<DecodedFrame>> Process(const std::vector<TimedFrame>& frames) {
        std::vector<std::unique_ptr<DecodedFrame>> decoded;
        for (const velto_test::CapturedFrame& captured : ThroughCapture(frames)) {
            decoded.push_back(std::make_unique<DecodedFrame>(captured));
            Packet* packet = decoded.back()->packet();
            packet->preprocessor_mask = UINT32_MAX;
            Stream5Process(packet, nullptr);
        }
        return decoded;
    }
    static StreamSession* SessionOf(const std::unique_ptr<DecodedFrame>& frame) {
        return static_cast<StreamSession*>(frame->packet()->session);
    }
};

TEST_F(UdpTest, AnsweredResumedAndUntrackedFlowsAsTheStatisticsCountThem) {
    ConfigureUdp(nullptr, {53, 123});
    auto answered = Conversation::Udp({"10.0.0.1", 40000}, {"10.0.0.2", 53})
                        .At(100)
                        .ClientSends("query")
                        .ServerSends("reply");
    // Quiet for more than the 30-second timeout: the server's packet starts
    // the session afresh, with the server as its client.
    auto resumed = Conversation::Udp({"10.0.0.3", 40001}, {"10.0.0.4", 123})
                       .At(101)
                       .ClientSends("time?")
                       .At(140)
                       .ServerSends("time!")
                       .At(141)
                       .ClientSends("again");
    auto untracked = Conversation::Udp({"10.0.0.5", 40002}, {"10.0.0.6", 9999})
                         .At(102)
                         .ClientSends("x")
                         .ServerSends("y");
    auto decoded =
        Process(velto_test::Interleave({answered.Frames(), resumed.Frames(), untracked.Frames()}));
    ASSERT_EQ(decoded.size(), 7u);
    // Order: answered x2 (100), resumed (101), untracked x2 (102), resumed x2 (140, 141).
    StreamSession* dns = SessionOf(decoded[1]);
    ASSERT_NE(dns, nullptr);
    EXPECT_EQ(SessionOf(decoded[0]), dns);
    EXPECT_EQ(dns->session_flags, SSNFLAG_SEEN_CLIENT | SSNFLAG_SEEN_SERVER | SSNFLAG_ESTABLISHED);
    EXPECT_EQ(dns->session_state, STREAM5_STATE_UDP_STARTED);
    EXPECT_EQ(dns->client_ip, Ip("10.0.0.1"));
    EXPECT_EQ(dns->client_port, htons(40000));
    EXPECT_EQ(dns->direction, 1);
    EXPECT_EQ(decoded[0]->packet()->flags & (PKT_FROM_CLIENT | PKT_SESSION_ONE_WAY),
              PKT_FROM_CLIENT | PKT_SESSION_ONE_WAY);
    EXPECT_EQ(decoded[1]->packet()->flags & (PKT_FROM_SERVER | PKT_SESSION_ESTABLISHED),
              PKT_FROM_SERVER | PKT_SESSION_ESTABLISHED);

    StreamSession* ntp = SessionOf(decoded[5]);
    ASSERT_NE(ntp, nullptr);
    EXPECT_EQ(SessionOf(decoded[2]), ntp);  // one cache entry, restarted
    EXPECT_EQ(ntp->client_ip, Ip("10.0.0.4"));
    EXPECT_EQ(ntp->client_port, htons(123));
    EXPECT_EQ(decoded[5]->packet()->flags & PKT_FROM_CLIENT, PKT_FROM_CLIENT);
    EXPECT_EQ(decoded[6]->packet()->flags & PKT_FROM_SERVER, PKT_FROM_SERVER);
    EXPECT_EQ(ntp->session_flags, SSNFLAG_SEEN_CLIENT | SSNFLAG_SEEN_SERVER | SSNFLAG_ESTABLISHED);

    EXPECT_EQ(SessionOf(decoded[3]), nullptr);
    EXPECT_EQ(SessionOf(decoded[4]), nullptr);

    EXPECT_EQ(stream5_stats.total_udp_sessions, 2u);
    EXPECT_EQ(stream5_stats.udp_sessions_created, 3u);
    EXPECT_EQ(stream5_stats.udp_sessions_released, 1u);
    EXPECT_EQ(stream5_stats.udp_timeouts, 1u);
    EXPECT_EQ(stream5_stats.udp_port_filter.session_tracked, 5u);
    EXPECT_EQ(stream5_stats.udp_port_filter.inspected, 2u);
    EXPECT_EQ(stream5_stats.udp_port_filter.dropped, 0u);
    EXPECT_EQ(perf_base_stats.udp_filtered, 2u);
    EXPECT_EQ(perf_base_stats.current_udp_sessions, 2u);
    EXPECT_EQ(perf_base_stats.max_udp_sessions, 2u);

    // The statistics print after the clean exit, whose purge ends the rest.
    Loud();
    Stream5CleanExit(PLUGIN_SIGNAL_EXIT, nullptr);
    testing::internal::CaptureStderr();
    Stream5PrintStats(1);
    std::string block = testing::internal::GetCapturedStderr();
    for (const char* line : {"            Total sessions: 2\n", "              UDP sessions: 2\n",
                             "      UDP Sessions Created: 3\n      UDP Sessions Deleted: 3\n"
                             "              UDP Timeouts: 1\n",
                             "           UDP Port Filter\n                   Dropped: 0\n"
                             "                 Inspected: 2\n                   Tracked: 5\n"}) {
        EXPECT_NE(block.find(line), std::string::npos) << line << "\nin\n" << block;
    }
    EXPECT_EQ(perf_base_stats.current_udp_sessions, 0u);
    EXPECT_EQ(perf_base_stats.deleted_udp_sessions, 3u);
}

TEST_F(UdpTest, IgnoreAnyRulesTurnsInspectionOffForPortsNoRuleNames) {
    ConfigureUdp("ignore_any_rules", {53});
    auto decoded = Process(velto_test::Interleave(
        {Conversation::Udp({"10.0.0.1", 40000}, {"10.0.0.2", 9999}).ClientSends("x").Frames(),
         Conversation::Udp({"10.0.0.1", 40001}, {"10.0.0.2", 53}).ClientSends("q").Frames()}));
    ASSERT_EQ(decoded.size(), 2u);
    EXPECT_EQ(decoded[0]->packet()->preprocessor_mask, 0x240u);
    EXPECT_EQ(do_detect_content, 0);
    EXPECT_EQ(decoded[0]->packet()->session, nullptr);
    EXPECT_EQ(decoded[1]->packet()->preprocessor_mask, UINT32_MAX);
    EXPECT_NE(decoded[1]->packet()->session, nullptr);
    EXPECT_EQ(stream5_stats.udp_port_filter.dropped, 1u);
    EXPECT_EQ(stream5_stats.udp_port_filter.session_tracked, 1u);
}

TEST_F(UdpTest, BlockedSidesAreDroppedInInlineModeOnly) {
    ConfigureUdp(nullptr, {53});
    auto flow = Conversation::Udp({"10.0.0.1", 40000}, {"10.0.0.2", 53}).ClientSends("q");
    auto first = Process(flow.Frames());
    StreamSession* session = SessionOf(first[0]);
    ASSERT_NE(session, nullptr);
    stream_interface->blockDirections(session, SSN_DIR_SERVER);

    // Tap mode: inspected as usual.
    auto tap =
        Process(Conversation::Udp({"10.0.0.1", 40000}, {"10.0.0.2", 53}).ServerSends("r").Frames());
    EXPECT_EQ(tap[0]->packet()->preprocessor_mask, UINT32_MAX);
    EXPECT_EQ(tap[0]->packet()->flags & PKT_INLINE_DROP, 0u);

    config->policies[0]->policy_mode = POLICY_MODE_INLINE;
    auto inline_mode = Process(Conversation::Udp({"10.0.0.1", 40000}, {"10.0.0.2", 53})
                                   .ServerSends("r")
                                   .ClientSends("q")
                                   .Frames());
    EXPECT_EQ(inline_mode[0]->packet()->preprocessor_mask, 0x40u);
    EXPECT_NE(inline_mode[0]->packet()->flags & PKT_INLINE_DROP, 0u);
    ClearPacketDropped();
    // The client's side was not blocked; the drop blocked both sides since.
    EXPECT_EQ(session->session_flags & (SSNFLAG_DROP_CLIENT | SSNFLAG_DROP_SERVER),
              SSNFLAG_DROP_CLIENT | SSNFLAG_DROP_SERVER);
    EXPECT_NE(inline_mode[1]->packet()->flags & PKT_INLINE_DROP, 0u);
    ClearPacketDropped();
}

TEST_F(UdpTest, ASessionThePoolsCannotServeIsReportedAndTheFlowGoesOn) {
    Loud();
    testing::internal::CaptureStderr();
    ConfigureUdp(nullptr, {53});
    testing::internal::GetCapturedStderr();
    std::vector<MemPoolBucket*> taken;
    while (MemPoolBucket* bucket = mempool_alloc(&flowbits_pool)) {
        taken.push_back(bucket);
    }
    testing::internal::CaptureStderr();
    auto decoded =
        Process(Conversation::Udp({"10.0.0.1", 40000}, {"10.0.0.2", 53}).ClientSends("q").Frames());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Stream5: Failed to retrieve session object.  Out of memory?\n");
    EXPECT_EQ(decoded[0]->packet()->session, nullptr);
    EXPECT_EQ(stream5_stats.total_udp_sessions, 1u);  // every attempt counts
    EXPECT_EQ(stream5_stats.udp_sessions_created, 0u);
    for (MemPoolBucket* bucket : taken) {
        mempool_free(&flowbits_pool, bucket);
    }
}

TEST_F(UdpTest, TheUdpLineReadsItsOptionsAndPrintsThem) {
    Loud();
    Global("track_tcp no, max_udp 64");
    testing::internal::CaptureStderr();
    Line(Stream5ConfigureUdp, "timeout 86400, ignore_any_rules");
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        "Stream5 UDP Policy config:\n    Timeout: 86400 seconds\n    Options:\n        Ignore "
        "Any -> Any Rules: YES\n");
    const Stream5UdpConfig* udp = PolicyConfig()->udp_config;
    ASSERT_NE(udp, nullptr);
    EXPECT_EQ(udp->default_policy->timeout, 86400u);
    EXPECT_EQ(udp->default_policy->flags, STREAM5_CONFIG_IGNORE_ANY);
    EXPECT_EQ(udp->num_policies, 1);
}

TEST_F(UdpTest, BadUdpLinesAreFatalWithTheirMessages) {
    struct Case {
        const char* args;
        const char* message;  // after "ERROR: stream.conf(7) "
    };
    const Case cases[] = {
        {"timeout 0", "=> Invalid timeout in config file.  Must be between 1 and 86400\n"},
        {"timeout 86401", "=> Invalid timeout in config file.  Must be between 1 and 86400\n"},
        {"timeout", "=> Invalid timeout in config file.  Integer parameter required.\n"},
        {"timeout soon", "=> Invalid timeout in config file.  Integer parameter required.\n"},
        {"timeout 10 ignore_any_rules", "=> Invalid Stream5 UDP Policy option.  Missing comma?\n"},
        {"ignore_any_rules now", "=> Invalid Stream5 UDP Policy option.  Missing comma?\n"},
        {"bind_to 10.0.0.0/8", "=> Invalid Stream5 UDP Policy option\n"},
    };
    parse_file_name = "stream.conf";
    parse_file_line = 7;
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                Global("track_tcp no, max_udp 64");
                Line(Stream5ConfigureUdp, c.args);
            },
            testing::ExitedWithCode(1),
            parser_test::FatalOutput(std::string("stream.conf(7) ") + c.message))
            << c.args;
    }
    EXPECT_EXIT(
        {
            Global("track_tcp no, max_udp 64");
            Line(Stream5ConfigureUdp, nullptr);
            Line(Stream5ConfigureUdp, "timeout 5");
        },
        testing::ExitedWithCode(1),
        parser_test::FatalOutput("stream.conf(7) => Default Stream5 UDP Policy already set. This "
                                 "policy must be bound to a specific host or network.\n"));
    parse_file_name = nullptr;
    parse_file_line = 0;
}

TEST_F(UdpTest, AUdpLineOfAPolicyThatDoesNotTrackUdpIsIgnored) {
    Global("track_udp no, track_tcp no, track_icmp yes, max_icmp 8, disabled");
    Line(Stream5ConfigureUdp, "bogus");
    EXPECT_EQ(PolicyConfig()->udp_config, nullptr);
}

}  // namespace
