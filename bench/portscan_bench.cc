// Port-scan detection per packet, beside decoding the same frames alone (the
// decode-only loop is the baseline of the same run):
// - a SYN flood of one million packets from random sources at one host,
//   with every fourth packet a reset back without a session (counted from
//   both sides), under the default memory cap: nearly every packet needs a
//   new scanner tracker, so the table is full and reuses its least recent
//   node through the reuse test on every one;
// - the shared mixed capture (gen_mixed_capture.py, 300,000 packets).
// Each run reports the tracker table's bytes and trackers at its end.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <pcap/pcap.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "capture.h"
#include "decode.h"
#include "kvutil/kvxhash.h"
#include "plugbase.h"
#include "preprocessors/portscan.h"
#include "preprocessors/vpp_portscan.h"
#include "rules.h"
#include "stream_api.h"
#include "support/packet_builder.h"
#include "support/temp_dir.h"
#include "velto_config.h"

namespace {

constexpr int kFloodPackets = 1000000;
constexpr long kMixedPackets = 300000;

struct Frame {
    pcap_pkthdr header;
    std::vector<uint8_t> bytes;
};

// Resets without a session are analysed a second time only while a stream
// interface is present; this one answers for no session.
uint32_t NoFlags(void*) {
    return 0;
}
int NoDirection(Packet*) {
    return 0;
}
const StreamInterface kStream = {
    .version = STREAM_API_VERSION,
    .markPacketDirection = NoDirection,
    .readFlagBits = NoFlags,
};

std::vector<Frame> SynFlood() {
    std::vector<Frame> frames;
    frames.reserve(kFloodPackets);
    std::mt19937 random(120);
    std::uniform_int_distribution<uint32_t> address(0x0b000000u, 0xdfffffffu);
    const uint32_t target = velto_test::Ipv4Address("192.168.0.1");
    for (int i = 0; i < kFloodPackets; i++) {
        uint32_t source = address(random);
        auto port = static_cast<uint16_t>(1 + i % 1024);
        bool reset = i % 4 == 3;
        velto_test::Ipv4Spec ip{.source = reset ? target : source,
                                .destination = reset ? source : target};
        velto_test::TcpSpec tcp{
            .source_port = reset ? port : uint16_t{40000},
            .destination_port = reset ? uint16_t{40000} : port,
            .flags = reset ? uint8_t{velto_test::TCP_RST} : uint8_t{velto_test::TCP_SYN}};
        Frame frame{};
        frame.bytes = velto_test::PacketBuilder().Ethernet().Ipv4(ip).Tcp(tcp).Build();
        frame.header.ts.tv_sec = 1000 + i / 10000;  // 10,000 packets a second
        frame.header.ts.tv_usec = i % 10000 * 100;
        frame.header.caplen = frame.header.len = static_cast<uint32_t>(frame.bytes.size());
        frames.push_back(std::move(frame));
    }
    return frames;
}

std::vector<Frame> ReadFrames(const std::string& path) {
    char error[PCAP_ERRBUF_SIZE];
    pcap_t* pcap = pcap_open_offline(path.c_str(), error);
    if (pcap == nullptr) {
        fprintf(stderr, "pcap_open_offline: %s\n", error);
        exit(1);
    }
    std::vector<Frame> frames;
    pcap_pkthdr* header = nullptr;
    const u_char* bytes = nullptr;
    while (pcap_next_ex(pcap, &header, &bytes) == 1) {
        frames.push_back({*header, std::vector<uint8_t>(bytes, bytes + header->caplen)});
    }
    pcap_close(pcap);
    return frames;
}

std::vector<Frame> MixedCapture() {
    velto_test::TempDir dir;
    std::string data = VELTO_BENCH_DATA;
    std::string corpus = dir.PathOf("corpus.txt");
    std::string capture = dir.PathOf("mixed.pcap");
    std::string make_corpus = "python3 " + data + "/gen_traffic_text.py 8 > " + corpus;
    std::string make_capture = "python3 " + data + "/gen_mixed_capture.py " + capture + " " +
                               std::to_string(kMixedPackets) + " " + corpus;
    if (system(make_corpus.c_str()) != 0 || system(make_capture.c_str()) != 0) {
        fprintf(stderr, "could not make the mixed capture\n");
        exit(1);
    }
    return ReadFrames(capture);
}

const std::vector<Frame>& Workload(int which) {
    static const std::vector<Frame> flood = SynFlood();
    static const std::vector<Frame> mixed = MixedCapture();
    return which == 0 ? flood : mixed;
}

const char* WorkloadName(int which) {
    return which == 0 ? "syn_flood" : "mixed_capture";
}

// A configuration in force with `kvportscan` at its defaults (memory cap
// 1 MiB, TCP and UDP, every scan type, sense level low) and no outputs.
void Configure() {
    static VeltoConfig* config = nullptr;
    if (config != nullptr) {
        PortscanCleanExit(PLUGIN_SIGNAL_EXIT, nullptr);
        FreePluginRegistries();
        FreeRuleRecords(config);
        VeltoConfigFree(config);
    }
    config = VeltoConfigNew();
    config->logging_flags |= LOGGING_FLAG_QUIET;
    VeltoConfigAddPolicy(config, PolicyConfigNew());
    PrepareRuleRecords(config);
    current_config = config;
    parse_config = config;
    PortscanConfigure(nullptr);
    stream_interface = &kStream;
}

void Decode(const Frame& frame, Packet* packet) {
    *packet = Packet{};
    DecodeEthernetFrame(packet, &frame.header, const_cast<uint8_t*>(frame.bytes.data()));
}

void BM_DecodeOnly(benchmark::State& state) {
    const std::vector<Frame>& frames = Workload(static_cast<int>(state.range(0)));
    Configure();  // the decoder reads the configuration in force
    Packet packet{};
    for (auto _ : state) {
        for (const Frame& frame : frames) {
            Decode(frame, &packet);
            benchmark::DoNotOptimize(packet.ip_header);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(frames.size()));
    state.SetLabel(WorkloadName(static_cast<int>(state.range(0))));
}

void BM_DecodeAndPortscan(benchmark::State& state) {
    const std::vector<Frame>& frames = Workload(static_cast<int>(state.range(0)));
    Packet packet{};
    for (auto _ : state) {
        state.PauseTiming();
        Configure();  // an empty table for every pass
        state.ResumeTiming();
        for (const Frame& frame : frames) {
            Decode(frame, &packet);
            RecordPacketTime(frame.header.ts.tv_sec);
            PortscanProcess(&packet, nullptr);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(frames.size()));
    state.SetLabel(WorkloadName(static_cast<int>(state.range(0))));
    state.counters["table_bytes"] = static_cast<double>(portscan_hash->mc.memused);
    state.counters["memcap"] = static_cast<double>(portscan_hash->mc.memcap);
    state.counters["trackers"] = kvxhash_count(portscan_hash);
}

BENCHMARK(BM_DecodeOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeAndPortscan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
