// log_tcpdump and log_null: the files of real runs read back by libpcap and
// tshark (logged frames exactly, the capture's data-link type and snapshot
// length, -L, the roll between capture files, packet-logging mode, tagged
// packets, when the file stays), and in process the rolls on an injected
// clock, the segments of rebuilt stream packets through a stand-in segment
// walk, masked payloads, write errors and the argument errors.
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture.h"
#include "obfuscation.h"
#include "output-plugins/vpo_log_null.h"
#include "output-plugins/vpo_log_tcpdump.h"
#include "outputs/outputs_fixture.h"
#include "plugbase.h"
#include "stats.h"
#include "stream_api.h"
#include "support/conversation.h"
#include "support/engine_run.h"

namespace outputs_test {
namespace {

using velto_test::CapturedFrame;
using velto_test::CaptureWriter;
using velto_test::EngineRunTest;
using velto_test::Ipv4Address;
using velto_test::Lines;
using velto_test::PacketBuilder;
using velto_test::ReadCapture;
using velto_test::RunPython;
using velto_test::RunResult;
using velto_test::RunVelto;

struct CaptureInfo {
    int datalink = -1;
    int snaplen = -1;
};

CaptureInfo InfoOf(const std::string& path) {
    char error[PCAP_ERRBUF_SIZE];
    pcap_t* pcap = pcap_open_offline(path.c_str(), error);
    if (pcap == nullptr) {
        ADD_FAILURE() << error;
        return {};
    }
    CaptureInfo info{pcap_datalink(pcap), pcap_snapshot(pcap)};
    pcap_close(pcap);
    return info;
}

// A written frame and its time, as a capture reader gives it back.
struct Frame {
    Bytes bytes;
    int64_t seconds;
    int64_t micros;
    uint32_t wire_length;  // 0: the frame's own
};

void Write(const std::string& path, const std::vector<Frame>& frames, int link, int snaplen) {
    CaptureWriter writer(path, link, snaplen);
    for (const Frame& frame : frames) {
        writer.Write(frame.bytes, frame.seconds, frame.micros, frame.wire_length);
    }
}

void ExpectFrames(const std::vector<CapturedFrame>& got, const std::vector<Frame>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(got[i].bytes, want[i].bytes);
        EXPECT_EQ(got[i].header.ts.tv_sec, want[i].seconds);
        EXPECT_EQ(got[i].header.ts.tv_usec, want[i].micros);
        uint32_t wire = want[i].wire_length != 0 ? want[i].wire_length
                                                 : static_cast<uint32_t>(want[i].bytes.size());
        EXPECT_EQ(got[i].header.len, wire);
    }
}

// tshark's reading: one "seconds.micros caplen wirelen" line per frame.
std::vector<std::string> TsharkFrames(const std::string& path) {
    RunResult result = velto_test::RunProgram(
        "/usr/bin/tshark", {"-r", path, "-T", "fields", "-e", "frame.time_epoch", "-e",
                            "frame.cap_len", "-e", "frame.len", "-E", "separator=/s"});
    EXPECT_EQ(result.status, 0) << result.err;
    return Lines(result.out);
}

std::string TsharkLine(const Frame& frame) {
    char line[96];
    uint32_t wire =
        frame.wire_length != 0 ? frame.wire_length : static_cast<uint32_t>(frame.bytes.size());
    snprintf(line, sizeof line, "%lld.%06lld000 %zu %u", static_cast<long long>(frame.seconds),
             static_cast<long long>(frame.micros), frame.bytes.size(), wire);
    return line;
}

void ExpectTsharkReads(const std::string& path, const std::vector<Frame>& want) {
    std::vector<std::string> expected;
    for (const Frame& frame : want) {
        expected.push_back(TsharkLine(frame));
    }
    EXPECT_EQ(TsharkFrames(path), expected) << path;
}

constexpr int kRawIpLink = DLT_RAW;

Bytes RawUdp(uint16_t port, size_t payload, uint16_t id) {
    return PacketBuilder()
        .Ipv4({.id = id})
        .Udp({.source_port = 4000, .destination_port = port})
        .Payload(std::string(payload, 'u'))
        .Build();
}

class LogTcpdumpRunTest : public EngineRunTest {
  protected:
    std::string Logs() { return dir_.MakeDir("logs"); }
};

TEST_F(LogTcpdumpRunTest, LoggedFramesComeBackWithTheCapturesLinkTypeAndSnapshotLength) {
    // Raw IP (no link header) with a snapshot length of 1600: both must be
    // the log's.  Twelve 1000-byte datagrams to port 53 pass the 10K limit;
    // the TCP and other UDP packets between them are not logged.
    std::vector<Frame> input;
    std::vector<Frame> logged;
    for (int i = 0; i < 12; i++) {
        Frame dns{RawUdp(53, 1000 - 28, static_cast<uint16_t>(i)), velto_test::kRunSeconds + i,
                  i * 1000, 0};
        input.push_back(dns);
        logged.push_back(dns);
        input.push_back({PacketBuilder().Ipv4().Tcp().Payload("not logged").Build(),
                         velto_test::kRunSeconds + i, i * 1000 + 1, 0});
        input.push_back({RawUdp(54, 10, 0), velto_test::kRunSeconds + i, i * 1000 + 2, 0});
    }
    std::string capture = dir_.PathOf("raw.pcap");
    Write(capture, input, kRawIpLink, 1600);
    std::string logs = Logs();
    std::string conf = dir_.WriteFile(
        "velto.conf",
        "output log_tcpdump: x.pcap 10K\nalert udp any any -> any 53 (msg:\"dns\"; sid:1;)\n");
    RunResult result = RunVelto({"-q", "-c", conf, "-r", capture, "-l", logs}, Options());
    ASSERT_EQ(result.status, 0) << result.err;

    std::vector<std::string> files = FilesStartingWith(logs, "x.pcap.");
    ASSERT_FALSE(files.empty());
    std::vector<CapturedFrame> read;
    for (const std::string& name : files) {
        std::string path = logs + "/" + name;
        CaptureInfo info = InfoOf(path);
        EXPECT_EQ(info.datalink, kRawIpLink) << name;
        EXPECT_EQ(info.snaplen, 1600) << name;
        std::vector<CapturedFrame> frames = ReadCapture(path);
        read.insert(read.end(), frames.begin(), frames.end());
    }
    ExpectFrames(read, logged);
    if (files.size() == 1) {
        // The usual case: the whole run within one second keeps one file,
        // past its limit, rather than reopen a name already used.
        ExpectTsharkReads(logs + "/" + files[0], logged);
    }
}

TEST_F(LogTcpdumpRunTest, CommandLineNameAndOneFileForEachCaptureFile) {
    // Two capture files with different snapshot lengths: the log rolls to a
    // new file when the second one starts, under the -L name, and each file
    // has the snapshot length of the capture it came from.
    std::vector<Frame> first = {
        {PacketBuilder().Ethernet().Ipv4().Udp().Payload("one").Build(), 100, 1, 0},
        {PacketBuilder().Ethernet().Ipv4().Udp().Payload("two").Build(), 101, 2, 0},
    };
    std::vector<Frame> second = {
        {PacketBuilder().Ethernet().Ipv4().Udp().Payload("three").Build(), 200, 3, 0},
    };
    std::string a = dir_.PathOf("a.pcap");
    std::string b = dir_.PathOf("b.pcap");
    Write(a, first, DLT_EN10MB, 1500);
    Write(b, second, DLT_EN10MB, 4000);
    std::string logs = Logs();
    std::string conf = dir_.WriteFile("velto.conf", "alert udp any any -> any any (sid:1;)\n");
    RunResult result = RunVelto(
        {"-q", "-c", conf, "-L", "other", "--pcap-list", a + " " + b, "-l", logs}, Options());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(FilesStartingWith(logs, "velto.log").empty());
    std::vector<std::string> files = FilesStartingWith(logs, "other.");
    ASSERT_EQ(files.size(), 2u);
    ExpectFrames(ReadCapture(logs + "/" + files[0]), first);
    ExpectFrames(ReadCapture(logs + "/" + files[1]), second);
    EXPECT_EQ(InfoOf(logs + "/" + files[0]).snaplen, 1500);
    EXPECT_EQ(InfoOf(logs + "/" + files[1]).snaplen, 4000);
    ExpectTsharkReads(logs + "/" + files[1], second);
}

TEST_F(LogTcpdumpRunTest, TheFileStaysWhenTheRunAlertedOrLogged) {
    Bytes udp = PacketBuilder().Ethernet().Ipv4().Udp().Payload("x").Build();
    struct Case {
        const char* name;
        const char* rules;
        std::vector<std::string> args;
        bool file_kept;
    };
    const Case cases[] = {
        {"no alert", "alert tcp any any -> any any (sid:1;)\n", {}, false},
        {"one alert", "alert udp any any -> any any (sid:1;)\n", {}, true},
        {"test mode", "alert udp any any -> any any (sid:1;)\n", {"-T"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string logs = dir_.MakeDir(std::string("logs-") + c.name);
        std::string capture = dir_.PathOf("one.pcap");
        Write(capture, {{udp, 5, 0, 0}}, DLT_EN10MB, 65535);
        std::string conf = dir_.WriteFile("velto.conf", c.rules);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-q", "-c", conf, "-l", logs});
        if (c.args.empty()) {
            args.insert(args.end(), {"-r", capture});
        }
        RunResult result = RunVelto(args, Options());
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(FilesStartingWith(logs, "velto.log").size(), c.file_kept ? 1u : 0u);
    }
}

TEST_F(LogTcpdumpRunTest, PacketLoggingModeWritesEveryFrameUnchanged) {
    std::vector<Frame> frames = {
        {PacketBuilder().Ethernet().Ipv4().Tcp().Payload("GET /").Build(), 10, 5, 0},
        {PacketBuilder().Ethernet({.type = 0x0806}).Payload(Bytes(28, 1)).Build(), 11, 6, 0},
        {PacketBuilder().Ethernet().Ipv4().Icmp().Build(), 12, 7, 0},
        // Captured short of the wire: the record keeps both lengths.
        {PacketBuilder().Ethernet().Ipv4().Udp().Payload("cut").Build(), 13, 8, 1400},
        {Bytes(9, 0xEE), 14, 9, 0},  // not even an Ethernet header
    };
    std::string capture = dir_.PathOf("mixed.pcap");
    Write(capture, frames, DLT_EN10MB, 65535);
    std::string logs = Logs();
    RunResult result = RunVelto({"-q", "-b", "-l", logs, "-r", capture}, Options());
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::string> files = FilesStartingWith(logs, "velto.log.");
    ASSERT_EQ(files.size(), 1u);
    ExpectFrames(ReadCapture(logs + "/" + files[0]), frames);
    ExpectTsharkReads(logs + "/" + files[0], frames);
}

TEST_F(LogTcpdumpRunTest, TaggedSessionPacketsReachTheLog) {
    // The alerting packet and the next three of its session, in either
    // direction, and nothing of the other session or after the third.
    auto packet = [](const char* from, const char* to, uint16_t sport, uint16_t dport,
                     const std::string& payload) {
        return PacketBuilder()
            .Ethernet()
            .Ipv4({.source = Ipv4Address(from), .destination = Ipv4Address(to)})
            .Tcp({.source_port = sport, .destination_port = dport, .flags = velto_test::TCP_ACK})
            .Payload(payload)
            .Build();
    };
    std::vector<Bytes> frames = {
        packet("10.0.0.1", "10.0.0.2", 3000, 80, "before"),
        packet("10.0.0.1", "10.0.0.2", 3000, 80, "trigger"),
        packet("10.0.0.2", "10.0.0.1", 80, 3000, "reply 1"),
        packet("10.0.0.9", "10.0.0.2", 3001, 80, "other session"),
        packet("10.0.0.1", "10.0.0.2", 3000, 80, "next 2"),
        packet("10.0.0.2", "10.0.0.1", 80, 3000, "reply 3"),
        packet("10.0.0.1", "10.0.0.2", 3000, 80, "too late"),
    };
    RunResult result = Run(frames,
                           "alert tcp any any -> any 80 (msg:\"t\"; content:\"trigger\"; "
                           "tag:session,3,packets; sid:1;)\n",
                           {"-q"});
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::string> files = FilesStartingWith(dir_.path(), "velto.log.");
    ASSERT_EQ(files.size(), 1u);
    std::vector<CapturedFrame> logged = ReadCapture(dir_.path() + "/" + files[0]);
    std::vector<Bytes> expected = {frames[1], frames[2], frames[4], frames[5]};
    ASSERT_EQ(logged.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(logged[i].bytes, expected[i]) << i;
    }
}

// ---- In process ----

class LogTcpdumpTest : public FileOutputTest {
  protected:
    void SetUp() override {
        FileOutputTest::SetUp();
        packet_counters = {};
    }
    void TearDown() override {
        roll_packet_log = nullptr;
        packet_counters = {};
        FileOutputTest::TearDown();
    }

    // Declares the output and runs its post-configuration (the first open).
    LogTcpdumpContext* Open(const std::string& args) {
        return static_cast<LogTcpdumpContext*>(Declare(LogTcpdumpInit, args, false));
    }
    void Close(LogTcpdumpContext* log) {
        VpoLogTcpdumpCleanExitFunc(0, log);
        ForgetRegisteredOutputs();
    }
};

Bytes UdpOfSize(size_t size) {
    return PacketBuilder().Ethernet().Ipv4().Udp().Payload(std::string(size - 42, 'p')).Build();
}

TEST_F(LogTcpdumpTest, RollsBeforeTheLimitAtMostOnceASecond) {
    // Limit 1K: a 1000-byte frame makes a 1016-byte record, which passes the
    // limit in any file (24 + 1016 > 1024); it rolls only when the second of
    // the last open has gone by.
    struct Case {
        const char* name;
        std::vector<time_t> times;  // clock at each logged packet
        std::vector<std::pair<std::string, size_t>> files;
    };
    const Case cases[] = {
        {"same second: into the first file", {1000, 1000}, {{"x.pcap.1000", 2}}},
        {"second changed: rolls at once", {1001}, {{"x.pcap.1000", 0}, {"x.pcap.1001", 1}}},
        {"never twice in one second",
         {1000, 1001, 1001, 1002},
         {{"x.pcap.1000", 1}, {"x.pcap.1001", 2}, {"x.pcap.1002", 1}}},
    };
    DecodedFrame frame = Decode(UdpOfSize(1000));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_wall_clock = 1000;
        LogTcpdumpContext* log = Open("x.pcap 1K");
        EXPECT_EQ(log->limit, 1024u);
        for (time_t now : c.times) {
            fake_wall_clock = now;
            LogTcpdump(frame.packet.get(), nullptr, log, nullptr);
        }
        packet_counters.logged = c.times.size();
        Close(log);
        std::vector<std::string> names = FilesStartingWith(log_dir_, "x.pcap");
        ASSERT_EQ(names.size(), c.files.size());
        for (size_t i = 0; i < names.size(); i++) {
            EXPECT_EQ(names[i], c.files[i].first);
            EXPECT_EQ(ReadCapture(log_dir_ + "/" + names[i]).size(), c.files[i].second) << names[i];
            unlink((log_dir_ + "/" + names[i]).c_str());
        }
    }
}

TEST_F(LogTcpdumpTest, RebuiltStreamPacketIsWrittenAsItsSegments) {
    FakeRebuiltStream stream;
    LogTcpdumpContext* log = Open("s.pcap");
    LogTcpdump(stream.packet(), nullptr, log, nullptr);
    EXPECT_EQ(log->bytes, 24u + 3 * (16 + stream.Segment(0).size()));
    // Without stream tracking there are no segments to write.
    stream_interface = nullptr;
    LogTcpdump(stream.packet(), nullptr, log, nullptr);
    packet_counters.logged = 2;
    Close(log);
    std::vector<CapturedFrame> frames = ReadCapture(log_dir_ + "/s.pcap.1000");
    ASSERT_EQ(frames.size(), 3u);
    for (size_t i = 0; i < frames.size(); i++) {
        EXPECT_EQ(frames[i].bytes, stream.Segment(i));
        EXPECT_EQ(frames[i].header.ts.tv_sec, 500 + static_cast<long>(i));
        EXPECT_EQ(frames[i].header.ts.tv_usec, 1 + static_cast<long>(i));
    }
}

std::string PayloadOf(const CapturedFrame& frame) {
    constexpr size_t kTcpHeaders = 14 + 20 + 20;
    return std::string(frame.bytes.begin() + kTcpHeaders, frame.bytes.end());
}

TEST_F(LogTcpdumpTest, MaskedPayloadsAreWrittenMasked) {
    FakeRebuiltStream stream;
    LogTcpdumpContext* log = Open("m.pcap");
    // A plain packet: bytes 1 to 3 of its payload.
    DecodedFrame plain = Decode(TcpFrame("secret"));
    obfuscation_api->addObfuscationEntry(plain.packet.get(), 1, 3, 'X');
    LogTcpdump(plain.packet.get(), nullptr, log, nullptr);
    // The rebuilt packet: a range across the first two segments, and the
    // end of the third.
    obfuscation_api->addObfuscationEntry(stream.packet(), 2, 4, '#');
    obfuscation_api->addObfuscationEntry(stream.packet(), 10, OBFUSCATE_TO_END, '*');
    LogTcpdump(stream.packet(), nullptr, log, nullptr);
    packet_counters.logged = 2;
    Close(log);
    std::vector<CapturedFrame> frames = ReadCapture(log_dir_ + "/m.pcap.1000");
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(PayloadOf(frames[0]), "sXXXet");
    EXPECT_EQ(PayloadOf(frames[1]), "aa##");
    EXPECT_EQ(PayloadOf(frames[2]), "##bb");
    EXPECT_EQ(PayloadOf(frames[3]), "cc**");
    // The segments' headers are theirs, unchanged.
    for (size_t i = 0; i < 3; i++) {
        Bytes headers = stream.Segment(i);
        headers.resize(54);
        EXPECT_EQ(Bytes(frames[i + 1].bytes.begin(), frames[i + 1].bytes.begin() + 54), headers);
    }
}

TEST_F(LogTcpdumpTest, RecordThatCannotBeMaskedIsReportedNotWritten) {
    LogTcpdumpContext* log = Open("u.pcap");
    // A range over a packet without payload bytes: the map cannot walk it.
    DecodedFrame empty = Decode(TcpFrame(""));
    obfuscation_api->addObfuscationEntry(empty.packet.get(), 0, 4, 'X');
    testing::internal::CaptureStderr();
    LogTcpdump(empty.packet.get(), nullptr, log, nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("could not be masked; it is not written to \"" + log_dir_ + "/u.pcap.1000"),
              std::string::npos)
        << err;
    packet_counters.logged = 1;
    Close(log);
    EXPECT_TRUE(ReadCapture(log_dir_ + "/u.pcap.1000").empty());
}

TEST_F(LogTcpdumpTest, WriteErrorsAreReportedOncePerFileWithTheRecordsLost) {
    config_->output_flags |= OUTPUT_FLAG_NO_TIMESTAMP;
    packet_counters.alerts = 1;  // keeps the run from removing its file
    DecodedFrame frame = Decode(UdpOfSize(1000));
    for (bool flushing : {true, false}) {
        SCOPED_TRACE(flushing ? "flushed after each packet" : "-f");
        config_->output_flags = (config_->output_flags & ~OUTPUT_FLAG_LINE_BUFFER) |
                                (flushing ? 0 : OUTPUT_FLAG_LINE_BUFFER);
        // (Capturing flushes every stream: it starts before the file opens.)
        testing::internal::CaptureStderr();
        LogTcpdumpContext* log = Open("/dev/full");
        for (int i = 0; i < 10; i++) {
            LogTcpdump(frame.packet.get(), nullptr, log, nullptr);
        }
        uint64_t lost = log->lost;
        Close(log);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(velto_test::Count(err,
                                    "log_tcpdump: Cannot write to log file \"/dev/full\": "
                                    "No space left on device\n"),
                  1)
            << err;
        if (flushing) {
            EXPECT_EQ(lost, 10u);
        } else {
            EXPECT_GT(lost, 0u);
        }
        EXPECT_NE(err.find("log_tcpdump: " + std::to_string(lost) +
                           " records written to \"/dev/full\" after its write error may be lost\n"),
                  std::string::npos)
            << err;
    }
}

TEST_F(LogTcpdumpTest, OnlyARegularFileOfAQuietRunIsRemoved) {
    config_->output_flags |= OUTPUT_FLAG_NO_TIMESTAMP;
    std::string target = temp_.WriteFile("kept", "");
    std::string link = log_dir_ + "/link.pcap";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    Close(Open("link.pcap"));
    struct stat status {};
    EXPECT_EQ(lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));

    Close(Open("plain.pcap"));
    EXPECT_NE(access((log_dir_ + "/plain.pcap").c_str(), F_OK), 0);
}

TEST_F(LogTcpdumpTest, DeclarationSetsTheLoopsRollAndTheCommandLineName) {
    config_->pcap_log_file = strdup("from-L");
    LogTcpdumpContext* log = Open("configured.pcap 2M");
    EXPECT_STREQ(log->file_name, "from-L");
    EXPECT_EQ(log->limit, 2u << 20);
    EXPECT_EQ(config_->reopen_log_on_reset, 1);
    ASSERT_NE(roll_packet_log, nullptr);
    fake_wall_clock = 1005;
    roll_packet_log();
    packet_counters.logged = 1;
    Close(log);
    EXPECT_EQ(FilesStartingWith(log_dir_, "from-L"),
              (std::vector<std::string>{"from-L.1000", "from-L.1005"}));
    // With the log gone, the loop's roll does nothing.
    LogTcpdumpRollGlobal();
}

TEST_F(LogTcpdumpTest, ArgumentErrorsAreFatal) {
    struct Case {
        const char* args;
        const char* message;
    };
    const Case cases[] = {
        {"x.pcap nodigits", "log_tcpdump error in .*\\(0\\): nodigits"},
        {"x.pcap -1K", "log_tcpdump error in .*: -1K"},
        {"x.pcap 99999999999999999999", "log_tcpdump error in .*: 9+"},
        {"x.pcap 8G", "log_tcpdump error in .*: 8G"},
        {"x.pcap 1K third", "log_tcpdump: error in .*\\(0\\): third"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EXIT(LogTcpdumpParseArgs(c.args), testing::ExitedWithCode(1), c.message);
    }
    std::string deep(LOG_FILE_PATH_SIZE, 'd');
    EXPECT_EXIT(Open(deep), testing::ExitedWithCode(1),
                "log file logging path and file name are too long");
}

TEST_F(LogTcpdumpTest, LogNullAcceptsPacketsAndWritesNothing) {
    LogNullInit(nullptr);
    ASSERT_NE(log_output_funcs, nullptr);
    EXPECT_EQ(log_output_funcs->func, LogNull);
    DecodedFrame frame = Decode(UdpOfSize(100));
    LogNull(frame.packet.get(), nullptr, nullptr, nullptr);
    RunFuncDataList(plugin_clean_exit_funcs);
    EXPECT_TRUE(FilesIn(log_dir_).empty());
}

}  // namespace
}  // namespace outputs_test
