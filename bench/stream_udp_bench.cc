// UDP tracking and expected channels, each beside a baseline of the same run:
// - Stream5Process over decoded frames with every UDP port marked tracked
//   through the stream interface (as a preprocessor marks its ports), beside
//   the decode-only loop over the same frames: packets per second.  Two
//   workloads: the shared mixed capture (gen_mixed_capture.py; a quarter
//   UDP, nearly every UDP packet a new flow; TCP and ICMP go through the
//   front end only) and 100,000 long-lived request-and-reply flows, ten
//   exchanges each, visited in turn (every lookup meets a cold session).
// - Stream5ExpectCheck with 10,000 entries, found and not found, beside
//   kvghash_find on the same keys.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <pcap/pcap.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decode.h"
#include "kvutil/kvghash.h"
#include "plugbase.h"
#include "preprocessors/Stream5/stream5_common.h"
#include "preprocessors/Stream5/stream5_expect.h"
#include "preprocessors/vpp_stream5.h"
#include "stream_api.h"
#include "velto_config.h"
#include "wire_frames.h"

namespace {

constexpr long kMixedPackets = 300000;
constexpr uint32_t kLongFlows = 100000;
constexpr int kExchangesPerFlow = 10;
constexpr uint32_t kExpectedEntries = 10000;
constexpr size_t kEthernetHeader = 14;
constexpr size_t kIpv4Header = 20;
constexpr size_t kUdpHeader = 8;

struct Frame {
    pcap_pkthdr header;
    std::vector<uint8_t> bytes;
};

bool RunCommand(const std::string& command) {
    return system(command.c_str()) == 0;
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
    const u_char* data = nullptr;
    while (pcap_next_ex(pcap, &header, &data) == 1) {
        frames.push_back({*header, std::vector<uint8_t>(data, data + header->caplen)});
    }
    pcap_close(pcap);
    return frames;
}

// An Ethernet/IPv4/UDP frame with correct checksums (host-order addresses).
Frame UdpFrame(uint32_t source, uint16_t source_port, uint32_t destination,
               uint16_t destination_port, size_t payload, int64_t seconds, int64_t microseconds) {
    Frame frame{};
    frame.bytes.assign(kEthernetHeader + kIpv4Header + kUdpHeader + payload, 0x61);
    uint8_t* eth = frame.bytes.data();
    memset(eth, 0, kEthernetHeader);
    eth[12] = 0x08;  // IPv4
    uint8_t* ip = eth + kEthernetHeader;
    memset(ip, 0, kIpv4Header);
    ip[0] = 0x45;
    Put16(ip + 2, static_cast<uint16_t>(kIpv4Header + kUdpHeader + payload));
    ip[8] = 64;
    ip[9] = IP_PROTOCOL_UDP;
    uint32_t s = htonl(source);
    uint32_t d = htonl(destination);
    memcpy(ip + 12, &s, 4);
    memcpy(ip + 16, &d, 4);
    Put16(ip + 10, InternetChecksum(ip, kIpv4Header, 0));
    uint8_t* udp = ip + kIpv4Header;
    Put16(udp, source_port);
    Put16(udp + 2, destination_port);
    Put16(udp + 4, static_cast<uint16_t>(kUdpHeader + payload));
    udp[6] = udp[7] = 0;
    uint32_t pseudo = (source >> 16) + (source & 0xFFFF) + (destination >> 16) +
                      (destination & 0xFFFF) + IP_PROTOCOL_UDP +
                      static_cast<uint32_t>(kUdpHeader + payload);
    uint16_t sum = InternetChecksum(udp, kUdpHeader + payload, pseudo);
    Put16(udp + 6, sum == 0 ? 0xFFFF : sum);
    frame.header.ts.tv_sec = seconds;
    frame.header.ts.tv_usec = microseconds;
    frame.header.caplen = frame.header.len = static_cast<uint32_t>(frame.bytes.size());
    return frame;
}

// Every flow's request and reply, the flows visited in turn, 1 ms of
// packet time per 100 packets.
std::vector<Frame> LongLivedFlows() {
    std::vector<Frame> frames;
    frames.reserve(kLongFlows * kExchangesPerFlow * 2);
    uint64_t packet = 0;
    for (int exchange = 0; exchange < kExchangesPerFlow; exchange++) {
        for (uint32_t flow = 0; flow < kLongFlows; flow++) {
            uint32_t client = 0x0a000000u | flow;
            uint32_t server = 0xc0a80000u | (flow % 64);
            auto client_port = static_cast<uint16_t>(1024 + flow % 60000);
            for (int side = 0; side < 2; side++) {
                int64_t micros = static_cast<int64_t>(packet / 100 * 1000);
                int64_t seconds = 1 + micros / 1000000;
                if (side == 0) {
                    frames.push_back(
                        UdpFrame(client, client_port, server, 53, 40, seconds, micros % 1000000));
                } else {
                    frames.push_back(
                        UdpFrame(server, 53, client, client_port, 120, seconds, micros % 1000000));
                }
                packet++;
            }
        }
    }
    return frames;
}

const std::vector<Frame>& MixedFrames() {
    static std::vector<Frame> frames = [] {
        char pattern[] = "/tmp/velto-udp-bench-XXXXXX";
        std::string dir = mkdtemp(pattern);
        std::string data = VELTO_BENCH_DATA;
        std::string capture = dir + "/mixed.pcap";
        std::string corpus = dir + "/corpus.txt";
        if (!RunCommand("python3 " + data + "/gen_traffic_text.py 8 > " + corpus) ||
            !RunCommand("python3 " + data + "/gen_mixed_capture.py " + capture + " " +
                        std::to_string(kMixedPackets) + " " + corpus)) {
            fprintf(stderr, "could not make the workload in %s\n", dir.c_str());
            exit(1);
        }
        std::vector<Frame> read = ReadFrames(capture);
        RunCommand("rm -rf " + dir);
        return read;
    }();
    return frames;
}

const std::vector<Frame>& LongFrames() {
    static std::vector<Frame> frames = LongLivedFlows();
    return frames;
}

// A configuration in force that tracks UDP, with every UDP port tracked.
void ConfigureUdpTracking() {
    static bool configured = false;
    if (configured) {
        return;
    }
    configured = true;
    VeltoConfig* config = VeltoConfigNew();
    config->logging_flags |= LOGGING_FLAG_QUIET;
    VeltoConfigAddPolicy(config, PolicyConfigNew());
    current_config = config;
    parse_config = config;
    char global[] = "track_tcp no";
    Stream5ConfigureGlobal(global);
    Stream5ConfigureUdp(nullptr);
    Stream5ConfigCheck();
    parse_config = nullptr;
    for (uint32_t port = 0; port < STREAM5_PORT_FILTER_SIZE; port++) {
        stream_interface->markPortFilter(IP_PROTOCOL_UDP, static_cast<uint16_t>(port),
                                         PORT_MONITOR_SESSION, 0, 0);
    }
}

// ---- UDP tracking ----

void RunFrames(benchmark::State& state, const std::vector<Frame>& source, bool track) {
    ConfigureUdpTracking();
    std::vector<Frame> frames = source;  // the decoders may write into a frame
    Packet packet;
    for (auto _ : state) {
        for (Frame& frame : frames) {
            DecodeEthernetFrame(&packet, &frame.header, frame.bytes.data());
            if (track) {
                Stream5Process(&packet, nullptr);
            }
            benchmark::DoNotOptimize(packet.session);
        }
        state.PauseTiming();
        Stream5Reset(PLUGIN_SIGNAL_RESET, nullptr);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames.size()));
    state.counters["udp_sessions"] = static_cast<double>(stream5_stats.udp_sessions_created) /
                                     static_cast<double>(state.iterations());
    stream5_stats = {};
}

void BM_Stream5ProcessMixed(benchmark::State& state) {
    RunFrames(state, MixedFrames(), true);
}
void BM_DecodeOnlyMixed(benchmark::State& state) {
    RunFrames(state, MixedFrames(), false);
}
void BM_Stream5ProcessLongLivedUdp(benchmark::State& state) {
    RunFrames(state, LongFrames(), true);
}
void BM_DecodeOnlyLongLivedUdp(benchmark::State& state) {
    RunFrames(state, LongFrames(), false);
}

// ---- Expected channels ----

struct CheckPacket {
    uint8_t ip[kIpv4Header];
    Packet packet;
};

// Client 10.x.y.z:40000 to server 192.168.0.1:(1024 + i), or for the
// misses the same shape from 172.16.x.y.
std::vector<CheckPacket> CheckPackets(uint32_t count, bool listed) {
    std::vector<CheckPacket> packets(count);
    for (uint32_t i = 0; i < count; i++) {
        CheckPacket& p = packets[i];
        memset(p.ip, 0, sizeof p.ip);
        p.ip[0] = 0x45;
        p.ip[9] = IP_PROTOCOL_UDP;
        uint32_t client = htonl((listed ? 0x0a000000u : 0xac100000u) | i);
        uint32_t server = htonl(0xc0a80001u);
        memcpy(p.ip + 12, &client, 4);
        memcpy(p.ip + 16, &server, 4);
        p.packet = Packet{};
        p.packet.ip_header = p.ip;
        p.packet.source_port = 40000;
        p.packet.destination_port = static_cast<uint16_t>(1024 + i % 60000);
        p.packet.flags = PKT_FROM_CLIENT;
    }
    return packets;
}

void AnnounceEntries() {
    static bool announced = false;
    if (announced) {
        return;
    }
    announced = true;
    std::vector<CheckPacket> packets = CheckPackets(kExpectedEntries, true);
    for (const CheckPacket& p : packets) {
        uint32_t client = 0;
        uint32_t server = 0;
        memcpy(&client, p.ip + 12, 4);
        memcpy(&server, p.ip + 16, 4);
        Stream5ExpectAdd(client, 0, server, p.packet.destination_port, IP_PROTOCOL_UDP,
                         SSN_DIR_CLIENT, STREAM5_EXPECT_PERMANENT, STREAM5_EXPECT_TIMEOUT, 0);
    }
    // Never used up while the benchmark runs.
    for (GHashNode* node = kvghash_findfirst(expected_channels); node != nullptr;
         node = kvghash_findnext(expected_channels)) {
        static_cast<ExpectedChannel*>(node->data)->use_count = INT32_MAX;
    }
}

// range(0): 1 for packets of announced flows.
void BM_Stream5ExpectCheck(benchmark::State& state) {
    AnnounceEntries();
    std::vector<CheckPacket> packets = CheckPackets(kExpectedEntries, state.range(0) != 0);
    for (CheckPacket& p : packets) {
        p.packet.ip_header = p.ip;
    }
    uint16_t app_id = 0;
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Stream5ExpectCheck(&packets[next].packet, &app_id));
        next = next + 1 == packets.size() ? 0 : next + 1;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The same keys in a bare table of the same rows.
struct BareKey {
    uint32_t low;
    uint32_t high;
    uint32_t policy_id;
    uint16_t port;
    uint8_t protocol;
    uint8_t pad;
};

void BM_BareGHashFind(benchmark::State& state) {
    std::vector<CheckPacket> listed = CheckPackets(kExpectedEntries, true);
    std::vector<CheckPacket> asked = CheckPackets(kExpectedEntries, state.range(0) != 0);
    auto key_of = [](const CheckPacket& p) {
        uint32_t a = 0;
        uint32_t b = 0;
        memcpy(&a, p.ip + 12, 4);
        memcpy(&b, p.ip + 16, 4);
        return BareKey{
            a < b ? a : b, a < b ? b : a, 0, p.packet.destination_port, IP_PROTOCOL_UDP, 0};
    };
    GHashTable* table = kvghash_new(1021, sizeof(BareKey), 0, nullptr);
    static int present = 1;
    for (const CheckPacket& p : listed) {
        BareKey key = key_of(p);
        kvghash_add(table, &key, &present);
    }
    std::vector<BareKey> keys;
    for (const CheckPacket& p : asked) {
        keys.push_back(key_of(p));
    }
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kvghash_find(table, &keys[next]));
        next = next + 1 == keys.size() ? 0 : next + 1;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    kvghash_delete(table);
}

}  // namespace

BENCHMARK(BM_Stream5ProcessMixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeOnlyMixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stream5ProcessLongLivedUdp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeOnlyLongLivedUdp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stream5ExpectCheck)->ArgName("found")->Arg(1)->Arg(0);
BENCHMARK(BM_BareGHashFind)->ArgName("found")->Arg(1)->Arg(0);

BENCHMARK_MAIN();
