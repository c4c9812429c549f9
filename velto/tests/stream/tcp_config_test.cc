// stream5_tcp: the policy block the binary prints in test mode (velto -T -c
// FILE), the exact refusal of each bad line, and in process the flush
// points the policies deal to their ports and to new trackers (static
// sizes, -H, the order within a line, the reset callback, the random seed).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kvutil/kvxhash.h"
#include "stream/tcp_fixture.h"
#include "support/run_velto.h"
#include "support/temp_dir.h"

namespace {

using stream_test::Segment;
using velto_test::RunResult;

// Everything before the TCP lines: UDP off, a small cache.
const char* const kGlobal = "preprocessor stream5_global: track_udp no, max_tcp 64\n";

class TcpConfigRunTest : public ::testing::Test {
  protected:
    velto_test::TempDir dir;

    RunResult Check(const std::string& tcp_lines) {
        std::string conf = dir.WriteFile("main.conf", kGlobal + tcp_lines);
        return velto_test::RunVelto({"-T", "-c", conf});
    }
    std::string Main() const { return dir.PathOf("main.conf"); }
};

// The block of the first TCP policy printed, up to the next block.
std::string FirstPolicyBlock(const std::string& err) {
    size_t start = err.find("Stream5 TCP Policy config:\n");
    if (start == std::string::npos) {
        return "";
    }
    size_t end = err.find("\n\n", start);
    size_t next = err.find("Stream5 TCP Policy config:\n", start + 1);
    if (next != std::string::npos && next < end) {
        end = next - 1;
    }
    return err.substr(start, end - start + 1);
}

std::string DefaultPortLines(const char* directions) {
    std::string lines;
    for (int port : {21,  23,  25,  42,  53,  80,  110,  111,  135,  136,
                     137, 139, 143, 445, 513, 514, 1433, 1521, 2401, 3306}) {
        lines += "      " + std::to_string(port) + directions + "\n";
    }
    return lines;
}

const char* const kPolicyHead =
    "Stream5 TCP Policy config:\n"
    "    Reassembly Policy: %s\n"
    "    Timeout: 30 seconds\n"
    "    Maximum number of bytes to queue per session: 1048576\n"
    "    Maximum number of segs to queue per session: 2621\n";

std::string Head(const char* policy) {
    char text[512];
    snprintf(text, sizeof text, kPolicyHead, policy);
    return text;
}

TEST_F(TcpConfigRunTest, EachPolicyBlockPrintsItsPortsOptionsAndAddresses) {
    struct Case {
        const char* line;
        std::string block;
    };
    const Case cases[] = {
        {"policy windows, ports both 80 443",
         Head("WINDOWS") + "    Reassembly Ports:\n"
                           "      80 client (Footprint) server (Footprint)\n"
                           "      443 client (Footprint) server (Footprint)\n"},
        {"detect_anomalies",
         Head("BSD") + "    Options:\n        Detect Anomalies: YES\n    Reassembly Ports:\n" +
             DefaultPortLines(" client (Footprint) ")},
        {"ports both", Head("BSD") + "    Reassembly Ports:\n" +
                           DefaultPortLines(" client (Footprint) server (Footprint)")},
        {"ports server 8080, policy grannysmith",
         Head("MACOS") + "    Reassembly Ports:\n      8080  server (Footprint)\n"},
        // "all" deals every port; the report stops at 20 lines.
        {"ports client all, policy hpux", Head("HPUX11") + "    Reassembly Ports:\n" +
                                              [] {
                                                  std::string lines;
                                                  for (int port = 0; port < 20; port++) {
                                                      lines += "      " + std::to_string(port) +
                                                               " client (Footprint) \n";
                                                  }
                                                  return lines;
                                              }()},
        {"ports client none, timeout 86400, overlap_limit 255, max_window 1073725440, "
         "max_queued_bytes 0, max_queued_segs 2, policy win2k3",
         "Stream5 TCP Policy config:\n"
         "    Reassembly Policy: WINDOWS 2003\n"
         "    Timeout: 86400 seconds\n"
         "    Max TCP Window: 1073725440\n"
         "    Limit on TCP Overlaps: 255\n"
         "    Maximum number of segs to queue per session: 2\n"
         "    Reassembly Ports:\n"},
        {"ports client none, max_queued_bytes 1024, max_queued_segs 0, policy old-linux",
         "Stream5 TCP Policy config:\n"
         "    Reassembly Policy: OLD LINUX\n"
         "    Timeout: 30 seconds\n"
         "    Maximum number of bytes to queue per session: 1024\n"
         "    Reassembly Ports:\n"},
    };
    for (const Case& c : cases) {
        RunResult run = Check(std::string("preprocessor stream5_tcp: ") + c.line + "\n");
        EXPECT_EQ(run.status, 0) << c.line << "\n" << run.err;
        EXPECT_EQ(FirstPolicyBlock(run.err), c.block) << c.line;
    }
}

TEST_F(TcpConfigRunTest, ABoundPolicyPrintsItsAddressesAndEveryFlagItsOptionLine) {
    RunResult bound = Check(
        "preprocessor stream5_tcp: ports client none\n"
        "preprocessor stream5_tcp: bind_to 10.1.1.0/24, ports client none, policy linux\n");
    ASSERT_EQ(bound.status, 0) << bound.err;
    EXPECT_NE(bound.err.find(Head("LINUX") + "    Reassembly Ports:\n"
                                             "    Bound Addresses:10.1.1.0/255.255.255.0\n"),
              std::string::npos)
        << bound.err;

    struct Case {
        const char* option;
        const char* lines;
    };
    const Case cases[] = {
        {"require_3whs", "        Require 3-Way Handshake: YES\n"},
        {"require_3whs 60",
         "        Require 3-Way Handshake: YES\n        3-Way Handshake Timeout: 60\n"},
        {"detect_anomalies", "        Detect Anomalies: YES\n"},
        {"use_static_footprint_sizes", "        Static Flushpoint Sizes: YES\n"},
        {"dont_store_large_packets", "        Don't Queue Large Packets for Reassembly: YES\n"},
        {"check_session_hijacking", "        Check for TCP Session Hijacking: YES\n"},
        {"ignore_any_rules", "        Ignore Any -> Any Rules: YES\n"},
        {"dont_reassemble_async", "        Don't queue packets on one-sided sessions: YES\n"},
        {"dont_reassemble_async, ignore_any_rules, check_session_hijacking, "
         "dont_store_large_packets, use_static_footprint_sizes, detect_anomalies, require_3whs 9",
         "        Require 3-Way Handshake: YES\n"
         "        3-Way Handshake Timeout: 9\n"
         "        Detect Anomalies: YES\n"
         "        Static Flushpoint Sizes: YES\n"
         "        Don't Queue Large Packets for Reassembly: YES\n"
         "        Check for TCP Session Hijacking: YES\n"
         "        Ignore Any -> Any Rules: YES\n"
         "        Don't queue packets on one-sided sessions: YES\n"},
    };
    for (const Case& c : cases) {
        RunResult run =
            Check(std::string("preprocessor stream5_tcp: ports client none, ") + c.option + "\n");
        EXPECT_EQ(run.status, 0) << c.option << "\n" << run.err;
        EXPECT_EQ(FirstPolicyBlock(run.err),
                  Head("BSD") + "    Options:\n" + c.lines + "    Reassembly Ports:\n")
            << c.option;
    }
}

TEST_F(TcpConfigRunTest, EachBadLineEndsTheRunWithItsMessage) {
    struct Case {
        const char* lines;  // after the global line, so the first is line 2
        const char* message;
    };
    const Case cases[] = {
        {"timeout 0", "%s(2) => Invalid timeout in config file.  Must be between 1 and 86400\n"},
        {"timeout 86401",
         "%s(2) => Invalid timeout in config file.  Must be between 1 and 86400\n"},
        {"timeout soon", "%s(2) => Invalid timeout in config file.  Integer parameter required.\n"},
        {"timeout 30 40", "%s(2) => Invalid Stream5 TCP Policy option.  Missing comma?\n"},
        {"overlap_limit 256",
         "%s(2) => Invalid overlap limit in config file.  Must be between 0 and 255\n"},
        {"overlap_limit 99999999999999999999",
         "%s(2) => Invalid overlap limit in config file.  Must be between 0 and 255\n"},
        {"overlap_limit",
         "%s(2) => Invalid overlap limit in config file.Integer parameter required\n"},
        {"max_queued_bytes 1023",
         "%s(2) => Invalid Max Queued Bytes.  Must be 0 (disabled) or between 1024 and "
         "1073741824\n"},
        {"max_queued_segs 1",
         "%s(2) => Invalid Max Queued Bytes.  Must be 0 (disabled) or between 2 and "
         "1073741824\n"},
        {"max_queued_segs many",
         "%s(2) => Invalid Max Queued Bytes.  Integer parameter required.\n"},
        {"max_window 1073725441",
         "%s(2) => Invalid Max Window size.  Must be between 0 and 1073725440\n"},
        {"max_window -1", "%s(2) => Invalid Max Window size.  Must be between 0 and 1073725440\n"},
        {"max_window 99999999999999999999",
         "%s(2) => Invalid Max Window size.  Integer parameter required.\n"},
        {"policy vms", "%s(2) => Bad policy name \"vms\"\n"},
        {"policy", "%s(2) => Bad policy name \"\"\n"},
        {"require_3whs 60s",
         "%s(2) => Invalid 3Way Handshake allowable.  Integer parameter required.\n"},
        {"require_3whs 86401",
         "%s(2) => Invalid handshake timeout in config file.  Must be between 0 and 86400\n"},
        {"detect_anomalies yes", "%s(2) => Invalid Stream5 TCP Policy option.  Missing comma?\n"},
        {"bind_to [10.0.0.0/8]",
         "%s(2) => Invalid Stream5 TCP Policy option.  IP lists are not allowed.\n"},
        {"bind_to",
         "%s(2) => Invalid Stream5 TCP Policy option - \"bind_to\" option requires an "
         "argument.\n"},
        {"bind_to 10.0.0.0/8, bind_to 10.2.0.0/16", "%s(2) => Invalid Stream5 TCP policy option\n"},
        {"ports client 80\npreprocessor stream5_tcp: ports client 81",
         "%s(3) => Default Stream5 TCP Policy already set. This policy must be bound to a "
         "specific host or network.\n"},
        {"ports client 80\npreprocessor stream5_tcp: bind_to 10.0.0.0/8, ignore_any_rules",
         "%s(3) => \"ignore_any_rules\" option can be used only with Default Stream5 TCP "
         "Policy\n"},
        {"ports client 65536",
         "%s(2) => Invalid port 65536, must be between 0 and 65535, "
         "inclusive\n"},
        {"ports client 80 http", "%s(2) => Invalid Port list.  Integer parameter required.\n"},
        {"ports",
         "%s(2) => Invalid Stream5 TCP Policy option - \"ports\" option requires a "
         "direction.\n"},
        {"retransmit_everything", "%s(2) => Invalid Stream5 TCP policy option\n"},
        {"small_segments 3",
         "%s(2) => Insufficient parameters to small segments configuration.  Syntax is: <number> "
         "bytes <number> ignore_ports p1 p2, with ignore_ports being an optional parameter\n"},
        {"small_segments 3 byte 10",
         "%s(2) => Insufficient parameters to small segments configuration.  Syntax is: <number> "
         "bytes <number> ignore_ports p1 p2, with ignore_ports being an optional parameter\n"},
        {"small_segments 3 bytes",
         "%s(2) => Insufficient parameters to small segments configuration.  Syntax is: <number> "
         "bytes <number> ignore_ports p1 p2, with ignore_ports being an optional parameter\n"},
        {"small_segments 3 bytes 10 ports 80",
         "%s(2) => Insufficient parameters to small segments configuration.  Syntax is: <number> "
         "bytes <number> ignore_ports p1 p2, with ignore_ports being an optional parameter\n"},
        {"small_segments 3 bytes 10 ignore_ports",
         "%s(2) => Insufficient parameters to small segments configuration.  Syntax is: <number> "
         "bytes <number> ignore_ports p1 p2, with ignore_ports being an optional parameter\n"},
        {"small_segments 99999999999 bytes 10",
         "%s(2) => Invalid Small Segment number.  Integer parameter required.\n"},
        {"small_segments 2049 bytes 10",
         "%s(2) => Invalid Small Segments.  Must be integer between 0 and 2048, inclusive\n"},
        {"small_segments 3 bytes 99999999999",
         "%s(2) => Invalid Small Segment bytes.  Integer parameter required.\n"},
        {"small_segments 3 bytes 2049",
         "%s(2) => Invalid Small Segments bytes.  Must be integer between 0 and 2048, "
         "inclusive\n"},
        {"small_segments 3 bytes 10 ignore_ports 80 x",
         "%s(2) => Invalid Port for small segments ignore_ports parameter.  Integer parameter "
         "required.\n"},
        {"small_segments 3 bytes 10 ignore_ports 65536",
         "%s(2) => Invalid port 65536 for small segments ignore_ports parameter, must be between "
         "0 and 65535, inclusive\n"},
    };
    for (const Case& c : cases) {
        RunResult run = Check(std::string("preprocessor stream5_tcp: ") + c.lines + "\n");
        char expected[1024];
        snprintf(expected, sizeof expected, c.message, Main().c_str());
        EXPECT_EQ(run.status, 1) << c.lines;
        EXPECT_NE(run.err.find(std::string("ERROR: ") + expected + "Fatal Error, Quitting..\n"),
                  std::string::npos)
            << c.lines << "\n"
            << run.err;
    }
}

TEST_F(TcpConfigRunTest, GoodLinesAtTheLimitsAreAccepted) {
    for (const char* line :
         {"timeout 86400", "overlap_limit 255", "overlap_limit 0", "max_queued_bytes 0",
          "max_queued_bytes 1024", "max_queued_segs 2", "require_3whs 86400", "max_window 0",
          "small_segments 2048 bytes 2048", "small_segments 3 bytes 10 ignore_ports 0 65535",
          "min_ttl 3", "ports client 0 65535"}) {
        RunResult run = Check(std::string("preprocessor stream5_tcp: ") + line + "\n");
        EXPECT_EQ(run.status, 0) << line << "\n" << run.err;
    }
    RunResult deprecated = Check("preprocessor stream5_tcp: min_ttl 3\n");
    EXPECT_NE(
        deprecated.err.find(Main() + "(2) => stream5 min_ttl is deprecated. Use config min_ttl "
                                     "instead.\n"),
        std::string::npos)
        << deprecated.err;
}

// The count of policies is 8 bits: a 256th line would wrap it and lose
// every policy before it, so it is refused.
TEST_F(TcpConfigRunTest, TheTwoHundredFiftySixthPolicyOfOneConfigurationIsRefused) {
    std::string lines = "preprocessor stream5_tcp: ports client none\n";
    for (int i = 1; i < 255; i++) {
        lines += "preprocessor stream5_tcp: ports client none, bind_to 10." + std::to_string(i) +
                 ".0.0/16\n";
    }
    std::string conf = dir.WriteFile("main.conf", kGlobal + lines);
    RunResult accepted = velto_test::RunVelto({"-T", "-q", "-c", conf});
    EXPECT_EQ(accepted.status, 0) << accepted.err;

    lines += "preprocessor stream5_tcp: ports client none, bind_to 10.255.0.0/16\n";
    conf = dir.WriteFile("main.conf", kGlobal + lines);
    RunResult refused = velto_test::RunVelto({"-T", "-q", "-c", conf});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("ERROR: " + Main() +
                               "(257) => Too many Stream5 TCP policies: at most 255 stream5_tcp "
                               "lines in one configuration policy.\n"),
              std::string::npos)
        << refused.err;
}

// ---- Flush points, in process ----

class FlushPointTest : public stream_test::TcpTest {
  protected:
    static std::vector<uint32_t> ClientPoints(const Stream5TcpPolicy* policy,
                                              std::initializer_list<uint16_t> ports) {
        std::vector<uint32_t> points;
        for (uint16_t port : ports) {
            points.push_back(policy->flush_config[port].client.flush_point);
        }
        return points;
    }
    static std::vector<uint32_t> ListOf(const Stream5FlushPointList& list) {
        return std::vector<uint32_t>(list.points, list.points + STREAM5_FLUSH_POINTS);
    }
};

const std::vector<uint32_t> kStaticHead = {128, 217, 189, 130};

TEST_F(FlushPointTest, StaticSizesGoToTheFirstReassembledPortsInOrder) {
    ConfigureTcp({"use_static_footprint_sizes",
                  "bind_to 10.9.0.0/16, use_static_footprint_sizes, ports both 7 9"});
    // The default ports of the first line, in their order.
    EXPECT_EQ(ClientPoints(DefaultPolicy(), {21, 23, 25, 42}), kStaticHead);
    // Client entry before server entry of each listed port.
    const Stream5TcpPolicy* bound = PolicyConfig()->tcp_config->policy_list[1];
    EXPECT_EQ(
        (std::vector<uint32_t>{
            bound->flush_config[7].client.flush_point, bound->flush_config[7].server.flush_point,
            bound->flush_config[9].client.flush_point, bound->flush_config[9].server.flush_point}),
        kStaticHead);
    EXPECT_EQ(bound->flush_config[8].client.flush_policy, STREAM_FLPOLICY_IGNORE);
}

TEST_F(FlushPointTest, StaticSizesNamedAfterThePortsLeaveTheDealtPointsRandom) {
    ConfigureTcp({"ports client 21 23 25, use_static_footprint_sizes"});
    const Stream5TcpPolicy* policy = DefaultPolicy();
    EXPECT_NE((policy->flags & STREAM5_TCP_STATIC_FLUSHPOINTS), 0);
    std::vector<uint32_t> list = ListOf(policy->flush_points);
    EXPECT_NE(std::vector<uint32_t>(list.begin(), list.begin() + 4), kStaticHead);
    std::vector<uint32_t> dealt = ClientPoints(policy, {21, 23, 25});
    EXPECT_EQ(dealt, std::vector<uint32_t>(list.begin(), list.begin() + 3));
    EXPECT_NE(dealt, std::vector<uint32_t>(kStaticHead.begin(), kStaticHead.begin() + 3));
    for (uint32_t point : list) {
        EXPECT_GE(point, 128u);
        EXPECT_LE(point, 255u);
    }
}

TEST_F(FlushPointTest, DeterministicRunsDealOneSizeToPortsAndTrackers) {
    config->run_flags |= RUN_FLAG_STATIC_HASH;
    ConfigureTcp({"ports both 80", "bind_to 10.0.0.1, use_static_footprint_sizes"});
    for (const Stream5TcpPolicy* policy :
         {DefaultPolicy(), PolicyConfig()->tcp_config->policy_list[1]}) {
        EXPECT_EQ(ListOf(policy->flush_points), std::vector<uint32_t>(STREAM5_FLUSH_POINTS, 192u));
    }
    Segment syn;  // 10.0.0.1:40000 -> 10.0.0.2:80
    auto frame = stream_test::Decode(stream_test::FrameOf(syn));
    Packet* packet = frame->packet();
    StreamSession* session = NewCacheSession(packet, DefaultPolicy());
    TcpPacketInfo info = stream_test::InfoOf(packet);
    ASSERT_EQ(Stream5TcpNewSession(packet, session, &info, DefaultPolicy()), 1);
    const TcpSession* tcp = Stream5TcpSessionOf(session);
    EXPECT_EQ(tcp->server.flush_policy, STREAM_FLPOLICY_FOOTPRINT);
    EXPECT_EQ(tcp->server.flush_point, 192u);
    // The client tracker's policy is the one bound to the client: port 80
    // is not reassembled there.
    EXPECT_EQ(tcp->client.tcp_policy, PolicyConfig()->tcp_config->policy_list[1]);
    EXPECT_EQ(tcp->client.flush_policy, STREAM_FLPOLICY_IGNORE);
}

TEST_F(FlushPointTest, TheResetDealsThePointsAgainFromTheFirst) {
    ConfigureTcp({"use_static_footprint_sizes, ports both 21 23"});
    Stream5TcpPolicy* policy = DefaultPolicy();
    EXPECT_EQ(policy->flush_points.next, 4);
    // A tracker takes the fifth size.
    Segment syn;
    syn.destination_port = 21;
    auto frame = stream_test::Decode(stream_test::FrameOf(syn));
    Packet* packet = frame->packet();
    StreamSession* session = NewCacheSession(packet, policy);
    TcpPacketInfo info = stream_test::InfoOf(packet);
    ASSERT_EQ(Stream5TcpNewSession(packet, session, &info, policy), 1);
    EXPECT_EQ(Stream5TcpSessionOf(session)->server.flush_point, 240u);
    EXPECT_EQ(Stream5TcpSessionOf(session)->client.flush_point, 221u);
    EXPECT_EQ(policy->flush_points.next, 6);
    policy->flush_config[21].client.flush_point = 0;

    Stream5Reset(PLUGIN_SIGNAL_RESET, nullptr);
    EXPECT_EQ(policy->flush_points.next, 4);
    EXPECT_EQ((std::vector<uint32_t>{policy->flush_config[21].client.flush_point,
                                     policy->flush_config[21].server.flush_point,
                                     policy->flush_config[23].client.flush_point,
                                     policy->flush_config[23].server.flush_point}),
              kStaticHead);
    EXPECT_EQ(kvxhash_count(tcp_session_cache->table), 0);
}

// Seeding from the start time would give two runs started in the same
// second the same points; the system's random source does not.
TEST_F(FlushPointTest, RandomPointsDoNotRepeatWithTheStartTime) {
    Stream5TcpInitPortTemplate();
    Stream5FlushPointList first{};
    Stream5TcpMakeFlushPoints(&first, false);
    Stream5TcpInitPortTemplate();
    Stream5FlushPointList second{};
    Stream5TcpMakeFlushPoints(&second, false);
    EXPECT_NE(ListOf(first), ListOf(second));
    free(first.points);
    free(second.points);
}

}  // namespace
