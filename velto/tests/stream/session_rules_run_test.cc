// flow, flowbits and stream_size over UDP and TCP sessions, through the
// built binary as a user runs it (velto -c FILE -l DIR -r CAPTURE,
// statistics at exit, no -q): direction and establishment as the UDP and
// TCP parts mark them, bits kept per session (and lost while only a TCP
// client is seen), groups and the other operations, rules that match
// without alerting, the session counts the flows imply, flows after a port
// unreachable, and the bytes each TCP side sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "stream/stream_fixture.h"
#include "support/conversation.h"
#include "support/engine_run.h"
#include "support/run_velto.h"
#include "support/temp_dir.h"

namespace {

using velto_test::Conversation;
using velto_test::RunResult;

constexpr char kUdpStream[] =
    "preprocessor stream5_global: track_tcp no\n"
    "preprocessor stream5_udp\n"
    "output alert_test: stdout, msg, session\n";

// The alert lines in order (events of one packet sorted by signature).
std::vector<std::string> Sorted(const std::string& out) {
    std::vector<std::string> lines = velto_test::Lines(out);
    std::sort(lines.begin(), lines.end());
    return lines;
}

class SessionRulesRun : public ::testing::Test {
  protected:
    velto_test::TempDir dir;

    RunResult Run(const std::string& config, const std::vector<velto_test::TimedFrame>& frames) {
        std::string capture = dir.PathOf("traffic.pcap");
        velto_test::WriteCapture(capture, frames);
        std::string conf = dir.WriteFile("velto.conf", config);
        std::string logs = dir.MakeDir("log");
        return velto_test::RunVelto({"-c", conf, "-l", logs, "-r", capture});
    }
};

TEST_F(SessionRulesRun, FlowDirectionAndEstablishmentFollowTheUdpSession) {
    const std::string rules =
        std::string(kUdpStream) +
        "alert udp any any -> any 53 (msg:\"client after reply\"; flow:established,to_server; content:\"q\"; sid:1;)\n"
        "alert udp any any <> any 53 (msg:\"from server\"; flow:to_client; sid:2;)\n"
        "alert udp any any -> any 53 (msg:\"before reply\"; flow:not_established; sid:3;)\n";
    auto dns = Conversation::Udp({"10.3.0.1", 4000}, {"10.3.0.2", 53})
                   .At(1)
                   .ClientSends("q1")
                   .ServerSends("a1")
                   .ClientSends("q2")
                   .ServerSends("a2");
    RunResult run = Run(rules, dns.Frames());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "1\t1\t3\t0\tbefore reply\t10.3.0.1:4000 -> 10.3.0.2:53\t\n"
              "2\t1\t2\t0\tfrom server\t10.3.0.2:53 -> 10.3.0.1:4000\t\n"
              "3\t1\t1\t0\tclient after reply\t10.3.0.1:4000 -> 10.3.0.2:53\t\n"
              "4\t1\t2\t0\tfrom server\t10.3.0.2:53 -> 10.3.0.1:4000\t\n");
}

TEST_F(SessionRulesRun, FlowbitsAreKeptPerSession) {
    const std::string rules =
        std::string(kUdpStream) +
        "alert udp any any -> any 53 (msg:\"login seen\"; content:\"login\"; flowbits:set,auth; flowbits:noalert; sid:10;)\n"
        "alert udp any any -> any 53 (msg:\"command after login\"; content:\"cmd\"; flowbits:isset,auth; sid:11;)\n"
        "alert udp any any -> any 53 (msg:\"command without login\"; content:\"cmd\"; flowbits:isnotset,auth; sid:12;)\n"
        "alert udp any any -> any 53 (msg:\"logout\"; content:\"logout\"; flowbits:unset,auth; flowbits:noalert; sid:13;)\n";
    auto first = Conversation::Udp({"10.4.0.1", 4001}, {"10.4.0.9", 53})
                     .At(1)
                     .ClientSends("login")
                     .At(3)
                     .ClientSends("cmd 1")
                     .At(5)
                     .ClientSends("logout")
                     .At(6)
                     .ClientSends("cmd 2");
    auto second =
        Conversation::Udp({"10.4.0.2", 4002}, {"10.4.0.9", 53}).At(2).ClientSends("cmd 3");
    RunResult run = Run(rules, velto_test::Interleave({first.Frames(), second.Frames()}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "2\t1\t12\t0\tcommand without login\t10.4.0.2:4002 -> 10.4.0.9:53\t\n"
              "3\t1\t11\t0\tcommand after login\t10.4.0.1:4001 -> 10.4.0.9:53\t\n"
              "5\t1\t12\t0\tcommand without login\t10.4.0.1:4001 -> 10.4.0.9:53\t\n");
}

TEST_F(SessionRulesRun, GroupsToggleAndResetOverASession) {
    const std::string rules =
        std::string(kUdpStream) +
        "alert udp any any -> any 53 (msg:\"state x\"; content:\"X\"; flowbits:set,x,state; flowbits:noalert; sid:20;)\n"
        "alert udp any any -> any 53 (msg:\"state y\"; content:\"Y\"; flowbits:set,y,state; flowbits:noalert; sid:21;)\n"
        "alert udp any any -> any 53 (msg:\"flip t\"; content:\"T\"; flowbits:toggle,t; flowbits:noalert; sid:22;)\n"
        "alert udp any any -> any 53 (msg:\"forget\"; content:\"R\"; flowbits:reset; flowbits:noalert; sid:23;)\n"
        "alert udp any any -> any 53 (msg:\"x is set\"; content:\"?\"; flowbits:isset,x; sid:30;)\n"
        "alert udp any any -> any 53 (msg:\"y is set\"; content:\"?\"; flowbits:isset,y; sid:31;)\n"
        "alert udp any any -> any 53 (msg:\"t is set\"; content:\"?\"; flowbits:isset,t; sid:32;)\n";
    auto flow = Conversation::Udp({"10.5.0.1", 4005}, {"10.5.0.2", 53})
                    .At(1)
                    .ClientSends("X")
                    .ClientSends("Y")
                    .ClientSends("T")
                    .ClientSends("?")  // 4: y and t
                    .ClientSends("T")
                    .ClientSends("X")
                    .ClientSends("?")  // 7: x
                    .ClientSends("T")
                    .ClientSends("R")
                    .ClientSends("?");  // 10: nothing
    RunResult run = Run(rules, flow.Frames());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string session = "\t10.5.0.1:4005 -> 10.5.0.2:53\t";
    EXPECT_EQ(Sorted(run.out), (std::vector<std::string>{"4\t1\t31\t0\ty is set" + session,
                                                         "4\t1\t32\t0\tt is set" + session,
                                                         "7\t1\t30\t0\tx is set" + session}));
}

TEST_F(SessionRulesRun, UdpSessionCountsOfTheFlowsAtExit) {
    // Port 53 is named by a flow rule: its flows are tracked; port 9999 is
    // named by a plain rule only: inspected without a session.
    const std::string rules =
        std::string(kUdpStream) +
        "alert udp any any -> any 53 (msg:\"dns\"; flow:to_server; content:\"zzz\"; sid:40;)\n"
        "alert udp any any -> any 9999 (msg:\"other\"; content:\"zzz\"; sid:41;)\n";
    auto answered = Conversation::Udp({"10.6.0.1", 5001}, {"10.6.0.2", 53})
                        .At(1)
                        .ClientSends("query")
                        .ServerSends("reply");
    auto resumed = Conversation::Udp({"10.6.0.3", 5002}, {"10.6.0.2", 53})
                       .At(2)
                       .ClientSends("query")
                       .At(100)  // past the 30-second timeout
                       .ClientSends("again");
    auto untracked = Conversation::Udp({"10.6.0.4", 5003}, {"10.6.0.5", 9999})
                         .At(3)
                         .ClientSends("one")
                         .ClientSends("two");
    RunResult run = Run(
        rules, velto_test::Interleave({answered.Frames(), resumed.Frames(), untracked.Frames()}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("      UDP Sessions Created: 3\n"
                           "      UDP Sessions Deleted: 3\n"
                           "              UDP Timeouts: 1\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("           UDP Port Filter\n"
                           "                   Dropped: 0\n"
                           "                 Inspected: 2\n"
                           "                   Tracked: 4\n"),
              std::string::npos)
        << run.err;
}

TEST_F(SessionRulesRun, AfterAPortUnreachableTheFlowStillAlertsUnderTapAndIsDroppedInline) {
    constexpr uint8_t kDestinationUnreachable = 3;
    constexpr uint8_t kPortUnreachable = 3;
    auto dns = Conversation::Udp({"10.8.0.1", 7001}, {"10.8.0.2", 53})
                   .At(1)
                   .ClientSends("query")
                   .ServerSends("reply")
                   .At(3)
                   .ClientSends("query again");
    std::vector<velto_test::TimedFrame> frames = dns.Frames();
    velto_test::TimedFrame unreachable = stream_test::IcmpError(
        "10.8.0.2", "10.8.0.1", frames[0], kDestinationUnreachable, kPortUnreachable);
    unreachable.seconds = 2;
    frames.insert(frames.begin() + 2, unreachable);  // packet 3
    const std::string lines =
        "preprocessor stream5_global: track_tcp no, track_icmp yes\n"
        "preprocessor stream5_udp\n"
        "preprocessor stream5_icmp\n"
        "output alert_test: stdout, msg\n"
        "alert udp any any -> any 53 (msg:\"query\"; flow:to_server; content:\"query\"; sid:60;)\n";
    struct Case {
        const char* name;
        const char* mode;
        std::vector<std::string> extra_arguments;
        std::string expected;
    };
    const Case cases[] = {
        {"tap", "config policy_mode: tap\n", {}, "1\t1\t60\t0\tquery\t\n4\t1\t60\t0\tquery\t\n"},
        {"inline", "config policy_mode: inline\n", {"-Q"}, "1\t1\t60\t0\tquery\t\n"},
    };
    std::string capture = dir.PathOf("unreachable.pcap");
    velto_test::WriteCapture(capture, frames);
    for (const Case& c : cases) {
        std::string conf = dir.WriteFile(std::string(c.name) + ".conf", c.mode + lines);
        std::vector<std::string> arguments = {
            "-c", conf, "-l", dir.MakeDir(std::string(c.name) + ".log"), "-r", capture};
        arguments.insert(arguments.end(), c.extra_arguments.begin(), c.extra_arguments.end());
        RunResult run = velto_test::RunVelto(arguments);
        ASSERT_EQ(run.status, 0) << c.name << run.err;
        EXPECT_EQ(run.out, c.expected) << c.name << run.err;
    }
}

TEST_F(SessionRulesRun, AnAnyToAnyFlowRuleTurnsIgnoreAnyRulesOff) {
    const std::string config =
        "preprocessor stream5_global: track_tcp no\n"
        "preprocessor stream5_udp: ignore_any_rules\n"
        "output alert_test: stdout, msg\n"
        "alert udp any any -> any any (msg:\"any flow\"; flow:to_server; content:\"evil\"; sid:50;)\n"
        "alert udp any any -> any any (msg:\"any plain\"; content:\"evil\"; sid:51;)\n";
    auto flow = Conversation::Udp({"10.7.0.1", 6000}, {"10.7.0.2", 7000}).At(1).ClientSends("evil");
    RunResult run = Run(config, flow.Frames());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(
        run.err.find(
            "Warning: 'ignore_any_rules' option for Stream5 UDP disabled because of UDP rule with flow or flowbits option\n"),
        std::string::npos)
        << run.err;
    // Every port is tracked, and both rules see the packet.
    EXPECT_EQ(Sorted(run.out),
              (std::vector<std::string>{"1\t1\t50\t0\tany flow\t", "1\t1\t51\t0\tany plain\t"}));
    EXPECT_NE(run.err.find("      UDP Sessions Created: 1\n"), std::string::npos) << run.err;
}

// ---- TCP sessions ----

constexpr char kTcpStream[] =
    "preprocessor stream5_global: track_udp no\n"
    "preprocessor stream5_tcp\n"
    "output alert_test: stdout, msg\n";

class TcpSessionRulesRun : public ::testing::Test {
  protected:
    velto_test::TempDir dir;

    RunResult Run(const std::string& rules, const std::vector<velto_test::TimedFrame>& frames,
                  const std::string& stream = kTcpStream) {
        std::string capture = dir.PathOf("tcp.pcap");
        velto_test::WriteCapture(capture, frames);
        std::string conf = dir.WriteFile("tcp.conf", stream + rules);
        std::string logs = dir.MakeDir("tcp.log");
        return velto_test::RunVelto({"-c", conf, "-l", logs, "-r", capture});
    }
};

TEST_F(TcpSessionRulesRun, FlowDirectionAndEstablishmentFollowTheHandshake) {
    const std::string rules =
        "alert tcp any any -> any 80 (msg:\"request\"; flow:established,to_server; content:\"GET\"; sid:70;)\n"
        "alert tcp any 80 -> any any (msg:\"response\"; flow:established,to_client; content:\"HTTP\"; sid:71;)\n"
        "alert tcp any any <> any 80 (msg:\"wrong way\"; flow:to_client; content:\"GET\"; sid:72;)\n";
    auto web = Conversation::Tcp({"10.9.0.1", 41000}, {"10.9.0.2", 80})
                   .At(1)
                   .ClientSegment(velto_test::TCP_SYN, "GET early")  // 1: not yet
                   .ServerSegment(velto_test::TCP_SYN | velto_test::TCP_ACK)
                   .ClientSegment(velto_test::TCP_ACK)
                   .ClientSends("GET / HTTP/1.0\r\n\r\n")    // 4
                   .ServerSends("HTTP/1.0 200 OK\r\n\r\n");  // 5
    RunResult run = Run(rules, web.Frames());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "4\t1\t70\t0\trequest\t\n5\t1\t71\t0\tresponse\t\n");
}

TEST_F(TcpSessionRulesRun, FlowbitsAreKeptPerSessionAndLostWhileOnlyTheClientIsSeen) {
    const std::string rules =
        "alert tcp any any -> any 80 (msg:\"login\"; content:\"login\"; flowbits:set,auth; flowbits:noalert; sid:80;)\n"
        "alert tcp any any -> any 80 (msg:\"command after login\"; content:\"cmd\"; flowbits:isset,auth; sid:81;)\n";
    auto first = Conversation::Tcp({"10.9.1.1", 42001}, {"10.9.1.9", 80})
                     .At(1)
                     .Handshake()
                     .ClientSends("login")
                     .ClientSends("cmd 1");  // 6: after the login
    auto second = Conversation::Tcp({"10.9.1.2", 42002}, {"10.9.1.9", 80})
                      .At(2)
                      .Handshake()
                      .ClientSends("cmd 2");  // another session: no login
    // Only the client is ever seen: the bits set on one packet are gone
    // by the next.
    auto one_sided = Conversation::Tcp({"10.9.1.3", 42003}, {"10.9.1.9", 80})
                         .At(3)
                         .ClientSegment(velto_test::TCP_SYN)
                         .ClientSegment(velto_test::TCP_ACK | velto_test::TCP_PSH, "login")
                         .ClientSegment(velto_test::TCP_ACK | velto_test::TCP_PSH, "cmd 3");
    RunResult run =
        Run(rules, velto_test::Interleave({first.Frames(), second.Frames(), one_sided.Frames()}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "5\t1\t81\t0\tcommand after login\t\n");
}

TEST_F(TcpSessionRulesRun, StreamSizeCountsWhatEachSideSent) {
    struct Case {
        const char* argument;
        std::vector<velto_test::TimedFrame> frames;
        std::string expected;  // alert lines
    };
    auto handshake = [](uint32_t client_isn = 1000) {
        return Conversation::Tcp({"10.9.2.1", 43000}, {"10.9.2.2", 80})
            .Sequences(client_isn, 5000)
            .At(1)
            .Handshake();
    };
    const std::string ten(10, 'x');
    const std::string nine(9, 'x');
    const std::string hundreds(200, 'y');
    const auto line = [](int packet) { return std::to_string(packet) + "\t1\t90\t0\tsize\t\n"; };
    const Case cases[] = {
        // The packet that brings the count to 11: the SYN and 10 bytes.
        {"client,>,10", handshake().ClientSends(ten).ClientSends("z").Frames(), line(4) + line(5)},
        {"client,>,10", handshake().ClientSends(nine).Frames(), ""},
        // A client SYN alone counts 2 (the SYN makes the TCP part since the
        // handshake is required).
        {"either,=,2",
         Conversation::Tcp({"10.9.2.1", 43000}, {"10.9.2.2", 80})
             .At(1)
             .ClientSegment(velto_test::TCP_SYN)
             .Frames(),
         line(1)},
        // Both below 100 until the server has sent 200 bytes.
        {"both,<,100", handshake().ClientSends("a").ServerSends(hundreds).ClientSends("b").Frames(),
         line(1) + line(2) + line(3) + line(4)},
        {"client,=,0x10", handshake().ClientSends(std::string(15, 'x')).Frames(), line(4)},
        // Initial sequence numbers just below 2^32: counts go on across.
        {"client,=,12", handshake(0xFFFFFFFAu).ClientSends(ten).ClientSends("z").Frames(), line(5)},
    };
    // Every SYN makes the TCP part: the handshake is required.
    const std::string stream =
        "preprocessor stream5_global: track_udp no\n"
        "preprocessor stream5_tcp: require_3whs\n"
        "output alert_test: stdout, msg\n";
    for (const Case& c : cases) {
        RunResult run = Run("alert tcp any any <> any 80 (msg:\"size\"; stream_size:" +
                                std::string(c.argument) + "; sid:90;)\n",
                            c.frames, stream);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.expected) << c.argument << run.err;
    }
}

TEST_F(TcpSessionRulesRun, StreamSizeNeverMatchesUdp) {
    auto dns = Conversation::Udp({"10.9.3.1", 5353}, {"10.9.3.2", 53}).At(1).ClientSends("query");
    std::string capture = dir.PathOf("udp.pcap");
    velto_test::WriteCapture(capture, dns.Frames());
    std::string conf = dir.WriteFile(
        "udp.conf",
        "preprocessor stream5_global\npreprocessor stream5_tcp\npreprocessor stream5_udp\n"
        "output alert_test: stdout, msg\n"
        "alert udp any any -> any 53 (msg:\"udp size\"; flow:to_server; stream_size:either,>=,0; sid:91;)\n"
        "alert udp any any -> any 53 (msg:\"udp seen\"; flow:to_server; sid:92;)\n");
    RunResult run = velto_test::RunVelto({"-c", conf, "-l", dir.MakeDir("udp.log"), "-r", capture});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "1\t1\t92\t0\tudp seen\t\n");
}

}  // namespace
