// IP defragmentation, each beside decoding the same frames without it (the
// decode-only loop is the baseline of the same run):
// - fragments per second for datagrams of 3,000 bytes sent as 1,480-byte
//   fragments in order, in reverse, and as fragments overlapping their
//   neighbours by half (policy first); each completed datagram is rebuilt
//   and goes down the packet road again (no rules);
// - tracker churn: a stream of first fragments of distinct datagrams that
//   never complete, with the table at its 8,192 trackers, under the memory
//   cap and with preallocated nodes;
// - a 64 KiB datagram sent as 8-byte fragments, in order and shuffled (the
//   list walk per fragment).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <pcap/pcap.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "capture.h"
#include "decode.h"
#include "detect.h"
#include "plugbase.h"
#include "preprocessors/vpp_frag3.h"
#include "signature.h"
#include "velto_config.h"

namespace {

constexpr size_t kEthernetHeader = 14;
constexpr size_t kIpv4Header = 20;
constexpr uint16_t kMoreFragments = 0x2000;
constexpr uint8_t kProtocol = 253;
constexpr int kDatagrams = 4096;
constexpr int kDatagramBytes = 3000;
constexpr int kFragmentBytes = 1480;
constexpr int kChurnFrames = 100000;
constexpr int kLargestData = 65512;  // 65535 - 20, rounded down to 8

struct Frame {
    pcap_pkthdr header;
    std::vector<uint8_t> bytes;
};

void Put16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

uint16_t HeaderChecksum(const uint8_t* ip) {
    uint32_t sum = 0;
    for (size_t i = 0; i < kIpv4Header; i += 2) {
        sum += static_cast<uint32_t>(ip[i] << 8 | ip[i + 1]);
    }
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<uint16_t>(~sum);
}

// One fragment of datagram `id` from `source`: `length` bytes at `offset`.
Frame Fragment(uint32_t source, uint16_t id, int offset, int length, bool more, int64_t micros) {
    Frame frame{};
    frame.bytes.assign(kEthernetHeader + kIpv4Header + static_cast<size_t>(length),
                       static_cast<uint8_t>('a' + offset / 8 % 26));
    uint8_t* eth = frame.bytes.data();
    memset(eth, 0, kEthernetHeader);
    eth[12] = 0x08;  // IPv4
    uint8_t* ip = eth + kEthernetHeader;
    memset(ip, 0, kIpv4Header);
    ip[0] = 0x45;
    Put16(ip + 2, static_cast<uint32_t>(kIpv4Header + static_cast<size_t>(length)));
    Put16(ip + 4, id);
    Put16(ip + 6, static_cast<uint32_t>(offset / 8) | (more ? kMoreFragments : 0));
    ip[8] = 64;
    ip[9] = kProtocol;
    uint32_t s = htonl(source);
    uint32_t d = htonl(0xc0a80001u);
    memcpy(ip + 12, &s, 4);
    memcpy(ip + 16, &d, 4);
    Put16(ip + 10, HeaderChecksum(ip));
    frame.header.ts.tv_sec = 1 + micros / 1000000;
    frame.header.ts.tv_usec = micros % 1000000;
    frame.header.caplen = frame.header.len = static_cast<uint32_t>(frame.bytes.size());
    return frame;
}

enum class Order { kInOrder, kReversed, kOverlapping };

std::vector<Frame> Datagrams(Order order) {
    std::vector<Frame> frames;
    int64_t micros = 0;
    int step = order == Order::kOverlapping ? kFragmentBytes / 2 : kFragmentBytes;
    for (int d = 0; d < kDatagrams; d++) {
        auto source = static_cast<uint32_t>(0x0a000000u | d);
        std::vector<Frame> pieces;
        for (int offset = 0; offset < kDatagramBytes; offset += step) {
            int length = std::min(kFragmentBytes, kDatagramBytes - offset);
            bool more = offset + length < kDatagramBytes;
            pieces.push_back(Fragment(source, static_cast<uint16_t>(d), offset, length, more, 0));
            if (!more) {
                break;
            }
        }
        if (order == Order::kReversed) {
            std::reverse(pieces.begin(), pieces.end());
        }
        for (Frame& piece : pieces) {
            piece.header.ts.tv_sec = 1 + micros / 1000000;
            piece.header.ts.tv_usec = micros % 1000000;
            micros += 10;
            frames.push_back(piece);
        }
    }
    return frames;
}

std::vector<Frame> ChurnFrames() {
    std::vector<Frame> frames;
    for (int i = 0; i < kChurnFrames; i++) {
        auto source = static_cast<uint32_t>(0x0b000000u | (i >> 16));
        frames.push_back(Fragment(source, static_cast<uint16_t>(i), 0, 1000, true, i * 10));
    }
    return frames;
}

std::vector<Frame> LargestInSmallPieces(bool shuffled) {
    std::vector<Frame> frames;
    for (int offset = 0; offset < kLargestData; offset += 8) {
        frames.push_back(Fragment(0x0c000001u, 7, offset, 8, offset + 8 < kLargestData, offset));
    }
    if (shuffled) {
        std::mt19937 random(64);
        std::shuffle(frames.begin(), frames.end(), random);
    }
    return frames;
}

// A configuration in force with frag3 configured by `global` (made anew
// when another one is asked for: the memory mode is fixed per run).
void Configure(const std::string& global) {
    static std::string current;
    static VeltoConfig* config = nullptr;
    if (current == global) {
        return;
    }
    if (config != nullptr) {
        Frag3CleanExit(PLUGIN_SIGNAL_EXIT, nullptr);
        FreePluginRegistries();
        OtnMapFree(config->otn_map);
        ReleaseDetectionQueues(config);
        VeltoConfigFree(config);
    }
    current = global;
    config = VeltoConfigNew();
    config->logging_flags |= LOGGING_FLAG_QUIET;
    config->run_mode = RUN_MODE_IDS;
    VeltoConfigAddPolicy(config, PolicyConfigNew());
    PrepareDetectionQueues(config);
    config->otn_map = OtnMapNew();
    current_config = config;
    parse_config = config;
    std::string global_line = global;
    Frag3ConfigureGlobal(global_line.data());
    char engine[] = "policy first";
    Frag3ConfigureEngine(engine);
    Frag3ConfigCheck();
    capture_snaplen = 1514;
    link_decoder = DecodeEthernetFrame;
    Frag3PostConfigInit(nullptr);
    parse_config = nullptr;
}

void Run(benchmark::State& state, const std::vector<Frame>& source, bool defragment,
         const std::string& global = "max_frags 8192") {
    Configure(global);
    std::vector<Frame> frames = source;  // the decoders may write into a frame
    Packet packet;
    for (auto _ : state) {
        for (Frame& frame : frames) {
            DecodeEthernetFrame(&packet, &frame.header, frame.bytes.data());
            if (defragment) {
                runtime_policy_id = 0;
                Frag3Process(&packet, nullptr);
            }
            benchmark::DoNotOptimize(packet.fragment_tracker);
        }
        state.PauseTiming();
        Frag3Reset(PLUGIN_SIGNAL_RESET, nullptr);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames.size()));
    state.counters["rebuilt"] =
        static_cast<double>(frag3_stats.reassembles) / static_cast<double>(state.iterations());
    frag3_stats = {};
}

const std::vector<Frame>& InOrder() {
    static std::vector<Frame> frames = Datagrams(Order::kInOrder);
    return frames;
}
const std::vector<Frame>& Reversed() {
    static std::vector<Frame> frames = Datagrams(Order::kReversed);
    return frames;
}
const std::vector<Frame>& Overlapping() {
    static std::vector<Frame> frames = Datagrams(Order::kOverlapping);
    return frames;
}
const std::vector<Frame>& Churn() {
    static std::vector<Frame> frames = ChurnFrames();
    return frames;
}
const std::vector<Frame>& Largest(bool shuffled) {
    static std::vector<Frame> ordered = LargestInSmallPieces(false);
    static std::vector<Frame> mixed = LargestInSmallPieces(true);
    return shuffled ? mixed : ordered;
}

void BM_Frag3InOrder(benchmark::State& state) {
    Run(state, InOrder(), true);
}
void BM_DecodeOnlyInOrder(benchmark::State& state) {
    Run(state, InOrder(), false);
}
void BM_Frag3Reversed(benchmark::State& state) {
    Run(state, Reversed(), true);
}
void BM_DecodeOnlyReversed(benchmark::State& state) {
    Run(state, Reversed(), false);
}
void BM_Frag3Overlapping(benchmark::State& state) {
    Run(state, Overlapping(), true);
}
void BM_DecodeOnlyOverlapping(benchmark::State& state) {
    Run(state, Overlapping(), false);
}

void BM_Frag3ChurnMemcap(benchmark::State& state) {
    Run(state, Churn(), true, "max_frags 8192, memcap 4194304");
}
void BM_Frag3ChurnPrealloc(benchmark::State& state) {
    Run(state, Churn(), true, "max_frags 8192, prealloc_frags 8192");
}
void BM_DecodeOnlyChurn(benchmark::State& state) {
    Run(state, Churn(), false);
}

void BM_Frag3Largest8ByteFragmentsInOrder(benchmark::State& state) {
    Run(state, Largest(false), true);
}
void BM_Frag3Largest8ByteFragmentsShuffled(benchmark::State& state) {
    Run(state, Largest(true), true);
}
void BM_DecodeOnlyLargest8ByteFragments(benchmark::State& state) {
    Run(state, Largest(true), false);
}

}  // namespace

BENCHMARK(BM_Frag3InOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeOnlyInOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frag3Reversed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeOnlyReversed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frag3Overlapping)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeOnlyOverlapping)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frag3ChurnMemcap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeOnlyChurn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frag3ChurnPrealloc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frag3Largest8ByteFragmentsInOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frag3Largest8ByteFragmentsShuffled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeOnlyLargest8ByteFragments)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
