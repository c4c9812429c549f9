// Shared fixture of the RPC record tests: record-marked payloads, a test
// stream interface whose sessions record what RPC reassembly asks of them,
// and the in-process road (a configuration with rules parsed in process,
// frames decoded and run through Preprocess, alerts recorded).
#pragma once

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "decode.h"
#include "detect.h"
#include "detection/detection_fixture.h"
#include "preprocessors/vpp_rpc_decode.h"
#include "stream_api.h"
#include "support/packet_builder.h"
#include "support/scoped_engine.h"

namespace rpc_test {

using velto_test::Bytes;

// A record mark and its fragment's data.
Bytes Fragment(const std::string& data, bool last);
// A mark claiming `length` bytes, without data.
Bytes Mark(uint32_t length, bool last);
Bytes Concat(const std::vector<Bytes>& parts);

// A session of the test stream interface: what the stream would keep, and
// the calls RPC reassembly made.
struct TestSession {
    uint32_t flags = 0;
    int reassembling = 0;        // the sides the stream rebuilds
    uint32_t flush_point = 192;  // of the server tracker
    void* app_data = nullptr;    // under STREAM_APP_DATA_RPC_DECODE
    StreamAppDataFree free_data = nullptr;
    std::vector<std::string> calls;
    ~TestSession();
};

// The test stream interface (every slot answers as for a plain session).
extern const StreamInterface kTestStream;
// The ports marked through it while configurations were checked: "port/status/policy".
extern std::vector<std::string>* marked_ports;

// One decoded frame whose record stays valid while the object lives.
struct RoadPacket {
    Bytes frame;
    pcap_pkthdr header{};
    Packet packet{};
};

class RpcRoadTest : public detection_test::DetectionTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Parses the configuration (rules and preprocessor lines) and puts it in
    // force; `with_stream` publishes the test stream interface first.
    void Start(const std::string& text, bool with_stream);
    // A TCP segment from 10.0.0.1:40000 to 10.0.0.2:`port` decoded.
    std::unique_ptr<RoadPacket> Segment(const Bytes& payload, uint32_t sequence = 1000,
                                        uint16_t port = 111);
    // Runs the packet through Preprocess on `session` (nullptr: none) with
    // extra packet flags; the generator:signature of each alert it raised.
    std::vector<std::string> Send(RoadPacket& road, TestSession* session = nullptr,
                                  uint32_t flags = 0);
    std::vector<std::string> Send(const Bytes& payload, TestSession* session = nullptr,
                                  uint32_t flags = 0, uint32_t sequence = 1000);
    // The session's record, or nullptr.
    static RpcDecodeSession* Record(TestSession& session) {
        return static_cast<RpcDecodeSession*>(session.app_data);
    }

    std::unique_ptr<velto_test::ScopedRegistries> registries_;
    const StreamInterface* saved_stream_ = nullptr;
};

}  // namespace rpc_test
