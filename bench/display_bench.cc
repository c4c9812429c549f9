// Packet display benchmarks: the hex dump of a full-size payload, built in
// the dump buffer and written at once, against a baseline that writes the
// same listing with one stream call per byte; and the whole printout of a
// decoded TCP packet.  Output goes to /dev/null, so the figures are the
// formatting and stream costs only.
#include <benchmark/benchmark.h>
#include <pcap/pcap.h>

#include <cstdio>
#include <vector>

#include "capture.h"
#include "decode.h"
#include "engine_util.h"
#include "packet_display.h"
#include "payload_dump.h"
#include "velto_config.h"

namespace {

constexpr size_t kPayloadSize = 1460;  // a full Ethernet TCP segment

struct Setup {
    Setup() {
        config = VeltoConfigNew();
        VeltoConfigAddPolicy(config, PolicyConfigNew());
        config->run_mode = RUN_MODE_PACKET_DUMP;
        config->output_flags = OUTPUT_FLAG_APP_DATA | OUTPUT_FLAG_SHOW_DATA_LINK;
        current_config = config;
        InitGlobalTables();
        capture_datalink = 1;  // Ethernet
        sink = fopen("/dev/null", "w");
        payload.resize(kPayloadSize);
        for (size_t i = 0; i < kPayloadSize; i++) {
            payload[i] = static_cast<uint8_t>(i * 7);
        }
    }
    VeltoConfig* config;
    FILE* sink;
    std::vector<uint8_t> payload;
};

Setup& Shared() {
    static Setup setup;
    return setup;
}

// The same listing as PrintNetData without offsets, one stream call a byte.
void PerByteHexDump(FILE* stream, const uint8_t* bytes, size_t length) {
    for (size_t start = 0; start < length; start += 16) {
        size_t count = length - start < 16 ? length - start : 16;
        for (size_t i = 0; i < 16; i++) {
            if (i < count) {
                fprintf(stream, "%02X ", bytes[start + i]);
            } else {
                fputs("   ", stream);
            }
        }
        fputc(' ', stream);
        for (size_t i = 0; i < count; i++) {
            uint8_t byte = bytes[start + i];
            fputc(byte >= 0x20 && byte <= 0x7E ? byte : '.', stream);
        }
        fputc('\n', stream);
    }
    fputc('\n', stream);
}

void BM_PrintNetData(benchmark::State& state) {
    Setup& setup = Shared();
    for (auto _ : state) {
        PrintNetData(setup.sink, setup.payload.data(), static_cast<int>(kPayloadSize));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPayloadSize));
}
BENCHMARK(BM_PrintNetData);

void BM_PerByteHexDumpBaseline(benchmark::State& state) {
    Setup& setup = Shared();
    for (auto _ : state) {
        PerByteHexDump(setup.sink, setup.payload.data(), kPayloadSize);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPayloadSize));
}
BENCHMARK(BM_PerByteHexDumpBaseline);

void BM_PrintIpPacketTcp(benchmark::State& state) {
    Setup& setup = Shared();
    // Ethernet, IPv4 and TCP headers (20 bytes each, no options) and the payload.
    std::vector<uint8_t> frame = {0,    0x11, 0x22, 0x33, 0x44, 0x55, 0,
                                  0x66, 0x77, 0x88, 0x99, 0xAA, 0x08, 0x00};
    uint16_t total = static_cast<uint16_t>(40 + kPayloadSize);
    std::vector<uint8_t> ip = {0x45,
                               0,
                               static_cast<uint8_t>(total >> 8),
                               static_cast<uint8_t>(total),
                               0,
                               1,
                               0x40,
                               0,
                               64,
                               6,
                               0,
                               0,
                               10,
                               0,
                               0,
                               1,
                               10,
                               0,
                               0,
                               2};
    std::vector<uint8_t> tcp = {0x04, 0, 0,    80,   0,    0, 0, 1, 0, 0,
                                0,    0, 0x50, 0x18, 0x20, 0, 0, 0, 0, 0};
    frame.insert(frame.end(), ip.begin(), ip.end());
    frame.insert(frame.end(), tcp.begin(), tcp.end());
    frame.insert(frame.end(), setup.payload.begin(), setup.payload.end());
    pcap_pkthdr header{};
    header.caplen = header.len = static_cast<bpf_u_int32>(frame.size());
    Packet packet{};
    DecodeEthernetFrame(&packet, &header, frame.data());
    for (auto _ : state) {
        packet.flags = 0;  // printed again each round
        PrintIpPacket(setup.sink, 6, &packet);
    }
}
BENCHMARK(BM_PrintIpPacketTcp);

}  // namespace

BENCHMARK_MAIN();
