// TCP session set-up and clean-up, driven directly, beside the same churn
// through the session cache alone in the same run: one million SYNs from
// distinct ports through a full 262,144-session TCP cache.  Packet time
// moves on by one second per 2,000 SYNs, so the least recent session is
// always stale once the cache is full and every prune removes six sessions
// (five or six clean-ups at a time).  The TCP run makes each session's TCP
// part from its SYN (Stream5TcpNewSession) and every prune cleans one up
// (Stream5TcpSessionCleanup); the baseline makes and prunes the same
// sessions without a TCP part.  Reported: nanoseconds per session
// ("per_session").  No frame is decoded: one SYN record is rewritten per
// flow, as the decoder would leave it.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <pcap/pcap.h>

#include <cstring>

#include "decode.h"
#include "plugbase.h"
#include "preprocessors/Stream5/session_cache.h"
#include "preprocessors/Stream5/stream5_common.h"
#include "preprocessors/Stream5/velto_stream5_tcp.h"
#include "preprocessors/vpp_stream5.h"
#include "velto_config.h"

namespace {

constexpr uint32_t kCacheSessions = 262144;
constexpr uint32_t kSyns = 1000000;
constexpr uint32_t kSynsPerSecond = 2000;
constexpr size_t kIpv4Header = 20;
constexpr size_t kTcpHeader = 20;

// One SYN as the decoder leaves it; Aim() turns it into flow `id`'s.
struct SynRecord {
    pcap_pkthdr header{};
    uint8_t ip[kIpv4Header]{};
    uint8_t tcp[kTcpHeader]{};
    Packet packet{};

    SynRecord() {
        ip[0] = 0x45;
        ip[IPV4_TTL_OFFSET] = 64;
        ip[IPV4_PROTOCOL_OFFSET] = IP_PROTOCOL_TCP;
        uint32_t server = htonl(0xc0a80001u);
        memcpy(ip + IPV4_DESTINATION_OFFSET, &server, 4);
        tcp[TCP_DATA_OFFSET_OFFSET] = 0x50;
        tcp[TCP_FLAGS_OFFSET] = TCP_FLAG_SYN;
        packet.capture_header = &header;
        packet.ip_header = ip;
        packet.tcp_header = tcp;
        packet.destination_port = 80;
    }
    // Client 10.x.y.z, a port of its own; the packet time of SYN `count`.
    void Aim(uint32_t id, uint32_t count) {
        uint32_t client = htonl(0x0a000000u | (id >> 6));
        memcpy(ip + IPV4_SOURCE_OFFSET, &client, 4);
        packet.source_port = static_cast<uint16_t>(1024 + (id & 63));
        uint32_t seq = htonl(id * 7919u);
        memcpy(tcp + TCP_SEQUENCE_OFFSET, &seq, 4);
        header.ts.tv_sec = 1 + count / kSynsPerSecond;
    }
};

void ConfigureTcpTracking() {
    static bool configured = false;
    if (configured) {
        return;
    }
    configured = true;
    VeltoConfig* config = VeltoConfigNew();
    config->logging_flags |= LOGGING_FLAG_QUIET;
    VeltoConfigAddPolicy(config, PolicyConfigNew());
    current_config = config;
    parse_config = config;
    char global[] = "track_udp no";
    Stream5ConfigureGlobal(global);
    char tcp[] = "ports both 80";
    Stream5ConfigureTcp(tcp);
    Stream5ConfigCheck();
    parse_config = nullptr;
    Stream5SelectPolicyConfig(nullptr, IP_PROTOCOL_TCP);
}

// Makes the session of the record's flow, and its TCP part unless
// `cache_only`.
void OneSyn(SynRecord& syn, Stream5TcpPolicy* policy, bool cache_only) {
    SessionKey key;
    StreamSession* session = SessionCacheFindForPacket(tcp_session_cache, &syn.packet, &key);
    if (session == nullptr) {
        session = SessionCacheNewSession(tcp_session_cache, &syn.packet, &key, policy);
    }
    if (!cache_only && session != nullptr && session->protocol_data == nullptr) {
        session->client_ip = PacketIpv4Address(&syn.packet, IPV4_SOURCE_OFFSET);
        session->client_port = htons(syn.packet.source_port);
        session->direction = 1;
        TcpPacketInfo info{};
        info.seq = ReadBe32(syn.tcp + TCP_SEQUENCE_OFFSET);
        info.end_seq = info.seq + 1;
        Stream5TcpNewSession(&syn.packet, session, &info, policy);
    }
    benchmark::DoNotOptimize(session);
}

void Churn(benchmark::State& state, bool cache_only) {
    ConfigureTcpTracking();
    Stream5TcpPolicy* policy = stream5_running_config.tcp_config->default_policy;
    SynRecord syn;
    for (auto _ : state) {
        state.PauseTiming();
        SessionCachePurge(tcp_session_cache);
        uint32_t count = 0;
        for (uint32_t id = 0; id < kCacheSessions; id++, count++) {
            syn.Aim(id, count);
            OneSyn(syn, policy, cache_only);
        }
        state.ResumeTiming();
        for (uint32_t id = kCacheSessions; id < kCacheSessions + kSyns; id++, count++) {
            syn.Aim(id, count);
            OneSyn(syn, policy, cache_only);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSyns);
    state.counters["per_session"] = benchmark::Counter(
        kSyns, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["parts_made"] = static_cast<double>(stream5_stats.tcp_streamtrackers_created) /
                                   static_cast<double>(state.iterations());
    stream5_stats = {};
}

void BM_TcpPartsThroughFullCache(benchmark::State& state) {
    Churn(state, false);
}
void BM_SessionCacheAloneThroughFullCache(benchmark::State& state) {
    Churn(state, true);
}

}  // namespace

BENCHMARK(BM_TcpPartsThroughFullCache)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionCacheAloneThroughFullCache)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
