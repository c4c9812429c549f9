// The in-process port-scan fixture (see portscan_fixture.h).
#include "portscan/portscan_fixture.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "capture.h"
#include "kvutil/kvxhash.h"
#include "kvutil/policy.h"
#include "messages_alloc.h"
#include "plugbase.h"
#include "preprocessors/vpp_portscan.h"
#include "rules.h"
#include "stream_api.h"
#include "support/scoped_engine.h"
#include "velto_config.h"

namespace portscan_test {

using velto_test::PacketBuilder;

FakeStream fake_stream;

namespace {

constexpr size_t kEthernetSize = 14;

uint32_t ReadFlagBits(void*) {
    return fake_stream.session_flags;
}

int MarkPacketDirection(Packet* packet) {
    return static_cast<int>(packet->flags & (PKT_FROM_SERVER | PKT_FROM_CLIENT));
}

const StreamInterface kFakeStream = {
    .version = STREAM_API_VERSION,
    .markPacketDirection = MarkPacketDirection,
    .readFlagBits = ReadFlagBits,
};

}  // namespace

uint32_t Ip(const char* dotted) {
    in_addr address{};
    inet_pton(AF_INET, dotted, &address);
    return address.s_addr;
}

Frame::Frame(const Bytes& bytes, int64_t seconds, int64_t microseconds) : bytes_(bytes) {
    header_.ts.tv_sec = seconds;
    header_.ts.tv_usec = microseconds;
    header_.caplen = header_.len = static_cast<uint32_t>(bytes_.size());
    DecodeEthernetFrame(&packet_, &header_, bytes_.data());
}

Bytes TcpFrame(const char* source, uint16_t source_port, const char* destination,
               uint16_t destination_port, uint8_t flags) {
    return PacketBuilder()
        .Ethernet()
        .Ipv4({.source = velto_test::Ipv4Address(source),
               .destination = velto_test::Ipv4Address(destination)})
        .Tcp({.source_port = source_port, .destination_port = destination_port, .flags = flags})
        .Build();
}

Bytes UdpFrame(const char* source, uint16_t source_port, const char* destination,
               uint16_t destination_port) {
    return PacketBuilder()
        .Ethernet()
        .Ipv4({.source = velto_test::Ipv4Address(source),
               .destination = velto_test::Ipv4Address(destination)})
        .Udp({.source_port = source_port, .destination_port = destination_port})
        .Payload("probe")
        .Build();
}

Bytes IcmpFrame(const char* source, const char* destination, uint8_t type, uint8_t code,
                const Bytes& quoted) {
    PacketBuilder builder;
    builder.Ethernet()
        .Ipv4({.source = velto_test::Ipv4Address(source),
               .destination = velto_test::Ipv4Address(destination)})
        .Icmp({.type = type, .code = code, .id = 0, .sequence = 0});
    if (!quoted.empty()) {
        builder.Payload(quoted);
    }
    return builder.Build();
}

Bytes IpFrame(const char* source, const char* destination, uint8_t protocol) {
    return PacketBuilder()
        .Ethernet()
        .Ipv4({.source = velto_test::Ipv4Address(source),
               .destination = velto_test::Ipv4Address(destination),
               .protocol = protocol})
        .Payload("protocol probe")
        .Build();
}

Bytes DatagramOf(const Bytes& frame) {
    return Bytes(frame.begin() + kEthernetSize, frame.end());
}

void PortscanTest::ConfigInForce() {
    scoped_config_ =
        std::make_unique<velto_test::ScopedConfig>(velto_test::ScopedConfig::Parsing::kYes);
    config = scoped_config_->get();
    config->logging_flags |= LOGGING_FLAG_QUIET;
    PrepareRuleRecords(config);  // the rule map port-scan events make their rules in
    runtime_policy_id = 0;
}

void PortscanTest::ConfigGone() {
    PortscanCleanExit(PLUGIN_SIGNAL_EXIT, nullptr);
    FreePluginRegistries();
    FreeRuleRecords(config);
    scoped_config_.reset();
    config = nullptr;
}

void PortscanTest::SetUp() {
    ConfigInForce();
    saved_stream_ = stream_interface;
    stream_interface = nullptr;
    fake_stream = {};
}

void PortscanTest::Forget() {
    ConfigGone();
    ConfigInForce();
}

void PortscanTest::TearDown() {
    ConfigGone();
    stream_interface = saved_stream_;
    runtime_policy_id = 0;
    RecordPacketTime(0);
}

void PortscanTest::Configure(const char* args) {
    if (args == nullptr) {
        PortscanConfigure(nullptr);
        return;
    }
    char* copy = DupStringOrDie(args);
    PortscanConfigure(copy);
    free(copy);
}

PortscanConfig* PortscanTest::ConfigOf(uint32_t policy_id) {
    return static_cast<PortscanConfig*>(PolicyStoreSlot(portscan_config_store, policy_id));
}

void PortscanTest::UseFakeStream() {
    stream_interface = &kFakeStream;
}

Packet* PortscanTest::Decode(const Bytes& bytes, int64_t seconds, int64_t microseconds) {
    frames_.push_back(std::make_unique<Frame>(bytes, seconds, microseconds));
    return frames_.back()->packet();
}

int PortscanTest::Detect(Packet* packet, PortscanPacket* record) {
    PortscanPacket own{};
    PortscanPacket* work = record != nullptr ? record : &own;
    *work = PortscanPacket{packet, 0, 0, nullptr, nullptr};
    RecordPacketTime(packet->capture_header->ts.tv_sec);
    portscan_config = ConfigOf(0);
    return PortscanDetect(work);
}

PortscanPacket PortscanTest::DetectFrame(const Bytes& bytes, int64_t seconds) {
    PortscanPacket record{};
    Detect(Decode(bytes, seconds), &record);
    return record;
}

PortscanTracker* PortscanTest::Tracker(int protocol, const char* scanner, const char* scanned) {
    PortscanTrackerKey key{};
    key.protocol = protocol;
    key.scanner = scanner != nullptr ? Ip(scanner) : 0;
    key.scanned = scanned != nullptr ? Ip(scanned) : 0;
    return static_cast<PortscanTracker*>(kvxhash_find(portscan_hash, &key));
}

}  // namespace portscan_test
