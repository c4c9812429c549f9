// Shared fixture of the TCP tests: stream tracking configured with the
// real TCP part (and UDP off unless a test asks for it), TCP frames built
// with the packet builder and decoded as the capture loop decodes them, and
// the events the packet in process queued.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "event_queue.h"
#include "kvutil/kveventq.h"
#include "preprocessors/Stream5/velto_stream5_tcp.h"
#include "preprocessors/perf_base.h"
#include "stream/stream_fixture.h"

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
    velto_test::MacAddress source_mac = {0x00, 0x66, 0x77, 0x88, 0x99, 0xaa};
    velto_test::MacAddress destination_mac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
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
    Bytes frame = velto_test::PacketBuilder()
                      .Ethernet(ethernet)
                      .Ipv4(ip)
                      .Tcp(tcp)
                      .Payload(segment.payload)
                      .Build();
    return velto_test::TimedFrame{frame, segment.seconds, 0};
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
    info.src_addr = ntohl(PacketIpv4Address(packet, IPV4_SOURCE_OFFSET));
    info.dst_addr = ntohl(PacketIpv4Address(packet, IPV4_DESTINATION_OFFSET));
    info.seq = ReadBe32(packet->tcp_header + TCP_SEQUENCE_OFFSET);
    info.ack = ReadBe32(packet->tcp_header + TCP_ACK_OFFSET);
    info.win = ReadBe16(packet->tcp_header + TCP_WINDOW_OFFSET);
    uint8_t flags = packet->tcp_header[TCP_FLAGS_OFFSET];
    info.end_seq = info.seq + packet->payload_size + ((flags & TCP_FLAG_SYN) != 0 ? 1 : 0) +
                   ((flags & TCP_FLAG_FIN) != 0 ? 1 : 0);
    return info;
}

class TcpTest : public StreamTest {
  protected:
    void SetUp() override {
        StreamTest::SetUp();
        perf_base_stats = {};
    }
    void TearDown() override {
        perf_base_stats = {};
        StreamTest::TearDown();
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
