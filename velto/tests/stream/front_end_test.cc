// The front end in process: Stream5Process over frames decoded from a
// capture the test writes, with the test-only parts standing in for the
// protocols; which packets it hands on, what the configuration check
// registers and sizes, the statistics block, reset, and the fatal ends.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kvxhash.h"
#include "parser/parser_fixture.h"
#include "stream/stream_fixture.h"

namespace {

using stream_test::DecodedFrame;
using stream_test::TestTcpPart;
using stream_test::TestUdpPart;
using velto_test::Conversation;
using velto_test::TimedFrame;

const char* const kStatsBlockOneTcpTwoUdp =
    "Stream5 statistics:\n"
    "            Total sessions: 3\n"
    "              TCP sessions: 1\n"
    "              UDP sessions: 2\n"
    "             ICMP sessions: 0\n"
    "                TCP Prunes: 0\n"
    "                UDP Prunes: 0\n"
    "               ICMP Prunes: 0\n"
    "TCP StreamTrackers Created: 0\n"
    "TCP StreamTrackers Deleted: 0\n"
    "              TCP Timeouts: 0\n"
    "              TCP Overlaps: 0\n"
    "       TCP Segments Queued: 0\n"
    "     TCP Segments Released: 0\n"
    "       TCP Rebuilt Packets: 0\n"
    "         TCP Segments Used: 0\n"
    "              TCP Discards: 0\n"
    "      UDP Sessions Created: 0\n"
    "      UDP Sessions Deleted: 0\n"
    "              UDP Timeouts: 0\n"
    "              UDP Discards: 0\n"
    "                    Events: 0\n"
    "           Internal Events: 0\n"
    "           TCP Port Filter\n"
    "                   Dropped: 0\n"
    "                 Inspected: 0\n"
    "                   Tracked: 0\n"
    "           UDP Port Filter\n"
    "                   Dropped: 0\n"
    "                 Inspected: 0\n"
    "                   Tracked: 0\n";

TimedFrame IcmpEcho(int64_t seconds) {
    velto_test::Ipv4Spec ip;
    ip.source = velto_test::Ipv4Address("10.0.0.5");
    ip.destination = velto_test::Ipv4Address("10.0.0.6");
    return {velto_test::PacketBuilder().Ethernet().Ipv4(ip).Icmp().Payload("ping").Build(), seconds,
            0};
}

class FrontEndTest : public stream_test::StreamTest {
  protected:
    // Each frame decoded and handed to Stream5Process; kept for the checks.
    std::vector<std::unique_ptr<DecodedFrame>> Process(const std::vector<TimedFrame>& frames) {
        std::vector<std::unique_ptr<DecodedFrame>> decoded;
        for (const velto_test::CapturedFrame& captured : ThroughCapture(frames)) {
            decoded.push_back(std::make_unique<DecodedFrame>(captured));
            Stream5Process(decoded.back()->packet(), nullptr);
        }
        return decoded;
    }
    const PreprocEvalNode* EvalNode(uint32_t policy_id = 0) {
        return config->policies[policy_id]->preproc_eval_funcs;
    }
};

TEST_F(FrontEndTest, PacketsReachTheirProtocolPartAndTheBlockCountsAtExit) {
    UseTestParts();
    Configure("max_tcp 64, max_udp 64");
    auto tcp = Conversation::Tcp({"10.0.0.1", 1025}, {"10.0.0.2", 80})
                   .At(10)
                   .Handshake()
                   .ClientSends("GET / HTTP/1.0\r\n\r\n")
                   .ServerSends("HTTP/1.0 200 OK\r\n\r\n")
                   .ClientCloses();
    auto dns = Conversation::Udp({"10.0.0.3", 5353}, {"10.0.0.4", 53})
                   .At(11)
                   .ClientSends("query")
                   .ServerSends("reply");
    auto other = Conversation::Udp({"10.0.0.3", 5354}, {"10.0.0.4", 53}).At(12).ClientSends("q");
    auto frames =
        velto_test::Interleave({tcp.Frames(), dns.Frames(), other.Frames(), {IcmpEcho(13)}});
    auto decoded = Process(frames);
    ASSERT_EQ(decoded.size(), 11u);

    struct Expect {
        size_t frame;
        uint32_t flags;  // direction and session-state flags
    };
    constexpr uint32_t kShown = PKT_FROM_CLIENT | PKT_FROM_SERVER | PKT_SESSION_ONE_WAY |
                                PKT_SESSION_BOTH_WAYS | PKT_SESSION_ESTABLISHED;
    const Expect expected[] = {
        {0, PKT_FROM_CLIENT | PKT_SESSION_ONE_WAY},               // SYN
        {1, PKT_FROM_SERVER | PKT_SESSION_ESTABLISHED},           // SYN+ACK
        {3, PKT_FROM_CLIENT | PKT_SESSION_ESTABLISHED},           // request
        {7, PKT_FROM_CLIENT | PKT_SESSION_ONE_WAY},               // DNS query
        {8, PKT_FROM_SERVER | PKT_SESSION_ESTABLISHED},           // DNS reply
        {9, PKT_FROM_CLIENT | PKT_SESSION_ONE_WAY},     {10, 0},  // ICMP: no part, no session
    };
    for (const Expect& e : expected) {
        EXPECT_EQ(decoded[e.frame]->packet()->flags & kShown, e.flags) << "frame " << e.frame;
    }
    EXPECT_EQ(decoded[0]->packet()->session, decoded[6]->packet()->session);
    EXPECT_EQ(decoded[10]->packet()->session, nullptr);
    EXPECT_EQ(kvxhash_count(TestTcpPart::cache->table), 1);
    EXPECT_EQ(kvxhash_count(TestUdpPart::cache->table), 2);
    EXPECT_EQ(stream5_first_packet_time, 10);

    Loud();
    Stream5CleanExit(PLUGIN_SIGNAL_EXIT, nullptr);
    testing::internal::CaptureStderr();
    Stream5PrintStats(1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kStatsBlockOneTcpTwoUdp);
}

TEST_F(FrontEndTest, FragmentsBadChecksumsAndRebuiltPacketsMakeNoSession) {
    UseTestParts();
    Configure("max_tcp 64, max_udp 64");
    struct Case {
        const char* what;
        velto_test::Bytes frame;
        uint32_t extra_flags;
    };
    velto_test::Ipv4Spec fragment;
    fragment.fragment = 0x2000;  // more fragments
    velto_test::Ipv4Spec bad_ip;
    bad_ip.corrupt_checksum = true;
    velto_test::TcpSpec bad_tcp;
    bad_tcp.corrupt_checksum = true;
    velto_test::UdpSpec bad_udp;
    bad_udp.corrupt_checksum = true;
    const Case cases[] = {
        {"a fragment",
         velto_test::PacketBuilder().Ethernet().Ipv4(fragment).Udp().Payload("x").Build(), 0},
        {"a bad IP checksum",
         velto_test::PacketBuilder().Ethernet().Ipv4(bad_ip).Udp().Payload("x").Build(), 0},
        {"a bad TCP checksum",
         velto_test::PacketBuilder().Ethernet().Ipv4().Tcp(bad_tcp).Payload("x").Build(), 0},
        {"a bad UDP checksum",
         velto_test::PacketBuilder().Ethernet().Ipv4().Udp(bad_udp).Payload("x").Build(), 0},
        {"a rebuilt stream packet",
         velto_test::PacketBuilder().Ethernet().Ipv4().Tcp().Payload("x").Build(),
         PKT_REBUILT_STREAM},
    };
    for (const Case& c : cases) {
        auto captured = ThroughCapture({{c.frame, 1, 0}});
        ASSERT_EQ(captured.size(), 1u);
        DecodedFrame decoded(captured[0]);
        decoded.packet()->flags |= c.extra_flags;
        Stream5Process(decoded.packet(), nullptr);
        EXPECT_EQ(decoded.packet()->session, nullptr) << c.what;
    }
    EXPECT_EQ(stream5_stats.total_tcp_sessions + stream5_stats.total_udp_sessions, 0u);
}

TEST_F(FrontEndTest, TheCheckRegistersTheTrackedProtocolsAndSizesTheFlowbitsPool) {
    UseTestParts();
    Loud();
    testing::internal::CaptureStderr();
    Configure("track_udp no, max_tcp 64");
    std::string said = testing::internal::GetCapturedStderr();
    const PreprocEvalNode* node = EvalNode();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->preproc_id, PP_STREAM5);
    EXPECT_EQ(node->priority, 256);
    EXPECT_EQ(node->proto_mask, static_cast<uint32_t>(PROTO_BIT_TCP));
    EXPECT_EQ(node->next, nullptr);
    EXPECT_EQ(flowbits_pool.total, 64u);
    EXPECT_NE(said.find("UDP tracking disabled, no UDP sessions allocated\n"), std::string::npos)
        << said;
    EXPECT_EQ(said.find("TCP tracking disabled"), std::string::npos) << said;
    // The UDP line of a policy that does not track UDP made nothing.
    EXPECT_EQ(PolicyConfig()->udp_config, nullptr);
    EXPECT_EQ(TestUdpPart::inits, 0);
}

TEST_F(FrontEndTest, ABoundPolicySharesTheDefaultsLimitsAndItsProtocolsCountOnce) {
    UseTestParts();
    VeltoConfigAddPolicy(config, PolicyConfigNew());
    Global("max_tcp 64, max_udp 32");
    Line(Stream5ConfigureTcp, nullptr);
    Line(Stream5ConfigureUdp, nullptr);
    parse_policy_id = 1;
    Global("max_tcp 10, memcap 40000");
    Line(Stream5ConfigureTcp, nullptr);
    Line(Stream5ConfigureUdp, nullptr);
    parse_policy_id = 0;
    Stream5ConfigCheck();
    const Stream5GlobalConfig* bound = PolicyConfig(1)->global_config;
    EXPECT_EQ(bound->max_tcp_sessions, 64u);
    EXPECT_EQ(bound->memcap, STREAM5_DEFAULT_MEMCAP);
    EXPECT_EQ(flowbits_pool.total, 96u);
    // Each policy's first line sets its part up; the part keeps the cache
    // it made for the first one.
    EXPECT_EQ(TestTcpPart::inits, 2);
    EXPECT_EQ(TestUdpPart::inits, 2);
    EXPECT_EQ(TestTcpPart::cache->max_sessions, 64u);
    EXPECT_EQ(TestUdpPart::cache->max_sessions, 32u);
    for (uint32_t policy = 0; policy < 2; policy++) {
        ASSERT_NE(EvalNode(policy), nullptr) << policy;
        EXPECT_EQ(EvalNode(policy)->proto_mask,
                  static_cast<uint32_t>(PROTO_BIT_TCP | PROTO_BIT_UDP));
    }
}

TEST_F(FrontEndTest, ADisabledPolicyRegistersNothing) {
    UseTestParts();
    Configure("disabled");
    EXPECT_EQ(EvalNode(), nullptr);
    EXPECT_EQ(flowbits_pool.total, 0u);
    EXPECT_NE(stream_interface, nullptr);  // still published
}

TEST_F(FrontEndTest, ResetPurgesTheCachesAndReturnsTheFlowbits) {
    UseTestParts();
    Configure("max_tcp 64, max_udp 64");
    auto udp = Conversation::Udp({"10.0.0.3", 5353}, {"10.0.0.4", 53}).ClientSends("q");
    auto tcp = Conversation::Tcp({"10.0.0.1", 1025}, {"10.0.0.2", 80}).Handshake();
    Process(velto_test::Interleave({udp.Frames(), tcp.Frames()}));
    EXPECT_EQ(flowbits_pool.used, 2u);
    Stream5Reset(PLUGIN_SIGNAL_RESET, nullptr);
    EXPECT_EQ(kvxhash_count(TestTcpPart::cache->table), 0);
    EXPECT_EQ(kvxhash_count(TestUdpPart::cache->table), 0);
    EXPECT_EQ(flowbits_pool.used, 0u);
    EXPECT_EQ(PolicyConfig()->ref_count, 0u);
    stream5_stats.total_udp_sessions = 7;
    Stream5ResetStats(PLUGIN_SIGNAL_RESET, nullptr);
    EXPECT_EQ(stream5_stats.total_udp_sessions, 0u);
}

TEST_F(FrontEndTest, AMisconfiguredTrackedProtocolEndsTheRun) {
    UseTestParts();
    TestTcpPart::verify_result = -1;
    EXPECT_EXIT(Configure(), testing::ExitedWithCode(1),
                "^WARNING: Stream5 TCP misconfigured \\(policy 0\\)\nERROR: Stream5 not properly "
                "configured\\.\\.\\. exiting\nFatal Error, Quitting\\.\\.\n$");
}

TEST_F(FrontEndTest, WithoutAProtocolPartItsLineIsIgnoredAndTheCheckFails) {
    stream5_parts[STREAM5_PART_TCP] = nullptr;
    stream5_parts[STREAM5_PART_UDP] = &TestUdpPart::kOps;
    EXPECT_EXIT(Configure(), testing::ExitedWithCode(1),
                "^WARNING: Stream5 TCP misconfigured \\(policy 0\\)\nERROR: Stream5 not properly "
                "configured");
}

TEST_F(FrontEndTest, TheGlobalLineNeedsAConfigurationBeingParsed) {
    parse_config = nullptr;
    EXPECT_EXIT(Global(nullptr), testing::ExitedWithCode(1),
                parser_test::FatalOutput(
                    "../../../src/preprocessors/vpp_stream5(428) Velto config for parsing is "
                    "NULL.\n"));
}

}  // namespace
