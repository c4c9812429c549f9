// TCP flushing in process: a tracker holding a 64 KiB acknowledged window
// (45 segments of 1,448 bytes) flushed into one rebuilt packet, which goes
// through Preprocess (no preprocessors, no rules), beside a memcpy of the
// same payload bytes into one buffer.  Rebuilt packets per second and
// bytes per second; the queue is filled again outside the timing.
#include <benchmark/benchmark.h>
#include <pcap/pcap.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "decode.h"
#include "event_queue.h"
#include "preprocessors/Stream5/session_cache.h"
#include "preprocessors/Stream5/stream5_common.h"
#include "preprocessors/Stream5/velto_stream5_tcp.h"
#include "preprocessors/vpp_stream5.h"
#include "velto_config.h"

namespace {

constexpr size_t kHeaders = 54;
constexpr size_t kTcpAt = 34;
constexpr uint32_t kSegmentBytes = 1448;
constexpr int kSegments = 45;  // 65,160 bytes: a 64 KiB window
constexpr uint32_t kBase = 1000;

void Configure() {
    static bool configured = false;
    if (configured) {
        return;
    }
    configured = true;
    VeltoConfig* config = VeltoConfigNew();
    config->logging_flags |= LOGGING_FLAG_QUIET;
    VeltoConfigAddPolicy(config, PolicyConfigNew());
    EventQueueConfigSetup(config);
    current_config = config;
    parse_config = config;
    char global[] = "track_udp no";
    Stream5ConfigureGlobal(global);
    char tcp[] = "ports both 80";
    Stream5ConfigureTcp(tcp);
    Stream5ConfigCheck();  // makes the rebuilt-packet template
}

struct Segment {
    pcap_pkthdr header{};
    std::vector<uint8_t> frame;
};

std::vector<Segment> Window() {
    std::vector<Segment> segments(kSegments);
    for (int i = 0; i < kSegments; i++) {
        segments[i].frame.assign(kHeaders + kSegmentBytes, static_cast<uint8_t>('a' + i % 26));
        memset(segments[i].frame.data(), 0, kHeaders);
        segments[i].frame[kTcpAt + 16] = static_cast<uint8_t>(i);
        segments[i].header.caplen = segments[i].header.len =
            static_cast<uint32_t>(segments[i].frame.size());
    }
    return segments;
}

void BM_MemcpyBaseline(benchmark::State& state) {
    std::vector<Segment> segments = Window();
    std::vector<uint8_t> into(kSegments * kSegmentBytes);
    for (auto _ : state) {
        uint8_t* at = into.data();
        for (const Segment& segment : segments) {
            memcpy(at, segment.frame.data() + kHeaders, kSegmentBytes);
            at += kSegmentBytes;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * kSegments * kSegmentBytes);
}
BENCHMARK(BM_MemcpyBaseline);

void BM_FlushWindow(benchmark::State& state) {
    Configure();
    std::vector<Segment> segments = Window();
    auto* policy = static_cast<Stream5TcpPolicy*>(calloc(1, sizeof(Stream5TcpPolicy)));
    StreamSession session{};
    session.session_flags = SSNFLAG_SEEN_CLIENT | SSNFLAG_SEEN_SERVER;
    TcpSession tcp{};
    tcp.session = &session;
    StreamTracker& tracker = tcp.server;
    tracker.tcp_policy = policy;
    tcp.client.tcp_policy = policy;
    tracker.flush_policy = STREAM_FLPOLICY_FOOTPRINT;
    tracker.reassembly_policy = tracker.os_policy = STREAM_POLICY_BSD;
    Packet cause{};
    pcap_pkthdr cause_header{};
    cause.capture_header = &cause_header;
    for (auto _ : state) {
        state.PauseTiming();
        tracker.base_seq = kBase;
        tracker.ack_base = kBase + kSegments * kSegmentBytes;
        for (int i = 0; i < kSegments; i++) {
            Packet packet{};
            packet.capture_header = &segments[i].header;
            packet.frame = segments[i].frame.data();
            packet.tcp_header = packet.frame + kTcpAt;
            packet.payload = packet.frame + kHeaders;
            packet.payload_size = kSegmentBytes;
            TcpPacketInfo info{};
            info.seq = kBase + static_cast<uint32_t>(i) * kSegmentBytes;
            info.end_seq = info.seq + kSegmentBytes;
            Stream5TcpQueueSegment(&tracker, &tcp, &packet, &info, policy);
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(
            Stream5TcpFlushTracker(&tcp, &tracker, &cause, 0, 0, 0, 0, PKT_FROM_CLIENT));
    }
    Stream5TcpFreeSegments(&tracker);
    free(policy);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * kSegments * kSegmentBytes);
}
BENCHMARK(BM_FlushWindow);

}  // namespace

BENCHMARK_MAIN();
