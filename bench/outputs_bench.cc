// Text output benchmarks, each against a simple baseline in the same run:
// - a fast alert line with its addresses through the TextLog, against the
//   same line formatted with one snprintf and written with fwrite;
// - the packet dump of a decoded TCP packet through the text printer into
//   an alert output's log (the display's printers writing into the log, one
//   write per alert), against the display printing straight to a stream;
// - a masked copy of a full-size payload with three ranges, against a
//   memcpy of the payload and three memsets.
// Files are a null device of the benchmark's own (null_sink.h), so the
// figures are formatting and copying costs.
#include <benchmark/benchmark.h>
#include <pcap/pcap.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "alert_file.h"
#include "capture.h"
#include "decode.h"
#include "engine_util.h"
#include "kvutil/kvtext_log.h"
#include "null_sink.h"
#include "obfuscation.h"
#include "output-plugins/log_text.h"
#include "output-plugins/text_alert_log.h"
#include "output-plugins/vpo_alert_fast.h"
#include "packet_display.h"
#include "plugbase.h"
#include "support/temp_dir.h"
#include "velto_config.h"

namespace {

constexpr size_t kPayloadSize = 1460;  // a full Ethernet TCP segment

struct Setup {
    Setup() {
        config = VeltoConfigNew();
        VeltoConfigAddPolicy(config, PolicyConfigNew());
        config->run_mode = RUN_MODE_IDS;
        config->output_flags = OUTPUT_FLAG_APP_DATA | OUTPUT_FLAG_USE_UTC;
        current_config = config;
        InitGlobalTables();
        capture_datalink = 1;  // Ethernet
        null_device = bench::PrivateNullDevice(temp.path());
        sink = fopen(null_device.c_str(), "w");
        BuildFrame();
        header.caplen = header.len = static_cast<bpf_u_int32>(frame.size());
        DecodeEthernetFrame(&packet, &header, frame.data());
    }

    // Ethernet, IPv4 and TCP headers (no options) and the payload.
    void BuildFrame() {
        frame = {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0, 0x66, 0x77, 0x88, 0x99, 0xAA, 0x08, 0x00};
        uint16_t total = static_cast<uint16_t>(40 + kPayloadSize);
        const uint8_t ip[] = {0x45,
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
        const uint8_t tcp[] = {0x04, 0, 0,    80,   0,    0, 0, 1, 0, 0,
                               0,    0, 0x50, 0x18, 0x20, 0, 0, 0, 0, 0};
        frame.insert(frame.end(), ip, ip + sizeof ip);
        frame.insert(frame.end(), tcp, tcp + sizeof tcp);
        for (size_t i = 0; i < kPayloadSize; i++) {
            frame.push_back(static_cast<uint8_t>(i * 7));
        }
    }

    velto_test::TempDir temp;
    std::string null_device;
    VeltoConfig* config;
    FILE* sink;
    std::vector<uint8_t> frame;
    pcap_pkthdr header{};
    Packet packet{};
};

Setup& Shared() {
    static Setup setup;
    return setup;
}

AlertEvent kEvent = {1, 1000, 1, 0, 3, 1, 1, 0, 0};
char kMessage[] = "BENCH alert message of a typical length";

void BM_AlertFastLine(benchmark::State& state) {
    Setup& setup = Shared();
    std::string args = setup.null_device;
    AlertFastInit(args.data());
    void* context = nullptr;
    for (OutputCallbackNode* node = alert_output_funcs; node != nullptr; node = node->next) {
        context = node->data;
    }
    for (auto _ : state) {
        AlertFast(&setup.packet, kMessage, context, &kEvent);
    }
    AlertFastCleanExit(0, context);
    FreeOutputFuncList(&alert_output_funcs);
    FreeFuncDataList(&plugin_clean_exit_funcs);
    FreeFuncDataList(&plugin_restart_funcs);
}
BENCHMARK(BM_AlertFastLine);

void BM_SnprintfLineBaseline(benchmark::State& state) {
    Setup& setup = Shared();
    char line[512];
    for (auto _ : state) {
        char stamp[TIMESTAMP_BUFFER_SIZE];
        FormatPacketTimestamp(&setup.header.ts, stamp, sizeof stamp);
        int length = snprintf(line, sizeof line, "%s [**] [%u:%u:%u] %s [**] {%s} %s:%d -> %s:%d\n",
                              stamp, kEvent.sig_generator, kEvent.sig_id, kEvent.sig_rev, kMessage,
                              "TCP", "10.0.0.1", 1024, "10.0.0.2", 80);
        fwrite(line, 1, static_cast<size_t>(length), setup.sink);
        fflush(setup.sink);
    }
}
BENCHMARK(BM_SnprintfLineBaseline);

void BM_LogIpPacketTcp(benchmark::State& state) {
    Setup& setup = Shared();
    TextAlertLog* log = TextAlertLogNew(setup.null_device.c_str(), 65536, 1u << 30);
    for (auto _ : state) {
        LogIpPacket(log->log, &setup.packet);
        TextAlertLogFlush(log);
    }
    TextAlertLogFree(log);
}
BENCHMARK(BM_LogIpPacketTcp);

void BM_PrintIpPacketTcpBaseline(benchmark::State& state) {
    Setup& setup = Shared();
    for (auto _ : state) {
        setup.packet.flags = 0;  // printed again each round
        PrintIpPacket(setup.sink, 6, &setup.packet);
        fflush(setup.sink);
    }
}
BENCHMARK(BM_PrintIpPacketTcpBaseline);

void BM_ObfuscatedCopy(benchmark::State& state) {
    Setup& setup = Shared();
    obfuscation_api->resetObfuscationEntries();
    obfuscation_api->addObfuscationEntry(&setup.packet, 1000, 60, 'x');
    obfuscation_api->addObfuscationEntry(&setup.packet, 10, 40, 'x');
    obfuscation_api->addObfuscationEntry(&setup.packet, 1400, OBFUSCATE_TO_END, 'x');
    for (auto _ : state) {
        uint8_t* copy = nullptr;
        uint16_t length = 0;
        obfuscation_api->getObfuscatedPayload(&setup.packet, &copy, &length);
        benchmark::DoNotOptimize(copy);
        free(copy);
    }
    obfuscation_api->resetObfuscationEntries();
    setup.packet.flags = 0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPayloadSize));
}
BENCHMARK(BM_ObfuscatedCopy);

void BM_MemcpyMaskBaseline(benchmark::State& state) {
    Setup& setup = Shared();
    for (auto _ : state) {
        auto* copy = static_cast<uint8_t*>(malloc(kPayloadSize));
        memcpy(copy, setup.packet.payload, kPayloadSize);
        memset(copy + 10, 'x', 40);
        memset(copy + 1000, 'x', 60);
        memset(copy + 1400, 'x', kPayloadSize - 1400);
        benchmark::DoNotOptimize(copy);
        free(copy);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPayloadSize));
}
BENCHMARK(BM_MemcpyMaskBaseline);

}  // namespace

BENCHMARK_MAIN();
