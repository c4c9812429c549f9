// Frames and capture files for test fixtures (see packet_builder.h).
#include "support/packet_builder.h"

#include <arpa/inet.h>
#include <pcap/pcap.h>
#include <cstdio>
#include <cstdlib>

namespace velto_test {

namespace {

constexpr uint16_t kEtherTypeIpv4 = 0x0800;
constexpr uint16_t kEtherTypeVlan = 0x8100;
constexpr uint8_t kProtocolIcmp = 1;
constexpr uint8_t kProtocolTcp = 6;
constexpr uint8_t kProtocolUdp = 17;
constexpr size_t kIpv4HeaderSize = 20;
constexpr size_t kTcpHeaderSize = 20;
constexpr size_t kUdpHeaderSize = 8;
constexpr size_t kIcmpHeaderSize = 8;

void Put16(Bytes& out, size_t at, uint16_t value) {
    out[at] = static_cast<uint8_t>(value >> 8);
    out[at + 1] = static_cast<uint8_t>(value);
}

void Put32(Bytes& out, size_t at, uint32_t value) {
    Put16(out, at, static_cast<uint16_t>(value >> 16));
    Put16(out, at + 2, static_cast<uint16_t>(value));
}

Bytes PaddedOptions(const Bytes& options) {
    Bytes padded(options);
    while (padded.size() % 4 != 0) {
        padded.push_back(0);
    }
    return padded;
}

uint32_t PseudoHeaderSum(uint32_t source, uint32_t destination, uint8_t protocol, size_t length) {
    uint32_t sum =
        (source >> 16) + (source & 0xFFFF) + (destination >> 16) + (destination & 0xFFFF);
    return sum + protocol + static_cast<uint32_t>(length);
}

}  // namespace

uint32_t Ipv4Address(const char* dotted) {
    in_addr address{};
    if (inet_pton(AF_INET, dotted, &address) != 1) {
        fprintf(stderr, "Ipv4Address: not an address: %s\n", dotted);
        abort();
    }
    return ntohl(address.s_addr);
}

uint16_t InternetChecksum(const uint8_t* data, size_t length, uint32_t initial) {
    uint64_t sum = initial;
    for (size_t i = 0; i + 1 < length; i += 2) {
        sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    }
    if (length % 2 != 0) {
        sum += static_cast<uint32_t>(data[length - 1] << 8);
    }
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<uint16_t>(~sum);
}

PacketBuilder& PacketBuilder::Ethernet(const EthernetSpec& spec) {
    layers_.push_back(Layer{Kind::kEthernet, spec, {}, {}, {}, {}, {}});
    return *this;
}
PacketBuilder& PacketBuilder::Vlan(const VlanSpec& spec) {
    layers_.push_back(Layer{Kind::kVlan, {}, spec, {}, {}, {}, {}});
    return *this;
}
PacketBuilder& PacketBuilder::Ipv4(const Ipv4Spec& spec) {
    layers_.push_back(Layer{Kind::kIpv4, {}, {}, spec, {}, {}, {}});
    return *this;
}
PacketBuilder& PacketBuilder::Tcp(const TcpSpec& spec) {
    layers_.push_back(Layer{Kind::kTcp, {}, {}, {}, spec, {}, {}});
    return *this;
}
PacketBuilder& PacketBuilder::Udp(const UdpSpec& spec) {
    layers_.push_back(Layer{Kind::kUdp, {}, {}, {}, {}, spec, {}});
    return *this;
}
PacketBuilder& PacketBuilder::Icmp(const IcmpSpec& spec) {
    layers_.push_back(Layer{Kind::kIcmp, {}, {}, {}, {}, {}, spec});
    return *this;
}
PacketBuilder& PacketBuilder::Raw(const Bytes& bytes) {
    layers_.push_back(Layer{Kind::kRaw, {}, {}, {}, {}, {}, {}, bytes});
    return *this;
}
PacketBuilder& PacketBuilder::Payload(const Bytes& bytes) {
    payload_.insert(payload_.end(), bytes.begin(), bytes.end());
    return *this;
}
PacketBuilder& PacketBuilder::Payload(const std::string& text) {
    payload_.insert(payload_.end(), text.begin(), text.end());
    return *this;
}

Bytes PacketBuilder::Build() const {
    // Built from the inside out, so each header knows what it carries.
    Bytes inner = payload_;
    const Ipv4Spec* enclosing_ip = nullptr;
    for (const auto& layer : layers_) {
        if (layer.kind == Kind::kIpv4) {
            enclosing_ip = &layer.ipv4;
        }
    }
    uint16_t next_ether_type = kEtherTypeIpv4;
    uint8_t next_protocol = 0;
    for (auto layer = layers_.rbegin(); layer != layers_.rend(); ++layer) {
        Bytes header;
        switch (layer->kind) {
            case Kind::kTcp: {
                const TcpSpec& tcp = layer->tcp;
                Bytes options = PaddedOptions(tcp.options);
                header.assign(kTcpHeaderSize, 0);
                Put16(header, 0, tcp.source_port);
                Put16(header, 2, tcp.destination_port);
                Put32(header, 4, tcp.sequence);
                Put32(header, 8, tcp.acknowledgement);
                header[12] = static_cast<uint8_t>(((kTcpHeaderSize + options.size()) / 4) << 4);
                header[13] = tcp.flags;
                Put16(header, 14, tcp.window);
                Put16(header, 18, tcp.urgent);
                header.insert(header.end(), options.begin(), options.end());
                header.insert(header.end(), inner.begin(), inner.end());
                if (enclosing_ip != nullptr) {
                    uint32_t pseudo =
                        PseudoHeaderSum(enclosing_ip->source, enclosing_ip->destination,
                                        kProtocolTcp, header.size());
                    uint16_t sum = InternetChecksum(header.data(), header.size(), pseudo);
                    Put16(header, 16,
                          tcp.corrupt_checksum ? static_cast<uint16_t>(sum ^ 0xFFFF) : sum);
                }
                next_protocol = kProtocolTcp;
                break;
            }
            case Kind::kUdp: {
                header.assign(kUdpHeaderSize, 0);
                Put16(header, 0, layer->udp.source_port);
                Put16(header, 2, layer->udp.destination_port);
                Put16(header, 4, static_cast<uint16_t>(kUdpHeaderSize + inner.size()));
                header.insert(header.end(), inner.begin(), inner.end());
                if (enclosing_ip != nullptr) {
                    uint32_t pseudo =
                        PseudoHeaderSum(enclosing_ip->source, enclosing_ip->destination,
                                        kProtocolUdp, header.size());
                    uint16_t sum = InternetChecksum(header.data(), header.size(), pseudo);
                    // A computed 0 is sent as all ones; 0 means "no checksum".
                    sum = sum == 0 ? 0xFFFF : sum;
                    Put16(header, 6,
                          layer->udp.corrupt_checksum ? static_cast<uint16_t>(sum ^ 0x5A5A) : sum);
                }
                next_protocol = kProtocolUdp;
                break;
            }
            case Kind::kIcmp: {
                header.assign(kIcmpHeaderSize, 0);
                header[0] = layer->icmp.type;
                header[1] = layer->icmp.code;
                Put16(header, 4, layer->icmp.id);
                Put16(header, 6, layer->icmp.sequence);
                header.insert(header.end(), inner.begin(), inner.end());
                uint16_t sum = InternetChecksum(header.data(), header.size());
                Put16(header, 2,
                      layer->icmp.corrupt_checksum ? static_cast<uint16_t>(sum ^ 0xFFFF) : sum);
                next_protocol = kProtocolIcmp;
                break;
            }
            case Kind::kIpv4: {
                const Ipv4Spec& ip = layer->ipv4;
                Bytes options = PaddedOptions(ip.options);
                size_t header_size = kIpv4HeaderSize + options.size();
                header.assign(kIpv4HeaderSize, 0);
                header[0] = static_cast<uint8_t>(0x40 | (header_size / 4));
                header[1] = ip.tos;
                Put16(header, 2, static_cast<uint16_t>(header_size + inner.size()));
                Put16(header, 4, ip.id);
                Put16(header, 6, ip.fragment);
                header[8] = ip.ttl;
                header[9] = ip.protocol != 0 ? ip.protocol : next_protocol;
                Put32(header, 12, ip.source);
                Put32(header, 16, ip.destination);
                header.insert(header.end(), options.begin(), options.end());
                uint16_t sum = InternetChecksum(header.data(), header.size());
                Put16(header, 10, ip.corrupt_checksum ? static_cast<uint16_t>(sum ^ 0xFFFF) : sum);
                header.insert(header.end(), inner.begin(), inner.end());
                next_ether_type = kEtherTypeIpv4;
                break;
            }
            case Kind::kVlan: {
                const VlanSpec& vlan = layer->vlan;
                header.assign(4, 0);
                Put16(header, 0,
                      static_cast<uint16_t>((vlan.priority & 0x7) << 13 | (vlan.vlan_id & 0x0FFF)));
                Put16(header, 2, vlan.type != 0 ? vlan.type : next_ether_type);
                header.insert(header.end(), inner.begin(), inner.end());
                next_ether_type = kEtherTypeVlan;
                break;
            }
            case Kind::kRaw:
                header = layer->raw;
                header.insert(header.end(), inner.begin(), inner.end());
                break;
            case Kind::kEthernet: {
                const EthernetSpec& ethernet = layer->ethernet;
                header.assign(ethernet.destination.begin(), ethernet.destination.end());
                header.insert(header.end(), ethernet.source.begin(), ethernet.source.end());
                header.resize(14);
                Put16(header, 12, ethernet.type != 0 ? ethernet.type : next_ether_type);
                header.insert(header.end(), inner.begin(), inner.end());
                break;
            }
        }
        inner.swap(header);
    }
    return inner;
}

CaptureWriter::CaptureWriter(const std::string& path, int link_type, int snaplen) {
    pcap_t* pcap = pcap_open_dead(link_type, snaplen);
    if (pcap == nullptr) {
        fprintf(stderr, "pcap_open_dead(%d) failed\n", link_type);
        abort();
    }
    pcap_dumper_t* dumper = pcap_dump_open(pcap, path.c_str());
    if (dumper == nullptr) {
        fprintf(stderr, "pcap_dump_open(%s) failed: %s\n", path.c_str(), pcap_geterr(pcap));
        abort();
    }
    pcap_ = pcap;
    dumper_ = dumper;
}

CaptureWriter::~CaptureWriter() {
    Close();
}

void CaptureWriter::Write(const Bytes& frame, int64_t seconds, int64_t microseconds,
                          uint32_t wire_length) {
    pcap_pkthdr header{};
    header.ts.tv_sec = static_cast<time_t>(seconds);
    header.ts.tv_usec = static_cast<suseconds_t>(microseconds);
    header.caplen = static_cast<bpf_u_int32>(frame.size());
    header.len = wire_length != 0 ? wire_length : static_cast<bpf_u_int32>(frame.size());
    pcap_dump(static_cast<u_char*>(dumper_), &header, frame.data());
}

void CaptureWriter::Close() {
    if (dumper_ != nullptr) {
        pcap_dump_close(static_cast<pcap_dumper_t*>(dumper_));
        dumper_ = nullptr;
    }
    if (pcap_ != nullptr) {
        pcap_close(static_cast<pcap_t*>(pcap_));
        pcap_ = nullptr;
    }
}

std::string Hex(const Bytes& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xf];
    }
    return text;
}

}  // namespace velto_test
