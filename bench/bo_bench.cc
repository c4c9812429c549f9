// Back Orifice detection benchmarks, each against a simple baseline in the
// same run:
// - BackOrificeProcess over the UDP datagrams of the shared mixed capture
//   (gen_mixed_capture.py, 200,000 packets; nearly every datagram is
//   rejected by the 16-bit check), and over a stream of real enciphered
//   datagrams (every key, so every one is deciphered and raises an event),
//   against a loop that only reads the same first bytes of each datagram;
// - the key tables built at configuration time, against the generator's
//   bare pass over the 65536 keys.
// Datagrams are decoded once, before timing; the figures are per datagram,
// over the whole capture and over its first 1024 datagrams (cache-resident,
// as a datagram the engine has just decoded is).
#include <benchmark/benchmark.h>
#include <pcap/pcap.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "decode.h"
#include "event_queue.h"
#include "mixed_capture.h"
#include "plugbase.h"
#include "preprocessors/vpp_bo.h"
#include "velto_config.h"

namespace {

constexpr long kMixedPackets = 200000;
constexpr int kEncipheredDatagrams = 4096;

using mixed_capture::RunCommand;

// Frames kept alive with the records decoded from them.
struct Datagrams {
    std::vector<std::unique_ptr<uint8_t[]>> frames;
    std::vector<std::unique_ptr<pcap_pkthdr>> headers;
    std::vector<Packet> packets;

    void Add(const uint8_t* bytes, const pcap_pkthdr& header) {
        frames.emplace_back(new uint8_t[header.caplen]);
        std::copy(bytes, bytes + header.caplen, frames.back().get());
        headers.emplace_back(new pcap_pkthdr(header));
        packets.emplace_back();
        DecodeEthernetFrame(&packets.back(), headers.back().get(), frames.back().get());
    }
};

struct Setup {
    Setup() {
        config = VeltoConfigNew();
        VeltoConfigAddPolicy(config, PolicyConfigNew());
        config->run_mode = RUN_MODE_IDS;
        current_config = config;
        parse_config = config;
        parse_policy_id = 0;
        runtime_policy_id = 0;
        EventQueueConfigSetup(config);
        BackOrificeConfigure(nullptr);
        parse_config = nullptr;
        ReadMixedCapture();
        MakeEnciphered();
    }

    void ReadMixedCapture() {
        char pattern[] = "/tmp/velto-bo-bench-XXXXXX";
        std::string dir = mkdtemp(pattern);
        std::string corpus = dir + "/corpus.txt";
        std::string capture = dir + "/mixed.pcap";
        mixed_capture::Make(capture, kMixedPackets, corpus, 4);
        char error[PCAP_ERRBUF_SIZE];
        pcap_t* pcap = pcap_open_offline(capture.c_str(), error);
        if (pcap == nullptr) {
            fprintf(stderr, "pcap_open_offline: %s\n", error);
            exit(1);
        }
        pcap_pkthdr* header = nullptr;
        const u_char* bytes = nullptr;
        while (pcap_next_ex(pcap, &header, &bytes) == 1) {
            mixed.Add(bytes, *header);
            if (mixed.packets.back().udp_header == nullptr) {
                mixed.frames.pop_back();
                mixed.headers.pop_back();
                mixed.packets.pop_back();
            }
        }
        pcap_close(pcap);
        RunCommand("rm -rf " + dir);
    }

    // Back Orifice pings under successive keys, to a port that is not the
    // trojan's, so that each is classified from its enciphered header.
    void MakeEnciphered() {
        constexpr uint8_t kPlain[] = {'*', '!', '*', 'Q', 'W', 'T', 'Y', '?', 29, 0, 0, 0, 0, 0, 0,
                                      0,   1,   'P', 'I', 'N', 'G', 0,   0,   0,  0, 0, 0, 0, 0};
        for (int i = 0; i < kEncipheredDatagrams; i++) {
            uint32_t state = static_cast<uint32_t>(i * 16);  // keys across the range
            std::vector<uint8_t> frame = {0,    0x11,
                                          0x22, 0x33,
                                          0x44, 0x55,
                                          0,    0x66,
                                          0x77, 0x88,
                                          0x99, 0xAA,
                                          0x08, 0x00,
                                          0x45, 0,
                                          0,    20 + 8 + sizeof kPlain,
                                          0,    1,
                                          0,    0,
                                          64,   17,
                                          0,    0,
                                          10,   0,
                                          0,    1,
                                          10,   0,
                                          0,    2,
                                          0x04, 0x01,
                                          0x04, 0x02,
                                          0,    8 + sizeof kPlain,
                                          0,    0};
            for (uint8_t byte : kPlain) {
                state = state * 214013u + 2531011u;
                frame.push_back(static_cast<uint8_t>(byte ^ (state >> 16)));
            }
            pcap_pkthdr header{};
            header.caplen = header.len = static_cast<bpf_u_int32>(frame.size());
            enciphered.Add(frame.data(), header);
        }
    }

    VeltoConfig* config;
    Datagrams mixed;
    Datagrams enciphered;
};

Setup& Shared() {
    static Setup setup;
    return setup;
}

// The first `count` datagrams (0: all of them) per iteration.
size_t Chosen(const Datagrams& datagrams, size_t count) {
    return count == 0 || count > datagrams.packets.size() ? datagrams.packets.size() : count;
}

void RunProcess(benchmark::State& state, Datagrams& datagrams, size_t count = 0) {
    size_t n = Chosen(datagrams, count);
    for (auto _ : state) {
        for (size_t i = 0; i < n; i++) {
            BackOrificeProcess(&datagrams.packets[i], nullptr);
            EventQueueReset();
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

// The same first bytes (0, 1, 6 and 7) of each datagram, summed.
void RunFirstBytes(benchmark::State& state, Datagrams& datagrams, size_t count = 0) {
    size_t n = Chosen(datagrams, count);
    for (auto _ : state) {
        uint32_t sum = 0;
        for (size_t i = 0; i < n; i++) {
            const Packet& packet = datagrams.packets[i];
            if (packet.payload_size >= 18) {
                const uint8_t* p = packet.payload;
                sum += static_cast<uint32_t>((p[0] << 8) | p[1]) ^ ((p[6] << 8) | p[7]);
            }
            EventQueueReset();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

// A packet the engine hands over was decoded a moment before: its record
// and frame are in the cache.  The first 1024 datagrams, over and over,
// stand for that; the whole capture pre-decoded mostly measures memory.
constexpr size_t kHotDatagrams = 1024;

void BM_BackOrificeMixedUdp(benchmark::State& state) {
    RunProcess(state, Shared().mixed);
    state.counters["datagrams"] = static_cast<double>(Shared().mixed.packets.size());
}
BENCHMARK(BM_BackOrificeMixedUdp);

void BM_FirstBytesMixedUdpBaseline(benchmark::State& state) {
    RunFirstBytes(state, Shared().mixed);
}
BENCHMARK(BM_FirstBytesMixedUdpBaseline);

void BM_BackOrificeMixedUdpHot(benchmark::State& state) {
    RunProcess(state, Shared().mixed, kHotDatagrams);
}
BENCHMARK(BM_BackOrificeMixedUdpHot);

void BM_FirstBytesMixedUdpHotBaseline(benchmark::State& state) {
    RunFirstBytes(state, Shared().mixed, kHotDatagrams);
}
BENCHMARK(BM_FirstBytesMixedUdpHotBaseline);

void BM_BackOrificeEnciphered(benchmark::State& state) {
    RunProcess(state, Shared().enciphered);
}
BENCHMARK(BM_BackOrificeEnciphered);

void BM_FirstBytesEncipheredBaseline(benchmark::State& state) {
    RunFirstBytes(state, Shared().enciphered);
}
BENCHMARK(BM_FirstBytesEncipheredBaseline);

void BM_BuildKeyTables(benchmark::State& state) {
    for (auto _ : state) {
        BackOrificeBuildKeyTables();
    }
}
BENCHMARK(BM_BuildKeyTables)->Unit(benchmark::kMillisecond);

void BM_GeneratorPassBaseline(benchmark::State& state) {
    constexpr uint8_t kMagic[] = {'*', '!', '*', 'Q', 'W', 'T', 'Y', '?'};
    for (auto _ : state) {
        uint32_t sink = 0;
        for (uint32_t seed = 0; seed < 65536; seed++) {
            uint32_t value = seed;
            for (uint8_t byte : kMagic) {
                value = value * 214013u + 2531011u;
                sink += static_cast<uint8_t>(byte ^ (value >> 16));
            }
        }
        benchmark::DoNotOptimize(sink);
    }
}
BENCHMARK(BM_GeneratorPassBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
