// The performance monitor's per-packet cost with flow, flow-ip and event
// statistics on (`time 60 flow flow-ip events`, no console or file: the
// counting, not the printing), each beside baselines of the same run:
// - the shared mixed capture (gen_mixed_capture.py, one million packets)
//   read with libpcap and decoded, with and without PerfMonitorProcess, and
//   the bare libpcap read loop;
// - 100,000 address pairs visited in turn, four packets each, under the
//   default 50 MB flow-ip cap (every pair fits: one insert and three hits
//   per pair) and under a cap of 10,000 pairs (every packet meets a pair
//   that is not in the table and takes the least recent one's node), beside
//   decoding the same frames without the monitor.
// Counters: per_packet (seconds, "n" for nanoseconds); for the pairs, the table's pairs and the
// bytes its memory cap is charged for.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <pcap/pcap.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bare_read.h"
#include "decode.h"
#include "kvutil/kvxhash.h"
#include "plugbase.h"
#include "preprocessors/perf_base.h"
#include "preprocessors/perf_flow.h"
#include "preprocessors/vpp_perfmonitor.h"
#include "support/packet_builder.h"
#include "support/temp_dir.h"
#include "velto_config.h"

namespace {

constexpr long kMixedPackets = 1000000;
constexpr uint32_t kPairs = 100000;
constexpr int kPacketsPerPair = 4;
constexpr uint32_t kSmallCapPairs = 10000;

bool RunCommand(const std::string& command) {
    return system(command.c_str()) == 0;
}

const std::string& MixedCapture() {
    static velto_test::TempDir dir;
    static std::string capture = [] {
        std::string path = dir.PathOf("mixed.pcap");
        std::string corpus = dir.PathOf("corpus.txt");
        std::string data = VELTO_BENCH_DATA;
        if (!RunCommand("python3 " + data + "/gen_traffic_text.py 8 > " + corpus) ||
            !RunCommand("python3 " + data + "/gen_mixed_capture.py " + path + " " +
                        std::to_string(kMixedPackets) + " " + corpus)) {
            fprintf(stderr, "could not make the workload in %s\n", dir.path().c_str());
            exit(1);
        }
        return path;
    }();
    return capture;
}

// A configuration in force, reading capture files (sampling on packet
// time), with the monitor configured by `words`; the previous one is
// released first.
void Configure(const std::string& words) {
    static VeltoConfig* config = nullptr;
    if (config != nullptr) {
        PerfMonitorCleanExit(PLUGIN_SIGNAL_EXIT, nullptr);
        FreePluginRegistries();
        VeltoConfigFree(config);
    }
    config = VeltoConfigNew();
    config->logging_flags |= LOGGING_FLAG_QUIET;
    config->run_flags |= RUN_FLAG_READ_CAPTURE_FILES;
    VeltoConfigAddPolicy(config, PolicyConfigNew());
    current_config = config;
    parse_config = config;
    parse_policy_id = 0;
    std::string copy = words;
    PerfMonitorConfigure(copy.data());
    parse_config = nullptr;
}

struct LoopState {
    Packet packet;
    bool monitor;
    long packets;
};

void DecodeAndMonitor(u_char* user, const pcap_pkthdr* header, const u_char* frame) {
    auto* loop = reinterpret_cast<LoopState*>(user);
    DecodeEthernetFrame(&loop->packet, header, const_cast<uint8_t*>(frame));
    if (loop->monitor) {
        PerfMonitorProcess(&loop->packet, nullptr);
    }
    benchmark::DoNotOptimize(loop->packet.ip_header);
    loop->packets++;
}

long ReadCapture(const std::string& path, LoopState* loop) {
    char error[PCAP_ERRBUF_SIZE];
    pcap_t* pcap = pcap_open_offline(path.c_str(), error);
    if (pcap == nullptr) {
        fprintf(stderr, "pcap_open_offline: %s\n", error);
        exit(1);
    }
    loop->packets = 0;
    while (pcap_dispatch(pcap, -1, DecodeAndMonitor, reinterpret_cast<u_char*>(loop)) > 0) {
    }
    pcap_close(pcap);
    return loop->packets;
}

void SetNanosecondsPerPacket(benchmark::State& state, long packets) {
    state.SetItemsProcessed(state.iterations() * packets);
    // Seconds per packet ("n" = nanoseconds).
    state.counters["per_packet"] =
        benchmark::Counter(static_cast<double>(state.iterations() * packets),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void RunMixed(benchmark::State& state, bool monitor) {
    const std::string& capture = MixedCapture();
    Configure("time 60 flow flow-ip events");
    LoopState loop{};
    loop.monitor = monitor;
    long packets = 0;
    for (auto _ : state) {
        packets = ReadCapture(capture, &loop);
    }
    SetNanosecondsPerPacket(state, packets);
}

void BM_BareLibpcapReadMixed(benchmark::State& state) {
    const std::string& capture = MixedCapture();
    long packets = 0;
    for (auto _ : state) {
        packets = BareRead(capture).packets;
    }
    SetNanosecondsPerPacket(state, packets);
}
void BM_DecodeOnlyMixed(benchmark::State& state) {
    RunMixed(state, false);
}
void BM_PerfMonitorProcessMixed(benchmark::State& state) {
    RunMixed(state, true);
}

// ---- Address pairs ----

struct Frame {
    pcap_pkthdr header;
    velto_test::Bytes bytes;
};

// One UDP frame per pair: 10.(i) to 172.16.0.1, all in the same second.
const std::vector<Frame>& PairFrames() {
    static std::vector<Frame> frames = [] {
        std::vector<Frame> made(kPairs);
        for (uint32_t i = 0; i < kPairs; i++) {
            velto_test::Ipv4Spec ip;
            ip.source = 0x0a000000u | i;
            ip.destination = 0xac100001u;
            velto_test::UdpSpec udp;
            udp.source_port = static_cast<uint16_t>(1024 + i % 60000);
            made[i].bytes =
                velto_test::PacketBuilder().Ethernet().Ipv4(ip).Udp(udp).Payload("query").Build();
            made[i].header.ts.tv_sec = 1;
            made[i].header.caplen = made[i].header.len =
                static_cast<uint32_t>(made[i].bytes.size());
        }
        return made;
    }();
    return frames;
}

void RunPairs(benchmark::State& state, const std::string& words, bool monitor) {
    Configure(words);
    std::vector<Frame> frames = PairFrames();  // the decoders may write into a frame
    Packet packet;
    for (auto _ : state) {
        for (int round = 0; round < kPacketsPerPair; round++) {
            for (Frame& frame : frames) {
                DecodeEthernetFrame(&packet, &frame.header, frame.bytes.data());
                if (monitor) {
                    PerfMonitorProcess(&packet, nullptr);
                }
                benchmark::DoNotOptimize(packet.ip_header);
            }
        }
        state.PauseTiming();
        XHashTable* table = perf_flow_stats.flow_ip_table;
        int pairs = table != nullptr ? kvxhash_count(table) : 0;
        state.counters["pairs"] = pairs;
        state.counters["table_bytes"] =
            static_cast<double>(PerfFlowIpFootprint(perfmon_config->flow_ip_memcap, pairs));
        if (table != nullptr) {
            PerfFlowIpReset(&perf_flow_stats);  // the next iteration starts empty
        }
        state.ResumeTiming();
    }
    SetNanosecondsPerPacket(state, static_cast<long>(kPairs) * kPacketsPerPair);
    state.counters["bytes_per_pair"] = static_cast<double>(PERF_FLOW_IP_BYTES_PER_PAIR);
}

std::string SmallCap() {
    uint64_t bytes = PERF_FLOW_IP_TABLE_BYTES + kSmallCapPairs * PERF_FLOW_IP_BYTES_PER_PAIR;
    return "time 60 flow-ip flow-ip-memcap " + std::to_string(bytes);
}

void BM_DecodeOnlyPairs(benchmark::State& state) {
    RunPairs(state, "time 60 flow-ip", false);
}
void BM_PerfMonitorPairs50MB(benchmark::State& state) {
    RunPairs(state, "time 60 flow flow-ip events", true);
}
void BM_PerfMonitorPairsReused(benchmark::State& state) {
    RunPairs(state, SmallCap(), true);
}

}  // namespace

BENCHMARK(BM_BareLibpcapReadMixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeOnlyMixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PerfMonitorProcessMixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeOnlyPairs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PerfMonitorPairs50MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PerfMonitorPairsReused)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
