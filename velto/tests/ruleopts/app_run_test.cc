// cvs, ftpbounce, rpc, session and replace end to end: the velto binary
// reads captures written here through libpcap with a rule file, and what it
// prints (the test output, the verbose packet dump) and the session files it
// writes are compared with the expected ones; tshark is the second opinion
// on RPC calls and on the bytes of a TCP conversation.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/packet_builder.h"
#include "support/run_velto.h"
#include "support/temp_dir.h"

namespace {

using velto_test::Bytes;
using velto_test::Ipv4Address;
using velto_test::PacketBuilder;
using velto_test::RunResult;

constexpr char kTshark[] = "/usr/bin/tshark";

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes Tcp(const char* source, uint16_t source_port, const char* destination,
          uint16_t destination_port, const Bytes& payload, uint32_t sequence = 1) {
    return PacketBuilder()
        .Ethernet()
        .Ipv4({.source = Ipv4Address(source), .destination = Ipv4Address(destination)})
        .Tcp({.source_port = source_port,
              .destination_port = destination_port,
              .sequence = sequence,
              .flags = velto_test::TCP_ACK | velto_test::TCP_PSH})
        .Payload(payload)
        .Build();
}

Bytes Udp(const Bytes& payload, uint16_t destination_port = 111) {
    return PacketBuilder()
        .Ethernet()
        .Ipv4()
        .Udp({.source_port = 700, .destination_port = destination_port})
        .Payload(payload)
        .Build();
}

void PutWord(Bytes& out, uint32_t word) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(word >> shift));
    }
}

// An ONC RPC call (or reply, type 1) with an empty credential and verifier.
Bytes RpcMessage(uint32_t xid, uint32_t type, uint32_t program, uint32_t procedure) {
    Bytes out;
    PutWord(out, xid);
    PutWord(out, type);
    if (type == 1) {
        for (uint32_t word : {0u, 0u, 0u, 0u}) {  // accepted, null verifier, success
            PutWord(out, word);
        }
        return out;
    }
    for (uint32_t word : {2u, program, 2u, procedure, 0u, 0u, 0u, 0u}) {
        PutWord(out, word);
    }
    return out;
}

Bytes WithRecordMark(const Bytes& message) {
    Bytes out;
    PutWord(out, 0x80000000u | static_cast<uint32_t>(message.size()));
    out.insert(out.end(), message.begin(), message.end());
    return out;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class AppRun : public ::testing::Test {
  protected:
    velto_test::TempDir dir;

    std::string WriteCapture(const std::vector<Bytes>& frames, const char* name = "in.pcap") {
        const std::string capture = dir.PathOf(name);
        velto_test::CaptureWriter writer(capture);
        for (size_t i = 0; i < frames.size(); i++) {
            writer.Write(frames[i], 1, static_cast<int64_t>(i));
        }
        return capture;
    }
    RunResult Run(const std::string& config, const std::string& capture,
                  std::vector<std::string> extra = {}) {
        const std::string conf = dir.WriteFile("velto.conf", config);
        std::vector<std::string> args = {"-q", "-c", conf, "-r", capture};
        args.insert(args.end(), extra.begin(), extra.end());
        if (std::find(extra.begin(), extra.end(), "-l") == extra.end()) {
            args.insert(args.end(), {"-l", dir.path()});
        }
        return velto_test::RunVelto(args);
    }
    std::string Tshark(const std::string& capture, const std::vector<std::string>& arguments) {
        velto_test::RunOptions options;
        options.set_env["HOME"] = dir.path();
        options.set_env["XDG_CONFIG_HOME"] = dir.path();
        std::vector<std::string> args = {"-n", "-r", capture};
        args.insert(args.end(), arguments.begin(), arguments.end());
        RunResult result = velto_test::RunProgram(kTshark, args, options);
        EXPECT_EQ(result.status, 0) << result.err;
        return result.out;
    }
};

TEST_F(AppRun, CvsFtpBounceAndRpcAlertOnExactlyTheirPackets) {
    const Bytes call_3 = RpcMessage(1, 0, 100000, 3);
    const std::vector<Bytes> frames = {
        Tcp("10.0.0.1", 1000, "10.0.0.2", 2401, Text("Entry /a.c/1.1///\n")),    // 1
        Tcp("10.0.0.1", 1000, "10.0.0.2", 2401, Text("Entry /a.c/1.1/x//\n")),   // 2
        Tcp("10.0.0.1", 1000, "10.0.0.2", 2401, Text("Entry /a.c/1.1//\n")),     // 3
        Tcp("10.0.0.5", 1001, "10.0.0.2", 21, Text("PORT 10,0,0,5,4,1\r\n")),    // 4
        Tcp("10.0.0.6", 1001, "10.0.0.2", 21, Text("PORT 10,0,0,5,4,1\r\n")),    // 5
        Tcp("10.0.0.6", 1001, "10.0.0.2", 21, Text("PORT 10,0,0,300,4,1\r\n")),  // 6
        Tcp("10.0.0.6", 1001, "10.0.0.2", 21, Text("PORT 10,0,0 5\r\n")),        // 7
        Udp(call_3),                                                             // 8
        Udp(RpcMessage(2, 0, 100000, 4)),                                        // 9
        Udp(RpcMessage(1, 1, 0, 0), 700),                                        // 10: reply
        Udp(RpcMessage(3, 0, 100003, 3)),                                        // 11: nfs
        Tcp("10.0.0.1", 800, "10.0.0.2", 111, WithRecordMark(RpcMessage(4, 0, 100000, 3))),  // 12
        Tcp("10.0.0.1", 801, "10.0.0.2", 111, WithRecordMark(RpcMessage(5, 0, 100000, 1))),  // 13
    };
    const std::string capture = WriteCapture(frames);
    RunResult result =
        Run("output alert_test: stdout, msg\n"
            "alert tcp any any -> any 2401 (msg:\"cvs\"; cvs:invalid-entry; sid:1;)\n"
            "alert tcp any any -> any 21 (msg:\"bounce\"; content:\"PORT \"; ftpbounce; sid:2;)\n"
            "alert udp any any -> any any (msg:\"udp rpc 3\"; rpc:100000,*,3; sid:3;)\n"
            "alert tcp any any -> any any (msg:\"tcp rpc 3\"; rpc:100000,*,3; sid:4;)\n"
            "alert udp any any -> any any (msg:\"udp portmapper\"; rpc:100000; sid:5;)\n"
            "alert tcp any any -> any any (msg:\"tcp portmapper\"; rpc:0x186a0; sid:6;)\n",
            capture);
    ASSERT_EQ(result.status, 0) << result.err;
    std::set<std::string> alerts;
    for (const std::string& line : Lines(result.out)) {
        alerts.insert(line);
    }
    const std::set<std::string> expected = {
        "2\t1\t1\t0\tcvs\t",
        "3\t1\t1\t0\tcvs\t",
        "5\t1\t2\t0\tbounce\t",
        "8\t1\t3\t0\tudp rpc 3\t",
        "8\t1\t5\t0\tudp portmapper\t",
        "9\t1\t5\t0\tudp portmapper\t",
        "12\t1\t4\t0\ttcp rpc 3\t",
        "12\t1\t6\t0\ttcp portmapper\t",
        "13\t1\t6\t0\ttcp portmapper\t",
    };
    EXPECT_EQ(alerts, expected) << result.out;

    // The frames tshark takes for calls of procedure 3 to the portmapper are
    // the ones rpc:100000,*,3 alerted on.
    std::set<std::string> selected;
    for (const std::string& line : Lines(Tshark(
             capture, {"-Y", "rpc.msgtyp == 0 && rpc.program == 100000 && rpc.procedure == 3", "-T",
                       "fields", "-e", "frame.number"}))) {
        selected.insert(line);
    }
    std::set<std::string> alerted;
    for (const std::string& line : alerts) {
        if (line.find("rpc 3") != std::string::npos) {
            alerted.insert(line.substr(0, line.find('\t')));
        }
    }
    EXPECT_EQ(selected, alerted);
}

mode_t ModeOf(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

TEST_F(AppRun, SessionFilesHoldTheConversationAndOnlyTheirOwner) {
    // A telnet-like exchange, both ways, with an empty acknowledgement.
    const std::vector<Bytes> exchange = {
        Tcp("192.0.2.7", 23, "10.1.1.1", 1025, Text("\xff\xfb\x01login: "), 100),
        Tcp("10.1.1.1", 1025, "192.0.2.7", 23, Text("root\r\n"), 200),
        Tcp("192.0.2.7", 23, "10.1.1.1", 1025, {}, 110),
        Tcp("192.0.2.7", 23, "10.1.1.1", 1025, Text("Password: "), 110),
        Tcp("10.1.1.1", 1025, "192.0.2.7", 23, Bytes{'s', 0x00, '3', '\\', 'c', 'r', '\r', '\n'},
            206),
    };
    const std::string capture = WriteCapture(exchange);
    const std::string rule = "alert tcp any any <> any 23 (msg:\"telnet\"; session:";
    struct Case {
        const char* mode;
        std::vector<std::string> arguments;
        std::string file;
    } const cases[] = {
        {"binary", {"-h", "10.0.0.0/8"}, "192.0.2.7/SESSION:1025-23"},
        {"printable", {"-h", "10.0.0.0/8"}, "192.0.2.7/SESSION:1025-23"},
        {"all", {"-h", "10.0.0.0/8", "-m", "002"}, "192.0.2.7/SESSION:1025-23"},
        {"binary", {}, "10.1.1.1/SESSION:1025-23"},  // no home network: the higher port
    };
    std::vector<std::string> contents;
    for (const Case& c : cases) {
        const std::string logs =
            dir.MakeDir(std::string("logs-") + c.mode + std::to_string(c.arguments.size()));
        std::vector<std::string> extra = {"-N", "-l", logs};
        extra.insert(extra.end(), c.arguments.begin(), c.arguments.end());
        RunResult result = Run(rule + c.mode + "; sid:30;)\n", capture, extra);
        ASSERT_EQ(result.status, 0) << c.mode << result.err;
        const std::string file = logs + "/" + c.file;
        EXPECT_EQ(ModeOf(file), 0600u) << c.mode;
        EXPECT_EQ(ModeOf(file.substr(0, file.rfind('/'))), 0700u) << c.mode;
        contents.push_back(velto_test::ReadFile(file));
    }
    // Binary: the payloads in capture order, as tshark reads them.
    std::string payloads;
    for (const std::string& hex : Lines(Tshark(capture, {"-T", "fields", "-e", "tcp.payload"}))) {
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            payloads += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        }
    }
    EXPECT_EQ(contents[0], payloads);
    EXPECT_EQ(contents[1], "login: root\r\nPassword: s3\\cr\r\n");
    EXPECT_EQ(contents[2], "\\FF\\FB\\01login: root\r\nPassword: s\\003\\\\cr\r\n");
    EXPECT_EQ(contents[3], payloads);

    // An empty acknowledgement alone makes the file and writes nothing.
    const std::string logs = dir.MakeDir("logs-empty");
    RunResult result = Run(rule + "binary; sid:30;)\n", WriteCapture({exchange[2]}, "ack.pcap"),
                           {"-N", "-l", logs});
    ASSERT_EQ(result.status, 0) << result.err;
    struct stat status {};
    ASSERT_EQ(stat((logs + "/10.1.1.1/SESSION:1025-23").c_str(), &status), 0);
    EXPECT_EQ(status.st_size, 0);
}

TEST_F(AppRun, ReplaceRewritesThePayloadOnlyUnderAnInlineDefaultPolicy) {
    const std::vector<Bytes> frames = {
        Tcp("10.0.0.1", 1000, "10.0.0.2", 80, Text("GET /abc")),
        Tcp("10.0.0.1", 1000, "10.0.0.2", 80, Text("GET /def")),
    };
    const std::string capture = WriteCapture(frames);
    const std::string rules =
        "alert tcp any any -> any 80 (msg:\"abc\"; content:\"abc\"; replace:\"xyz\"; sid:40;)\n"
        // The rule does not match (its second content is absent): nothing is written.
        "alert tcp any any -> any 80 (msg:\"def\"; content:\"def\"; replace:\"uvw\"; "
        "content:\"absent\"; sid:41;)\n";
    RunResult inline_run = Run("config policy_mode: inline\n" + rules, capture, {"-v", "-d"});
    ASSERT_EQ(inline_run.status, 0) << inline_run.err;
    EXPECT_NE(inline_run.out.find("47 45 54 20 2F 78 79 7A                          GET /xyz"), std::string::npos) << inline_run.out;
    EXPECT_EQ(inline_run.out.find("/abc"), std::string::npos) << inline_run.out;
    EXPECT_NE(inline_run.out.find("GET /def"), std::string::npos) << inline_run.out;

    RunResult tap_run = Run("config policy_mode: tap\n" + rules, capture, {"-v", "-d"});
    ASSERT_EQ(tap_run.status, 0) << tap_run.err;
    EXPECT_NE(tap_run.out.find("47 45 54 20 2F 61 62 63                          GET /abc"), std::string::npos) << tap_run.out;
    EXPECT_EQ(tap_run.out.find("xyz"), std::string::npos) << tap_run.out;
}

}  // namespace
