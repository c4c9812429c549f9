// The TCP segment queue in process, each workload beside a memcpy of the
// same packets (the copy every queued segment makes is its floor):
// - in-order bulk data, 1,448-byte segments appended at the tail;
// - the same segments arriving in reverse (each goes to the head);
// - an adversarial sender filling a tracker to max_queued_segs (2,621)
//   with segments each overlapping two queued ones (policy first: both
//   stay, the new data between them is queued);
// - discards against a full queue (every discard walks the queue to check
//   the list) beside a discard on an empty one.
// Segments per second and bytes per second; the queue is freed after each
// round.
#include <benchmark/benchmark.h>
#include <pcap/pcap.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "decode.h"
#include "preprocessors/Stream5/session_cache.h"
#include "preprocessors/Stream5/velto_stream5_tcp.h"

namespace {

constexpr size_t kHeaders = 54;
constexpr size_t kTcpAt = 34;
constexpr uint32_t kSegmentBytes = 1448;
constexpr int kBulkSegments = 2048;
constexpr uint32_t kMaxSegs = 2621;
constexpr uint32_t kBase = 1000;

struct Segment {
    pcap_pkthdr header;
    std::vector<uint8_t> frame;
    uint32_t seq;
};

Segment MakeSegment(uint32_t seq, uint32_t bytes, uint8_t fill) {
    Segment segment{};
    segment.frame.assign(kHeaders + bytes, fill);
    memset(segment.frame.data(), 0, kHeaders);
    segment.frame[kTcpAt + 16] = fill;  // distinct checksums
    segment.header.caplen = segment.header.len = static_cast<uint32_t>(segment.frame.size());
    segment.seq = seq;
    return segment;
}

// One tracker of a session that has seen both sides, and its policy.
struct Queue {
    Stream5TcpPolicy* policy;
    StreamSession session{};
    TcpSession tcp{};

    explicit Queue(uint16_t reassembly_policy, uint32_t max_segs = 0)
        : policy(static_cast<Stream5TcpPolicy*>(calloc(1, sizeof(Stream5TcpPolicy)))) {
        policy->max_queued_segs = max_segs;
        session.session_flags = SSNFLAG_SEEN_CLIENT | SSNFLAG_SEEN_SERVER;
        tcp.session = &session;
        StreamTracker& tracker = tcp.server;
        tracker.tcp_policy = policy;
        tracker.flush_policy = STREAM_FLPOLICY_FOOTPRINT;
        tracker.reassembly_policy = tracker.os_policy = reassembly_policy;
        tracker.base_seq = kBase;
        tcp.client.tcp_policy = policy;
    }
    ~Queue() {
        Stream5TcpFreeSegments(&tcp.server);
        free(policy);
    }
    void Add(Segment& segment) {
        Packet packet{};
        packet.capture_header = &segment.header;
        packet.frame = segment.frame.data();
        packet.tcp_header = segment.frame.data() + kTcpAt;
        packet.payload = segment.frame.data() + kHeaders;
        packet.payload_size = static_cast<uint16_t>(segment.frame.size() - kHeaders);
        packet.flags = PKT_FROM_CLIENT;
        TcpPacketInfo info{};
        info.seq = segment.seq;
        info.end_seq = segment.seq + packet.payload_size;
        Stream5TcpQueueSegment(&tcp.server, &tcp, &packet, &info, policy);
    }
    void Empty() { Stream5TcpFreeSegments(&tcp.server); }
};

std::vector<Segment> Bulk(bool reverse) {
    std::vector<Segment> segments;
    for (int i = 0; i < kBulkSegments; i++) {
        const int n = reverse ? kBulkSegments - 1 - i : i;
        segments.push_back(
            MakeSegment(kBase + n * kSegmentBytes, kSegmentBytes, static_cast<uint8_t>(n)));
    }
    return segments;
}

void Report(benchmark::State& state, const std::vector<Segment>& segments) {
    size_t bytes = 0;
    for (const Segment& segment : segments) {
        bytes += segment.frame.size();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(segments.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

void QueueAll(benchmark::State& state, std::vector<Segment>& segments, uint16_t policy,
              uint32_t max_segs = 0) {
    Queue queue(policy, max_segs);
    for (auto _ : state) {
        for (Segment& segment : segments) {
            queue.Add(segment);
        }
        benchmark::DoNotOptimize(queue.tcp.server.seg_count);
        state.PauseTiming();
        queue.Empty();
        state.ResumeTiming();
    }
    Report(state, segments);
}

// Each packet copied to its own place, as the queue keeps one copy each.
void BM_MemcpyBaseline(benchmark::State& state) {
    std::vector<Segment> segments = Bulk(false);
    std::vector<uint8_t> into(segments.size() * (kHeaders + kSegmentBytes));
    for (auto _ : state) {
        uint8_t* at = into.data();
        for (const Segment& segment : segments) {
            memcpy(at, segment.frame.data(), segment.frame.size());
            at += segment.frame.size();
        }
        benchmark::ClobberMemory();
    }
    Report(state, segments);
}
BENCHMARK(BM_MemcpyBaseline);

void BM_InOrder(benchmark::State& state) {
    std::vector<Segment> segments = Bulk(false);
    QueueAll(state, segments, STREAM_POLICY_BSD);
}
BENCHMARK(BM_InOrder);

void BM_Reverse(benchmark::State& state) {
    std::vector<Segment> segments = Bulk(true);
    QueueAll(state, segments, STREAM_POLICY_BSD);
}
BENCHMARK(BM_Reverse);

// Every other 100-byte slot first, then 100-byte segments each covering
// the back half of one queued segment and the front half of the next.
void BM_AdversarialOverlaps(benchmark::State& state) {
    constexpr uint32_t kSlot = 100;
    std::vector<Segment> segments;
    const uint32_t pairs = (kMaxSegs + 1) / 2;
    for (uint32_t i = 0; i < pairs; i++) {
        segments.push_back(MakeSegment(kBase + 2 * i * kSlot, kSlot, 1));
    }
    for (uint32_t i = 0; i + 1 < pairs; i++) {
        segments.push_back(MakeSegment(kBase + 2 * i * kSlot + kSlot / 2, 2 * kSlot, 2));
    }
    QueueAll(state, segments, STREAM_POLICY_FIRST, kMaxSegs);
}
BENCHMARK(BM_AdversarialOverlaps);

// A segment at a queued one's start and shorter leaves nothing to queue
// (policy first): a discard, with its walk over the queue.
void Discards(benchmark::State& state, uint32_t queued) {
    Queue queue(STREAM_POLICY_FIRST, kMaxSegs);
    std::vector<Segment> fill;
    // One below the limit, so that the probe reaches the queue.
    for (uint32_t i = 0; i + 1 < queued; i++) {
        fill.push_back(MakeSegment(kBase + i * 10, 10, 1));
    }
    for (Segment& segment : fill) {
        queue.Add(segment);
    }
    Segment inside = MakeSegment(kBase, 5, 2);        // the queued data's start, shorter
    Segment before = MakeSegment(kBase - 100, 5, 3);  // before the base: dropped on an empty queue
    Segment& probe = queued > 0 ? inside : before;
    for (auto _ : state) {
        queue.Add(probe);
    }
    state.SetItemsProcessed(state.iterations());
}
void BM_DiscardFullQueue(benchmark::State& state) {
    Discards(state, kMaxSegs);
}
BENCHMARK(BM_DiscardFullQueue);
void BM_DiscardEmptyQueue(benchmark::State& state) {
    Discards(state, 0);
}
BENCHMARK(BM_DiscardEmptyQueue);

}  // namespace

BENCHMARK_MAIN();
