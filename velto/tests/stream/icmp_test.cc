// ICMP destination-unreachables and the sessions they quote, in process:
// Stream5Process over decoded frames of a capture the test writes.  A UDP
// flow whose first datagram an unreachable quotes is still inspected in
// tap mode and dropped both ways in inline mode; unreachables without a
// session and other ICMP messages change nothing; in inline mode a TCP
// session is marked only for a quoted sequence number in its sender's
// window.  The stream5_icmp line in process and its refusals through the
// binary.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "detect.h"
#include "kvutil/kvxhash.h"
#include "parser.h"
#include "preprocessors/Stream5/velto_stream5_icmp.h"
#include "stream/tcp_fixture.h"
#include "support/run_velto.h"

namespace {

using stream_test::DecodedFrame;
using stream_test::IcmpError;
using stream_test::Ip;
using velto_test::Conversation;
using velto_test::TimedFrame;

constexpr uint8_t kDestinationUnreachable = 3;
constexpr uint8_t kPortUnreachable = 3;
constexpr uint8_t kTimeExceeded = 11;

class IcmpTest : public stream_test::TcpTest {
  protected:
    struct Seen {
        bool inspected;
        bool dropped;
    };

    // UDP and ICMP tracked, port 53 marked for sessions through the stream
    // interface as a preprocessor marks it.
    void ConfigureUdpAndIcmp(uint32_t policy_mode) {
        config->policies[0]->policy_mode = policy_mode;
        Global("track_tcp no, track_icmp yes, max_udp 64, max_icmp 64");
        Line(Stream5ConfigureUdp, nullptr);
        Line(Stream5ConfigureIcmp, nullptr);
        Stream5ConfigCheck();
        stream_interface->markPortFilter(IP_PROTOCOL_UDP, 53, PORT_MONITOR_SESSION, 0, 0);
    }
    // Each frame through Stream5Process as the packet road runs it.
    std::vector<Seen> Process(const std::vector<TimedFrame>& frames) {
        std::vector<Seen> seen;
        for (const velto_test::CapturedFrame& captured : ThroughCapture(frames)) {
            decoded.push_back(std::make_unique<DecodedFrame>(captured));
            Packet* packet = decoded.back()->packet();
            packet->preprocessor_mask = UINT32_MAX;
            do_detect_content = 1;
            Stream5Process(packet, nullptr);
            seen.push_back({packet->preprocessor_mask == UINT32_MAX && do_detect_content == 1,
                            (packet->flags & PKT_INLINE_DROP) != 0});
        }
        return seen;
    }
    StreamSession* SessionOfFrame(size_t index) {
        return static_cast<StreamSession*>(decoded[index]->packet()->session);
    }

    std::vector<std::unique_ptr<DecodedFrame>> decoded;
};

TEST_F(IcmpTest, APortUnreachableDropsTheUdpFlowBothWaysInInlineModeOnly) {
    for (uint32_t mode : {POLICY_MODE_TAP, POLICY_MODE_INLINE}) {
        SCOPED_TRACE(mode == POLICY_MODE_TAP ? "tap" : "inline");
        ConfigureUdpAndIcmp(mode);
        auto dns = Conversation::Udp({"10.0.0.1", 40000}, {"10.0.0.2", 53})
                       .At(10)
                       .ClientSends("query")
                       .At(11)
                       .ServerSends("reply")
                       .At(13)
                       .ClientSends("again")
                       .ServerSends("answer");
        std::vector<TimedFrame> frames = dns.Frames();
        frames.insert(frames.begin() + 2, IcmpError("10.0.0.2", "10.0.0.1", dns.Frames()[0],
                                                    kDestinationUnreachable, kPortUnreachable));
        frames[2].seconds = 12;
        std::vector<Seen> seen = Process(frames);
        ASSERT_EQ(seen.size(), 5u);
        for (size_t i = 0; i < 3; i++) {
            EXPECT_TRUE(seen[i].inspected) << i;
        }
        StreamSession* session = SessionOfFrame(0);
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(session->session_flags & (SSNFLAG_DROP_CLIENT | SSNFLAG_DROP_SERVER),
                  SSNFLAG_DROP_CLIENT | SSNFLAG_DROP_SERVER);
        EXPECT_NE(session->session_state & STREAM5_STATE_UNREACH, 0);
        for (size_t i = 3; i < 5; i++) {
            EXPECT_EQ(seen[i].inspected, mode == POLICY_MODE_TAP) << i;
            EXPECT_EQ(seen[i].dropped, mode == POLICY_MODE_INLINE) << i;
        }
        decoded.clear();
        StartOver();
    }
}

TEST_F(IcmpTest, UnreachablesWithoutASessionAndOtherMessagesChangeNothing) {
    ConfigureUdpAndIcmp(POLICY_MODE_INLINE);
    auto dns = Conversation::Udp({"10.0.0.1", 40000}, {"10.0.0.2", 53})
                   .At(10)
                   .ClientSends("query")
                   .ServerSends("reply");
    // Another flow, never seen: its unreachable finds no session.
    auto unseen = Conversation::Udp({"10.0.0.3", 40001}, {"10.0.0.4", 53}).ClientSends("lost");
    auto later = Conversation::Udp({"10.0.0.1", 40000}, {"10.0.0.2", 53})
                     .At(12)
                     .ClientSends("again")
                     .ServerSends("answer");
    velto_test::IcmpSpec echo;
    velto_test::Ipv4Spec ip;
    ip.source = velto_test::Ipv4Address("10.0.0.2");
    ip.destination = velto_test::Ipv4Address("10.0.0.1");
    std::vector<TimedFrame> frames = dns.Frames();
    frames.push_back(IcmpError("10.0.0.4", "10.0.0.3", unseen.Frames()[0], kDestinationUnreachable,
                               kPortUnreachable));
    frames.push_back(IcmpError("10.0.0.2", "10.0.0.1", dns.Frames()[0], kTimeExceeded));
    frames.push_back({velto_test::PacketBuilder().Ethernet().Ipv4(ip).Icmp(echo).Build(), 11, 0});
    for (const TimedFrame& frame : later.Frames()) {
        frames.push_back(frame);
    }
    std::vector<Seen> seen = Process(frames);
    ASSERT_EQ(seen.size(), 7u);
    for (size_t i = 0; i < seen.size(); i++) {
        EXPECT_TRUE(seen[i].inspected) << i;
        EXPECT_FALSE(seen[i].dropped) << i;
    }
    StreamSession* session = SessionOfFrame(6);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->session_flags & (SSNFLAG_DROP_CLIENT | SSNFLAG_DROP_SERVER), 0u);
    EXPECT_EQ(session->session_state & STREAM5_STATE_UNREACH, 0);
    // No ICMP packet becomes a session of its own.
    EXPECT_EQ(SessionOfFrame(2), nullptr);
    EXPECT_EQ(stream5_stats.total_icmp_sessions, 0u);
    EXPECT_EQ(kvxhash_count(icmp_session_cache->table), 0);
}

// In inline mode a forged unreachable must not cut a TCP connection off:
// only one quoting a sequence number its sender may still have in flight
// counts.  In tap mode the marks are recorded and change nothing.
TEST_F(IcmpTest, ATcpSessionIsMarkedInlineOnlyForASequenceInTheSendersWindow) {
    struct Case {
        uint32_t mode;
        uint32_t quoted_seq;
        bool marked;
    };
    const Case cases[] = {
        {POLICY_MODE_TAP, 1001, true},     {POLICY_MODE_TAP, 900000, true},
        {POLICY_MODE_INLINE, 1000, true},  {POLICY_MODE_INLINE, 1001, true},
        {POLICY_MODE_INLINE, 1002, false}, {POLICY_MODE_INLINE, 900000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.quoted_seq));
        config->policies[0]->policy_mode = c.mode;
        Global("track_udp no, track_icmp yes, max_tcp 64, max_icmp 64");
        Line(Stream5ConfigureTcp, "ports client 80");
        Line(Stream5ConfigureIcmp, nullptr);
        Stream5ConfigCheck();
        Stream5SelectPolicyConfig(nullptr, IP_PROTOCOL_TCP);
        // A client that sent its SYN (unacked 1001, next 1002).
        stream_test::Segment syn;
        auto syn_frame = stream_test::FrameOf(syn);
        decoded.push_back(stream_test::Decode(syn_frame));
        Packet* packet = decoded.back()->packet();
        StreamSession* session = NewCacheSession(packet, DefaultPolicy());
        session->client_ip = Ip("10.0.0.1");
        session->server_ip = Ip("10.0.0.2");
        session->client_port = htons(40000);
        session->server_port = htons(80);
        TcpPacketInfo info = stream_test::InfoOf(packet);
        ASSERT_EQ(Stream5TcpNewSession(packet, session, &info, DefaultPolicy()), 1);

        stream_test::Segment quoted = syn;
        quoted.seq = c.quoted_seq;
        std::vector<Seen> seen =
            Process({IcmpError("10.0.0.2", "10.0.0.1", stream_test::FrameOf(quoted),
                               kDestinationUnreachable, kPortUnreachable)});
        EXPECT_TRUE(seen[0].inspected);
        const uint32_t marks = SSNFLAG_DROP_CLIENT | SSNFLAG_DROP_SERVER;
        EXPECT_EQ((session->session_flags & marks) == marks, c.marked);
        EXPECT_EQ((session->session_state & STREAM5_STATE_UNREACH) != 0, c.marked);
        decoded.clear();
        StartOver();
    }
}

TEST_F(IcmpTest, EachLineStartsFromTheDefaultTimeoutAndTheLastOneIsKept) {
    Global("track_tcp no, track_udp no, track_icmp yes, max_icmp 8");
    Line(Stream5ConfigureIcmp, "timeout 45");
    const Stream5IcmpConfig* icmp = PolicyConfig()->icmp_config;
    EXPECT_EQ(icmp->timeout, 45u);
    Line(Stream5ConfigureIcmp, nullptr);
    EXPECT_EQ(icmp->timeout, 30u);
    Line(Stream5ConfigureIcmp, "TIMEOUT 86400");
    EXPECT_EQ(icmp->timeout, 86400u);
    EXPECT_EQ(icmp->lines, 3u);
    Stream5ConfigCheck();
    EXPECT_EQ(Stream5IcmpVerifyConfig(nullptr, 0), -1);
}

TEST_F(IcmpTest, BadLinesAndAMissingLineEndTheRun) {
    velto_test::TempDir dir;
    const std::string global =
        "preprocessor stream5_global: track_tcp no, track_udp no, "
        "track_icmp yes, max_icmp 8\n";
    struct Case {
        const char* line;
        const char* message;
    };
    const Case cases[] = {
        {"timeout 0", "%s(2) => Invalid timeout in config file.  Must be between 1 and 86400\n"},
        {"timeout 86401",
         "%s(2) => Invalid timeout in config file.  Must be between 1 and 86400\n"},
        {"timeout", "%s(2) => Invalid timeout in config file.  Integer parameter required.\n"},
        {"timeout x", "%s(2) => Invalid timeout in config file.  Integer parameter required.\n"},
        {"timeout 30 40", "%s(2) => Invalid Stream5 ICMP Policy option.  Missing comma?\n"},
        {"ttl 3", "%s(2) => Invalid Stream5 ICMP policy option\n"},
    };
    for (const Case& c : cases) {
        std::string conf =
            dir.WriteFile("icmp.conf", global + "preprocessor stream5_icmp: " + c.line + "\n");
        velto_test::RunResult run = velto_test::RunVelto({"-T", "-c", conf});
        char expected[512];
        snprintf(expected, sizeof expected, c.message, conf.c_str());
        EXPECT_EQ(run.status, 1) << c.line;
        EXPECT_NE(run.err.find(std::string("ERROR: ") + expected), std::string::npos)
            << c.line << "\n"
            << run.err;
    }
    std::string conf = dir.WriteFile("icmp.conf", global);
    velto_test::RunResult run = velto_test::RunVelto({"-T", "-c", conf});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("WARNING: Stream5 ICMP misconfigured (policy 0)\n"), std::string::npos)
        << run.err;
}

}  // namespace
