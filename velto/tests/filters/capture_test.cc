// The filters end to end: the velto binary reads a configuration and a
// capture written here with known packet times, and prints its alerts on the
// console.  The events are the decoder's "UDP length field < 8" (116:96),
// raised by every frame of these captures, so each frame is one event of the
// same signature from the frame's source address.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/packet_builder.h"
#include "support/run_velto.h"
#include "support/temp_dir.h"

namespace {

using velto_test::Bytes;
using velto_test::RunResult;
using velto_test::RunVelto;

// Offset of the UDP length field in an Ethernet + IPv4 (no options) frame.
constexpr size_t kUdpLengthOffset = 14 + 20 + 4;
constexpr uint8_t kShortUdpLength = 4;

// One frame: its source address and capture second.
struct Frame {
    const char* source;
    int64_t second;
};

Bytes ShortUdpFrame(const char* source) {
    velto_test::Ipv4Spec ip;
    ip.source = velto_test::Ipv4Address(source);
    Bytes frame = velto_test::PacketBuilder().Ethernet().Ipv4(ip).Udp().Build();
    frame[kUdpLengthOffset] = 0;
    frame[kUdpLengthOffset + 1] = kShortUdpLength;
    return frame;
}

// The console alert line of the event raised by a frame.
std::string AlertLine(const Frame& frame) {
    const int64_t minutes = frame.second / 60;
    const int64_t seconds = frame.second % 60;
    char line[256];
    snprintf(line, sizeof line,
             "01/01-00:%02lld:%02lld.000000  [**] [116:96:1] (velto_decoder): Invalid UDP header, "
             "length field < 8 [**] [Priority: 3] {UDP} %s -> 10.0.0.2",
             static_cast<long long>(minutes), static_cast<long long>(seconds), frame.source);
    return line;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class FilterCapture : public testing::Test {
  protected:
    velto_test::TempDir dir;

    std::string WriteCapture(const std::vector<Frame>& frames) {
        std::string path = dir.PathOf("events.pcap");
        velto_test::CaptureWriter writer(path);
        for (const Frame& frame : frames) {
            writer.Write(ShortUdpFrame(frame.source), frame.second);
        }
        writer.Close();
        return path;
    }
    RunResult Run(const std::string& config, const std::string& capture) {
        std::string conf = dir.WriteFile("velto.conf", config);
        return RunVelto(
            {"-q", "-k", "none", "-A", "console", "-c", conf, "-r", capture, "-l", dir.path()});
    }
};

TEST_F(FilterCapture, EachFilterKindGivesExactlyTheExpectedAlertLines) {
    const std::vector<Frame> frames = {{"10.0.0.1", 100}, {"10.0.0.1", 101}, {"10.0.0.3", 102},
                                       {"10.0.0.1", 103}, {"10.0.0.1", 120}, {"10.0.0.1", 161}};
    struct Case {
        const char* config;
        std::vector<int> alerted;  // indexes into frames
    };
    const Case cases[] = {
        {"", {0, 1, 2, 3, 4, 5}},
        {"event_filter gen_id 116, sig_id 96, type limit, track by_src, count 1, seconds 60\n",
         {0, 2, 5}},
        // The third event logs and starts a new window, whose third event
        // comes 59 seconds later.
        {"event_filter gen_id 116, sig_id 96, type threshold, track by_dst, count 3, seconds 60\n",
         {2, 5}},
        {"threshold gen_id 116, sig_id 96, type both, track by_src, count 2, seconds 60\n", {1}},
        {"suppress gen_id 116, sig_id 96, track by_src, ip 10.0.0.1\n", {2}},
        {"suppress gen_id 116, sig_id 96, track by_dst, ip [10.0.0.0/24]\n", {}},
        // Over two events in 10 seconds the events of 10.0.0.1 pass silently
        // until the window has moved on; 10.0.0.3 has its own count.
        {"rate_filter gen_id 116, sig_id 96, track by_src, count 2, seconds 10, new_action "
         "pass, timeout 5\n",
         {0, 1, 2, 4, 5}},
    };
    const std::string capture = WriteCapture(frames);
    for (const Case& c : cases) {
        RunResult result = Run(c.config, capture);
        ASSERT_EQ(result.status, 0) << c.config << result.err;
        std::vector<std::string> expected;
        for (int index : c.alerted) {
            expected.push_back(AlertLine(frames[index]));
        }
        EXPECT_EQ(Lines(result.out), expected) << c.config;
    }
}

TEST_F(FilterCapture, TheResetBetweenCaptureFilesForgetsTheCounts) {
    const std::vector<Frame> frames = {{"10.0.0.1", 100}, {"10.0.0.1", 101}};
    const std::string first = WriteCapture(frames);
    const std::string second = dir.PathOf("again.pcap");
    ASSERT_EQ(rename(first.c_str(), second.c_str()), 0) << strerror(errno);
    WriteCapture(frames);
    const std::string conf = dir.WriteFile(
        "velto.conf",
        "event_filter gen_id 116, sig_id 96, type limit, track by_src, count 1, seconds 600\n");
    const std::string line = AlertLine(frames[0]);
    struct Case {
        std::vector<std::string> extra;
        std::vector<std::string> expected;
    };
    const Case cases[] = {{{}, {line}}, {{"--pcap-reset"}, {line, line}}};
    for (const Case& c : cases) {
        std::vector<std::string> args = {
            "-q", "-k", "none", "-A", "console", "-c", conf, "--pcap-list", first + " " + second};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        args.insert(args.end(), {"-l", dir.path()});
        RunResult result = RunVelto(args);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(Lines(result.out), c.expected) << c.extra.size();
    }
}

TEST_F(FilterCapture, RuleOptionsHoldBackAndThinOutTheirRulesAlerts) {
    // Every frame carries "ATTACK", which both rules match.
    const std::vector<Frame> frames = {
        {"10.0.0.1", 100}, {"10.0.0.1", 101}, {"10.0.0.3", 102}, {"10.0.0.1", 103}};
    std::string path = dir.PathOf("payload.pcap");
    velto_test::CaptureWriter writer(path);
    for (const Frame& frame : frames) {
        velto_test::Ipv4Spec ip;
        ip.source = velto_test::Ipv4Address(frame.source);
        writer.Write(
            velto_test::PacketBuilder().Ethernet().Ipv4(ip).Udp().Payload("ATTACK").Build(),
            frame.second);
    }
    writer.Close();
    RunResult result =
        Run("alert udp any any -> any any (msg:\"held\"; content:\"ATTACK\"; sid:13; "
            "detection_filter: track by_src, count 1, seconds 10;)\n"
            "alert udp any any -> any any (msg:\"once\"; content:\"ATT\"; sid:14; threshold: "
            "type limit, track by_src, count 1, seconds 60;)\n",
            path);
    ASSERT_EQ(result.status, 0) << result.err;
    // Each source's first match of sid 13 is held back; sid 14 alerts once
    // per source within its 60 seconds.
    EXPECT_EQ(
        Lines(result.out),
        (std::vector<std::string>{
            "01/01-00:01:40.000000  [**] [1:14:0] once [**] [Priority: 0] {UDP} 10.0.0.1:1024 -> "
            "10.0.0.2:53",
            "01/01-00:01:41.000000  [**] [1:13:0] held [**] [Priority: 0] {UDP} 10.0.0.1:1024 -> "
            "10.0.0.2:53",
            "01/01-00:01:42.000000  [**] [1:14:0] once [**] [Priority: 0] {UDP} 10.0.0.3:1024 -> "
            "10.0.0.2:53",
            "01/01-00:01:43.000000  [**] [1:13:0] held [**] [Priority: 0] {UDP} 10.0.0.1:1024 -> "
            "10.0.0.2:53"}));
}

TEST_F(FilterCapture, TestModePrintsTheFilterConfiguration) {
    std::string conf = dir.WriteFile(
        "velto.conf",
        "config event_filter: memcap 2000000\n"
        "config rate_filter: memcap 3000000\n"
        "event_filter gen_id 1, sig_id 10, type limit, track by_src, count 1, seconds 60\n"
        "rate_filter gen_id 1, sig_id 12, track by_src, count 2, seconds 10, new_action drop, "
        "timeout 5\n"
        "alert tcp any any -> any any (msg:\"df\"; sid:13; detection_filter: track by_src, count "
        "3, seconds 10;)\n");
    RunResult result = RunVelto({"-T", "-c", conf});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string expected =
        "\n"
        "+-----------------------[detection-filter-config]------------------------------\n"
        "| memory-cap : 1048576 bytes\n"
        "+-----------------------[detection-filter-rules]-------------------------------\n"
        "-------------------------------------------------------------------------------\n"
        "\n"
        "+-----------------------[rate-filter-config]-----------------------------------\n"
        "| memory-cap : 3000000 bytes\n"
        "+-----------------------[rate-filter-rules]------------------------------------\n"
        "| gen-id=1      sig-id=12         policyId=0          tracking=src count=2   "
        "seconds=10 \n"
        "-------------------------------------------------------------------------------\n"
        "\n"
        "+-----------------------[event-filter-config]----------------------------------\n"
        "| memory-cap : 2000000 bytes\n"
        "+-----------------------[event-filter-global]----------------------------------\n"
        "| none\n"
        "+-----------------------[event-filter-local]-----------------------------------\n"
        "| gen-id=1      sig-id=10         type=Limit     tracking=src count=1   seconds=60 \n"
        "+-----------------------[suppression]------------------------------------------\n"
        "| none\n"
        "-------------------------------------------------------------------------------\n";
    EXPECT_NE(result.err.find(expected), std::string::npos) << result.err;
}

TEST_F(FilterCapture, AFloodOfSourcesUnderASmallCapKeepsTheEngineRunning) {
    // Far more sources than a 64 KiB table holds: old entries are reused, so
    // every new source still gets its first event and nothing else.
    constexpr int kSources = 5000;
    std::vector<std::string> names;
    for (int i = 0; i < kSources; i++) {
        names.push_back("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
    }
    std::vector<Frame> frames;
    for (const std::string& name : names) {
        frames.push_back({name.c_str(), 100});
    }
    frames.push_back({names[0].c_str(), 101});
    RunResult result =
        Run("config event_filter: memcap 65536\n"
            "event_filter gen_id 116, sig_id 96, type limit, track by_src, count 1, seconds 600\n",
            WriteCapture(frames));
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::string> lines = Lines(result.out);
    // The first source's entry was reused long ago, so its second event
    // counts as a first one again.
    ASSERT_EQ(lines.size(), static_cast<size_t>(kSources) + 1);
    EXPECT_EQ(lines.back(), AlertLine(frames.back()));
}

}  // namespace
