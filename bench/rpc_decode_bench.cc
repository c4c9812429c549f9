// RPC record reassembly benchmarks, each against a memcpy of the same bytes
// in the same run:
// - joining across packets: 10,000 client records over 100 sessions (one
//   to three fragments each, 40 to 400 bytes), cut into segments of 1 to
//   100 bytes and interleaved between the sessions, each segment handed to
//   RpcDecodeProcess as a rebuilt stream packet of its session; the
//   baseline copies every segment's payload once.  Counters: records
//   joined per second and the peak of the memory budget;
// - a packet checked alone: calls of three fragments (200 bytes) joined in
//   the decode buffer, against one memcpy of each payload.
// - the built engine over a capture of the same shape (100 TCP sessions to
//   port 111, 100 records each way, segments of 1 to 100 bytes), with
//   stream tracking and rpc_decode, beside the same run without rpc_decode:
//   packets per second of each whole run.
// Segments are built once, before timing; no rules are loaded, so the
// detection rpc_decode starts for each record returns at once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "decode.h"
#include "detect.h"
#include "event_queue.h"
#include "preprocessors/vpp_rpc_decode.h"
#include "stream_api.h"
#include "support/conversation.h"
#include "support/run_velto.h"
#include "support/temp_dir.h"
#include "velto_config.h"
#include "wire.h"

namespace {

constexpr int kSessions = 100;
constexpr int kRecordsPerSession = 100;
constexpr size_t kHeaders = 40;  // IPv4 and TCP

// A stream session of the bench: only what rpc_decode reads and writes.
struct BenchSession {
    void* record = nullptr;
    StreamAppDataFree free_data = nullptr;
    uint32_t flush_point = 0;
};

BenchSession* Of(void* session) {
    return static_cast<BenchSession*>(session);
}

const StreamInterface kBenchStream = {
    .version = STREAM_API_VERSION,
    .attachAppData =
        [](void* session, uint32_t, void* data, StreamAppDataFree free_data) {
            Of(session)->record = data;
            Of(session)->free_data = free_data;
        },
    .findAppData = [](void* session, uint32_t) { return Of(session)->record; },
    .readFlagBits = [](void*) { return 0u; },
    .changeReassembly = [](void*, uint8_t, int8_t, int8_t) { return 3; },
    .reassemblingSides = [](void*) { return 3; },
    .readFlushPoint = [](void* session, int8_t) { return Of(session)->flush_point; },
    .writeFlushPoint = [](void* session, int8_t,
                          uint32_t point) { Of(session)->flush_point = point; },
};

// One segment: its IPv4 and TCP header bytes and a slice of its session's
// stream.  Each is decoded into the one packet record the run reuses, as
// the engine decodes every frame into the same record.
struct BenchSegment {
    uint8_t headers[kHeaders] = {0x45, 0, 0, 0, 0, 0, 0, 0, 64, IP_PROTOCOL_TCP};
    const uint8_t* payload = nullptr;
    uint16_t size = 0;
    int session = 0;

    void Into(Packet* packet) {
        packet->ip_header = headers;
        packet->tcp_header = headers + 20;
        packet->payload = const_cast<uint8_t*>(payload);
        packet->payload_size = size;
        packet->destination_port = 111;
        packet->flags = PKT_REBUILT_STREAM;
        packet->alternate_size = 0;
    }
};

struct Workload {
    std::vector<std::vector<uint8_t>> streams;  // per session
    std::vector<std::unique_ptr<BenchSegment>> segments;
    size_t records = 0;
    size_t bytes = 0;

    Workload() {
        std::mt19937 random(57);
        streams.resize(kSessions);
        std::vector<std::vector<std::unique_ptr<BenchSegment>>> per_session(kSessions);
        for (int s = 0; s < kSessions; s++) {
            std::vector<uint8_t>& stream = streams[s];
            for (int r = 0; r < kRecordsPerSession; r++) {
                size_t length = 40 + random() % 361;
                size_t fragments = 1 + random() % 3;
                for (size_t f = 0; f < fragments; f++) {
                    size_t part =
                        f + 1 < fragments ? length / fragments : length - f * (length / fragments);
                    uint8_t mark[RPC_MARK_SIZE];
                    WriteBe32(mark, static_cast<uint32_t>(part) |
                                        (f + 1 == fragments ? RPC_LAST_FRAGMENT : 0));
                    stream.insert(stream.end(), mark, mark + RPC_MARK_SIZE);
                    stream.insert(stream.end(), part, static_cast<uint8_t>('a' + r % 26));
                }
                records++;
            }
            bytes += stream.size();
            for (size_t at = 0; at < stream.size();) {
                size_t size = std::min<size_t>(1 + random() % 100, stream.size() - at);
                auto segment = std::make_unique<BenchSegment>();
                uint8_t* tcp = segment->headers + 20;
                WriteBe32(tcp + TCP_SEQUENCE_OFFSET, static_cast<uint32_t>(1000 + at));
                segment->payload = stream.data() + at;
                segment->size = static_cast<uint16_t>(size);
                segment->session = s;
                per_session[s].push_back(std::move(segment));
                at += size;
            }
        }
        // Round robin between the sessions, each in its own order.
        for (size_t i = 0;; i++) {
            bool any = false;
            for (auto& list : per_session) {
                if (i < list.size()) {
                    segments.push_back(std::move(list[i]));
                    any = true;
                }
            }
            if (!any) {
                break;
            }
        }
    }
};

Workload& TheWorkload() {
    static Workload workload;
    return workload;
}

struct Engine {
    Engine() {
        VeltoConfig* config = VeltoConfigNew();
        config->logging_flags |= LOGGING_FLAG_QUIET;
        VeltoConfigAddPolicy(config, PolicyConfigNew());
        PrepareDetectionQueues(config);
        current_config = config;
        parse_config = config;
        char args[] = "";
        RpcDecodeConfigure(args);
        parse_config = nullptr;
        stream_interface = &kBenchStream;
    }
};

void EnsureEngine() {
    static Engine engine;
}

void BM_JoinAcrossPackets(benchmark::State& state) {
    EnsureEngine();
    Workload& workload = TheWorkload();
    uint32_t peak = 0;
    Packet packet{};
    for (auto _ : state) {
        std::vector<BenchSession> sessions(kSessions);
        for (const auto& segment : workload.segments) {
            segment->Into(&packet);
            packet.session = &sessions[segment->session];
            RpcDecodeProcess(&packet, nullptr);
            EventQueueReset();
            peak = std::max(peak, rpc_decode_memory);
        }
        for (BenchSession& session : sessions) {
            session.free_data(session.record);
        }
    }
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(workload.records),
                                                     benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_budget_bytes"] = peak;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * workload.bytes));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * workload.segments.size()));
}
BENCHMARK(BM_JoinAcrossPackets)->Unit(benchmark::kMillisecond);

void BM_MemcpySegments(benchmark::State& state) {
    const Workload& workload = TheWorkload();
    for (auto _ : state) {
        for (const auto& segment : workload.segments) {
            memcpy(decode_buffer, segment->payload, segment->size);
            benchmark::ClobberMemory();
        }
    }
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(workload.records),
                                                     benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * workload.bytes));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * workload.segments.size()));
}
BENCHMARK(BM_MemcpySegments)->Unit(benchmark::kMillisecond);

// Calls of three fragments, one per packet.
struct AloneCalls {
    std::vector<uint8_t> payload;
    uint8_t headers[kHeaders] = {0x45, 0, 0, 0, 0, 0, 0, 0, 64, IP_PROTOCOL_TCP};
    Packet packet{};
    AloneCalls() {
        for (size_t part : {64, 64, 72}) {
            uint8_t mark[RPC_MARK_SIZE];
            WriteBe32(mark, static_cast<uint32_t>(part) | (part == 72 ? RPC_LAST_FRAGMENT : 0));
            payload.insert(payload.end(), mark, mark + RPC_MARK_SIZE);
            payload.insert(payload.end(), part, 'c');
        }
        packet.ip_header = headers;
        packet.tcp_header = headers + 20;
        packet.payload = payload.data();
        packet.payload_size = static_cast<uint16_t>(payload.size());
        packet.destination_port = 111;
    }
};

void BM_JoinWithinPacket(benchmark::State& state) {
    EnsureEngine();
    AloneCalls calls;
    const RpcDecodeConfig* config = RpcDecodePolicyConfig(0);
    for (auto _ : state) {
        calls.packet.flags = 0;
        RpcDecodeCheckAlone(config, nullptr, &calls.packet);
        benchmark::DoNotOptimize(calls.packet.alternate_size);
    }
    if (calls.packet.alternate_size != 204) {
        state.SkipWithError("the call was not joined");
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * calls.payload.size()));
}
BENCHMARK(BM_JoinWithinPacket);

void BM_MemcpyPacket(benchmark::State& state) {
    AloneCalls calls;
    for (auto _ : state) {
        memcpy(decode_buffer, calls.payload.data(), calls.payload.size());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * calls.payload.size()));
}
BENCHMARK(BM_MemcpyPacket);

// The records of one direction of a session, cut into segments of 1 to 100
// bytes.
std::vector<std::string> CutRecords(std::mt19937& random) {
    std::string stream;
    for (int r = 0; r < kRecordsPerSession; r++) {
        size_t length = 40 + random() % 361;
        uint8_t mark[RPC_MARK_SIZE];
        WriteBe32(mark, static_cast<uint32_t>(length) | RPC_LAST_FRAGMENT);
        stream.append(reinterpret_cast<const char*>(mark), RPC_MARK_SIZE);
        stream.append(length, static_cast<char>('a' + r % 26));
    }
    std::vector<std::string> segments;
    for (size_t at = 0; at < stream.size();) {
        size_t size = std::min<size_t>(1 + random() % 100, stream.size() - at);
        segments.push_back(stream.substr(at, size));
        at += size;
    }
    return segments;
}

struct SessionCapture {
    velto_test::TempDir dir;
    std::string capture;
    size_t frames = 0;

    SessionCapture() {
        std::mt19937 random(111);
        std::vector<std::vector<velto_test::TimedFrame>> sessions;
        for (int s = 0; s < kSessions; s++) {
            auto conversation = velto_test::Conversation::Tcp(
                {"10.1.0.1", static_cast<uint16_t>(30000 + s)}, {"10.1.0.2", 111});
            conversation.At(1, s).Handshake();
            std::vector<std::string> calls = CutRecords(random);
            std::vector<std::string> replies = CutRecords(random);
            for (size_t i = 0; i < std::max(calls.size(), replies.size()); i++) {
                conversation.At(2 + static_cast<int64_t>(i) / 1000,
                                static_cast<int64_t>(i % 1000) * 1000 + s);
                if (i < calls.size()) {
                    conversation.ClientSends(calls[i]);
                }
                if (i < replies.size()) {
                    conversation.ServerSends(replies[i]);
                }
            }
            sessions.push_back(conversation.Frames());
        }
        std::vector<velto_test::TimedFrame> frames_in_order = velto_test::Interleave(sessions);
        frames = frames_in_order.size();
        capture = dir.PathOf("rpc_sessions.pcap");
        velto_test::WriteCapture(capture, frames_in_order);
    }
};

void BM_EngineRun(benchmark::State& state) {
    static SessionCapture sessions;
    bool with_rpc = state.range(0) != 0;
    std::string config = "preprocessor stream5_global: track_udp no\npreprocessor stream5_tcp\n";
    if (with_rpc) {
        config += "preprocessor rpc_decode\n";
    }
    std::string conf = sessions.dir.WriteFile(with_rpc ? "rpc.conf" : "plain.conf", config);
    std::string logs = sessions.dir.MakeDir(with_rpc ? "rpc.log" : "plain.log");
    for (auto _ : state) {
        velto_test::RunResult run = velto_test::RunProgram(
            VELTO_BINARY, {"-q", "-N", "-c", conf, "-l", logs, "-r", sessions.capture});
        if (run.status != 0) {
            state.SkipWithError(run.err.c_str());
            break;
        }
    }
    state.counters["packets/s"] = benchmark::Counter(static_cast<double>(sessions.frames),
                                                     benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_EngineRun)
    ->ArgName("rpc_decode")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
