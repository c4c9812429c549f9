// RPC record reassembly through the built binary as a user runs it
// (velto -c FILE -r CAPTURE -l DIR): the printed configuration, the
// argument errors, and the events and rule alerts of TCP packets to the
// RPC ports checked one by one, with tshark's RPC dissector reading the
// same record marks from the capture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rpc/rpc_fixture.h"
#include "support/engine_run.h"

namespace rpc_test {
namespace {

using velto_test::PacketBuilder;

constexpr uint32_t kPortmapper = 100000;
constexpr uint32_t kNfs = 100003;

// The body of a call of procedure 3 of version 2 of a program (for the
// portmapper, RFC 1833, GETPORT) over RFC 5531: xid, call, RPC version 2,
// program, version, procedure, empty credentials and verifier, then the
// program, version, protocol and port asked about.
Bytes Call(uint32_t xid, uint32_t program = kPortmapper) {
    Bytes body;
    for (uint32_t word : {xid, 0u, 2u, program, 2u, 3u, 0u, 0u, 0u, 0u, kNfs, 3u, 6u, 0u}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            body.push_back(static_cast<uint8_t>(word >> shift));
        }
    }
    return body;
}

// The body cut into record fragments of the given sizes (the last one takes
// the rest and carries the last-fragment bit).
Bytes Fragmented(const Bytes& body, const std::vector<size_t>& sizes) {
    Bytes out;
    size_t at = 0;
    for (size_t i = 0; i <= sizes.size(); i++) {
        size_t size = i < sizes.size() ? sizes[i] : body.size() - at;
        Bytes mark = Mark(static_cast<uint32_t>(size), i == sizes.size());
        out.insert(out.end(), mark.begin(), mark.end());
        out.insert(out.end(), body.begin() + at, body.begin() + at + size);
        at += size;
    }
    return out;
}

Bytes ToPort(const Bytes& payload, uint16_t port, uint32_t sequence) {
    return PacketBuilder()
        .Ethernet()
        .Ipv4()
        .Tcp({.source_port = 700,
              .destination_port = port,
              .sequence = sequence,
              .acknowledgement = 1,
              .flags = velto_test::TCP_ACK | velto_test::TCP_PSH})
        .Payload(payload)
        .Build();
}

// The portmapper's program and version words: split by the first mark of
// a call fragmented at byte 16 of its body.
constexpr const char* kProgramRule =
    "alert tcp any any -> any any (msg:\"portmap v2\"; content:\"|00 01 86 a0 00 00 00 02|\"; "
    "sid:1000001;)\n";

class RpcRunTest : public velto_test::EngineRunTest {
  protected:
    // "frame:gid:sid" of each alert line alert_test printed.
    std::vector<std::string> Alerts(const std::vector<Bytes>& frames, const std::string& config) {
        velto_test::RunResult result =
            Run(frames, "output alert_test: stdout, msg\n" + config, {"-q"});
        EXPECT_EQ(result.status, 0) << result.err;
        std::vector<std::string> alerts;
        for (const std::string& line : velto_test::Lines(result.out)) {
            std::vector<std::string> fields;
            size_t start = 0;
            for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
                fields.push_back(line.substr(start, tab - start));
            }
            EXPECT_GE(fields.size(), 3u) << line;
            alerts.push_back(fields[0] + ":" + fields[1] + ":" + fields[2]);
        }
        return alerts;
    }
};

TEST_F(RpcRunTest, PacketsCheckedAloneRaiseTheirEventsAndJoinedCallsMatchRules) {
    Bytes call = Fragmented(Call(1, kNfs), {});
    std::vector<Bytes> frames = {
        ToPort(call, 111, 1),                                            // one whole call
        ToPort(Concat({call, call}), 111, 100),                          // two calls: 106:2
        ToPort(Fragmented(Call(2), {16, 20}), 111, 300),                 // joined: the rule
        ToPort(Concat({Mark(500, false), Bytes(40, 'x')}), 32271, 400),  // 106:4
        ToPort(Concat({call, call}), 2049, 500),                         // not decoded
        ToPort(Fragmented(Call(3), {16, 20}), 2049, 600),                // raw: no match
    };
    EXPECT_EQ(Alerts(frames, std::string("preprocessor rpc_decode\n") + kProgramRule),
              (std::vector<std::string>{"2:106:2", "3:1:1000001", "4:106:4"}));
    EXPECT_EQ(Alerts(frames,
                     std::string("preprocessor rpc_decode: 2049 alert_fragments\n") + kProgramRule),
              (std::vector<std::string>{"5:106:2", "6:106:1", "6:1:1000001"}));

    // tshark's RPC dissector finds the same record marks.
    std::string capture = dir_.PathOf("marks.pcap");
    velto_test::WriteCapture(capture, frames);
    velto_test::RunResult tshark = velto_test::RunProgram(
        "/usr/bin/tshark", {"-n", "-r", capture, "-d", "tcp.port==111,rpc", "-d",
                            "tcp.port==32271,rpc", "-d", "tcp.port==2049,rpc", "-T", "fields", "-e",
                            "frame.number", "-e", "rpc.lastfrag", "-e", "rpc.fraglen"});
    ASSERT_EQ(tshark.status, 0) << tshark.err;
    std::vector<std::string> lines = velto_test::Lines(tshark.out);
    ASSERT_EQ(lines.size(), frames.size()) << tshark.out;
    EXPECT_EQ(lines[0], "1\t1\t56");
    EXPECT_EQ(lines[1], "2\t1,1\t56,56");
    EXPECT_EQ(lines[2], "3\t0,0,1\t16,20,20");
}

TEST_F(RpcRunTest, TheConfigurationIsPrinted) {
    Bytes frame = ToPort(Bytes(40, 0), 111, 1);
    struct Case {
        const char* line;
        const char* printed;
    };
    const Case cases[] = {
        {"preprocessor rpc_decode\n",
         "rpc_decode arguments:\n"
         "    Ports to decode RPC on: 111 32271\n"
         "    alert_fragments: INACTIVE\n"
         "    alert_large_fragments: ACTIVE\n"
         "    alert_incomplete: ACTIVE\n"
         "    alert_multiple_requests: ACTIVE\n"},
        {"preprocessor rpc_decode: 2049 alert_fragments\n",
         "rpc_decode arguments:\n"
         "    Ports to decode RPC on: 2049 \n"
         "    alert_fragments: ACTIVE\n"
         "    alert_large_fragments: ACTIVE\n"
         "    alert_incomplete: ACTIVE\n"
         "    alert_multiple_requests: ACTIVE\n"},
        {"preprocessor rpc_decode: NO_ALERT_INCOMPLETE\tno_alert_large_fragments "
         "no_alert_multiple_requests 111 0 65535\n",
         "    Ports to decode RPC on: 111 0 65535 \n"
         "    alert_fragments: INACTIVE\n"
         "    alert_large_fragments: INACTIVE\n"
         "    alert_incomplete: INACTIVE\n"
         "    alert_multiple_requests: INACTIVE\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        velto_test::RunResult result = Run({frame}, c.line);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.err.find(c.printed), std::string::npos) << result.err;
    }
}

TEST_F(RpcRunTest, ArgumentErrorsAreFatal) {
    Bytes frame = ToPort(Bytes(40, 0), 111, 1);
    struct Case {
        const char* config;
        const char* message;
    };
    const Case cases[] = {
        {"preprocessor rpc_decode: 111x\n", "velto.conf(1) Port Number invalid format: 111x."},
        {"preprocessor rpc_decode: 65536\n", "velto.conf(1) Port Number out of range: 65536\n"},
        {"preprocessor rpc_decode: 99999999999999999999\n",
         "velto.conf(1) Port Number out of range:"},
        {"preprocessor rpc_decode: alert_everything\n",
         "velto.conf(1) Unknown argument to rpc_decode preprocessor: \"alert_everything\"."},
        {"preprocessor rpc_decode\npreprocessor rpc_decode: 2049\n",
         "velto.conf(2) RPC decode can only be configured once."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        velto_test::RunResult result = Run({frame}, c.config, {"-q"});
        EXPECT_NE(result.status, 0);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}

}  // namespace
}  // namespace rpc_test
