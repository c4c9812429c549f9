// Shared fixture of the stream tests: a configuration being parsed and in
// force (one default policy, quiet unless a test wants the messages), the
// stream5_global handler and the configuration check called as the reader
// calls them, frames decoded from a capture the test writes, and a
// test-only protocol part for the protocols whose part is not built.
//
// The test-only part makes a session for the first packet of every flow in
// its own session cache, marks each packet's direction, sets the seen and
// established flags and the expiry, and counts the sessions it made in the
// protocol's session counter; its keyword lines are only counted.  Everything
// stream tracking leaves in process-wide state is released after each test.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "decode.h"
#include "messages_alloc.h"
#include "obfuscation.h"
#include "plugbase.h"
#include "preprocessors/Stream5/session_cache.h"
#include "preprocessors/Stream5/stream5_common.h"
#include "preprocessors/vpp_stream5.h"
#include "stream_api.h"
#include "support/conversation.h"
#include "support/scoped_engine.h"
#include "support/temp_dir.h"
#include "velto_config.h"

namespace stream_test {

using velto_test::Bytes;

// Network-order address of dotted text.
inline uint32_t Ip(const char* text) {
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return address.s_addr;
}

// An ICMP error from `from` to `to` quoting the IP header and the first
// eight bytes after it of `quoted` (an Ethernet frame), a microsecond after
// it.
inline velto_test::TimedFrame IcmpError(const char* from, const char* to,
                                        const velto_test::TimedFrame& quoted, uint8_t type,
                                        uint8_t code = 0) {
    constexpr size_t kEthernetHeader = 14;
    constexpr size_t kQuotedTransportBytes = 8;
    const Bytes& frame = quoted.frame;
    size_t ip_length = (frame[kEthernetHeader] & 0x0F) * 4u;
    Bytes quote(
        frame.begin() + kEthernetHeader,
        frame.begin() + static_cast<long>(kEthernetHeader + ip_length + kQuotedTransportBytes));
    velto_test::Ipv4Spec ip;
    ip.source = velto_test::Ipv4Address(from);
    ip.destination = velto_test::Ipv4Address(to);
    velto_test::IcmpSpec icmp;
    icmp.type = type;
    icmp.code = code;
    icmp.id = 0;
    icmp.sequence = 0;
    return velto_test::TimedFrame{
        velto_test::PacketBuilder().Ethernet().Ipv4(ip).Icmp(icmp).Payload(quote).Build(),
        quoted.seconds, quoted.microseconds + 1};
}

// The test-only part of one protocol (a Stream5PartIndex).
template <int kPart>
struct TestPart {
    struct Config {
        uint8_t port_filter[STREAM5_PORT_FILTER_SIZE];
        int lines;
    };
    static inline SessionCache* cache = nullptr;
    static inline int verify_result = 0;
    static inline int inits = 0;
    static inline uint32_t timeout = 30;
    static inline int frees = 0;

    static uint32_t MaxSessions(const Stream5GlobalConfig* global) {
        switch (kPart) {
            case STREAM5_PART_TCP:
                return global->max_tcp_sessions;
            case STREAM5_PART_UDP:
                return global->max_udp_sessions;
            default:
                return global->max_icmp_sessions;
        }
    }
    static void CountSession() {
        switch (kPart) {
            case STREAM5_PART_TCP:
                stream5_stats.total_tcp_sessions++;
                break;
            case STREAM5_PART_UDP:
                stream5_stats.total_udp_sessions++;
                break;
            default:
                stream5_stats.total_icmp_sessions++;
                break;
        }
    }

    static void* NewConfig() { return ZeroAlloc(sizeof(Config)); }
    static void Init(Stream5GlobalConfig* global) {
        inits++;
        if (cache == nullptr) {
            cache = SessionCacheNew(MaxSessions(global), 30, 5, 0, nullptr);
        }
    }
    static void Parse(void* config, char*) { static_cast<Config*>(config)->lines++; }
    static int Verify(void*, uint32_t) { return verify_result; }
    static void FreeConfig(void* config) {
        frees++;
        free(config);
    }
    static SessionCache* Cache() { return cache; }
    static int Process(Packet* packet, StreamSession* session, void* policy, SessionKey* key) {
        if (session == nullptr) {
            session = SessionCacheNewSession(cache, packet, key, policy);
            CountSession();
            if (session == nullptr) {
                return -1;
            }
            session->client_ip = PacketIpv4Address(packet, IPV4_SOURCE_OFFSET);
            session->server_ip = PacketIpv4Address(packet, IPV4_DESTINATION_OFFSET);
            session->client_port = htons(packet->source_port);
            session->server_port = htons(packet->destination_port);
            session->direction = 1;
        }
        packet->session = session;
        SessionSetPacketDirection(packet, session);
        session->session_flags |=
            (packet->flags & PKT_FROM_SERVER) != 0 ? SSNFLAG_SEEN_SERVER : SSNFLAG_SEEN_CLIENT;
        if ((session->session_flags & (SSNFLAG_SEEN_CLIENT | SSNFLAG_SEEN_SERVER)) ==
            (SSNFLAG_SEEN_CLIENT | SSNFLAG_SEEN_SERVER)) {
            session->session_flags |= SSNFLAG_ESTABLISHED;
        }
        StreamSessionStateToPacket(packet, session);
        StreamSessionSetExpiry(packet, session, timeout);
        return 0;
    }
    static uint8_t* PortFilter(void* config) { return static_cast<Config*>(config)->port_filter; }
    static void Reset() { SessionCachePurge(cache); }
    static void CleanExit() {
        SessionCacheDelete(cache);
        cache = nullptr;
    }

    static constexpr Stream5ProtocolPart kOps = {
        .new_config = NewConfig,
        .init = Init,
        .parse = Parse,
        .verify = Verify,
        .free_config = FreeConfig,
        .cache = Cache,
        .process = Process,
        .port_filter = PortFilter,
        .reset = Reset,
        .clean_exit = CleanExit,
    };

    static void Restore() {
        verify_result = 0;
        inits = 0;
        timeout = 30;
        frees = 0;
    }
};

using TestTcpPart = TestPart<STREAM5_PART_TCP>;
using TestUdpPart = TestPart<STREAM5_PART_UDP>;

// One frame decoded as the capture loop decodes it, with its own copy of
// the bytes and the capture header.
class DecodedFrame {
  public:
    explicit DecodedFrame(const velto_test::CapturedFrame& captured)
        : header_(captured.header), bytes_(captured.bytes) {
        DecodeEthernetFrame(&packet_, &header_, bytes_.data());
    }
    DecodedFrame(const DecodedFrame&) = delete;
    DecodedFrame& operator=(const DecodedFrame&) = delete;
    Packet* packet() { return &packet_; }

  private:
    pcap_pkthdr header_;
    Bytes bytes_;
    Packet packet_{};
};

class StreamTest : public ::testing::Test {
  protected:
    std::unique_ptr<velto_test::ScopedConfig> scoped_config_;
    VeltoConfig* config = nullptr;
    const Stream5ProtocolPart* saved_parts[STREAM5_PART_COUNT] = {};
    const Stream5TcpInterface* saved_tcp_interface = nullptr;

    void SetUp() override {
        scoped_config_ =
            std::make_unique<velto_test::ScopedConfig>(velto_test::ScopedConfig::Parsing::kYes);
        config = scoped_config_->get();
        config->logging_flags |= LOGGING_FLAG_QUIET;
        runtime_policy_id = 0;
        for (int part = 0; part < STREAM5_PART_COUNT; part++) {
            saved_parts[part] = stream5_parts[part];
        }
        saved_tcp_interface = stream5_tcp_interface;
    }
    void TearDown() override {
        if (stream5_configs != nullptr) {
            Stream5CleanExit(PLUGIN_SIGNAL_EXIT, nullptr);
        }
        for (int part = 0; part < STREAM5_PART_COUNT; part++) {
            stream5_parts[part] = saved_parts[part];
        }
        stream5_tcp_interface = saved_tcp_interface;
        TestTcpPart::Restore();
        TestUdpPart::Restore();
        stream_interface = nullptr;
        obfuscation_segment_walk = nullptr;
        stream5_running_config = {};
        stream5_stats = {};
        stream5_first_packet_time = 0;
        stream5_mem_in_use = 0;
        FreePluginRegistries();
        scoped_config_.reset();
        runtime_policy_id = 0;
    }

    // Messages through ReportInfo reach standard error from now on.
    void Loud() { config->logging_flags &= ~LOGGING_FLAG_QUIET; }
    // The test-only parts for TCP and UDP.
    void UseTestParts() {
        stream5_parts[STREAM5_PART_TCP] = &TestTcpPart::kOps;
        stream5_parts[STREAM5_PART_UDP] = &TestUdpPart::kOps;
    }
    // A keyword line of the parse policy, as the reader hands it over.
    static void Line(void (*handler)(char*), const char* args) {
        if (args == nullptr) {
            handler(nullptr);
            return;
        }
        char* copy = DupStringOrDie(args);
        handler(copy);
        free(copy);
    }
    void Global(const char* args) { Line(Stream5ConfigureGlobal, args); }
    // stream5_global with the given arguments, a line for TCP and UDP, and
    // the configuration check.
    void Configure(const char* args = nullptr) {
        Global(args);
        Line(Stream5ConfigureTcp, nullptr);
        Line(Stream5ConfigureUdp, nullptr);
        Stream5ConfigCheck();
    }
    Stream5Config* PolicyConfig(uint32_t policy_id = 0) {
        return Stream5ConfigOf(stream5_configs, policy_id);
    }
    // The frames of a capture written from `frames`.
    std::vector<velto_test::CapturedFrame> ThroughCapture(
        const std::vector<velto_test::TimedFrame>& frames) {
        std::string path = dir_.PathOf("stream.pcap");
        velto_test::WriteCapture(path, frames);
        return velto_test::ReadCapture(path);
    }

  private:
    velto_test::TempDir dir_;
};

}  // namespace stream_test
