// Packet log benchmarks, each beside a simple baseline in the same run, over
// the packets of the shared mixed capture (gen_mixed_capture.py, 20,000
// packets decoded once and logged in turn), every file on tmpfs:
// - log_tcpdump records per second, flushed after each packet and with -f
//   (no flushing), against a bare pcap_dump loop (with and without fflush)
//   over the same frames;
// - log_ascii packets per second (open, append, close per packet) against
//   opening, appending the same text and closing a file per packet;
// - unified2 event and packet record pairs per second, with and without a
//   masked range in every payload, against two plain write calls of the
//   same bytes per pair; heap allocations per record are counted (the
//   output assembles records in static buffers: none expected).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pcap/pcap.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "alert_file.h"
#include "allocation_counter.h"
#include "capture.h"
#include "decode.h"
#include "engine_util.h"
#include "obfuscation.h"
#include "output-plugins/vpo_log_ascii.h"
#include "output-plugins/vpo_log_tcpdump.h"
#include "output-plugins/vpo_unified2.h"
#include "packet_display.h"
#include "plugbase.h"
#include "support/temp_dir.h"
#include "velto_config.h"
#include "wire.h"

namespace {

constexpr long kPackets = 20000;
constexpr long kTcpdumpRecords = 200000;  // about 110 MB of records
constexpr long kAsciiPackets = 20000;     // one open, append and close each
constexpr long kUnified2Pairs = 1000000;  // rolls at the default 128 MiB
constexpr uint16_t kMaskedLength = 8;     // bytes masked at the payload start

// Each part on the heap: the decoded record points into the others.
struct Frame {
    std::unique_ptr<pcap_pkthdr> header;
    std::unique_ptr<uint8_t[]> bytes;
    std::unique_ptr<Packet> packet;
};

struct Workload {
    Workload() {
        setenv("TMPDIR", "/dev/shm", 1);
        temp = std::make_unique<velto_test::TempDir>();
        std::string corpus = temp->PathOf("corpus.txt");
        std::string capture = temp->PathOf("mixed.pcap");
        std::string data = VELTO_BENCH_DATA;
        std::string make = "python3 " + data + "/gen_traffic_text.py 4 > " + corpus +
                           " && python3 " + data + "/gen_mixed_capture.py " + capture + " " +
                           std::to_string(kPackets) + " " + corpus;
        if (system(make.c_str()) != 0) {
            fprintf(stderr, "could not make the workload in %s\n", temp->path().c_str());
            exit(1);
        }
        config = VeltoConfigNew();
        VeltoConfigAddPolicy(config, PolicyConfigNew());
        config->run_mode = RUN_MODE_IDS;
        config->output_flags = OUTPUT_FLAG_USE_UTC;
        config->log_dir = strdup(temp->MakeDir("logs").c_str());
        current_config = config;
        InitGlobalTables();
        capture_datalink = DLT_EN10MB;
        capture_snaplen = 65535;
        Load(capture);
    }

    void Load(const std::string& path) {
        char error[PCAP_ERRBUF_SIZE];
        pcap_t* pcap = pcap_open_offline(path.c_str(), error);
        if (pcap == nullptr) {
            fprintf(stderr, "%s\n", error);
            exit(1);
        }
        pcap_pkthdr* header = nullptr;
        const u_char* bytes = nullptr;
        while (pcap_next_ex(pcap, &header, &bytes) == 1) {
            Frame frame;
            frame.header = std::make_unique<pcap_pkthdr>(*header);
            frame.bytes.reset(new uint8_t[header->caplen]);
            memcpy(frame.bytes.get(), bytes, header->caplen);
            frame.packet = std::make_unique<Packet>();
            DecodeEthernetFrame(frame.packet.get(), frame.header.get(), frame.bytes.get());
            frames.push_back(std::move(frame));
        }
        pcap_close(pcap);
    }

    Packet* PacketAt(long i) { return frames[static_cast<size_t>(i) % frames.size()].packet.get(); }
    std::string Logs() const { return config->log_dir; }
    // Removes what a benchmark wrote.
    void EmptyLogs() const {
        std::string command = "rm -rf " + Logs() + "/*";
        if (system(command.c_str()) != 0) {
            fprintf(stderr, "could not empty %s\n", Logs().c_str());
        }
    }

    std::unique_ptr<velto_test::TempDir> temp;
    VeltoConfig* config;
    std::vector<Frame> frames;
};

Workload& Shared() {
    static Workload workload;
    return workload;
}

void SetFlushing(bool flush) {
    if (flush) {
        Shared().config->output_flags &= ~OUTPUT_FLAG_LINE_BUFFER;
    } else {
        Shared().config->output_flags |= OUTPUT_FLAG_LINE_BUFFER;
    }
}

// ---- log_tcpdump ----

void BM_LogTcpdump(benchmark::State& state) {
    Workload& w = Shared();
    bool flush = state.range(0) != 0;
    SetFlushing(flush);
    std::string name = w.Logs() + "/t.pcap";
    LogTcpdumpContext* log = LogTcpdumpParseArgs((name + " 1G").c_str());
    LogTcpdumpPostConfig(0, log);
    long i = 0;
    unsigned long before = allocations;
    for (auto _ : state) {
        LogTcpdump(w.PacketAt(i++), nullptr, log, nullptr);
    }
    state.counters["allocs_per_record"] =
        static_cast<double>(allocations - before) / static_cast<double>(i);
    VpoLogTcpdumpCleanExitFunc(0, log);  // the quiet run's file is removed
    SetFlushing(true);
    state.SetItemsProcessed(state.iterations());
    w.EmptyLogs();
}
BENCHMARK(BM_LogTcpdump)->ArgName("flush")->Arg(1)->Arg(0)->Iterations(kTcpdumpRecords);

void BM_BarePcapDump(benchmark::State& state) {
    Workload& w = Shared();
    bool flush = state.range(0) != 0;
    pcap_t* dead = pcap_open_dead(DLT_EN10MB, 65535);
    pcap_dumper_t* dumper = pcap_dump_open(dead, (w.Logs() + "/bare.pcap").c_str());
    long i = 0;
    for (auto _ : state) {
        Packet* packet = w.PacketAt(i++);
        pcap_dump(reinterpret_cast<u_char*>(dumper), packet->capture_header, packet->frame);
        if (flush) {
            pcap_dump_flush(dumper);
        }
    }
    pcap_dump_close(dumper);
    pcap_close(dead);
    state.SetItemsProcessed(state.iterations());
    w.EmptyLogs();
}
BENCHMARK(BM_BarePcapDump)->ArgName("flush")->Arg(1)->Arg(0)->Iterations(kTcpdumpRecords);

// ---- log_ascii ----

char kMessage[] = "BENCH logged packet";

void BM_LogAscii(benchmark::State& state) {
    Workload& w = Shared();
    long i = 0;
    for (auto _ : state) {
        LogAscii(w.PacketAt(i++), kMessage, nullptr, nullptr);
    }
    state.SetItemsProcessed(state.iterations());
    w.EmptyLogs();
}
BENCHMARK(BM_LogAscii)->Iterations(kAsciiPackets);

// The same text per packet, opened, appended and closed under a path of
// the same depth (host directory, one file per protocol).
void BM_OpenAppendClose(benchmark::State& state) {
    Workload& w = Shared();
    struct Entry {
        std::string path;
        std::string text;
    };
    std::vector<Entry> entries;
    for (long i = 0; i < kAsciiPackets; i++) {
        Packet* packet = w.PacketAt(i);
        if (packet->ip_header == nullptr) {
            continue;
        }
        char* text = nullptr;
        size_t length = 0;
        FILE* stream = open_memstream(&text, &length);
        fprintf(stream, "[**] %s [**]\n", kMessage);
        PrintIpPacket(stream, packet->ip_header[IPV4_PROTOCOL_OFFSET], packet);
        fclose(stream);
        in_addr host{};
        host.s_addr = ConversationHost(packet);
        std::string directory = w.Logs() + "/" + inet_ntoa(host);
        mkdir(directory.c_str(), 0775);
        entries.push_back(
            {directory + "/" + std::to_string(packet->ip_header[IPV4_PROTOCOL_OFFSET]),
             std::string(text, length)});
        free(text);
    }
    size_t i = 0;
    for (auto _ : state) {
        const Entry& entry = entries[i++ % entries.size()];
        FILE* file = fopen(entry.path.c_str(), "a");
        fwrite(entry.text.data(), 1, entry.text.size(), file);
        fclose(file);
    }
    state.SetItemsProcessed(state.iterations());
    w.EmptyLogs();
}
BENCHMARK(BM_OpenAppendClose)->Iterations(kAsciiPackets);

// ---- unified2 ----

AlertEvent EventFor(long i) {
    auto id = static_cast<uint32_t>(i + 1);
    return {1, 1000, 1, 2, 3, id, id, 1262347200, 0};
}

void BM_Unified2Pairs(benchmark::State& state) {
    Workload& w = Shared();
    bool masked = state.range(0) != 0;
    Unified2Config* u2 = Unified2ParseArgs(("filename " + w.Logs() + "/u2").c_str(), "u2");
    Unified2PostConfig(0, u2);
    long i = 0;
    unsigned long output_allocations = 0;  // those of the two output calls only
    for (auto _ : state) {
        Packet* packet = w.PacketAt(i);
        if (masked) {
            obfuscation_api->resetObfuscationEntries();
            if (packet->payload_size >= kMaskedLength) {
                obfuscation_api->addObfuscationEntry(packet, 0, kMaskedLength, 'X');
            }
        }
        AlertEvent event = EventFor(i++);
        unsigned long before = allocations;
        Unified2Alert(packet, nullptr, u2, &event);
        Unified2Log(packet, nullptr, u2, &event);
        output_allocations += allocations - before;
    }
    state.counters["allocs_per_record"] =
        static_cast<double>(output_allocations) / static_cast<double>(2 * i);
    obfuscation_api->resetObfuscationEntries();
    Unified2CleanExit(0, u2);
    state.SetItemsProcessed(state.iterations());
    w.EmptyLogs();
}
BENCHMARK(BM_Unified2Pairs)->ArgName("masked")->Arg(0)->Arg(1)->Iterations(kUnified2Pairs);

// The baseline: the same bytes (a 60-byte event record, the packet record's
// 36 bytes and the frame) assembled in a buffer and written with two plain
// write calls per pair.
void BM_PlainWritePairs(benchmark::State& state) {
    Workload& w = Shared();
    int fd = open((w.Logs() + "/plain").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    static uint8_t event_record[60];
    static uint8_t packet_record[UNIFIED2_RECORD_BUFFER_SIZE];
    constexpr size_t kPacketStart = 36;
    constexpr off_t kRollBytes = 128 << 20;
    long i = 0;
    off_t written = 0;
    for (auto _ : state) {
        Packet* packet = w.PacketAt(i++);
        uint32_t caplen = packet->capture_header->caplen;
        memcpy(event_record + 4, &i, sizeof i);
        memcpy(packet_record + 4, &i, sizeof i);
        memcpy(packet_record + kPacketStart, packet->frame, caplen);
        written += write(fd, event_record, sizeof event_record);
        written += write(fd, packet_record, kPacketStart + caplen);
        if (written > kRollBytes) {  // keep tmpfs use as the output's rolls would
            benchmark::DoNotOptimize(ftruncate(fd, 0));
            lseek(fd, 0, SEEK_SET);
            written = 0;
        }
    }
    close(fd);
    state.SetItemsProcessed(state.iterations());
    w.EmptyLogs();
}
BENCHMARK(BM_PlainWritePairs)->Iterations(kUnified2Pairs);

}  // namespace

BENCHMARK_MAIN();
