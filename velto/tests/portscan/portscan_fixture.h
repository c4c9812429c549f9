// Shared fixture of the port-scan tests in process: a configuration being
// parsed and in force (one default policy, quiet), `kvportscan` lines handed
// to the keyword handler as the reader hands them over, frames built with the
// packet builder and decoded as the capture loop decodes them, and a small
// stream interface whose session flags and packet directions a test sets.
#pragma once

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "decode.h"
#include "plugbase.h"
#include "preprocessors/portscan.h"
#include "preprocessors/vpp_portscan.h"
#include "stream_api.h"
#include "support/packet_builder.h"
#include "support/scoped_engine.h"
#include "velto_config.h"

namespace portscan_test {

using velto_test::Bytes;

// One frame decoded with its own bytes and capture header.
class Frame {
  public:
    Frame(const Bytes& bytes, int64_t seconds, int64_t microseconds);
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
    Packet* packet() { return &packet_; }

  private:
    pcap_pkthdr header_{};
    Bytes bytes_;
    Packet packet_{};
};

// Frames of the usual kinds (addresses dotted, ports in host order).
Bytes TcpFrame(const char* source, uint16_t source_port, const char* destination,
               uint16_t destination_port, uint8_t flags);
Bytes UdpFrame(const char* source, uint16_t source_port, const char* destination,
               uint16_t destination_port);
// An ICMP message of `type`/`code` from `source` to `destination`; with
// `quoted` its body is that datagram (IPv4 and what follows).
Bytes IcmpFrame(const char* source, const char* destination, uint8_t type, uint8_t code,
                const Bytes& quoted = {});
// A bare IPv4 datagram of some other protocol.
Bytes IpFrame(const char* source, const char* destination, uint8_t protocol);
// The IPv4 part of a frame built by the functions above (for quoting).
Bytes DatagramOf(const Bytes& frame);

// What the test stream interface answers.
struct FakeStream {
    uint32_t session_flags = 0;  // readFlagBits
};
extern FakeStream fake_stream;

class PortscanTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A `kvportscan` line of the parse policy (nullptr: no argument).
    static void Configure(const char* args);
    // Forgets port-scan detection, its registrations and the configuration
    // in force, which starts afresh, for the next Configure.
    void Forget();
    // The configuration of a policy, nullptr without one.
    static PortscanConfig* ConfigOf(uint32_t policy_id = 0);
    // The test stream interface in force: its session flags, and each
    // packet's direction from its own PKT_FROM_* flags.
    static void UseFakeStream();

    // A decoded frame at the given packet time, kept until the test ends.
    Packet* Decode(const Bytes& bytes, int64_t seconds = 1000, int64_t microseconds = 0);
    // Runs the detection on the packet with the default policy's settings,
    // noting its time on the packet-time clock first.
    int Detect(Packet* packet, PortscanPacket* record = nullptr);
    // Decode and Detect in one.
    PortscanPacket DetectFrame(const Bytes& bytes, int64_t seconds = 1000);
    // The tracker of a key, nullptr when the table has none.
    static PortscanTracker* Tracker(int protocol, const char* scanner, const char* scanned);

    VeltoConfig* config = nullptr;

  private:
    void ConfigInForce();
    void ConfigGone();

    std::unique_ptr<velto_test::ScopedConfig> scoped_config_;
    std::vector<std::unique_ptr<Frame>> frames_;
    const StreamInterface* saved_stream_ = nullptr;
};

// Network-order address of dotted text.
uint32_t Ip(const char* dotted);

}  // namespace portscan_test
