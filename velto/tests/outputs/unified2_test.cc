// The unified2 outputs: the files of real runs read back by a Python reader
// written from the record layouts alone (unified2_reader.py): event, VLAN
// event and packet records, inline drops, configuration-test mode and the
// argument errors; in process the segments of rebuilt stream packets
// (through a stand-in segment walk), masked payloads, rolling on an
// injected clock, oversized records, and write errors injected through the
// unit's write seam.
#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "obfuscation.h"
#include "output-plugins/vpo_unified2.h"
#include "outputs/outputs_fixture.h"
#include "plugbase.h"
#include "stream_api.h"
#include "support/engine_run.h"

namespace outputs_test {
namespace {

using velto_test::EngineRunTest;
using velto_test::Lines;
using velto_test::PacketBuilder;
using velto_test::RunPython;
using velto_test::RunResult;

// The reader's line of a packet record of `frame`, captured at `time`.
std::string PacketLine(const Bytes& frame, uint32_t event, uint32_t event_second,
                       const std::string& time) {
    return "PACKET length=" + std::to_string(28 + frame.size()) +
           " sensor=0 event=" + std::to_string(event) +
           " event_second=" + std::to_string(event_second) + " time=" + time +
           " link=1 caplen=" + std::to_string(frame.size()) + " data=" + Hex(frame);
}

class Unified2RunTest : public EngineRunTest {
  protected:
    std::string RunTime(int i) {
        return std::to_string(velto_test::kRunSeconds + i) + "." + std::to_string(i);
    }
    uint32_t RunSecond(int i) { return static_cast<uint32_t>(velto_test::kRunSeconds + i); }
};

TEST_F(Unified2RunTest, EventAndPacketRecordsReadBack) {
    const std::string policy2 =
        dir_.WriteFile("policy2.conf",
                       "config policy_id: 2\n"
                       "alert udp any any -> any 53 (msg:\"vlan dns\"; sid:9;)\n");
    std::vector<Bytes> frames = {
        PacketBuilder().Ethernet().Vlan({.vlan_id = 7}).Ipv4().Udp().Payload("dns?").Build(),
        PacketBuilder().Ethernet().Ipv4().Icmp({.type = 8, .code = 0}).Build(),
        PacketBuilder().Ethernet().Ipv4({.protocol = 255}).Payload(Bytes{1, 2, 3, 4}).Build(),
        PacketBuilder()
            .Ethernet()
            .Ipv4()
            .Udp({.destination_port = 99})
            .Payload(std::string(1500 - 42, 'b'))
            .Build(),
        PacketBuilder().Ethernet().Ipv4().Tcp({.destination_port = 23}).Payload("login").Build(),
    };
    const std::string config =
        "config binding: " + policy2 + " vlan 7\n" +
        "config classification: bad,Bad traffic,2\n"
        "output unified2: filename u2, limit 1, vlan_event_types\n"
        "alert icmp any any -> any any (msg:\"stamp\"; sid:2; rev:3; priority:4;)\n"
        "alert ip any any -> any any (msg:\"raw\"; ip_proto:255; sid:3;)\n"
        "alert udp any any -> any 99 (msg:\"big\"; classtype:bad; sid:4;)\n"
        "log tcp any any -> any 23 (msg:\"telnet\"; sid:5;)\n";
    RunResult result = Run(frames, config, {"-q"});
    ASSERT_EQ(result.status, 0) << result.err;

    auto event = [&](int id, const std::string& rule, const std::string& rest, int i) {
        return "VLAN_EVENT length=60 sensor=0 id=" + std::to_string(id) + " time=" + RunTime(i) +
               " sig=" + rule + " src=10.0.0.1 dst=10.0.0.2 " + rest +
               " impact_flag=0x0 impact=0 blocked=0 mpls=0";
    };
    std::vector<std::string> lines = ReadUnified2(OnlyFile(dir_.path(), "u2."));
    EXPECT_EQ(
        lines,
        (std::vector<std::string>{
            // The tagged packet: its VLAN id and the policy of its binding.
            event(1, "1:9:0 class=0 prio=0", "sport=1024 dport=53 proto=17", 0) +
                " vlan=7 policy=2",
            PacketLine(frames[0], 1, RunSecond(0), RunTime(0)),
            // ICMP type and code in the port fields.
            event(2, "1:2:3 class=0 prio=4", "sport=8 dport=0 proto=1", 1) + " vlan=0 policy=0",
            PacketLine(frames[1], 2, RunSecond(1), RunTime(1)),
            // Protocol 255 has no ports.
            event(3, "1:3:0 class=0 prio=0", "sport=0 dport=0 proto=255", 2) + " vlan=0 policy=0",
            PacketLine(frames[2], 3, RunSecond(2), RunTime(2)),
            event(4, "1:4:0 class=1 prio=2", "sport=1024 dport=99 proto=17", 3) +
                " vlan=0 policy=0",
            PacketLine(frames[3], 4, RunSecond(3), RunTime(3)),
            // A log rule stamps a new event id but keeps the reference
            // of its rule's last event (none: 0).
            PacketLine(frames[4], 0, RunSecond(4), RunTime(4)),
        }));
    // A 1500-byte frame: a record of 8 + 28 + 1500 bytes, length field 1528.
    ASSERT_EQ(frames[3].size(), 1500u);
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[7].rfind("PACKET length=1528 ", 0), 0u);
}

TEST_F(Unified2RunTest, InlineDropSetsTheImpactFlag) {
    std::vector<Bytes> frames = {PacketBuilder().Ethernet().Ipv4().Udp().Payload("x").Build()};
    RunResult result = Run(frames,
                           "config policy_mode: inline\n"
                           "output alert_unified2: filename d2\n"
                           "drop udp any any -> any 53 (sid:1;)\n",
                           {"-q", "-Q"});
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::string> lines = ReadUnified2(OnlyFile(dir_.path(), "d2."));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("EVENT length=52 "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" impact_flag=0x20 impact=0 blocked=0"), std::string::npos) << lines[0];
}

TEST_F(Unified2RunTest, ConfigurationTestModeLeavesNoFileAndEmptiesNone) {
    dir_.WriteFile("kept", "earlier records");
    RunResult result = Run({},
                           "output unified2: filename fresh\n"
                           "output log_unified2: filename kept, nostamp\n",
                           {"-q", "-T"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(FilesStartingWith(dir_.path(), "fresh").empty());
    EXPECT_EQ(velto_test::ReadFile(dir_.PathOf("kept")), "earlier records");
}

TEST_F(Unified2RunTest, ArgumentErrors) {
    struct Case {
        const char* items;
        int status;
        const char* message;  // after "<configuration file>"
    };
    const Case cases[] = {
        {"filename a, colour blue", 1, "(1): colour blue\n"},
        {"filename a, filename b", 1, "(1): filename b\n"},
        {"limit", 1, "(1): limit\n"},
        {"limit ten", 1, "(1): limit ten\n"},
        {"limit 1, limit 2", 1, "(1): limit 2\n"},
        {"limit 99999999999999999999999", 1, "(1): limit 99999999999999999999999\n"},
        {"limit 1000", 0, "(1)=> Lowering limit of 1000MB to 512MB\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items);
        // Without -q: the lowering message is progress, printed only then.
        RunResult result = Run({}, std::string("output unified2: ") + c.items + "\n", {"-T"});
        EXPECT_EQ(result.status, c.status) << result.err;
        std::string conf = dir_.PathOf("velto.conf");
        std::string expected =
            (c.status != 0 ? "Argument Error in " : "vpo_unified2 ") + conf + c.message;
        EXPECT_NE(result.err.find(expected), std::string::npos) << result.err;
    }
}

// ---- In process ----

// The write seam: each call takes the next scripted result (a byte count to
// write, or an errno to fail with); past the script every write goes
// through.
struct ScriptedWrite {
    ssize_t bytes;  // -1: fail with `error`; else write at most this many
    int error;
};
std::vector<ScriptedWrite> write_script;
size_t write_calls = 0;

ssize_t ScriptedWriteCall(int fd, const void* buffer, size_t length) {
    if (write_calls < write_script.size()) {
        ScriptedWrite next = write_script[write_calls++];
        if (next.bytes < 0) {
            errno = next.error;
            return -1;
        }
        length = std::min(length, static_cast<size_t>(next.bytes));
    }
    return write(fd, buffer, length);
}

// Messages with their "<source file>(<line>) " prefix taken off.
std::vector<std::string> Messages(const std::string& err) {
    static const std::regex kPrefix(R"(^[^ ]+\(\d+\) )");
    std::vector<std::string> messages;
    for (const std::string& line : Lines(err)) {
        messages.push_back(std::regex_replace(line, kPrefix, ""));
    }
    return messages;
}

class Unified2Test : public FileOutputTest {
  protected:
    void SetUp() override {
        FileOutputTest::SetUp();
        write_script.clear();
        write_calls = 0;
    }
    void TearDown() override {
        unified2_write = write;
        FileOutputTest::TearDown();
    }

    Unified2Config* Open(OutputInitFunc init, const std::string& args) {
        return static_cast<Unified2Config*>(Declare(init, args, init == AlertUnified2Init));
    }
    void Close(Unified2Config* config) {
        Unified2CleanExit(0, config);
        ForgetRegisteredOutputs();
    }
    std::vector<std::string> Read(const std::string& name) {
        return ReadUnified2(log_dir_ + "/" + name);
    }

    AlertEvent event_{1, 9, 1, 2, 4, 7, 6, 77, 5};
};

std::string SegmentTime(size_t i) {
    return std::to_string(500 + i) + "." + std::to_string(1 + i);
}

TEST_F(Unified2Test, RebuiltStreamPacketGivesOnePacketRecordPerSegment) {
    FakeRebuiltStream stream;
    Unified2Config* u2 = Open(LogUnified2Init, "filename s, nostamp");
    Unified2Log(stream.packet(), nullptr, u2, &event_);

    // Masked: each segment's headers unchanged, the ranges filled.
    obfuscation_api->addObfuscationEntry(stream.packet(), 3, 2, '#');
    Unified2Log(stream.packet(), nullptr, u2, &event_);
    Close(u2);

    std::vector<std::string> expected;
    for (size_t i = 0; i < 3; i++) {
        expected.push_back(PacketLine(stream.Segment(i), 6, 77, SegmentTime(i)));
    }
    const char* masked_payloads[] = {"aaa#", "#bbb", "cccc"};
    for (size_t i = 0; i < 3; i++) {
        Bytes frame = stream.Segment(i);
        memcpy(frame.data() + frame.size() - 4, masked_payloads[i], 4);
        expected.push_back(PacketLine(frame, 6, 77, SegmentTime(i)));
    }
    EXPECT_EQ(Read("s"), expected);
}

TEST_F(Unified2Test, MaskedPayloadOfAPacket) {
    Bytes frame = TcpFrame("secret");
    DecodedFrame decoded = Decode(frame);
    obfuscation_api->addObfuscationEntry(decoded.packet.get(), 0, 2, '.');
    Unified2Config* u2 = Open(Unified2Init, "filename m, nostamp");
    Unified2Alert(decoded.packet.get(), nullptr, u2, &event_);
    Unified2Log(decoded.packet.get(), nullptr, u2, &event_);
    Close(u2);
    memcpy(frame.data() + frame.size() - 6, "..", 2);
    std::vector<std::string> lines = Read("m");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1],
              PacketLine(frame, 6, 77,
                         std::to_string(kFrameSeconds) + "." + std::to_string(kFrameMicros)));
}

TEST_F(Unified2Test, EventFieldsWithoutAnIpv4Header) {
    // An inline drop marks the impact flag also on a packet without an IPv4
    // header, whose address and port fields stay 0.
    DecodedFrame arp = Decode(UnicastArpRequest());
    arp.packet->flags |= PKT_INLINE_DROP;
    Unified2Config* u2 = Open(AlertUnified2Init, "filename e, nostamp, vlan_event_types");
    Unified2Alert(arp.packet.get(), nullptr, u2, &event_);
    Unified2Alert(nullptr, nullptr, u2, &event_);
    Unified2Alert(arp.packet.get(), nullptr, u2, nullptr);  // no event: nothing
    Close(u2);
    const std::string fields =
        " sensor=0 id=7 time=77.5 sig=1:9:1 class=2 prio=4 src=0.0.0.0 dst=0.0.0.0 sport=0 dport=0 proto=0";
    EXPECT_EQ(Read("e"), (std::vector<std::string>{
                             "VLAN_EVENT length=60" + fields +
                                 " impact_flag=0x20 impact=0 blocked=0 mpls=0 vlan=0 policy=0",
                             "VLAN_EVENT length=60" + fields +
                                 " impact_flag=0x0 impact=0 blocked=0 mpls=0 vlan=0 policy=0"}));
}

TEST_F(Unified2Test, RollsWholeRecordsAndNeverReusesAName) {
    // 100-byte frames make 136-byte packet records; the limit holds two.
    DecodedFrame frame = Decode(UdpFrame(std::string(100 - 42, 'p')));
    Unified2Config* u2 = Open(LogUnified2Init, "filename r");
    u2->limit = 300;
    for (int i = 0; i < 6; i++) {
        Unified2Log(frame.packet.get(), nullptr, u2, &event_);
    }
    fake_wall_clock = 1010;
    Unified2Log(frame.packet.get(), nullptr, u2, &event_);
    Close(u2);
    // Two rolls within second 1000 take the next unused seconds, the next
    // one the current second; every file holds whole records and none is
    // lost or repeated.
    EXPECT_EQ(FilesStartingWith(log_dir_, "r."),
              (std::vector<std::string>{"r.1000", "r.1001", "r.1002", "r.1010"}));
    size_t records = 0;
    for (const std::string& name : FilesStartingWith(log_dir_, "r.")) {
        for (const std::string& line : Read(name)) {
            EXPECT_EQ(line.rfind("PACKET length=128 ", 0), 0u) << name << ": " << line;
            records++;
        }
    }
    EXPECT_EQ(records, 7u);

    // Without time stamps a roll reopens and empties the one file.
    u2 = Open(AlertUnified2Init, "filename n, nostamp");
    u2->limit = 100;
    for (uint32_t id : {1, 2, 3}) {
        event_.event_id = id;
        Unified2Alert(frame.packet.get(), nullptr, u2, &event_);
    }
    Close(u2);
    std::vector<std::string> left = Read("n");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(left[0].find(" id=3 "), std::string::npos) << left[0];
}

TEST_F(Unified2Test, RecordsLargerThanTheBufferAreReportedNotWritten) {
    // Captured bytes past the datagram (the largest IPv4 datagram fits):
    // 36 + 65619 bytes do not fit the record buffer.
    Bytes big = UdpFrame(std::string(60000, 'z'));
    big.resize(UNIFIED2_RECORD_BUFFER_SIZE, 0);
    DecodedFrame plain = Decode(big);
    DecodedFrame masked = Decode(big);
    obfuscation_api->addObfuscationEntry(masked.packet.get(), 0, 1, '.');
    Unified2Config* u2 = Open(LogUnified2Init, "filename big, nostamp");
    testing::internal::CaptureStderr();
    Unified2Log(plain.packet.get(), nullptr, u2, &event_);
    Unified2Log(masked.packet.get(), nullptr, u2, &event_);
    std::string err = testing::internal::GetCapturedStderr();
    Close(u2);
    EXPECT_EQ(Messages(err),
              (std::vector<std::string>{"Failed to copy packet data. Not writing unified2 event.",
                                        "Too much data. Not writing unified2 event."}));
    EXPECT_EQ(velto_test::ReadFile(log_dir_ + "/big"), "");
}

TEST_F(Unified2Test, InterruptedAndFailedWrites) {
    DecodedFrame frame = Decode(UdpFrame("payload"));
    const std::string path = log_dir_ + "/w.1000";
    const std::string failed = "Failed to write to unified2 file (" + path + "): ";
    const std::string retry = "Got interrupt. Retry write to unified2 file.";
    const std::string succeeded = "Write to unified2 file succeeded!";
    struct Case {
        const char* name;
        std::vector<ScriptedWrite> script;
        std::vector<std::string> messages;
        std::vector<std::string> files;  // each with the one record
    };
    const Case cases[] = {
        {"one interrupt",
         {{-1, EINTR}},
         {failed + "Interrupted system call", retry, succeeded},
         {"w.1000"}},
        // Part of the record went out before the interrupt: the retry
        // writes only the rest.
        {"interrupt after a short write",
         {{20, 0}, {-1, EINTR}},
         {failed + "Interrupted system call", retry, succeeded},
         {"w.1000"}},
        {"two interrupts",
         {{-1, EINTR}, {-1, EINTR}},
         {failed + "Interrupted system call", retry, "Retrying write to unified2 file failed.",
          retry, succeeded},
         {"w.1000"}},
        // An I/O error: a new file, under the next unused second, takes the record.
        {"I/O error",
         {{-1, EIO}},
         {failed + "Input/output error",
          "Unified2 file is possibly corrupt. Closing this unified2 file and creating a new one.",
          "New unified2 file: " + log_dir_ + "/w.1001", succeeded},
         {"w.1000", "w.1001"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_script = c.script;
        write_calls = 0;
        unified2_write = ScriptedWriteCall;
        Unified2Config* u2 = Open(LogUnified2Init, "filename w");
        testing::internal::CaptureStderr();
        Unified2Log(frame.packet.get(), nullptr, u2, &event_);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(u2->current, 36u + frame.header->caplen);
        Close(u2);
        EXPECT_EQ(Messages(err), c.messages);
        std::vector<std::string> files = FilesStartingWith(log_dir_, "w.");
        EXPECT_EQ(files.size(), c.files.size());
        // The record lands whole, once, in the last file; a file replaced
        // after its error keeps only what went out before it.
        std::vector<std::string> lines = Read(c.files.back());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("PACKET length=", 0), 0u) << lines[0];
        for (const std::string& name : files) {
            remove((log_dir_ + "/" + name).c_str());
        }
    }
}

TEST_F(Unified2Test, WriteErrorsThatEndTheEngine) {
    DecodedFrame frame = Decode(UdpFrame("payload"));
    struct Case {
        const char* name;
        std::vector<ScriptedWrite> script;
        const char* message;
    };
    const Case cases[] = {
        {"interrupted four times",
         {{-1, EINTR}, {-1, EINTR}, {-1, EINTR}, {-1, EINTR}},
         "Maximum number of interrupts exceeded. Cannot write to device.\n"},
        {"no space", {{-1, ENOSPC}}, "\\) Cannot write to device.\n"},
        {"I/O error, then no space in the new file",
         {{-1, EIO}, {-1, ENOSPC}},
         "New unified2 file: .*Failed to write to unified2 file .*No space left on device\n.*\\) Cannot write to device.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto write_one = [&] {
            write_script = c.script;
            unified2_write = ScriptedWriteCall;
            Unified2Config* u2 = Open(LogUnified2Init, "filename f");
            Unified2Log(frame.packet.get(), nullptr, u2, &event_);
        };
        EXPECT_EXIT(write_one(), testing::ExitedWithCode(1), c.message);
    }
}

TEST_F(Unified2Test, ArgumentItems) {
    struct Case {
        const char* args;
        const char* name;
        uint32_t limit_mib;
        int nostamp;
        int vlan_events;
    };
    const Case cases[] = {
        {"", "velto-unified", 128, 0, 0},
        {"filename a, limit 5, nostamp, vlan_event_types", "a", 5, 1, 1},
        {"limit 0", "velto-unified", 128, 0, 0},
        {"limit 512", "velto-unified", 512, 0, 0},
        {"limit 1000", "velto-unified", 512, 0, 0},
        {"  filename spaced name", "spaced name", 128, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        testing::internal::CaptureStderr();
        Unified2Config* u2 = Unified2ParseArgs(c.args, "velto-unified");
        testing::internal::GetCapturedStderr();
        EXPECT_STREQ(u2->base_filename, c.name);
        EXPECT_EQ(u2->limit, c.limit_mib << 20);
        EXPECT_EQ(u2->nostamp, c.nostamp);
        EXPECT_EQ(u2->vlan_event_types, c.vlan_events);
        Unified2CleanExit(0, u2);
    }
}

}  // namespace
}  // namespace outputs_test
