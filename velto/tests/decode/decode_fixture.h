// Shared fixture of the decoder tests: a configuration in force, a recorder
// set on the decoder-events interface (what the decoders raised and
// queued for the last frame), frames copied into buffers of their exact size
// so that AddressSanitizer sees any read past the captured bytes, link
// headers for every data-link type, and a dump of the record's fields.
#pragma once

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "decode.h"
#include "decode_events.h"
#include "support/packet_builder.h"
#include "support/scoped_engine.h"
#include "velto_config.h"

namespace decode_test {

using velto_test::Bytes;

struct RecordedEvent {
    uint32_t generator;
    uint32_t signature;
    std::string message;
    bool with_generic_drop;
};

// What the recorder saw since the last Reset().
struct DecoderRecording {
    std::vector<RecordedEvent> events;
    std::vector<DecoderDropKind> drops;
    int inline_drops = 0;
    std::vector<std::pair<const uint8_t*, uint32_t>> ipv6_handoffs;
    void Reset() { *this = DecoderRecording(); }
    // Signature ids of the events, in order.
    std::vector<uint32_t> Signatures() const;
};
extern DecoderRecording recording;

// a + b.
Bytes Concat(const Bytes& a, const Bytes& b);

// Link headers (to put in front of an IPv4 datagram or other payload).
Bytes EthernetHeader(uint16_t type);
Bytes WifiDataHeader(uint8_t frame_control = 0x08);  // 24 bytes
Bytes LlcSnap(uint16_t type);                        // AA AA 03 00 00 00 type
Bytes TokenRingHeader();                             // 14 bytes, no source route
Bytes FddiHeader(uint8_t dsap, uint8_t ssap);        // 15 bytes: FC, addresses, SAPs
Bytes CookedHeader(uint16_t protocol);
Bytes PfLogHeader(uint8_t length_byte, uint8_t family, size_t size);
Bytes OldPfLogHeader(uint32_t family);
Bytes EncHeader(uint32_t host_order_family);

// Frames of the common kinds, built with the packet builder.
Bytes TcpDatagram(const velto_test::TcpSpec& tcp = {}, const std::string& payload = "hello!");
Bytes UdpDatagram(const velto_test::UdpSpec& udp = {}, const std::string& payload = "query");

// Field dump of a record: only non-empty fields, pointers as offsets from
// the frame start ("ip@14"), sizes and values in decimal, flags in hex.
std::string Dump(const Packet& packet);

class DecodeTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Decodes `frame` (copied into an exact-size buffer that stays alive
    // until the next call) with `decoder`; `wire_length` 0 means the
    // frame's own length.
    const Packet& Decode(LinkDecoder decoder, const Bytes& frame, uint32_t wire_length = 0);
    // Same as Decode, then the dump.
    std::string DumpOf(LinkDecoder decoder, const Bytes& frame, uint32_t wire_length = 0);
    const uint8_t* FrameByte(size_t offset) const { return buffer_.get() + offset; }

    PolicyConfig* policy() { return config_->policies[0]; }

    std::unique_ptr<velto_test::ScopedConfig> scoped_config_;
    VeltoConfig* config_ = nullptr;
    Packet packet_{};
    pcap_pkthdr header_{};
    std::unique_ptr<uint8_t[]> buffer_;
};

}  // namespace decode_test
