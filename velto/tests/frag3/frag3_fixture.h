// Shared helpers of the defragmentation tests: fragments of made-up
// datagrams as frames behind Ethernet, an 802.1Q tag, a Linux cooked header
// or none, cut from a datagram's payload; and an in-process engine with
// frag3 configured from keyword lines, which decodes frames through the real
// packet road and collects every rebuilt datagram a test-only sink sees.
#pragma once

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/packet_builder.h"
#include "support/scoped_engine.h"
#include "support/temp_dir.h"

struct VeltoConfig;

namespace frag3_test {

using velto_test::Bytes;

enum class Link { kEthernet, kVlan, kCooked, kRaw };

// The capture's data-link type for each link form.
int DatalinkOf(Link link);

// The addresses, id and protocol every fragment of one datagram carries.
struct Datagram {
    std::string source = "10.1.0.1";
    std::string destination = "10.1.0.2";
    uint16_t id = 1;
    uint8_t protocol = 253;  // experimental: no transport header, no checksum
};

// One fragment: `offset` in bytes (a multiple of 8), its data, the
// more-fragments bit, its TTL and IP options (padded to whole words).
struct Piece {
    int offset = 0;
    Bytes data;
    bool more = true;
    uint8_t ttl = 64;
    Bytes options = {};
    int64_t gap = 1;  // seconds after the frame before it (end-to-end captures)
};

Bytes Fill(char c, size_t count);
Bytes Text(const std::string& text);

// The frame of one fragment behind the link header.
Bytes FragmentFrame(const Datagram& datagram, const Piece& piece, Link link = Link::kEthernet);

// The IP payload of a UDP datagram: its header (length and checksum over
// the whole datagram) and the data.
Bytes UdpPayload(const Datagram& datagram, uint16_t source_port, uint16_t destination_port,
                 const Bytes& data);

// The payload cut into fragments of `size` bytes (a multiple of 8), the
// last one taking the rest; options go on the first.
std::vector<Piece> Cut(const Bytes& payload, int size, const Bytes& first_options = {});

// A frame with the capture time it is written with.
struct Timed {
    Bytes frame;
    int64_t seconds;
    int64_t microseconds = 0;
};

void WriteTimedCapture(const std::string& path, const std::vector<Timed>& frames,
                       int datalink = DLT_EN10MB);

// ---- In-process engine ----

// What the sink keeps of a rebuilt datagram: its IP payload, and the IPv4
// header length and total length it was decoded with.
struct Rebuilt {
    Bytes payload;
    uint32_t header_length;
    uint32_t total_length;
};

// A configuration in force in intrusion-detection mode (one default policy,
// quiet), frag3 configured from keyword lines and its checks run as the
// reader runs them, and a sink at a priority after frag3 that keeps a copy
// of the IPv4 payload of every rebuilt datagram.
class Frag3Engine : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A frag3_global / frag3_engine line, as the reader hands it over.
    static void Global(const char* args);
    static void Engine(const char* args);
    // The configuration check and the post-configuration step, with the
    // capture's snap length and data-link type in force.
    void Ready(int snaplen = 65535, Link link = Link::kEthernet);
    // Decodes and inspects one frame as the capture loop does.
    void Feed(const Bytes& frame, int64_t seconds = 1, int64_t microseconds = 0);
    // Makes the default policy inline.
    void Inline();

    // Each rebuilt datagram the sink saw, in order.
    static std::vector<Rebuilt>& Collected();

    std::unique_ptr<velto_test::ScopedConfig> scoped_config_;
    VeltoConfig* config = nullptr;
};

}  // namespace frag3_test
