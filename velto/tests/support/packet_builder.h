// Builds network frames for test fixtures, layer by layer, and writes them
// to capture files through libpcap's own dump functions.
//
// Layers are added outermost first (Ethernet, VLAN tags, IPv4, then one of
// TCP, UDP or ICMP, then the payload).  Build() fills in what follows from
// the layers: EtherTypes, IP protocol, header and total lengths, and the
// IPv4, TCP, UDP and ICMP checksums.  Options are padded with zero bytes to
// a multiple of four.  Addresses and numbers are given in host byte order.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace velto_test {

using Bytes = std::vector<uint8_t>;
using MacAddress = std::array<uint8_t, 6>;

// Lower-case hexadecimal digits of the bytes.
std::string Hex(const Bytes& bytes);

// IPv4 address from dotted text, host byte order.
uint32_t Ipv4Address(const char* dotted);

// The Internet checksum (ones' complement sum of 16-bit words), folded and
// complemented; `initial` carries a pseudo-header sum.
uint16_t InternetChecksum(const uint8_t* data, size_t length, uint32_t initial = 0);

struct EthernetSpec {
    MacAddress destination = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    MacAddress source = {0x00, 0x66, 0x77, 0x88, 0x99, 0xaa};
    uint16_t type = 0;  // 0: from the next layer
};

struct VlanSpec {
    uint16_t vlan_id = 1;
    uint8_t priority = 0;
    uint16_t type = 0;  // 0: from the next layer
};

struct Ipv4Spec {
    uint32_t source = 0x0a000001;       // 10.0.0.1
    uint32_t destination = 0x0a000002;  // 10.0.0.2
    uint8_t tos = 0;
    uint16_t id = 1;
    uint16_t fragment = 0;  // flags and offset field as on the wire
    uint8_t ttl = 64;
    uint8_t protocol = 0;  // 0: from the next layer
    Bytes options;
    bool corrupt_checksum = false;
};

enum TcpFlag : uint8_t {
    TCP_FIN = 0x01,
    TCP_SYN = 0x02,
    TCP_RST = 0x04,
    TCP_PSH = 0x08,
    TCP_ACK = 0x10,
    TCP_URG = 0x20,
};

struct TcpSpec {
    uint16_t source_port = 1024;
    uint16_t destination_port = 80;
    uint32_t sequence = 1;
    uint32_t acknowledgement = 0;
    uint8_t flags = TCP_SYN;
    uint16_t window = 8192;
    uint16_t urgent = 0;
    Bytes options;
    bool corrupt_checksum = false;
};

struct UdpSpec {
    uint16_t source_port = 1024;
    uint16_t destination_port = 53;
    bool corrupt_checksum = false;
};

struct IcmpSpec {
    uint8_t type = 8;  // echo request
    uint8_t code = 0;
    uint16_t id = 1;        // first half of the rest of the header
    uint16_t sequence = 1;  // second half
    bool corrupt_checksum = false;
};

class PacketBuilder {
  public:
    PacketBuilder& Ethernet(const EthernetSpec& spec = {});
    PacketBuilder& Vlan(const VlanSpec& spec = {});
    PacketBuilder& Ipv4(const Ipv4Spec& spec = {});
    PacketBuilder& Tcp(const TcpSpec& spec = {});
    PacketBuilder& Udp(const UdpSpec& spec = {});
    PacketBuilder& Icmp(const IcmpSpec& spec = {});
    // Bytes taken as they stand, for link headers the builder does not know
    // (Token Ring, 802.11, Linux cooked, LLC/SNAP); nothing in them is filled.
    PacketBuilder& Raw(const Bytes& bytes);
    PacketBuilder& Payload(const Bytes& bytes);
    PacketBuilder& Payload(const std::string& text);

    // The whole frame.
    Bytes Build() const;

  private:
    enum class Kind { kEthernet, kVlan, kIpv4, kTcp, kUdp, kIcmp, kRaw };
    struct Layer {
        Kind kind;
        EthernetSpec ethernet;
        VlanSpec vlan;
        Ipv4Spec ipv4;
        TcpSpec tcp;
        UdpSpec udp;
        IcmpSpec icmp;
        Bytes raw = {};
    };
    std::vector<Layer> layers_;
    Bytes payload_;
};

// Writes frames into a capture file through pcap_dump.
class CaptureWriter {
  public:
    // Opens `path` for a capture of the given link type (DLT_EN10MB by
    // default); aborts the test binary when libpcap refuses.
    explicit CaptureWriter(const std::string& path, int link_type = 1, int snaplen = 65535);
    ~CaptureWriter();
    CaptureWriter(const CaptureWriter&) = delete;
    CaptureWriter& operator=(const CaptureWriter&) = delete;

    // Appends one frame with its time stamp; `wire_length` 0 means the
    // frame's own length, a larger value records a truncated capture.
    void Write(const Bytes& frame, int64_t seconds = 1, int64_t microseconds = 0,
               uint32_t wire_length = 0);
    // Flushes and closes the file; Write after Close is not allowed.
    void Close();

  private:
    void* pcap_ = nullptr;    // pcap_t*
    void* dumper_ = nullptr;  // pcap_dumper_t*
};

}  // namespace velto_test
