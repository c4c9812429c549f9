// TCP tracking on the packet road: the whole engine reading a capture as
// `velto -q -N -H -l DIR -c FILE -r CAPTURE` with only TCP tracked and every port
// set to `ports both none` (no reassembly), beside the bare libpcap read
// loop over the same file and the engine with an empty configuration
// (reading and decoding only), all in the same run.  Packets per second.
//
// Workloads, written once into a temporary directory:
//   - a bulk transfer of 10,000 concurrent connections visited in turn,
//     990,000 packets: each connection's handshake, 46 server segments of
//     512 bytes each acknowledged by the client, and both sides' FIN and ACK;
//   - the shared mixed capture (gen_mixed_capture.py), one million packets,
//     where nearly every TCP packet is a mid-stream pickup of a new flow.
// The engine runs in a forked child through RunEngine, as the program does.
//
// Beside them, reassembly with rules: the bulk transfer through the engine
// as `velto -q -H -c FILE` with the first 1,000 patterns of the shared
// et-fast-patterns.hex as content rules and alert_fast to a file, once with
// port 80 reassembled and once with no port reassembled, and the bare read
// loop: packets per second, Mbit/s of the capture and each run's peak
// memory (the child's maximum resident set).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <pcap/pcap.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bare_read.h"
#include "velto.h"
#include "wire_frames.h"

namespace {

constexpr uint32_t kConnections = 10000;
constexpr int kServerSegments = 46;
constexpr size_t kSegmentBytes = 512;
constexpr long kMixedPackets = 1000000;
constexpr size_t kEthernetHeader = 14;
constexpr size_t kIpv4Header = 20;
constexpr size_t kTcpHeader = 20;
constexpr uint8_t kFin = 0x01;
constexpr uint8_t kSyn = 0x02;
constexpr uint8_t kPsh = 0x08;
constexpr uint8_t kAck = 0x10;
constexpr uint16_t kServerPort = 80;

bool RunCommand(const std::string& command) {
    return system(command.c_str()) == 0;
}

// Writes Ethernet/IPv4/TCP frames with correct checksums.
class BulkWriter {
  public:
    explicit BulkWriter(const std::string& path) {
        pcap_ = pcap_open_dead(DLT_EN10MB, 65535);
        dumper_ = pcap_dump_open(pcap_, path.c_str());
        if (dumper_ == nullptr) {
            fprintf(stderr, "pcap_dump_open(%s) failed\n", path.c_str());
            exit(1);
        }
    }
    ~BulkWriter() {
        pcap_dump_close(dumper_);
        pcap_close(pcap_);
    }
    // Host-order addresses and numbers.
    void Segment(uint32_t source, uint16_t source_port, uint32_t destination,
                 uint16_t destination_port, uint32_t seq, uint32_t ack, uint8_t flags,
                 size_t payload) {
        const size_t length = kEthernetHeader + kIpv4Header + kTcpHeader + payload;
        frame_.assign(length, 0x61);
        uint8_t* eth = frame_.data();
        memset(eth, 0, kEthernetHeader);
        eth[12] = 0x08;  // IPv4
        uint8_t* ip = eth + kEthernetHeader;
        memset(ip, 0, kIpv4Header);
        ip[0] = 0x45;
        Put16(ip + 2, static_cast<uint16_t>(kIpv4Header + kTcpHeader + payload));
        ip[8] = 64;
        ip[9] = 6;  // TCP
        Put32(ip + 12, source);
        Put32(ip + 16, destination);
        Put16(ip + 10, InternetChecksum(ip, kIpv4Header, 0));
        uint8_t* tcp = ip + kIpv4Header;
        memset(tcp, 0, kTcpHeader);
        Put16(tcp, source_port);
        Put16(tcp + 2, destination_port);
        Put32(tcp + 4, seq);
        Put32(tcp + 8, ack);
        tcp[12] = 0x50;
        tcp[13] = flags;
        Put16(tcp + 14, 65535);
        const uint32_t segment = static_cast<uint32_t>(kTcpHeader + payload);
        uint32_t pseudo = (source >> 16) + (source & 0xFFFF) + (destination >> 16) +
                          (destination & 0xFFFF) + 6 + segment;
        Put16(tcp + 16, InternetChecksum(tcp, segment, pseudo));
        pcap_pkthdr header{};
        header.ts.tv_sec = 1700000000 + static_cast<time_t>(packets_ / 100000);
        header.ts.tv_usec = static_cast<suseconds_t>(packets_ % 100000 * 10);
        header.caplen = header.len = static_cast<uint32_t>(length);
        pcap_dump(reinterpret_cast<u_char*>(dumper_), &header, frame_.data());
        packets_++;
    }
    long packets() const { return packets_; }

  private:
    pcap_t* pcap_ = nullptr;
    pcap_dumper_t* dumper_ = nullptr;
    std::vector<uint8_t> frame_;
    long packets_ = 0;
};

// Step `step` of connection `id`'s script; false past its end.
bool ConnectionStep(BulkWriter& writer, uint32_t id, int step) {
    const uint32_t client = 0x0a000000u | id;
    const uint32_t server = 0xc0a80000u | (id % 200);
    const auto port = static_cast<uint16_t>(1024 + id % 60000);
    const uint32_t c = id * 7919u;
    const uint32_t s = id * 104729u;
    auto from_client = [&](uint32_t seq, uint32_t ack, uint8_t flags) {
        writer.Segment(client, port, server, kServerPort, seq, ack, flags, 0);
    };
    auto from_server = [&](uint32_t seq, uint32_t ack, uint8_t flags, size_t payload) {
        writer.Segment(server, kServerPort, client, port, seq, ack, flags, payload);
    };
    const uint32_t data_end = s + 1 + kServerSegments * kSegmentBytes;
    const int data_steps = 2 * kServerSegments;
    if (step == 0) {
        from_client(c, 0, kSyn);
    } else if (step == 1) {
        from_server(s, c + 1, kSyn | kAck, 0);
    } else if (step == 2) {
        from_client(c + 1, s + 1, kAck);
    } else if (step < 3 + data_steps) {
        const int segment = (step - 3) / 2;
        const uint32_t seq = s + 1 + static_cast<uint32_t>(segment * kSegmentBytes);
        if ((step - 3) % 2 == 0) {
            from_server(seq, c + 1, kPsh | kAck, kSegmentBytes);
        } else {
            from_client(c + 1, seq + kSegmentBytes, kAck);
        }
    } else if (step == 3 + data_steps) {
        from_server(data_end, c + 1, kFin | kAck, 0);
    } else if (step == 4 + data_steps) {
        from_client(c + 1, data_end + 1, kAck);
    } else if (step == 5 + data_steps) {
        from_client(c + 1, data_end + 1, kFin | kAck);
    } else if (step == 6 + data_steps) {
        from_server(data_end + 1, c + 2, kAck, 0);
    } else {
        return false;
    }
    return true;
}

struct Workload {
    std::string dir;
    std::string bulk;
    long bulk_packets = 0;
    std::string mixed;
    std::string tcp_conf;
    std::string empty_conf;
    std::string rules_on_conf;   // port 80 reassembled, 1,000 content rules
    std::string rules_off_conf;  // nothing reassembled, the same rules
};

constexpr int kRulePatterns = 1000;

// The first patterns of the shared list as content rules.
void WriteRules(const std::string& path) {
    std::ifstream patterns(std::string(VELTO_BENCH_DATA) + "/et-fast-patterns.hex");
    std::ofstream rules(path);
    std::string hex;
    for (int sid = 1000001; sid <= 1000000 + kRulePatterns && std::getline(patterns, hex); sid++) {
        std::string spaced;
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            spaced += (spaced.empty() ? "" : " ") + hex.substr(i, 2);
        }
        rules << "alert tcp any any -> any any (msg:\"pattern " << sid << "\"; content:\"|"
              << spaced << "|\"; sid:" << sid << ";)\n";
    }
}

const Workload& GetWorkload() {
    static Workload workload = [] {
        Workload w;
        char pattern[] = "/tmp/velto-tcp-road-bench-XXXXXX";
        w.dir = mkdtemp(pattern);
        w.bulk = w.dir + "/bulk.pcap";
        w.mixed = w.dir + "/mixed.pcap";
        w.tcp_conf = w.dir + "/tcp.conf";
        w.empty_conf = w.dir + "/empty.conf";
        {
            BulkWriter writer(w.bulk);
            for (int step = 0;; step++) {
                bool any = false;
                for (uint32_t id = 0; id < kConnections; id++) {
                    any = ConnectionStep(writer, id, step) || any;
                }
                if (!any) {
                    break;
                }
            }
            w.bulk_packets = writer.packets();
        }
        std::ofstream(w.tcp_conf) << "preprocessor stream5_global: track_udp no\n"
                                     "preprocessor stream5_tcp: ports both none\n";
        std::ofstream(w.empty_conf) << "";
        WriteRules(w.dir + "/patterns.rules");
        w.rules_on_conf = w.dir + "/rules-on.conf";
        w.rules_off_conf = w.dir + "/rules-off.conf";
        const std::string rules =
            "output alert_fast: alerts.txt\ninclude " + w.dir + "/patterns.rules\n";
        // 10,000 connections each holding a few segments need more than
        // the default 8 MB of stream memory; below it every allocation
        // prunes sessions and the run measures their churn instead.
        std::ofstream(w.rules_on_conf) << "preprocessor stream5_global: track_udp no, "
                                          "memcap 67108864\n"
                                          "preprocessor stream5_tcp: ports both 80\n"
                                       << rules;
        std::ofstream(w.rules_off_conf) << "preprocessor stream5_global: track_udp no, "
                                           "memcap 67108864\n"
                                           "preprocessor stream5_tcp: ports both none\n"
                                        << rules;
        std::string data = VELTO_BENCH_DATA;
        std::string corpus = w.dir + "/corpus.txt";
        if (!RunCommand("python3 " + data + "/gen_traffic_text.py 8 > " + corpus) ||
            !RunCommand("python3 " + data + "/gen_mixed_capture.py " + w.mixed + " " +
                        std::to_string(kMixedPackets) + " " + corpus)) {
            fprintf(stderr, "could not make the workload in %s\n", w.dir.c_str());
            exit(1);
        }
        return w;
    }();
    return workload;
}

// The engine over `capture` with `conf`, in a child: its wall seconds
// (and its peak resident kilobytes in `peak_kb`).  Without `logging`, -N.
double RunEngineOver(const std::string& conf, const std::string& capture, bool logging = false,
                     long* peak_kb = nullptr) {
    fflush(nullptr);  // nothing buffered may be written twice
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        std::vector<std::string> words = {"velto", "-q", "-H", "-l",   GetWorkload().dir,
                                          "-c",    conf, "-r", capture};
        if (!logging) {
            words.insert(words.begin() + 1, "-N");
        }
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        saved_argc = static_cast<int>(words.size());
        saved_argv = argv.data();
        RunEngine(saved_argc, saved_argv);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    if (peak_kb != nullptr) {
        *peak_kb = usage.ru_maxrss;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "the engine failed on %s\n", capture.c_str());
        exit(1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Per iteration one run of each: TCP tracking (the iteration time), the
// empty configuration and the bare read loop.
void Measure(benchmark::State& state, const std::string& capture, long packets) {
    const Workload& w = GetWorkload();
    double tracking = 0;
    double decoding = 0;
    double bare = 0;
    for (auto _ : state) {
        double seconds = RunEngineOver(w.tcp_conf, capture);
        tracking += seconds;
        decoding += RunEngineOver(w.empty_conf, capture);
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(BareRead(capture).bytes);
        bare += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
    }
    const double runs = static_cast<double>(state.iterations()) * static_cast<double>(packets);
    state.SetItemsProcessed(state.iterations() * packets);
    state.counters["tcp_pkts_per_s"] = runs / tracking;
    state.counters["decode_only_pkts_per_s"] = runs / decoding;
    state.counters["bare_pkts_per_s"] = runs / bare;
    state.counters["tcp_to_bare"] = tracking / bare;
}

void BM_TcpTrackingBulkTransfer(benchmark::State& state) {
    const Workload& w = GetWorkload();
    Measure(state, w.bulk, w.bulk_packets);
}

void BM_TcpTrackingMixedCapture(benchmark::State& state) {
    Measure(state, GetWorkload().mixed, kMixedPackets);
}

// Per iteration: reassembly on (the iteration time), reassembly off, the
// bare read loop, over the bulk transfer with the pattern rules.
void BM_ReassemblyWithRulesBulkTransfer(benchmark::State& state) {
    const Workload& w = GetWorkload();
    double on = 0;
    double off = 0;
    double bare = 0;
    long peak_on = 0;
    long peak_off = 0;
    for (auto _ : state) {
        const double seconds = RunEngineOver(w.rules_on_conf, w.bulk, true, &peak_on);
        on += seconds;
        off += RunEngineOver(w.rules_off_conf, w.bulk, true, &peak_off);
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(BareRead(w.bulk).bytes);
        bare += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
    }
    const auto iterations = static_cast<double>(state.iterations());
    const double packets = iterations * static_cast<double>(w.bulk_packets);
    std::ifstream capture(w.bulk, std::ios::binary | std::ios::ate);
    const double megabits = iterations * static_cast<double>(capture.tellg()) * 8 / 1e6;
    state.counters["reassembly_pkts_per_s"] = packets / on;
    state.counters["no_reassembly_pkts_per_s"] = packets / off;
    state.counters["bare_pkts_per_s"] = packets / bare;
    state.counters["reassembly_mbit_per_s"] = megabits / on;
    state.counters["no_reassembly_mbit_per_s"] = megabits / off;
    state.counters["reassembly_peak_mb"] = static_cast<double>(peak_on) / 1024;
    state.counters["no_reassembly_peak_mb"] = static_cast<double>(peak_off) / 1024;
}

BENCHMARK(BM_TcpTrackingBulkTransfer)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
BENCHMARK(BM_TcpTrackingMixedCapture)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
BENCHMARK(BM_ReassemblyWithRulesBulkTransfer)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const Workload& w = GetWorkload();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    RunCommand("rm -rf " + w.dir);
    return 0;
}
