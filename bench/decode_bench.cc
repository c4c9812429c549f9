// Decoder benchmarks: an in-memory mix of 100,000 Ethernet frames decoded
// with checksum checking on and off, against a copy of the same frames as
// the cost of touching every byte once; and the Internet checksum over
// 1,500 bytes against the textbook one-word-at-a-time sum.
//
// The mix: about 60% TCP carrying MSS, SACK and timestamp options, 30% UDP,
// 5% ICMP echo, 5% split between VLAN-tagged UDP, ARP and IPv6; frames of 64
// to 1,500 bytes with correct checksums.  It is built once, deterministically.
#include <benchmark/benchmark.h>
#include <pcap/pcap.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "decode.h"
#include "decode_events.h"
#include "velto.h"
#include "velto_config.h"

namespace {

constexpr size_t kFrameCount = 100000;
constexpr size_t kCachedFrameCount = 10000;
constexpr size_t kChecksumBytes = 1500;
constexpr size_t kFrameSizes[] = {64, 64, 128, 256, 512, 576, 1024, 1500, 1500};

using Bytes = std::vector<uint8_t>;

void Put16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

// The textbook RFC 1071 sum, one big-endian 16-bit word at a time: the
// workload's own checksums and the baseline of the checksum benchmark.
uint16_t PlainChecksum(const uint8_t* data, size_t length, uint32_t initial = 0) {
    uint64_t sum = initial;
    for (size_t i = 0; i + 1 < length; i += 2) {
        sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    }
    if (length % 2 != 0) {
        sum += static_cast<uint32_t>(data[length - 1] << 8);
    }
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<uint16_t>(~sum);
}

class MixBuilder {
  public:
    Bytes Build(std::mt19937& random) {
        frame_.clear();
        size_t size = kFrameSizes[random() % std::size(kFrameSizes)];
        unsigned kind = random() % 100;
        if (kind < 60) {
            Tcp(size, random);
        } else if (kind < 90) {
            Udp(size, 0x0800);
        } else if (kind < 95) {
            Icmp(size);
        } else if (kind < 97) {
            Udp(size, 0x8100);
        } else if (kind < 98) {
            Arp();
        } else {
            Ipv6(size);
        }
        return frame_;
    }

  private:
    void Ethernet(uint16_t type) {
        frame_ = {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0, 0x66, 0x77, 0x88, 0x99, 0xaa, 0, 0};
        Put16(&frame_[12], type);
    }
    // IPv4 header at the end of the frame for `payload` bytes of `protocol`.
    size_t Ipv4(uint8_t protocol, size_t payload) {
        size_t at = frame_.size();
        frame_.resize(at + 20 + payload, 0);
        uint8_t* ip = &frame_[at];
        ip[0] = 0x45;
        Put16(ip + 2, static_cast<uint16_t>(20 + payload));
        Put16(ip + 4, static_cast<uint16_t>(at));
        Put16(ip + 6, 0x4000);
        ip[8] = 64;
        ip[9] = protocol;
        const uint8_t addresses[] = {10, 0, 0, 1, 192, 0, 2, 80};
        memcpy(ip + 12, addresses, sizeof addresses);
        Put16(ip + 10, PlainChecksum(ip, 20));
        return at;
    }
    void TransportChecksum(size_t ip_at, size_t sum_offset) {
        uint8_t* ip = &frame_[ip_at];
        size_t length = frame_.size() - ip_at - 20;
        uint8_t* transport = ip + 20;
        uint32_t pseudo = 0;
        for (int i = 12; i < 20; i += 2) {
            pseudo += static_cast<uint32_t>(ip[i] << 8 | ip[i + 1]);
        }
        pseudo += ip[9] + static_cast<uint32_t>(length);
        uint16_t sum = PlainChecksum(transport, length, pseudo);
        Put16(transport + sum_offset, sum == 0 && ip[9] == 17 ? 0xFFFF : sum);
    }
    static size_t PayloadFor(size_t size, size_t headers) {
        return size > headers ? size - headers : 0;
    }
    void Tcp(size_t size, std::mt19937& random) {
        // MSS, two no-ops, timestamp, two no-ops, SACK of one block: 28 bytes.
        const uint8_t options[] = {2, 4, 0x05, 0xB4, 1, 1,  8, 10, 0,    0, 0, 1, 0,    0,
                                   0, 2, 1,    1,    5, 10, 0, 0,  0x10, 0, 0, 0, 0x20, 0};
        constexpr size_t kTcpHeader = 20 + sizeof options;
        Ethernet(0x0800);
        size_t ip_at = Ipv4(6, kTcpHeader + PayloadFor(size, 14 + 20 + kTcpHeader));
        uint8_t* tcp = &frame_[ip_at + 20];
        Put16(tcp, static_cast<uint16_t>(1024 + random() % 60000));
        Put16(tcp + 2, 80);
        tcp[12] = static_cast<uint8_t>((kTcpHeader / 4) << 4);
        tcp[13] = 0x18;  // PSH, ACK
        Put16(tcp + 14, 65535);
        memcpy(tcp + 20, options, sizeof options);
        TransportChecksum(ip_at, 16);
    }
    void Udp(size_t size, uint16_t ether_type) {
        Ethernet(ether_type);
        size_t link = 14;
        if (ether_type == 0x8100) {
            frame_.insert(frame_.end(), {0x00, 0x05, 0x08, 0x00});
            link += 4;
        }
        size_t length = 8 + PayloadFor(size, link + 28);
        size_t ip_at = Ipv4(17, length);
        uint8_t* udp = &frame_[ip_at + 20];
        Put16(udp, 5353);
        Put16(udp + 2, 53);
        Put16(udp + 4, static_cast<uint16_t>(length));
        TransportChecksum(ip_at, 6);
    }
    void Icmp(size_t size) {
        Ethernet(0x0800);
        size_t length = 8 + PayloadFor(std::min<size_t>(size, 128), 14 + 28);
        size_t ip_at = Ipv4(1, length);
        uint8_t* icmp = &frame_[ip_at + 20];
        icmp[0] = 8;
        Put16(icmp + 2, PlainChecksum(icmp, length));
    }
    void Arp() {
        Ethernet(0x0806);
        frame_.resize(14 + 28 + 18, 0);  // padded to the Ethernet minimum
    }
    void Ipv6(size_t size) {
        Ethernet(0x86DD);
        frame_.resize(std::max<size_t>(size, 14 + 40), 0);
        frame_[14] = 0x60;
    }
    Bytes frame_;
};

// The frames back to back in one writable buffer, with their capture headers.
struct Workload {
    std::vector<uint8_t> bytes;
    std::vector<size_t> offsets;
    std::vector<pcap_pkthdr> headers;
};

const Workload& Mix() {
    static const Workload workload = [] {
        Workload made;
        std::mt19937 random(11);
        MixBuilder builder;
        for (size_t i = 0; i < kFrameCount; i++) {
            Bytes frame = builder.Build(random);
            made.offsets.push_back(made.bytes.size());
            made.bytes.insert(made.bytes.end(), frame.begin(), frame.end());
            pcap_pkthdr header{};
            header.caplen = header.len = static_cast<bpf_u_int32>(frame.size());
            made.headers.push_back(header);
        }
        return made;
    }();
    return workload;
}

// The configuration of an intrusion-detection run with the default policy.
void UseConfig(bool check_checksums) {
    static VeltoConfig* config = [] {
        VeltoConfig* made = VeltoConfigNew();
        VeltoConfigAddPolicy(made, PolicyConfigNew());
        made->run_mode = RUN_MODE_IDS;
        current_config = made;
        InstallEngineHooks();  // decoder events and the ip_proto test as in the program
        InitSynToMulticastDstIp();
        return made;
    }();
    config->policies[0]->checksum_flags = check_checksums ? CHECKSUM_MODE_ALL : 0;
    current_config = config;
}

// Frames per second, and the time per frame (printed in seconds: "52n" is
// 52 ns per frame).
void SetFrameCounters(benchmark::State& state, size_t frames) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames));
    state.counters["per_frame"] = benchmark::Counter(
        static_cast<double>(frames),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Arguments: checksum checking (1 on, 0 off) and the number of frames
// decoded per pass.  The whole mix (about 60 MB) is read from memory on each
// pass; its first 10,000 frames stay in the cache, which shows the decoding
// work without the memory traffic.
void BM_DecodeEthernetMix(benchmark::State& state) {
    const Workload& mix = Mix();
    std::vector<uint8_t> bytes = mix.bytes;  // the decoders may write into frames
    UseConfig(state.range(0) != 0);
    size_t frames = static_cast<size_t>(state.range(1));
    Packet packet;
    for (auto _ : state) {
        for (size_t i = 0; i < frames; i++) {
            DecodeEthernetFrame(&packet, &mix.headers[i], bytes.data() + mix.offsets[i]);
            RunDecoderActions();
            benchmark::DoNotOptimize(packet.payload);
        }
    }
    SetFrameCounters(state, frames);
    state.SetLabel(state.range(0) ? "checksums on" : "checksums off");
}
BENCHMARK(BM_DecodeEthernetMix)
    ->ArgsProduct({{1, 0}, {kFrameCount, kCachedFrameCount}})
    ->Unit(benchmark::kMillisecond);

// Baseline: copying every frame once, the least a pass over the bytes costs.
void BM_BaselineCopyEthernetMix(benchmark::State& state) {
    const Workload& mix = Mix();
    std::vector<uint8_t> scratch(2048);
    size_t frames = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        for (size_t i = 0; i < frames; i++) {
            memcpy(scratch.data(), mix.bytes.data() + mix.offsets[i], mix.headers[i].caplen);
            benchmark::ClobberMemory();
        }
    }
    SetFrameCounters(state, frames);
}
BENCHMARK(BM_BaselineCopyEthernetMix)
    ->Arg(kFrameCount)
    ->Arg(kCachedFrameCount)
    ->Unit(benchmark::kMillisecond);

Bytes ChecksumData() {
    Bytes data(kChecksumBytes);
    std::mt19937 random(7);
    for (auto& byte : data) {
        byte = static_cast<uint8_t>(random());
    }
    return data;
}

void BM_InternetChecksum(benchmark::State& state) {
    Bytes data = ChecksumData();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ChecksumVerifies(ChecksumAdd(0, data.data(), data.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChecksumBytes));
}
BENCHMARK(BM_InternetChecksum);

// Baseline: the textbook sum, one 16-bit word per step.
void BM_BaselinePlainChecksum(benchmark::State& state) {
    Bytes data = ChecksumData();
    for (auto _ : state) {
        benchmark::DoNotOptimize(PlainChecksum(data.data(), data.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChecksumBytes));
}
BENCHMARK(BM_BaselinePlainChecksum);

// Baseline: copying the same bytes.
void BM_BaselineMemcpy1500(benchmark::State& state) {
    Bytes data = ChecksumData();
    Bytes copy(kChecksumBytes);
    for (auto _ : state) {
        memcpy(copy.data(), data.data(), data.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChecksumBytes));
}
BENCHMARK(BM_BaselineMemcpy1500);

}  // namespace

BENCHMARK_MAIN();
