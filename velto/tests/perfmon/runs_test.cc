// The monitor through the built binary as a user runs it (velto -c FILE -r
// CAPTURE -l DIR, no -q) over captures spanning a few seconds of packet
// time: the statistics file and the address-pair file read back with
// Python's csv module, the console blocks against their golden file, the
// port limit of flow-ports, and the rotation signal sent to a running
// engine.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "perfmon/perfmon_fixture.h"
#include "support/conversation.h"
#include "support/engine_run.h"

namespace {

using velto_test::Lines;
using velto_test::ReadFile;
using velto_test::RunResult;
using velto_test::TimedFrame;

constexpr int64_t kStart = velto_test::kRunSeconds;
constexpr uint32_t kWireExtra = 4;  // what the base statistics add to each captured length
constexpr int kBaseColumns = 65;    // of a statistics line, beside three per CPU

constexpr const char* kStreamTracking =
    "preprocessor stream5_global\n"
    "preprocessor stream5_tcp\n"
    "preprocessor stream5_udp\n";
// One rule whose fast pattern leads to an event and one whose does not.
constexpr const char* kRules =
    "alert tcp any any -> any 80 (msg:\"web x\"; content:\"xxxx\"; sid:1000001;)\n"
    "alert udp any any -> any 53 (msg:\"dns u\"; content:\"uuuu\"; dsize:>1000; sid:1000002;)\n";

TimedFrame At(const velto_test::Bytes& frame, int64_t second, int64_t micros) {
    return {frame, kStart + second, micros};
}

velto_test::Bytes OtherProtocolFrame(const char* source, const char* destination) {
    velto_test::Ipv4Spec ip;
    ip.source = velto_test::Ipv4Address(source);
    ip.destination = velto_test::Ipv4Address(destination);
    ip.protocol = 47;  // GRE: neither TCP, UDP nor ICMP
    return velto_test::PacketBuilder().Ethernet().Ipv4(ip).Payload(std::string(40, 'g')).Build();
}

// A TCP frame of exactly `length` captured bytes.
velto_test::Bytes TcpFrameOf(size_t length, uint16_t source_port, uint16_t destination_port) {
    size_t headers = perfmon_test::TcpFrame("10.1.1.1", 1, "10.1.1.2", 2).size();
    return perfmon_test::TcpFrame("10.1.1.1", source_port, "10.1.1.2", destination_port,
                                  length - headers);
}

// Second 0: the port cases (1023 to 80, 1022 to 80, two high ports, both
// directions between a low and a high port), a UDP exchange that makes a
// session, an ICMP echo and its reply, and a 4501-byte packet.  Second 1:
// a whole TCP conversation (an active close), more of the UDP flow and a packet of another
// protocol.  Second 2: one packet, which ends the second sample.
std::vector<TimedFrame> SampleFrames() {
    using perfmon_test::IcmpFrame;
    using perfmon_test::TcpFrame;
    using perfmon_test::UdpFrame;
    std::vector<TimedFrame> frames = {
        At(TcpFrame("10.1.1.1", 1023, "10.1.1.2", 80, 100), 0, 0),
        At(TcpFrame("10.1.1.1", 1022, "10.1.1.2", 80, 100), 0, 1),
        At(TcpFrame("10.1.1.1", 40000, "10.1.1.2", 50000, 200), 0, 2),
        At(TcpFrame("10.1.1.2", 80, "10.1.1.1", 40001, 300), 0, 3),
        At(TcpFrame("10.1.1.1", 40001, "10.1.1.2", 80, 50), 0, 4),
        At(UdpFrame("10.1.1.3", 5353, "192.168.5.5", 53, 50), 0, 5),
        At(UdpFrame("192.168.5.5", 53, "10.1.1.3", 5353, 80), 0, 6),
        At(IcmpFrame("10.1.1.1", "10.1.1.2", 8, 56), 0, 7),
        At(IcmpFrame("10.1.1.2", "10.1.1.1", 0, 56), 0, 8),
        At(TcpFrameOf(4501, 40002, 8080), 0, 9),
        At(UdpFrame("10.1.1.3", 5353, "192.168.5.5", 53, 20), 1, 0),
    };
    auto web = velto_test::Conversation::Tcp({"10.1.1.4", 40100}, {"10.1.1.2", 80});
    web.At(kStart + 1, 10)
        .Handshake()
        .ClientSends("xxxxxxxx")
        .ServerSends("response")
        .ClientSegment(velto_test::TCP_FIN | velto_test::TCP_ACK)
        .ServerSegment(velto_test::TCP_FIN | velto_test::TCP_ACK)
        .ClientSegment(velto_test::TCP_ACK);
    frames.insert(frames.end(), web.Frames().begin(), web.Frames().end());
    frames.push_back(At(OtherProtocolFrame("10.1.1.4", "10.1.1.2"), 1, 500));
    frames.push_back(At(IcmpFrame("10.1.1.1", "10.1.1.2", 8, 56), 2, 0));
    return frames;
}

// The console text of the samples: from the first base block to the end of
// the last event block, with the base block's figures that depend on the
// wall clock (rates) and on the machine (CPU lines) masked, and the address
// pairs of each block sorted.
std::string SampleConsole(const std::string& err) {
    size_t from = err.find("\n\nVelto Realtime Performance");
    std::string last = "%Non-Qualified Events:  ";
    size_t to = err.rfind(last);
    if (from == std::string::npos || to == std::string::npos) {
        return "no sample blocks in:\n" + err;
    }
    std::string text = err.substr(from, err.find('\n', to) + 1 - from);
    static const std::regex kNumber("[0-9]+(\\.[0-9]+)?");
    std::string masked;
    std::vector<std::string> pairs;  // in the table's order, which its hash seeds decide
    for (const std::string& line : Lines(text)) {
        if (line.rfind('[', 0) == 0) {
            pairs.push_back(line);
            continue;
        }
        std::sort(pairs.begin(), pairs.end());
        for (const std::string& pair : pairs) {
            masked += pair + "\n";
        }
        pairs.clear();
        if (line.rfind("CPU", 0) != 0) {
            bool rate = line.find("/Sec") != std::string::npos;
            masked += (rate ? std::regex_replace(line, kNumber, "#") : line) + "\n";
        }
    }
    return masked;
}

class PerfMonitorRunTest : public velto_test::EngineRunTest {
  protected:
    RunResult RunOver(const std::vector<TimedFrame>& frames, const std::string& config,
                      const std::vector<std::string>& extra = {}) {
        std::string capture = dir_.PathOf("input.pcap");
        velto_test::WriteCapture(capture, frames);
        std::string conf = dir_.WriteFile("velto.conf", config);
        std::vector<std::string> args = extra;
        args.insert(args.end(), {"-c", conf, "-r", capture, "-l", dir_.path()});
        return velto_test::RunVelto(args, Options());
    }
};

TEST_F(PerfMonitorRunTest, SamplesReachTheConsoleAndBothFiles) {
    dir_.MakeDir("stats");
    std::string stats = dir_.PathOf("stats/perf.csv");
    std::vector<TimedFrame> frames = SampleFrames();
    RunResult run = RunOver(
        frames, std::string(kStreamTracking) + "preprocessor PerfMonitor: time 1 pktcnt 0 file " +
                    stats + " flow flow-ip flow-ip-file flows.csv events console\n" + kRules);
    ASSERT_EQ(run.status, 0) << run.err;

    std::string golden = ReadFile(std::string(VELTO_TEST_AREA_DIR) + "/run_console.golden");
    EXPECT_EQ(SampleConsole(run.err), golden);

    // The statistics file: the New Log File line at the first packet, then
    // one line per sample, at the second that ended it.
    std::vector<std::string> lines = Lines(ReadFile(stats));
    ASSERT_EQ(lines.size(), 3u) << ReadFile(stats);
    EXPECT_EQ(lines[0], "################################### New Log File: " +
                            std::to_string(kStart) + "###################################");
    uint64_t first_bytes = 0;
    uint64_t second_bytes = 0;
    size_t first_count = 0;
    for (size_t i = 0; i + 1 < frames.size(); i++) {
        bool first = frames[i].seconds == kStart;
        (first ? first_bytes : second_bytes) += frames[i].frame.size() + kWireExtra;
        first_count += first ? 1 : 0;
    }
    RunResult csv = velto_test::RunPython(
        "import csv, sys\n"
        "rows = list(csv.reader(open(sys.argv[1])))[1:]\n"
        "for r in rows:\n"
        "    cpus = int(r[26])\n"
        "    print(r[0], r[5], len(r) == " +
            std::to_string(kBaseColumns) + " + 3 * cpus + 1 and r[-1] == '')\n",
        {stats});
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out,
              std::to_string(kStart + 1) + " " + std::to_string(first_bytes / first_count) +
                  " True\n" + std::to_string(kStart + 2) + " " +
                  std::to_string(second_bytes / (frames.size() - 1 - first_count)) + " True\n");

    // The address-pair file: per sample the time and the number of pairs,
    // then one line of 17 values per pair (sorted here: they come in the
    // table's order).
    RunResult pairs = velto_test::RunPython(
        "import csv, sys\n"
        "samples = []\n"
        "for r in csv.reader(open(sys.argv[1])):\n"
        "    if len(r) == 2:\n"
        "        samples.append(('sample ' + r[1], []))\n"
        "    else:\n"
        "        samples[-1][1].append(str(len(r)) + ' ' + ','.join(r))\n"
        "for title, rows in samples:\n"
        "    print(title)\n"
        "    print('\\n'.join(sorted(rows)))\n",
        {dir_.PathOf("flows.csv")});
    ASSERT_EQ(pairs.status, 0) << pairs.err;
    EXPECT_EQ(pairs.out, ReadFile(std::string(VELTO_TEST_AREA_DIR) + "/run_pairs.golden"));
}

TEST_F(PerfMonitorRunTest, FlowPortsLimitsThePortsShown) {
    // Two high ports count on both; only the destination port is shown (the
    // source port has bytes in one direction only).
    std::vector<TimedFrame> frames = {
        At(perfmon_test::TcpFrame("10.1.1.1", 40000, "10.1.1.2", 50000, 10), 0, 0),
        At(perfmon_test::TcpFrame("10.1.1.1", 40000, "10.1.1.2", 50000, 10), 1, 0),
    };
    struct Case {
        const char* words;
        bool shown;
    };
    for (const Case& c : {Case{"flow-ports 70000", true}, Case{"flow-ports", false}}) {
        SCOPED_TRACE(c.words);
        RunResult run =
            RunOver(frames, std::string("preprocessor PerfMonitor: time 1 pktcnt 0 console ") +
                                c.words + "\n");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("Ports[High<->High]: 100.00%\n"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("Port[40000]"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("Port[50000] 100.00% of Total, Src:   0.00% Dst: 100.00%\n") !=
                      std::string::npos,
                  c.shown)
            << run.err;
    }
}

TEST_F(PerfMonitorRunTest, UdpSessionsCountOnTheirAddressPair) {
    // A rule with a flow option asks for sessions on port 53 only: two
    // clients' sessions there count on their pair, the first made by the
    // capture's first packet, before the monitor starts its first sample;
    // the exchange on port 9999 makes none.  The packet at second 1 ends
    // the sample.
    using velto_test::Conversation;
    std::vector<std::vector<TimedFrame>> flows;
    for (uint16_t client_port : {5353, 5354}) {
        flows.push_back(Conversation::Udp({"10.1.1.3", client_port}, {"192.168.5.5", 53})
                            .At(kStart, client_port)
                            .ClientSends("query")
                            .ServerSends("answer")
                            .Frames());
    }
    flows.push_back(Conversation::Udp({"10.1.1.5", 4000}, {"192.168.5.5", 9999})
                        .At(kStart, 6000)
                        .ClientSends("query")
                        .ServerSends("answer")
                        .Frames());
    std::vector<TimedFrame> frames = velto_test::Interleave(flows);
    frames.push_back(At(perfmon_test::IcmpFrame("10.1.1.1", "10.1.1.2", 8, 56), 1, 0));
    RunResult run = RunOver(
        frames,
        std::string(kStreamTracking) +
            "preprocessor PerfMonitor: time 1 pktcnt 0 flow-ip flow-ip-file pairs.csv\n"
            "alert udp any any -> any 53 (msg:\"dns\"; flow:to_server; content:\"zzzz\"; sid:1;)\n");
    ASSERT_EQ(run.status, 0) << run.err;
    // Per pair: both addresses, the UDP packets each way and the UDP
    // sessions created.
    RunResult pairs = velto_test::RunPython(
        "import csv, sys\n"
        "rows = [r for r in csv.reader(open(sys.argv[1])) if len(r) == 17]\n"
        "for r in sorted(rows):\n"
        "    print(r[0], r[1], r[6], r[8], r[16])\n",
        {dir_.PathOf("pairs.csv")});
    ASSERT_EQ(pairs.status, 0) << pairs.err;
    EXPECT_EQ(pairs.out, "10.1.1.3 192.168.5.5 2 2 2\n10.1.1.5 192.168.5.5 1 1 0\n");
}

// The name the statistics file is archived under today: yesterday's local
// date in its directory.
std::string ArchiveName(const std::string& directory) {
    time_t yesterday = time(nullptr) - 86400;
    tm date{};
    localtime_r(&yesterday, &date);
    char name[16];
    strftime(name, sizeof name, "%Y-%m-%d", &date);
    return directory + "/" + name;
}

TEST_F(PerfMonitorRunTest, TheRotationSignalArchivesTheFileOnce) {
    dir_.MakeDir("stats");
    std::string stats = dir_.PathOf("stats/perf.csv");
    dir_.WriteFile("stats/perf.csv", "from an earlier run\n");
    velto_test::WriteCapture(
        dir_.PathOf("input.pcap"),
        {At(perfmon_test::UdpFrame("10.1.1.3", 5353, "192.168.5.5", 53, 20), 0, 0)});
    std::string conf =
        dir_.WriteFile("velto.conf", "preprocessor PerfMonitor: time 60 file " + stats + "\n");
    std::string err = dir_.PathOf("err");
    pid_t child = velto_test::SpawnVelto(
        {"-c", conf, "-r", dir_.PathOf("input.pcap"), "--pcap-loop", "0", "-l", dir_.path()},
        dir_.PathOf("out"), err);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(velto_test::WaitForText(stats, "New Log File", std::chrono::seconds(20)))
        << ReadFile(err);
    kill(child, SIGWINCH);
    std::string archive = ArchiveName(dir_.PathOf("stats"));
    struct stat status {};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (stat(archive.c_str(), &status) != 0 && std::chrono::steady_clock::now() < deadline) {
        usleep(20000);
    }
    usleep(200000);  // the loop goes on reading the capture over and over
    kill(child, SIGTERM);
    int exit_status = velto_test::WaitForExit(child, std::chrono::seconds(10));
    ASSERT_NE(exit_status, -1) << ReadFile(err);
    // The archive holds what the file held (the earlier run's line, then
    // this run's first line); the file starts afresh and no second archive
    // was taken.
    std::vector<std::string> archived = Lines(ReadFile(archive));
    ASSERT_EQ(archived.size(), 2u) << ReadFile(err);
    EXPECT_EQ(archived[0], "from an earlier run");
    EXPECT_NE(archived[1].find("New Log File"), std::string::npos);
    EXPECT_EQ(ReadFile(stats), "");
    EXPECT_NE(stat((archive + ".0").c_str(), &status), 0);
}

}  // namespace
