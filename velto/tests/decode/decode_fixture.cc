// The decoder tests' fixture and the recorder it sets on the decoder-events
// interface (see decode_fixture.h).
#include "decode/decode_fixture.h"

#include <cstring>
#include <sstream>

#include "stats.h"

namespace decode_test {

DecoderRecording recording;

std::vector<uint32_t> DecoderRecording::Signatures() const {
    std::vector<uint32_t> signatures;
    for (const auto& event : events) {
        signatures.push_back(event.signature);
    }
    return signatures;
}

Bytes Concat(const Bytes& a, const Bytes& b) {
    Bytes out(a);
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

namespace {

void Append16(Bytes& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void Append32(Bytes& out, uint32_t value) {
    Append16(out, static_cast<uint16_t>(value >> 16));
    Append16(out, static_cast<uint16_t>(value));
}

}  // namespace

Bytes EthernetHeader(uint16_t type) {
    Bytes out = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x00, 0x66, 0x77, 0x88, 0x99, 0xaa};
    Append16(out, type);
    return out;
}

Bytes WifiDataHeader(uint8_t frame_control) {
    Bytes out(24, 0x11);
    out[0] = frame_control;
    out[1] = 0x01;  // to the distribution system
    return out;
}

Bytes LlcSnap(uint16_t type) {
    Bytes out = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};
    Append16(out, type);
    return out;
}

Bytes TokenRingHeader() {
    Bytes out(14, 0x22);
    out[0] = 0x10;  // access control
    out[1] = 0x40;  // frame control: LLC frame
    out[8] = 0x22;  // source address without the routing bit
    return out;
}

Bytes FddiHeader(uint8_t dsap, uint8_t ssap) {
    Bytes out(13, 0x33);
    out[0] = 0x50;  // frame control: LLC frame
    out.push_back(dsap);
    out.push_back(ssap);
    return out;
}

Bytes CookedHeader(uint16_t protocol) {
    Bytes out = {0x00, 0x00, 0x00, 0x01, 0x00, 0x06, 1, 2, 3, 4, 5, 6, 0, 0};
    Append16(out, protocol);
    return out;
}

Bytes PfLogHeader(uint8_t length_byte, uint8_t family, size_t size) {
    Bytes out(size, 0);
    out[0] = length_byte;
    out[1] = family;
    return out;
}

Bytes OldPfLogHeader(uint32_t family) {
    Bytes out;
    Append32(out, family);
    out.resize(28, 0);
    return out;
}

Bytes EncHeader(uint32_t host_order_family) {
    Bytes out(32, 0);
    memcpy(out.data(), &host_order_family, sizeof host_order_family);
    return out;
}

Bytes TcpDatagram(const velto_test::TcpSpec& tcp, const std::string& payload) {
    return velto_test::PacketBuilder().Ipv4().Tcp(tcp).Payload(payload).Build();
}

Bytes UdpDatagram(const velto_test::UdpSpec& udp, const std::string& payload) {
    return velto_test::PacketBuilder().Ipv4().Udp(udp).Payload(payload).Build();
}

namespace {

void RecordRaisedEvent(Packet*, uint32_t signature, const char* message) {
    recording.events.push_back({GENERATOR_DECODER, signature, message, true});
}

void RecordQueuedEvent(uint32_t generator, uint32_t signature, const char* message) {
    recording.events.push_back({generator, signature, message, false});
}

void RecordDrop(Packet*, DecoderDropKind kind) {
    recording.drops.push_back(kind);
}

void RecordInlineDrop(Packet*) {
    recording.inline_drops++;
}

void RecordIpv6Handoff(uint8_t* bytes, uint32_t count, Packet*) {
    recording.ipv6_handoffs.emplace_back(bytes, count);
}

constexpr DecoderEventsRecorder kRecorder = {RecordRaisedEvent, RecordQueuedEvent, RecordDrop,
                                             RecordInlineDrop, RecordIpv6Handoff};

class Dumper {
  public:
    explicit Dumper(const Packet& packet) : packet_(packet) {}
    void Pointer(const char* name, const uint8_t* pointer) {
        if (pointer != nullptr) {
            Field() << name << "@" << pointer - packet_.frame;
        }
    }
    void Sized(const char* name, const uint8_t* pointer, unsigned size) {
        if (pointer != nullptr) {
            Field() << name << "@" << pointer - packet_.frame << "/" << size;
        }
    }
    void Number(const char* name, unsigned value) {
        if (value != 0) {
            Field() << name << "=" << value;
        }
    }
    void Hex(const char* name, unsigned value) {
        if (value != 0) {
            Field() << name << "=0x" << std::hex << value << std::dec;
        }
    }
    void Options(const char* name, const PacketOption* options, unsigned count) {
        if (count == 0) {
            return;
        }
        std::ostream& out = Field() << name << "=";
        for (unsigned i = 0; i < count; i++) {
            out << (i ? "," : "") << unsigned{options[i].code} << "/"
                << unsigned{options[i].length};
        }
    }
    std::string Text() const { return out_.str(); }

  private:
    std::ostream& Field() {
        if (out_.tellp() > 0) {
            out_ << " ";
        }
        return out_;
    }
    const Packet& packet_;
    std::ostringstream out_;
};

}  // namespace

std::string Dump(const Packet& p) {
    Dumper d(p);
    d.Pointer("arp", p.arp_header);
    d.Pointer("eth", p.ethernet_header);
    d.Pointer("vlan", p.vlan_tag);
    d.Pointer("llc", p.llc_header);
    d.Pointer("snap", p.snap_header);
    d.Pointer("ip", p.ip_header);
    if (p.ip_header_start != p.ip_header) {
        d.Pointer("ip_start", p.ip_header_start);
    }
    d.Pointer("tcp", p.tcp_header);
    d.Pointer("udp", p.udp_header);
    d.Pointer("icmp", p.icmp_header);
    d.Pointer("orig_ip", p.orig_ip_header);
    d.Pointer("orig_tcp", p.orig_tcp_header);
    d.Pointer("orig_udp", p.orig_udp_header);
    d.Pointer("orig_icmp", p.orig_icmp_header);
    d.Sized("payload", p.payload, p.payload_size);
    d.Sized("ip_payload", p.ip_payload, p.ip_payload_size);
    d.Sized("frag_data", p.fragment_data, p.fragment_length);
    d.Sized("ipopts", p.ip_options_start, p.ip_options_length);
    d.Sized("tcpopts", p.tcp_options_start, p.tcp_options_length);
    d.Pointer("fddi", p.fddi_header);
    d.Pointer("fddi_saps", p.fddi_saps);
    d.Pointer("fddi_sap_ip", p.fddi_sap_ip);
    d.Pointer("fddi_snap", p.fddi_snap);
    d.Pointer("fddi_other", p.fddi_other);
    d.Pointer("tr", p.token_ring_header);
    d.Pointer("tr_llc", p.token_ring_llc);
    d.Pointer("tr_route", p.token_ring_route);
    d.Pointer("old_pflog", p.old_pflog_header);
    d.Pointer("pflog", p.pflog_header);
    d.Pointer("pflog_long", p.pflog_header_long);
    d.Pointer("cooked", p.linux_cooked_header);
    d.Pointer("wifi", p.wifi_header);
    d.Pointer("pppoe", p.pppoe_header);
    d.Sized("eapol", p.eapol_header, p.eapol_header_size);
    d.Sized("eap", p.eap_header, p.eap_header_size);
    d.Pointer("eap_type", p.eap_type);
    d.Sized("eapol_key", p.eapol_key, p.eapol_key_size);
    d.Number("total", p.ip_total_length);
    d.Number("frag", p.is_fragment);
    d.Number("offset", p.fragment_offset);
    d.Number("mf", p.more_fragments);
    d.Number("df", p.dont_fragment);
    d.Number("rb", p.reserved_bit);
    d.Number("sport", p.source_port);
    d.Number("dport", p.destination_port);
    d.Number("orig_sport", p.orig_source_port);
    d.Number("orig_dport", p.orig_destination_port);
    d.Options("ipopt", p.ip_options, p.ip_option_count);
    d.Options("tcpopt", p.tcp_options, p.tcp_option_count);
    d.Hex("bad_sum", p.checksum_failures);
    d.Hex("protos", p.protocols);
    d.Hex("flags", p.flags);
    return d.Text();
}

void DecodeTest::SetUp() {
    scoped_config_ = std::make_unique<velto_test::ScopedConfig>();
    config_ = scoped_config_->get();
    config_->run_mode = RUN_MODE_IDS;
    runtime_policy_id = 0;
    packet_counters = PacketCounters{};
    recording.Reset();
    decoder_events_recorder = &kRecorder;
    InitSynToMulticastDstIp();
}

void DecodeTest::TearDown() {
    FreeSynToMulticastDstIp();
    decoder_events_recorder = nullptr;
    scoped_config_.reset();
    config_ = nullptr;
}

const Packet& DecodeTest::Decode(LinkDecoder decoder, const Bytes& frame, uint32_t wire_length) {
    recording.Reset();
    // At least one byte, so that an empty frame still has a distinct address.
    buffer_.reset(new uint8_t[frame.empty() ? 1 : frame.size()]);
    if (!frame.empty()) {
        memcpy(buffer_.get(), frame.data(), frame.size());
    }
    header_ = pcap_pkthdr{};
    header_.caplen = static_cast<bpf_u_int32>(frame.size());
    header_.len = wire_length != 0 ? wire_length : header_.caplen;
    decoder(&packet_, &header_, buffer_.get());
    return packet_;
}

std::string DecodeTest::DumpOf(LinkDecoder decoder, const Bytes& frame, uint32_t wire_length) {
    return Dump(Decode(decoder, frame, wire_length));
}

}  // namespace decode_test
