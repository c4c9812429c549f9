// TCP, UDP and ICMP stream tracking through the built binary as a user runs
// it (velto -H -c FILE -l DIR -r CAPTURE with `output alert_test: stdout,
// msg`, statistics on standard error): one capture per scenario of the TCP
// state machine with its exact alert lines (content rules on the data, the
// 129 and 135 events) and session counts; a drop rule in inline and tap
// mode; ICMP unreachables quoting a TCP session; and tshark over the same
// captures as an independent check of the handshakes and sessions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "stream/tcp_fixture.h"
#include "support/conversation.h"
#include "support/packet_builder.h"
#include "support/run_velto.h"
#include "support/temp_dir.h"

namespace {

using stream_test::TcpFlow;
using stream_test::Tweak;
using velto_test::Bytes;
using velto_test::Conversation;
using velto_test::RunResult;
using velto_test::TCP_ACK;
using velto_test::TCP_FIN;
using velto_test::TCP_PSH;
using velto_test::TCP_RST;
using velto_test::TCP_SYN;
using velto_test::TimedFrame;

constexpr size_t kEthernetHeader = 14;
constexpr size_t kIpv4Header = 20;
constexpr size_t kQuotedTransport = 8;

const char* const kStatLabels[] = {
    "Total sessions",
    "TCP sessions",
    "UDP sessions",
    "ICMP sessions",
    "TCP Prunes",
    "UDP Prunes",
    "ICMP Prunes",
    "TCP StreamTrackers Created",
    "TCP StreamTrackers Deleted",
    "TCP Timeouts",
    "TCP Overlaps",
    "TCP Segments Queued",
    "TCP Segments Released",
    "TCP Rebuilt Packets",
    "TCP Segments Used",
    "TCP Discards",
    "UDP Sessions Created",
    "UDP Sessions Deleted",
    "UDP Timeouts",
    "UDP Discards",
    "Events",
    "Internal Events",
};

// The "Stream5 statistics:" block with the given counters, every other 0.
std::string StatsBlock(const std::map<std::string, int>& counts,
                       const std::map<std::string, int>& tcp_filter,
                       const std::map<std::string, int>& udp_filter) {
    auto count = [](const std::map<std::string, int>& from, const std::string& label) {
        auto found = from.find(label);
        return std::to_string(found == from.end() ? 0 : found->second);
    };
    std::string block = "Stream5 statistics:\n";
    for (const char* label : kStatLabels) {
        block += std::string(26 - std::string(label).size(), ' ') + label + ": " +
                 count(counts, label) + "\n";
    }
    for (const auto& [name, filter] :
         {std::pair{"TCP", tcp_filter}, std::pair{"UDP", udp_filter}}) {
        block += std::string("           ") + name + " Port Filter\n";
        block += "                   Dropped: " + count(filter, "Dropped") + "\n";
        block += "                 Inspected: " + count(filter, "Inspected") + "\n";
        block += "                   Tracked: " + count(filter, "Tracked") + "\n";
    }
    return block;
}

// One counter of the statistics block, -1 when absent.
long StatOf(const std::string& err, const std::string& label) {
    size_t at = err.find(std::string(26 - label.size(), ' ') + label + ": ");
    if (at == std::string::npos) {
        return -1;
    }
    return std::stol(err.substr(at + 28));
}

// An ICMP error from `from` to `to` quoting the IP header and the first
// eight transport bytes of `quoted`.
TimedFrame Unreachable(const char* from, const char* to, const TimedFrame& quoted) {
    Bytes quote(quoted.frame.begin() + kEthernetHeader,
                quoted.frame.begin() + kEthernetHeader + kIpv4Header + kQuotedTransport);
    velto_test::Ipv4Spec ip;
    ip.source = velto_test::Ipv4Address(from);
    ip.destination = velto_test::Ipv4Address(to);
    velto_test::IcmpSpec icmp;
    icmp.type = 3;
    icmp.code = 3;
    icmp.id = 0;
    icmp.sequence = 0;
    return {velto_test::PacketBuilder().Ethernet().Ipv4(ip).Icmp(icmp).Payload(quote).Build(),
            quoted.seconds, quoted.microseconds};
}

std::vector<TimedFrame> Concat(std::initializer_list<std::vector<TimedFrame>> lists) {
    std::vector<TimedFrame> all;
    for (const auto& list : lists) {
        all.insert(all.end(), list.begin(), list.end());
    }
    return all;
}

class TcpEndToEnd : public ::testing::Test {
  protected:
    velto_test::TempDir dir;

    // velto -H -c FILE -l DIR -r CAPTURE, with `switches` in front.
    RunResult Run(const std::string& name, const std::string& config,
                  const std::vector<TimedFrame>& frames,
                  std::vector<std::string> switches = {"-H"}) {
        std::string capture = dir.PathOf(name + ".pcap");
        velto_test::WriteCapture(capture, frames);
        return RunCapture(name, config, capture, std::move(switches));
    }
    RunResult RunCapture(const std::string& name, const std::string& config,
                         const std::string& capture, std::vector<std::string> switches = {"-H"}) {
        std::string conf = dir.WriteFile(name + ".conf", config);
        std::string logs = dir.MakeDir(name + ".log");
        std::vector<std::string> args = std::move(switches);
        for (const std::string& arg :
             {std::string("-c"), conf, std::string("-l"), logs, std::string("-r"), capture}) {
            args.push_back(arg);
        }
        return velto_test::RunVelto(args);
    }
};

const char* const kRules =
    "output alert_test: stdout, msg\n"
    "alert tcp any any -> any any (msg:\"attack\"; content:\"attack\"; sid:1;)\n";

const velto_test::Endpoint kClient = {"10.0.0.1", 40000};
const velto_test::Endpoint kServer = {"10.0.0.2", 80};
const Bytes kWscale = stream_test::WscaleOption(0);

// ---- All three protocols with nothing to alert on but content ----

TEST_F(TcpEndToEnd, AllThreeProtocolLinesAlertAsWithoutStreamTracking) {
    const char* const rules =
        "output alert_test: stdout, msg\n"
        "alert tcp any any -> any 80 (msg:\"tcp attack\"; content:\"attack\"; sid:1000001;)\n"
        "alert udp any any -> any 53 (msg:\"udp attack\"; content:\"attack\"; sid:1000002;)\n"
        "alert icmp any any -> any any (msg:\"icmp attack\"; content:\"attack\"; sid:1000003;)\n";
    const char* const stream_lines =
        "preprocessor stream5_global: track_icmp yes, max_tcp 1024, max_udp 1024, max_icmp 1024\n"
        "preprocessor stream5_tcp: policy linux, ports both 80\n"
        "preprocessor stream5_udp\n"
        "preprocessor stream5_icmp\n";
    auto web = Conversation::Tcp({"10.1.0.1", 40000}, {"10.1.0.2", 80})
                   .At(1)
                   .Handshake()
                   .ClientSends("GET /attack HTTP/1.0\r\n\r\n")
                   .ServerSends("HTTP/1.0 200 OK\r\n\r\n")
                   .ClientCloses();
    auto dns = Conversation::Udp({"10.1.0.3", 5353}, {"10.1.0.4", 53})
                   .At(2)
                   .ClientSends("attack query")
                   .ServerSends("attack reply")
                   .ClientSends("attack again");
    velto_test::Ipv4Spec ip;
    ip.source = velto_test::Ipv4Address("10.1.0.5");
    ip.destination = velto_test::Ipv4Address("10.1.0.6");
    TimedFrame ping{
        velto_test::PacketBuilder().Ethernet().Ipv4(ip).Icmp().Payload("attack ping").Build(), 3,
        0};
    TimedFrame unreachable = Unreachable("10.1.0.4", "10.1.0.3", dns.Frames()[0]);
    std::vector<TimedFrame> frames =
        velto_test::Interleave({web.Frames(), dns.Frames(), {ping, unreachable}});

    RunResult plain = Run("plain", rules, frames, {});
    RunResult stream = Run("stream", std::string(stream_lines) + rules, frames, {});
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(stream.status, 0) << stream.err;
    EXPECT_EQ(stream.out, plain.out);
    EXPECT_NE(stream.out.find("\ttcp attack\t"), std::string::npos) << stream.out;
    EXPECT_NE(stream.out.find("\ticmp attack\t"), std::string::npos) << stream.out;
    // The SYN has no window scale: the SYN+ACK makes the one TCP session,
    // whose close by the client is answered in a separate FIN (it stays
    // until the exit purge, which rebuilds the data of both sides).  No rule asks for a UDP
    // session: the three datagrams are only inspected.
    EXPECT_NE(stream.err.find(StatsBlock({{"Total sessions", 1},
                                          {"TCP sessions", 1},
                                          {"TCP StreamTrackers Created", 1},
                                          {"TCP StreamTrackers Deleted", 1},
                                          {"TCP Segments Queued", 2},
                                          {"TCP Segments Released", 2},
                                          {"TCP Rebuilt Packets", 2},
                                          {"TCP Segments Used", 2}},
                                         {{"Tracked", 7}}, {{"Inspected", 3}})),
              std::string::npos)
        << stream.err;
}

// ---- The state machine's scenarios ----

struct Scenario {
    std::string name;
    std::string tcp;    // the stream5_tcp options
    std::string extra;  // further configuration lines
    std::vector<TimedFrame> frames;
    std::string alerts;  // standard output, exactly
    int sessions;        // "TCP sessions"
    int created;         // "TCP StreamTrackers Created" (and Deleted: the exit purges)
    int discards;
    int internal_events = 0;
};

// A handshake with window-scale options, so that the SYN makes the session.
TcpFlow Opened(uint32_t client_isn = 1000, uint32_t server_isn = 5000) {
    TcpFlow flow(kClient, kServer, client_isn, server_isn);
    flow.Handshake(kWscale, kWscale);
    return flow;
}

Tweak At(uint32_t seq, bool advance = false) {
    Tweak tweak;
    tweak.seq = seq;
    tweak.advance = advance;
    return tweak;
}

Tweak WithOptions(const Bytes& options) {
    Tweak tweak;
    tweak.options = options;
    return tweak;
}

std::vector<Scenario> Scenarios() {
    std::vector<Scenario> list;
    auto add = [&list](Scenario scenario) { list.push_back(std::move(scenario)); };

    add({"syn without window scale", "policy bsd", "",
         TcpFlow(kClient, kServer).Handshake().ClientSends("attack").Frames(),
         "4\t1\t1\t0\tattack\t\n", 1, 1, 0});
    add({"require_3whs without timeout", "policy bsd, require_3whs", "",
         TcpFlow(kClient, kServer).ClientSends("attack").ServerSends("reply").Frames(),
         "1\t1\t1\t0\tattack\t\n", 0, 0, 0});
    add({"require_3whs 60", "policy bsd, require_3whs 60", "",
         Concat({TcpFlow(kClient, kServer).At(10).ClientSends("attack").Frames(),
                 TcpFlow({"10.0.0.3", 40001}, kServer).At(69).ClientSends("early").Frames(),
                 TcpFlow({"10.0.0.4", 40002}, kServer).At(70).ClientSends("late").Frames()}),
         "1\t1\t1\t0\tattack\t\n", 2, 2, 0});
    add({"mid-stream pickups", "policy bsd", "",
         Concat({TcpFlow({"10.0.0.1", 40000}, {"10.0.0.2", 80}).ClientSends("one").Frames(),
                 TcpFlow({"10.0.0.3", 80}, {"10.0.0.4", 40000}).ClientSends("two").Frames(),
                 TcpFlow({"10.0.0.5", 5000}, {"10.0.0.6", 5000}).ClientSends("three").Frames()}),
         "", 3, 3, 0});
    for (const char* policy : {"linux", "hpux11", "bsd"}) {
        TcpFlow flow = Opened();
        flow.Client(TCP_RST | TCP_ACK, "", At(flow.ClientNext() + 1)).ClientSends("attack");
        bool resets = std::string(policy) != "bsd";
        add({std::string("rst one past the expected sequence, ") + policy,
             std::string("policy ") + policy + ", detect_anomalies", "", flow.Frames(),
             resets ? "5\t129\t8\t1\tData sent on stream after TCP Reset\t\n5\t1\t1\t0\tattack\t\n"
                    : "5\t1\t1\t0\tattack\t\n",
             1, 1, resets ? 0 : 1});
    }
    for (const char* policy : {"bsd", "windows"}) {
        TcpFlow first_zero(kClient, kServer);
        first_zero
            .Handshake(kWscale, stream_test::Join({kWscale, stream_test::TimestampOption(100)}))
            .ClientSends("attack", WithOptions(stream_test::TimestampOption(0)));
        bool bsd = std::string(policy) == "bsd";
        add({std::string("a first zero timestamp, ") + policy,
             std::string("policy ") + policy + ", detect_anomalies", "", first_zero.Frames(),
             bsd ? "4\t129\t4\t1\tTCP Timestamp is outside of PAWS window\t\n4\t1\t1\t0\tattack\t\n"
                 : "4\t1\t1\t0\tattack\t\n",
             1, 1, bsd ? 1 : 0});
        TcpFlow zero_after(kClient, kServer);
        Tweak syn = WithOptions(stream_test::Join({kWscale, stream_test::TimestampOption(100)}));
        Tweak answer = WithOptions(stream_test::Join({kWscale, stream_test::TimestampOption(200)}));
        zero_after.Client(TCP_SYN, "", syn)
            .Server(TCP_SYN | TCP_ACK, "", answer)
            .Client(TCP_ACK, "", WithOptions(stream_test::TimestampOption(101)))
            .ClientSends("first", WithOptions(stream_test::TimestampOption(102)))
            .ClientSends("attack", WithOptions(stream_test::TimestampOption(0)));
        add({std::string("a zero timestamp after others, ") + policy,
             std::string("policy ") + policy + ", detect_anomalies", "", zero_after.Frames(),
             "5\t129\t4\t1\tTCP Timestamp is outside of PAWS window\t\n5\t1\t1\t0\tattack\t\n", 1,
             1, 1});
    }
    {
        TcpFlow again = Opened();
        Tweak syn = At(1000);
        syn.options = kWscale;
        again.Client(TCP_SYN, "", syn);
        add({"a second syn with the first sequence number", "policy bsd, detect_anomalies", "",
             again.Frames(), "", 1, 1, 1});
        TcpFlow other = Opened();
        syn = At(other.ClientNext() + 100);
        syn.options = kWscale;
        other.Client(TCP_SYN, "", syn);
        add({"a second syn inside the window", "policy bsd, detect_anomalies", "", other.Frames(),
             "4\t129\t1\t1\tSyn on established session\t\n", 1, 1, 0});
    }
    {
        TcpFlow flow(kClient, kServer);
        flow.Client(TCP_SYN, "attack", WithOptions(kWscale));
        add({"data on a syn", "policy bsd, detect_anomalies", "", flow.Frames(),
             "1\t129\t2\t1\tData on SYN packet\t\n1\t1\t1\t0\tattack\t\n", 1, 1, 0});
    }
    {
        Tweak small;
        small.window = 500;
        Tweak syn = small;
        syn.options = kWscale;
        TcpFlow flow(kClient, kServer);
        flow.Client(TCP_SYN, "", syn)
            .Server(TCP_SYN | TCP_ACK, "", syn)
            .Client(TCP_ACK, "", small)
            .ClientSends("attack");
        add({"a window above max_window", "policy bsd, detect_anomalies, max_window 1000", "",
             flow.Frames(),
             "4\t129\t6\t1\tWindow size (after scaling) larger than policy allows\t\n"
             "4\t1\t1\t0\tattack\t\n",
             1, 1, 1});
    }
    {
        Tweak moved;
        moved.source_mac = velto_test::MacAddress{0x02, 0, 0, 0, 0, 0x09};
        TcpFlow flow = Opened();
        flow.ClientSends("hello", moved).ServerSends("hi", moved);
        add({"changed ethernet addresses", "policy bsd, detect_anomalies, check_session_hijacking",
             "", flow.Frames(),
             "4\t129\t9\t1\tTCP Client possibly hijacked, different Ethernet Address\t\n"
             "5\t129\t10\t1\tTCP Server possibly hijacked, different Ethernet Address\t\n",
             1, 1, 0});
    }
    {
        TcpFlow flow(kClient, kServer);
        flow.Client(TCP_SYN, "", WithOptions(kWscale)).Server(TCP_SYN, "", WithOptions(kWscale));
        add({"a 4-way handshake", "policy bsd, detect_anomalies", "", flow.Frames(),
             "2\t129\t13\t1\t4-way handshake detected\t\n", 1, 1, 0});
    }
    {
        const Bytes both = stream_test::Join({kWscale, stream_test::TimestampOption(100)});
        TcpFlow flow(kClient, kServer);
        flow.Client(TCP_SYN, "", WithOptions(both))
            .Server(TCP_SYN | TCP_ACK, "", WithOptions(both))
            .Client(TCP_ACK, "", WithOptions(stream_test::TimestampOption(101)))
            .ClientSends("attack");
        add({"a missing timestamp", "policy bsd, detect_anomalies", "", flow.Frames(),
             "4\t129\t14\t1\tTCP Timestamp is missing\t\n4\t1\t1\t0\tattack\t\n", 1, 1, 0});
    }
    for (const char* policy : {"bsd", "linux"}) {
        TcpFlow flow = Opened();
        flow.Client(0, "attack");
        bool linux = std::string(policy) == "linux";
        add({std::string("payload without flags, ") + policy,
             std::string("policy ") + policy + ", detect_anomalies", "", flow.Frames(),
             linux ? "4\t1\t1\t0\tattack\t\n"
                   : "4\t129\t11\t1\tTCP Data with no TCP Flags set\t\n4\t1\t1\t0\tattack\t\n",
             1, 1, 0});
    }
    {
        TcpFlow active = Opened();
        active.ClientSends("attack")
            .Client(TCP_FIN | TCP_ACK)
            .Server(TCP_FIN | TCP_ACK)
            .Client(TCP_ACK);
        add({"an active close", "policy bsd, detect_anomalies", "", active.Frames(),
             "4\t1\t1\t0\tattack\t\n", 1, 1, 0});
        TcpFlow passive = Opened();
        passive.Client(TCP_FIN | TCP_ACK)
            .Server(TCP_ACK)
            .Server(TCP_FIN | TCP_ACK)
            .Client(TCP_ACK)
            .ClientSends("attack");
        // The client closed: its late data is data on a closed stream.
        add({"a passive close", "policy bsd, detect_anomalies", "", passive.Frames(),
             "8\t129\t3\t1\tData sent on stream not accepting data\t\n8\t1\t1\t0\tattack\t\n", 1, 1,
             0});
    }
    // The filter passes only what exceeds one SYN a second: all three SYNs
    // are raised, the second and third logged.
    add({"internal syn events", "policy bsd",
         "rate_filter gen_id 135, sig_id 1, track by_rule, count 1, seconds 1, new_action alert, "
         "timeout 10\n",
         Concat({Opened().Frames(),
                 TcpFlow({"10.0.0.3", 40001}, kServer).At(1, 10000).Handshake().Frames(),
                 TcpFlow({"10.0.0.4", 40002}, kServer).At(1, 20000).Handshake().Frames()}),
         "4\t135\t1\t1\t\t\n7\t135\t1\t1\t\t\n", 3, 3, 0, 3});
    return list;
}

TEST_F(TcpEndToEnd, EachScenarioGivesItsAlertsAndCounts) {
    for (const Scenario& s : Scenarios()) {
        SCOPED_TRACE(s.name);
        std::string config =
            "preprocessor stream5_global: track_udp no, max_tcp 1024\n"
            "preprocessor stream5_tcp: " +
            s.tcp + ", ports both 80\n" + s.extra + kRules;
        RunResult run = Run("scenario", config, s.frames);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, s.alerts) << run.err;
        EXPECT_EQ(StatOf(run.err, "TCP sessions"), s.sessions) << run.err;
        EXPECT_EQ(StatOf(run.err, "TCP StreamTrackers Created"), s.created);
        EXPECT_EQ(StatOf(run.err, "TCP StreamTrackers Deleted"), s.created);
        EXPECT_EQ(StatOf(run.err, "TCP Discards"), s.discards);
        EXPECT_EQ(StatOf(run.err, "Internal Events"), s.internal_events);
    }
}

// ---- Blocking a session ----

// A drop rule firing on one client segment blocks its whole session, both
// ways, in an inline policy; another session still alerts.  In a tap policy
// the drop changes nothing.
TEST_F(TcpEndToEnd, ADropRuleBlocksItsSessionInInlineModeOnly) {
    TcpFlow blocked = Opened();
    blocked.ClientSends("evil").ClientSends("attack").ServerSends("attack");
    TcpFlow other({"10.0.0.3", 40001}, kServer);
    other.Handshake(kWscale, kWscale).ClientSends("attack");
    const std::vector<TimedFrame> frames = Concat({blocked.Frames(), other.Frames()});
    const std::string rules =
        std::string(kRules) +
        "drop tcp any any -> any 80 (msg:\"evil\"; content:\"evil\"; sid:2;)\n";
    for (const char* mode : {"inline", "tap"}) {
        SCOPED_TRACE(mode);
        std::string config = std::string("config policy_mode: ") + mode +
                             "\n"
                             "preprocessor stream5_global: track_udp no, max_tcp 1024\n"
                             "preprocessor stream5_tcp: policy bsd, ports both 80\n" +
                             rules;
        // Drop rules exist only with inline operation (-Q); the policy mode decides.
        RunResult run = Run(std::string("drop-") + mode, config, frames, {"-H", "-Q"});
        ASSERT_EQ(run.status, 0) << run.err;
        if (std::string(mode) == "inline") {
            EXPECT_EQ(run.out, "4\t1\t2\t0\tevil\t\n10\t1\t1\t0\tattack\t\n");
        } else {
            EXPECT_EQ(run.out,
                      "4\t1\t2\t0\tevil\t\n5\t1\t1\t0\tattack\t\n6\t1\t1\t0\tattack\t\n"
                      "10\t1\t1\t0\tattack\t\n");
        }
    }
}

// An unreachable quoting a segment of an established session: in tap mode
// the session goes on being inspected; in inline mode it is dropped when
// the quoted sequence number lies in the sender's window, and inspected
// when it does not (a forged unreachable).
TEST_F(TcpEndToEnd, AnUnreachableQuotingATcpSegmentCutsItOffOnlyInlineAndInTheWindow) {
    struct Case {
        const char* mode;
        bool in_window;
        std::string alerts;
    };
    const std::string all = "4\t1\t1\t0\tattack\t\n6\t1\t1\t0\tattack\t\n7\t1\t1\t0\tattack\t\n";
    const Case cases[] = {
        {"tap", true, all},
        {"inline", true, "4\t1\t1\t0\tattack\t\n"},
        {"inline", false, all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.in_window ? " in the window" : " outside"));
        TcpFlow flow = Opened();
        flow.ClientSends("attack");
        std::vector<TimedFrame> frames = flow.Frames();
        stream_test::Segment quoted = flow.Segments().back();
        if (!c.in_window) {
            quoted.seq += 100000;
        }
        frames.push_back(Unreachable("10.0.0.2", "10.0.0.1", stream_test::FrameOf(quoted)));
        TcpFlow later(kClient, kServer, flow.ClientNext(), flow.ServerNext());
        later.ClientSends("attack").ServerSends("attack");
        frames = Concat({frames, later.Frames()});
        std::string config =
            std::string("config policy_mode: ") + c.mode +
            "\n"
            "preprocessor stream5_global: track_udp no, track_icmp yes, max_tcp 1024, max_icmp 64\n"
            "preprocessor stream5_tcp: policy bsd, ports both 80\n"
            "preprocessor stream5_icmp\n" +
            kRules;
        RunResult run = Run("unreachable", config, frames);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.alerts);
    }
}

// ---- tshark, independently ----

struct TsharkView {
    std::vector<int> handshake_frames;  // where a stream's initial RTT first appears
    int conversations = 0;
};

TsharkView Tshark(const std::string& capture, const std::string& home) {
    velto_test::RunOptions options;
    options.set_env = {{"HOME", home}, {"XDG_CONFIG_HOME", home}};
    TsharkView view;
    RunResult fields =
        velto_test::RunProgram("/usr/bin/tshark",
                               {"-n", "-r", capture, "-T", "fields", "-e", "frame.number", "-e",
                                "tcp.stream", "-e", "tcp.analysis.initial_rtt"},
                               options);
    std::stringstream lines(fields.out);
    std::string line;
    std::map<std::string, bool> seen;
    while (std::getline(lines, line)) {
        std::stringstream words(line);
        std::string frame, stream, rtt;
        std::getline(words, frame, '\t');
        std::getline(words, stream, '\t');
        std::getline(words, rtt, '\t');
        if (!stream.empty() && !rtt.empty() && !seen[stream]) {
            seen[stream] = true;
            view.handshake_frames.push_back(std::stoi(frame));
        }
    }
    RunResult conversations = velto_test::RunProgram(
        "/usr/bin/tshark", {"-n", "-r", capture, "-q", "-z", "conv,tcp"}, options);
    std::stringstream table(conversations.out);
    while (std::getline(table, line)) {
        if (line.find("<->") != std::string::npos) {
            view.conversations++;
        }
    }
    return view;
}

// The frames whose processing set the packet flag of a completed handshake.
class HandshakeFlags : public stream_test::TcpTest {
  public:
    void TestBody() override {}
    std::vector<int> Of(const std::vector<TimedFrame>& frames) {
        SetUp();
        ConfigureTcp({"policy bsd, ports both 80"}, "track_udp no, max_tcp 1024");
        std::vector<int> marked;
        int number = 0;
        for (const velto_test::CapturedFrame& captured : ThroughCapture(frames)) {
            number++;
            stream_test::DecodedFrame decoded(captured);
            decoded.packet()->preprocessor_mask = UINT32_MAX;
            Stream5Process(decoded.packet(), nullptr);
            if ((decoded.packet()->flags & PKT_SESSION_HANDSHAKE) != 0) {
                marked.push_back(number);
            }
        }
        TearDown();
        return marked;
    }
};

TEST_F(TcpEndToEnd, TsharkSeesTheSameHandshakesAndSessions) {
    if (access("/usr/bin/tshark", X_OK) != 0) {
        GTEST_SKIP() << "tshark is not installed";
    }
    std::string home = dir.MakeDir("tshark-home");
    for (const Scenario& s : Scenarios()) {
        // Flows that all open with a full handshake.
        if (s.name != "syn without window scale" && s.name != "a missing timestamp" &&
            s.name != "an active close" && s.name != "a passive close" &&
            s.name != "internal syn events") {
            continue;
        }
        SCOPED_TRACE(s.name);
        std::string capture = dir.PathOf("tshark.pcap");
        velto_test::WriteCapture(capture, s.frames);
        TsharkView tshark = Tshark(capture, home);
        HandshakeFlags ours;
        EXPECT_EQ(ours.Of(s.frames), tshark.handshake_frames);
        std::string config =
            "preprocessor stream5_global: track_udp no, max_tcp 1024\n"
            "preprocessor stream5_tcp: " +
            s.tcp + ", ports both 80\n" + s.extra + kRules;
        RunResult run = RunCapture("tshark", config, capture);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(StatOf(run.err, "TCP sessions"), tshark.conversations);
    }
}

// ---- Overlapping data ----

// A handshake, then client data at the first byte: "evilAAAAAA", the same
// segment again, a forgery carrying its checksum (two 16-bit words
// exchanged) with other bytes, and data overlapping the queued segment's
// back half, which passes the overlap limit of 2.  The retransmission is
// not inspected again, the forgery is; the queue keeps the forgery under
// the policies where new data wins and refuses it (129:5) under the others.
std::vector<TimedFrame> OverlappingData() {
    TcpFlow flow = Opened();
    const uint32_t first = flow.ClientNext();
    flow.ClientSends("evilAAAAAA", At(first, true))
        .ClientSends("evilAAAAAA", At(first))
        .ClientSends("AAAAAAevil", At(first))
        .ClientSends("zzzzzzzzzz", At(first + 5));
    return flow.Frames();
}

const char* const kOverlapRules =
    "output alert_test: stdout, msg\n"
    "alert tcp any any -> any any (msg:\"first\"; content:\"evilAA\"; sid:1;)\n"
    "alert tcp any any -> any any (msg:\"forged\"; content:\"AAevil\"; sid:2;)\n";

TEST_F(TcpEndToEnd, OverlappingSegmentsAreQueuedAsEachPolicysHostKeepsThem) {
    const std::vector<TimedFrame> frames = OverlappingData();
    const std::string limit =
        "7\t129\t7\t1\tLimit on number of overlapping TCP packets reached\t\n";
    const std::string bad = "6\t129\t5\t1\tBad segment, adjusted size <= 0\t\n";
    const std::string first = "4\t1\t1\t0\tfirst\t\n";
    const std::string forged = "6\t1\t2\t0\tforged\t\n";
    for (const char* policy : {"first", "linux", "bsd", "old-linux", "last", "windows", "solaris",
                               "hpux11", "irix", "macos", "hpux10", "vista", "win2003"}) {
        SCOPED_TRACE(policy);
        const std::set<std::string> replacing = {"old-linux", "last", "solaris", "hpux11"};
        const bool replaced = replacing.count(policy) != 0;
        const std::string config =
            "preprocessor stream5_global: track_udp no, max_tcp 1024\n"
            "preprocessor stream5_tcp: policy " +
            std::string(policy) + ", detect_anomalies, overlap_limit 2, ports both 80\n" +
            kOverlapRules;
        RunResult run = Run(std::string("overlap-") + policy, config, frames);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, first + (replaced ? forged : bad + forged) + limit);
        EXPECT_EQ(StatOf(run.err, "TCP Overlaps"), 3);
        EXPECT_EQ(StatOf(run.err, "TCP Segments Queued"), replaced ? 3 : 2);
        EXPECT_EQ(StatOf(run.err, "TCP Segments Released"), replaced ? 3 : 2);
        EXPECT_EQ(StatOf(run.err, "TCP Discards"), replaced ? 0 : 1);
    }
}

// no_stream_inserts: a segment that went into a queue is not searched for
// content (the refused forgery still is).  Inline, once a drop rule fires
// on a segment, its retransmission and the rest of the session go
// uninspected.
TEST_F(TcpEndToEnd, QueuedSegmentsSkipContentWithNoStreamInsertsAndDroppedOnesStayDropped) {
    const std::vector<TimedFrame> frames = OverlappingData();
    struct Case {
        std::string lines;
        std::vector<std::string> switches;
        std::string alerts;
    };
    const std::string stream =
        "preprocessor stream5_global: track_udp no, max_tcp 1024\n"
        "preprocessor stream5_tcp: policy ";
    const Case cases[] = {
        {"config detection: no_stream_inserts\n" + stream + "bsd, ports both 80\n" + kOverlapRules,
         {"-H"},
         "6\t1\t2\t0\tforged\t\n"},
        {"config detection: no_stream_inserts\n" + stream + "last, ports both 80\n" + kOverlapRules,
         {"-H"},
         ""},
        {"config policy_mode: inline\n" + stream + "last, ports both 80\n" +
             "output alert_test: stdout, msg\n"
             "drop tcp any any -> any any (msg:\"first\"; content:\"evilAA\"; sid:1;)\n"
             "alert tcp any any -> any any (msg:\"forged\"; content:\"AAevil\"; sid:2;)\n"
             "alert tcp any any -> any any (msg:\"late\"; content:\"zzzz\"; sid:3;)\n",
         {"-H", "-Q"},
         "4\t1\t1\t0\tfirst\t\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        RunResult run = Run("inserts-" + std::to_string(n++), c.lines, frames, c.switches);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.alerts);
    }
}

// ---- Rebuilt stream packets ----

// A request split into three segments with "/evil" across their
// boundaries, the server's acknowledgement past 192 bytes (-H: every flush
// point is 192).
std::vector<TimedFrame> SplitRequest(const std::string& tail = "") {
    TcpFlow flow = Opened();
    const std::string padding(200, 'p');
    flow.ClientSends("GET /e").ClientSends("vi").ClientSends("l HTTP/1.0\r\nX: " + padding +
                                                             "\r\n");
    if (!tail.empty()) {
        flow.ClientSends(tail);
    }
    flow.Server(TCP_ACK);
    return flow.Frames();
}

const char* const kStreamLines =
    "preprocessor stream5_global: track_udp no, max_tcp 1024\n"
    "preprocessor stream5_tcp: policy bsd, ports both 80\n";

TEST_F(TcpEndToEnd, ContentAcrossSegmentsIsFoundInTheRebuiltPacketOnly) {
    const std::string config =
        std::string(kStreamLines) +
        "output alert_test: stdout, msg, rebuilt\n"
        "alert tcp any any -> any 80 (msg:\"evil\"; content:\"/evil\"; sid:1;)\n"
        "alert tcp any any -> any 80 (msg:\"stream\"; flow:only_stream; content:\"GET\"; sid:2;)\n"
        "alert tcp any any -> any 80 (msg:\"live\"; flow:no_stream; content:\"HTTP\"; sid:3;)\n";
    RunResult run = Run("split", config, SplitRequest());
    ASSERT_EQ(run.status, 0) << run.err;
    // The live segment with "HTTP" alerts for sid 3; the rebuilt packet,
    // which holds it too, for sids 1 and 2 only.
    EXPECT_EQ(run.out, "6\t1\t3\t0\tlive\t\n7\t1\t2\t0\tstream\tS:1\t\n7\t1\t1\t0\tevil\tS:1\t\n");
    EXPECT_EQ(StatOf(run.err, "TCP Rebuilt Packets"), 1);
    EXPECT_EQ(StatOf(run.err, "TCP Segments Used"), 3);
}

// With flush_on_alert an alert on a client packet flushes what is
// acknowledged at once; without it, the same data waits for the end.
TEST_F(TcpEndToEnd, FlushOnAlertRebuildsTheAlertingSidesDataAtOnce) {
    TcpFlow flow = Opened();
    flow.ClientSends("GET /e").ClientSends("vil").Server(TCP_ACK).ClientSends("trigger").Server(
        TCP_ACK);
    const std::string rules =
        "output alert_test: stdout, msg, rebuilt\n"
        "alert tcp any any -> any 80 (msg:\"evil\"; content:\"/evil\"; sid:1;)\n"
        "alert tcp any any -> any 80 (msg:\"trigger\"; content:\"trigger\"; sid:2;)\n";
    const std::string global = "preprocessor stream5_global: track_udp no, max_tcp 1024";
    const std::string tcp = "\npreprocessor stream5_tcp: policy bsd, ports both 80\n";
    RunResult at_once = Run("on-alert", global + ", flush_on_alert" + tcp + rules, flow.Frames());
    ASSERT_EQ(at_once.status, 0) << at_once.err;
    EXPECT_EQ(at_once.out, "7\t1\t2\t0\ttrigger\t\n7\t1\t1\t0\tevil\tS:1\t\n");
    RunResult later = Run("at-end", global + tcp + rules, flow.Frames());
    ASSERT_EQ(later.status, 0) << later.err;
    // At the exit purge, after the last packet (8).
    EXPECT_EQ(later.out, "7\t1\t2\t0\ttrigger\t\n8\t1\t1\t0\tevil\tS:1\t\n");
    EXPECT_EQ(StatOf(later.err, "TCP Rebuilt Packets"), 1);
}

// Per policy: data sent out of order, one segment in two versions, and a
// retransmission; the rebuilt packet holds the version the policy's host
// keeps, and only that version's rule fires, once, on it.  A rule that
// alerted on a live segment is not raised again for the rebuilt packet
// holding it; with no_stream_inserts content rules see rebuilt packets only.
std::vector<TimedFrame> Versions() {
    TcpFlow flow = Opened();
    const uint32_t first = flow.ClientNext();
    const std::string head = std::string(190, 'p') + "--";
    flow.ClientSends("-POST", At(first + 202))
        .ClientSends(head, At(first))
        .ClientSends("OLDOLDOLDO", At(first + 192))
        .ClientSends("NEWNEWNEWN", At(first + 192))
        .ClientSends("-POST", At(first + 202))
        .Server(TCP_ACK, "", [&] {
            Tweak tweak;
            tweak.ack = first + 207;
            return tweak;
        }());
    return flow.Frames();
}

TEST_F(TcpEndToEnd, EachPolicyInspectsTheVersionItsHostKeeps) {
    const std::string rules =
        "output alert_test: stdout, msg, rebuilt\n"
        "alert tcp any any -> any 80 (msg:\"old\"; content:\"--OLDOLD\"; sid:10;)\n"
        "alert tcp any any -> any 80 (msg:\"new\"; content:\"--NEWNEW\"; sid:11;)\n"
        "alert tcp any any -> any 80 (msg:\"post\"; content:\"-POST\"; sid:12;)\n";
    const std::set<std::string> replacing = {"old-linux", "last", "solaris", "hpux11"};
    for (const char* policy : {"first", "linux", "bsd", "old-linux", "last", "windows", "solaris",
                               "hpux11", "irix", "macos", "hpux10", "vista", "win2003"}) {
        SCOPED_TRACE(policy);
        const bool replaced = replacing.count(policy) != 0;
        for (const bool inserts : {true, false}) {
            const std::string config =
                std::string(inserts ? "" : "config detection: no_stream_inserts\n") +
                "preprocessor stream5_global: track_udp no, max_tcp 1024\n"
                "preprocessor stream5_tcp: policy " +
                policy + ", ports both 80\n" + rules;
            RunResult run = Run(std::string("versions-") + policy, config, Versions(), {"-H"});
            ASSERT_EQ(run.status, 0) << run.err;
            const std::string version =
                replaced ? "9\t1\t11\t0\tnew\tS:1\t\n" : "9\t1\t10\t0\told\tS:1\t\n";
            // The live segment alerted first (a true retransmission is not
            // inspected again); without live content searches the rebuilt
            // packet raises it.
            const std::string post =
                inserts ? "4\t1\t12\t0\tpost\t\n" : "9\t1\t12\t0\tpost\tS:1\t\n";
            EXPECT_EQ(run.out, inserts ? post + version : version + post);
        }
    }
}

TEST_F(TcpEndToEnd, ShowRebuiltPacketsPrintsEachBetweenItsBanners) {
    const std::string config =
        "preprocessor stream5_global: track_udp no, max_tcp 1024, show_rebuilt_packets\n"
        "preprocessor stream5_tcp: policy bsd, ports both 80\n"
        "output alert_test: stdout, msg\n";
    RunResult run = Run("show", config, SplitRequest());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string start = "+++++++++++++++++++Stream Packet+++++++++++++++++++++\n";
    const std::string end = "+++++++++++++++++++++++++++++++++++++++++++++++++++++\n";
    const size_t at = run.out.find(start);
    ASSERT_NE(at, std::string::npos) << run.out;
    const size_t closing = run.out.find(end, at + start.size());
    ASSERT_NE(closing, std::string::npos) << run.out;
    const std::string shown = run.out.substr(at + start.size(), closing - at - start.size());
    // The client's 225 bytes as one packet, from the template's headers.
    EXPECT_NE(shown.find("10.0.0.1:40000 -> 10.0.0.2:80\n"
                         "TCP TTL:240 TOS:0x10 ID:0 IpLen:20 DgmLen:265\n"
                         "***AP*** Seq: 0x3E9  Ack: 0x1389  Win: 0x2000  TcpLen: 20\n"),
              std::string::npos)
        << shown;
    EXPECT_EQ(run.out.find(start, closing), std::string::npos);  // one rebuilt packet
}

// Data still queued when the run ends is rebuilt and inspected at the exit
// purge, each side counted in the engine's statistics.
TEST_F(TcpEndToEnd, DataQueuedAtTheEndIsRebuiltByTheExitPurge) {
    TcpFlow flow = Opened();
    flow.ClientSends("GET /e").ClientSends("vil").ServerSends("OK ev").ServerSends("il").Client(
        TCP_ACK);
    const std::string config =
        std::string(kStreamLines) +
        "output alert_test: stdout, msg, rebuilt\n"
        "alert tcp any any -> any any (msg:\"evil\"; content:\"evil\"; sid:1;)\n";
    RunResult run = Run("purge", config, flow.Frames());
    ASSERT_EQ(run.status, 0) << run.err;
    // The server's data (the client tracker) first, then the client's.
    EXPECT_EQ(run.out, "8\t1\t1\t0\tevil\tS:1\t\n8\t1\t1\t0\tevil\tS:2\t\n");
    EXPECT_NE(run.err.find("   S5 G 1: 1 "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("   S5 G 2: 1 "), std::string::npos) << run.err;
}

// The bytes of each direction of stream 0 as tshark follows them (hex
// lines, the second node's indented), keyed "client" and "server".
std::map<std::string, std::string> TsharkFollow(const std::string& capture,
                                                const std::string& home) {
    velto_test::RunOptions options;
    options.set_env = {{"HOME", home}, {"XDG_CONFIG_HOME", home}};
    RunResult follow = velto_test::RunProgram(
        "/usr/bin/tshark", {"-n", "-r", capture, "-q", "-z", "follow,tcp,raw,0"}, options);
    std::map<std::string, std::string> sides;
    std::stringstream lines(follow.out);
    std::string line;
    while (std::getline(lines, line)) {
        const bool server = !line.empty() && line[0] == '\t';
        const std::string hex = server ? line.substr(1) : line;
        if (hex.empty() || hex.find_first_not_of("0123456789abcdef") != std::string::npos) {
            continue;
        }
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            sides[server ? "server" : "client"] +=
                static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        }
    }
    return sides;
}

// The payloads of the rebuilt packets `show_rebuilt_packets` printed with
// -d, joined per direction.
std::map<std::string, std::string> ShownRebuilt(const std::string& out, const std::string& client) {
    const std::string start = "+++++++++++++++++++Stream Packet+++++++++++++++++++++\n";
    std::map<std::string, std::string> sides;
    size_t at = 0;
    while ((at = out.find(start, at)) != std::string::npos) {
        at += start.size();
        const size_t end = out.find("+++++++++++++++++++++++++++++++++++++++++++++++++++++\n", at);
        std::stringstream lines(out.substr(at, end - at));
        std::string line;
        std::getline(lines, line);  // time and endpoints
        const std::string side =
            line.find(" " + client + " ->") != std::string::npos ? "client" : "server";
        std::getline(lines, line);  // IPv4
        std::getline(lines, line);  // TCP
        while (std::getline(lines, line) && line.rfind("=+", 0) != 0) {
            // Sixteen "XX " columns, then the characters.
            std::stringstream columns(line.substr(0, 48));
            std::string byte;
            while (columns >> byte) {
                sides[side] += static_cast<char>(std::stoi(byte, nullptr, 16));
            }
        }
        at = end;
    }
    return sides;
}

TEST_F(TcpEndToEnd, RebuiltPacketsCarryTheBytesTsharkFollows) {
    if (access("/usr/bin/tshark", X_OK) != 0) {
        GTEST_SKIP() << "tshark is not installed";
    }
    auto web = Conversation::Tcp({"10.0.0.1", 40000}, {"10.0.0.2", 8080}).At(1).Handshake();
    std::string request;
    for (int i = 0; i < 12; i++) {
        const std::string piece = "request part " + std::to_string(i) + " " + std::string(90, 'q');
        web.ClientSends(piece).ServerSends("reply " + std::to_string(i) + std::string(i * 40, 'r'));
    }
    web.ClientCloses();
    const std::string capture = dir.PathOf("follow.pcap");
    velto_test::WriteCapture(capture, web.Frames());
    const std::string config =
        "preprocessor stream5_global: track_udp no, max_tcp 1024, show_rebuilt_packets\n"
        "preprocessor stream5_tcp: policy linux, ports both 8080\n";
    RunResult run = RunCapture("follow", config, capture, {"-H", "-d"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto ours = ShownRebuilt(run.out, "10.0.0.1:40000");
    const auto theirs = TsharkFollow(capture, dir.MakeDir("follow-home"));
    ASSERT_EQ(theirs.size(), 2u);
    ASSERT_GT(theirs.at("client").size(), 1200u);
    ASSERT_GT(theirs.at("server").size(), 2600u);
    EXPECT_EQ(ours.at("client"), theirs.at("client"));
    EXPECT_EQ(ours.at("server"), theirs.at("server"));
}

}  // namespace
