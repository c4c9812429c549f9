// Shared fixture of the TCP tests: stream tracking configured with the
// real TCP part (and UDP off unless a test asks for it), TCP segments and
// whole connections (TcpFlow) built with the packet builder and decoded as
// the capture loop decodes them, and the events the packet in process
// queued.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture.h"
#include "event_queue.h"
#include "kvutil/kveventq.h"
#include "plugbase.h"
#include "preprocessors/Stream5/velto_stream5_tcp.h"
#include "preprocessors/perf_base.h"
#include "stats.h"
#include "stream/stream_fixture.h"
#include "support/conversation.h"

namespace stream_test {

using velto_test::Bytes;

// One TCP segment on the wire.
struct Segment {
    const char* source = "10.0.0.1";
    uint16_t source_port = 40000;
    const char* destination = "10.0.0.2";
    uint16_t destination_port = 80;
    uint32_t seq = 1000;
    uint32_t ack = 0;
    uint8_t flags = velto_test::TCP_SYN;
    uint16_t window = 8192;
    Bytes options;
    std::string payload;
    uint8_t ttl = 64;
    int64_t seconds = 7;
    int64_t microseconds = 0;
    velto_test::MacAddress source_mac = {0x00, 0x66, 0x77, 0x88, 0x99, 0xaa};
    velto_test::MacAddress destination_mac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    uint16_t urgent = 0;
    std::optional<uint16_t> vlan;  // an 802.1Q tag with this id
};

inline velto_test::TimedFrame FrameOf(const Segment& segment) {
    velto_test::EthernetSpec ethernet;
    ethernet.source = segment.source_mac;
    ethernet.destination = segment.destination_mac;
    velto_test::Ipv4Spec ip;
    ip.source = velto_test::Ipv4Address(segment.source);
    ip.destination = velto_test::Ipv4Address(segment.destination);
    ip.ttl = segment.ttl;
    velto_test::TcpSpec tcp;
    tcp.source_port = segment.source_port;
    tcp.destination_port = segment.destination_port;
    tcp.sequence = segment.seq;
    tcp.acknowledgement = segment.ack;
    tcp.flags = segment.flags;
    tcp.window = segment.window;
    tcp.options = segment.options;
    tcp.urgent = segment.urgent;
    velto_test::PacketBuilder builder;
    builder.Ethernet(ethernet);
    if (segment.vlan.has_value()) {
        velto_test::VlanSpec tag;
        tag.vlan_id = *segment.vlan;
        builder.Vlan(tag);
    }
    Bytes frame = builder.Ipv4(ip).Tcp(tcp).Payload(segment.payload).Build();
    return velto_test::TimedFrame{frame, segment.seconds, segment.microseconds};
}

// TCP options as the wire carries them.
inline Bytes MssOption(uint16_t mss) {
    return {2, 4, static_cast<uint8_t>(mss >> 8), static_cast<uint8_t>(mss)};
}
inline Bytes WscaleOption(uint8_t shift) {
    return {1, 3, 3, shift};  // a NOP first keeps the next option aligned
}
inline Bytes TimestampOption(uint32_t value, uint32_t echo = 0) {
    return {1,
            1,
            8,
            10,
            static_cast<uint8_t>(value >> 24),
            static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value),
            static_cast<uint8_t>(echo >> 24),
            static_cast<uint8_t>(echo >> 16),
            static_cast<uint8_t>(echo >> 8),
            static_cast<uint8_t>(echo)};
}
inline Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// What a segment of a TcpFlow may change from the side's next segment.
struct Tweak {
    std::optional<uint32_t> seq;  // else the side's next sequence number
    std::optional<uint32_t> ack;  // else the other side's next (with ACK)
    Bytes options;
    std::optional<velto_test::MacAddress> source_mac;
    std::optional<velto_test::MacAddress> destination_mac;
    uint16_t window = 8192;
    bool advance = true;  // the side's next sequence number moves past it
};

// One TCP connection as both sides send it: every segment carries the
// sender's next sequence number and, with ACK, acknowledges what the other
// side sent, unless a Tweak says otherwise.  Segments are a millisecond
// apart from the time At() set.
class TcpFlow {
  public:
    TcpFlow(velto_test::Endpoint client, velto_test::Endpoint server, uint32_t client_isn = 1000,
            uint32_t server_isn = 5000)
        : client_{client, client_isn}, server_{server, server_isn} {}

    // Capture time of the segments added from now on, one millisecond
    // apart.
    TcpFlow& At(int64_t seconds, int64_t microseconds = 0) {
        seconds_ = seconds;
        microseconds_ = microseconds;
        return *this;
    }
    TcpFlow& Client(uint8_t flags, const std::string& payload = "", const Tweak& tweak = {}) {
        Add(true, flags, payload, tweak);
        return *this;
    }
    TcpFlow& Server(uint8_t flags, const std::string& payload = "", const Tweak& tweak = {}) {
        Add(false, flags, payload, tweak);
        return *this;
    }
    // SYN, SYN+ACK, ACK; the SYNs with the given options.
    TcpFlow& Handshake(const Bytes& client_options = {}, const Bytes& server_options = {}) {
        Tweak syn;
        syn.options = client_options;
        Tweak answer;
        answer.options = server_options;
        return Client(velto_test::TCP_SYN, "", syn)
            .Server(velto_test::TCP_SYN | velto_test::TCP_ACK, "", answer)
            .Client(velto_test::TCP_ACK);
    }
    TcpFlow& ClientSends(const std::string& payload, const Tweak& tweak = {}) {
        return Client(velto_test::TCP_PSH | velto_test::TCP_ACK, payload, tweak);
    }
    TcpFlow& ServerSends(const std::string& payload, const Tweak& tweak = {}) {
        return Server(velto_test::TCP_PSH | velto_test::TCP_ACK, payload, tweak);
    }

    uint32_t ClientNext() const { return client_.next; }
    uint32_t ServerNext() const { return server_.next; }
    const std::vector<Segment>& Segments() const { return segments_; }
    std::vector<velto_test::TimedFrame> Frames() const {
        std::vector<velto_test::TimedFrame> frames;
        for (const Segment& segment : segments_) {
            frames.push_back(FrameOf(segment));
        }
        return frames;
    }

  private:
    struct Side {
        velto_test::Endpoint endpoint;
        uint32_t next;
    };
    void Add(bool from_client, uint8_t flags, const std::string& payload, const Tweak& tweak) {
        Side& sender = from_client ? client_ : server_;
        const Side& receiver = from_client ? server_ : client_;
        Segment segment;
        segment.source = sender.endpoint.address;
        segment.source_port = sender.endpoint.port;
        segment.destination = receiver.endpoint.address;
        segment.destination_port = receiver.endpoint.port;
        segment.seq = tweak.seq.value_or(sender.next);
        segment.ack = (flags & velto_test::TCP_ACK) != 0 ? tweak.ack.value_or(receiver.next)
                                                         : tweak.ack.value_or(0);
        segment.flags = flags;
        segment.window = tweak.window;
        segment.options = tweak.options;
        segment.payload = payload;
        segment.seconds = seconds_;
        segment.microseconds = microseconds_;
        microseconds_ += kSegmentSpacing;
        const velto_test::MacAddress client_mac = {0x00, 0x66, 0x77, 0x88, 0x99, 0xaa};
        const velto_test::MacAddress server_mac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
        segment.source_mac = tweak.source_mac.value_or(from_client ? client_mac : server_mac);
        segment.destination_mac =
            tweak.destination_mac.value_or(from_client ? server_mac : client_mac);
        if (tweak.advance) {
            sender.next = segment.seq + static_cast<uint32_t>(payload.size()) +
                          ((flags & velto_test::TCP_SYN) != 0 ? 1 : 0) +
                          ((flags & velto_test::TCP_FIN) != 0 ? 1 : 0);
        }
        segments_.push_back(segment);
    }

    Side client_;
    Side server_;
    static constexpr int64_t kSegmentSpacing = 1000;
    int64_t seconds_ = 1;
    int64_t microseconds_ = 0;
    std::vector<Segment> segments_;
};

// A frame decoded from its own bytes, without a capture file.
inline std::unique_ptr<DecodedFrame> Decode(const velto_test::TimedFrame& frame) {
    velto_test::CapturedFrame captured{};
    captured.header.ts.tv_sec = frame.seconds;
    captured.header.ts.tv_usec = frame.microseconds;
    captured.header.caplen = captured.header.len = static_cast<uint32_t>(frame.frame.size());
    captured.bytes = frame.frame;
    auto decoded = std::make_unique<DecodedFrame>(captured);
    decoded->packet()->preprocessor_mask = UINT32_MAX;
    return decoded;
}

// The packet's fields as the TCP part reads them.
inline TcpPacketInfo InfoOf(const Packet* packet) {
    TcpPacketInfo info{};
    Stream5TcpFillPacketInfo(packet, &info);
    return info;
}

// A rebuilt stream packet as a test-only preprocessor saw it.
struct RebuiltSeen {
    std::string payload;
    uint32_t seq;        // the TCP header's
    uint32_t direction;  // PKT_FROM_CLIENT or PKT_FROM_SERVER
    uint32_t caplen;
    Bytes frame;                         // the captured bytes
    int walked;                          // the segments the packet walk visited
    std::vector<uint32_t> segment_seqs;  // the payload starts the segment walk saw
    int stopped_walk;                    // the segment walk's answer when its callback stops it
};

inline std::vector<RebuiltSeen>& RebuiltPackets() {
    static std::vector<RebuiltSeen> seen;
    return seen;
}

inline void CollectRebuilt(Packet* packet, void*) {
    if ((packet->flags & PKT_REBUILT_STREAM) == 0) {
        return;
    }
    RebuiltSeen seen{
        std::string(reinterpret_cast<const char*>(packet->payload), packet->payload_size),
        ReadBe32(packet->tcp_header + TCP_SEQUENCE_OFFSET),
        packet->flags & (PKT_FROM_CLIENT | PKT_FROM_SERVER),
        packet->capture_header->caplen,
        Bytes(packet->frame, packet->frame + packet->capture_header->caplen),
        0,
        {},
        0};
    seen.walked = stream_interface->walkRebuiltPackets(
        packet, [](const pcap_pkthdr*, const uint8_t*, void*) { return 0; }, nullptr);
    stream_interface->walkRebuiltSegments(
        packet,
        [](const pcap_pkthdr*, const uint8_t*, const uint8_t*, uint32_t seq, void* user) {
            static_cast<std::vector<uint32_t>*>(user)->push_back(seq);
            return 0;
        },
        &seen.segment_seqs);
    seen.stopped_walk = stream_interface->walkRebuiltSegments(
        packet,
        [](const pcap_pkthdr*, const uint8_t*, const uint8_t*, uint32_t, void*) { return 1; },
        nullptr);
    RebuiltPackets().push_back(seen);
}

class TcpTest : public StreamTest {
  protected:
    void SetUp() override {
        StreamTest::SetUp();
        perf_base_stats = {};
        RebuiltPackets().clear();
        packet_counters = {};
        link_decoder = DecodeEthernetFrame;  // the clean-up decodes stored packets
    }
    void TearDown() override {
        StreamTest::TearDown();
        perf_base_stats = {};
        link_decoder = nullptr;
    }

    // A test-only preprocessor that keeps every rebuilt stream packet it
    // sees (RebuiltPackets()), with the event queues flushes need.
    void CollectRebuiltPackets() {
        EventQueueConfigSetup(config);
        constexpr uint16_t kSinkPriority = 1000;
        constexpr uint32_t kSinkId = 30;  // no preprocessor's
        AddPreprocEvalFunc(CollectRebuilt, kSinkPriority, kSinkId, PROTO_BIT_ALL);
    }

    // Everything released and made afresh, for a table of cases that each
    // configure stream tracking.
    void StartOver() {
        TearDown();
        SetUp();
    }

    // stream5_global (UDP off unless the arguments track it), the TCP
    // lines and the configuration check; the default policy's TCP part
    // selected as the running one.
    void ConfigureTcp(const std::vector<const char*>& tcp_lines,
                      const char* global = "track_udp no, max_tcp 64") {
        Global(global);
        for (const char* line : tcp_lines) {
            Line(Stream5ConfigureTcp, line);
        }
        Stream5ConfigCheck();
        Stream5SelectPolicyConfig(nullptr, IP_PROTOCOL_TCP);
    }
    Stream5TcpPolicy* DefaultPolicy() { return PolicyConfig()->tcp_config->default_policy; }

    // A new session in the TCP cache for the packet's flow, made as the
    // per-packet road makes it (no TCP part yet).
    static StreamSession* NewCacheSession(Packet* packet, Stream5TcpPolicy* policy) {
        SessionKey key;
        StreamSession* session = SessionCacheFindForPacket(tcp_session_cache, packet, &key);
        if (session == nullptr) {
            session = SessionCacheNewSession(tcp_session_cache, packet, &key, policy);
        }
        packet->session = session;
        return session;
    }

    // The {gid, sid} of every event queued on the current level.
    static std::vector<std::pair<uint32_t, uint32_t>> QueuedEvents() {
        std::vector<std::pair<uint32_t, uint32_t>> events;
        EventQueue* queue = current_config->event_queues[EventQueueLevel()];
        eventq_action(
            queue,
            [](void* event, void* user) {
                auto* list = static_cast<std::vector<std::pair<uint32_t, uint32_t>>*>(user);
                auto* queued = static_cast<QueuedEvent*>(event);
                list->emplace_back(queued->gid, queued->sid);
                return 0;
            },
            &events);
        return events;
    }
};

}  // namespace stream_test
