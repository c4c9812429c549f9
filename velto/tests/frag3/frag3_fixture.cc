// Helpers of the defragmentation tests (see frag3_fixture.h).
#include "frag3/frag3_fixture.h"

#include <pcap/pcap.h>

#include <cstdlib>
#include <cstring>

#include "capture.h"
#include "decode.h"
#include "detect.h"
#include "messages_alloc.h"
#include "plugbase.h"
#include "preprocessors/perf_base.h"
#include "preprocessors/vpp_frag3.h"
#include "signature.h"
#include "stats.h"
#include "velto_config.h"

namespace frag3_test {

namespace {

constexpr size_t kEthernetHeader = 14;
constexpr size_t kIpv4Header = 20;
constexpr uint16_t kMoreFragments = 0x2000;
constexpr int kDatalinkRaw = 12;
constexpr int kDatalinkLinuxCooked = 113;
// The sink runs after frag3 (priority 16) under an id no preprocessor uses.
constexpr uint16_t kSinkPriority = 1000;
constexpr uint32_t kSinkId = 30;

// A Linux cooked header of a packet to us from an Ethernet address,
// carrying IPv4.
const Bytes kCookedHeader = {0x00, 0x00, 0x00, 0x01, 0x00, 0x06, 0x00, 0x66,
                             0x77, 0x88, 0x99, 0xaa, 0x00, 0x00, 0x08, 0x00};

std::vector<Rebuilt> collected;

void CollectRebuilt(Packet* packet, void*) {
    if ((packet->flags & PKT_REBUILT_FRAG) == 0 || packet->ip_header == nullptr) {
        return;
    }
    const uint8_t* ip = packet->ip_header;
    uint32_t header_length = (ip[0] & 0x0F) * 4u;
    uint32_t total = ReadBe16(ip + IPV4_TOTAL_LENGTH_OFFSET);
    collected.push_back({Bytes(ip + header_length, ip + total), header_length, total});
}

void Line(void (*handler)(char*), const char* args) {
    if (args == nullptr) {
        handler(nullptr);
        return;
    }
    char* copy = DupStringOrDie(args);
    handler(copy);
    free(copy);
}

}  // namespace

int DatalinkOf(Link link) {
    switch (link) {
        case Link::kCooked:
            return kDatalinkLinuxCooked;
        case Link::kRaw:
            return kDatalinkRaw;
        default:
            return DLT_EN10MB;
    }
}

Bytes Fill(char c, size_t count) {
    return Bytes(count, static_cast<uint8_t>(c));
}

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes FragmentFrame(const Datagram& datagram, const Piece& piece, Link link) {
    velto_test::PacketBuilder builder;
    switch (link) {
        case Link::kEthernet:
            builder.Ethernet();
            break;
        case Link::kVlan:
            builder.Ethernet().Vlan({.vlan_id = 7});
            break;
        case Link::kCooked:
            builder.Raw(kCookedHeader);
            break;
        case Link::kRaw:
            break;
    }
    velto_test::Ipv4Spec ip;
    ip.source = velto_test::Ipv4Address(datagram.source.c_str());
    ip.destination = velto_test::Ipv4Address(datagram.destination.c_str());
    ip.id = datagram.id;
    ip.protocol = datagram.protocol;
    ip.ttl = piece.ttl;
    ip.options = piece.options;
    ip.fragment = static_cast<uint16_t>((piece.more ? kMoreFragments : 0) | (piece.offset / 8));
    return builder.Ipv4(ip).Payload(piece.data).Build();
}

Bytes UdpPayload(const Datagram& datagram, uint16_t source_port, uint16_t destination_port,
                 const Bytes& data) {
    velto_test::Ipv4Spec ip;
    ip.source = velto_test::Ipv4Address(datagram.source.c_str());
    ip.destination = velto_test::Ipv4Address(datagram.destination.c_str());
    Bytes frame = velto_test::PacketBuilder()
                      .Ethernet()
                      .Ipv4(ip)
                      .Udp({.source_port = source_port, .destination_port = destination_port})
                      .Payload(data)
                      .Build();
    return Bytes(frame.begin() + kEthernetHeader + kIpv4Header, frame.end());
}

std::vector<Piece> Cut(const Bytes& payload, int size, const Bytes& first_options) {
    std::vector<Piece> pieces;
    for (size_t at = 0; at < payload.size(); at += static_cast<size_t>(size)) {
        size_t end = std::min(payload.size(), at + static_cast<size_t>(size));
        Piece piece;
        piece.offset = static_cast<int>(at);
        piece.data.assign(payload.begin() + static_cast<long>(at),
                          payload.begin() + static_cast<long>(end));
        piece.more = end < payload.size();
        if (at == 0) {
            piece.options = first_options;
        }
        pieces.push_back(piece);
    }
    return pieces;
}

void WriteTimedCapture(const std::string& path, const std::vector<Timed>& frames, int datalink) {
    velto_test::CaptureWriter writer(path, datalink);
    for (const Timed& timed : frames) {
        writer.Write(timed.frame, timed.seconds, timed.microseconds);
    }
    writer.Close();
}

// ---- In-process engine ----

void Frag3Engine::SetUp() {
    scoped_config_ =
        std::make_unique<velto_test::ScopedConfig>(velto_test::ScopedConfig::Parsing::kYes);
    config = scoped_config_->get();
    config->logging_flags |= LOGGING_FLAG_QUIET;
    config->run_mode = RUN_MODE_IDS;
    PrepareDetectionQueues(config);
    config->otn_map = OtnMapNew();  // where the events' generated rules are kept
    runtime_policy_id = 0;
    packet_counters = {};
    perf_base_stats = {};
    frag3_stats = {};
    collected.clear();
    AddPreprocEvalFunc(CollectRebuilt, kSinkPriority, kSinkId, PROTO_BIT_ALL);
}

void Frag3Engine::TearDown() {
    if (frag3_configs != nullptr) {
        Frag3CleanExit(PLUGIN_SIGNAL_EXIT, nullptr);
    }
    FreePluginRegistries();
    ReleaseDetectionQueues(config);
    OtnMapFree(config->otn_map);
    config->otn_map = nullptr;
    scoped_config_.reset();
    runtime_policy_id = 0;
    capture_snaplen = 1514;
    collected.clear();
}

void Frag3Engine::Global(const char* args) {
    Line(Frag3ConfigureGlobal, args);
}

void Frag3Engine::Engine(const char* args) {
    Line(Frag3ConfigureEngine, args);
}

void Frag3Engine::Ready(int snaplen, Link link) {
    Frag3ConfigCheck();
    capture_snaplen = snaplen;
    capture_datalink = DatalinkOf(link);
    link_decoder = LinkDecoderForDatalink(capture_datalink);
    Frag3PostConfigInit(nullptr);
}

void Frag3Engine::Feed(const Bytes& frame, int64_t seconds, int64_t microseconds) {
    Bytes copy = frame;
    pcap_pkthdr header{};
    header.ts.tv_sec = seconds;
    header.ts.tv_usec = microseconds;
    header.caplen = header.len = static_cast<bpf_u_int32>(copy.size());
    OnCapturedPacket(nullptr, &header, copy.data());
}

void Frag3Engine::Inline() {
    config->policies[0]->policy_mode = 2;
}

std::vector<Rebuilt>& Frag3Engine::Collected() {
    return collected;
}

}  // namespace frag3_test
