// Per-packet cost of the payload rule options: pcre on realistic
// expressions with and without the configured match limits, byte_test and
// byte_jump.  Each is set beside a plain baseline on the same payload:
// pcre_exec called directly, and a hand-written read of the same field.
// Payloads are 1,460 bytes (a full Ethernet TCP segment) of HTTP-like text.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <pcre.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "decode.h"
#include "detection-plugins/vp_byte_jump.h"
#include "detection-plugins/vp_byte_test.h"
#include "detection-plugins/vp_pcre.h"
#include "kvutil/str_search.h"
#include "velto_config.h"

namespace {

constexpr size_t kPayloadSize = 1460;
// Typical configured limits: enough for ordinary expressions, a bound on
// pathological backtracking.
constexpr int64_t kMatchLimit = 1500;
constexpr int64_t kRecursionLimit = 1500;

std::string HttpText() {
    static const char* const words[] = {"index",   "login", "session", "static", "images",
                                        "account", "user",  "search",  "cart",   "view"};
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(0, 9);
    std::string text;
    while (text.size() < kPayloadSize) {
        text += "GET /" + std::string(words[pick(rng)]) + "/" + words[pick(rng)] +
                ".php?id=" + std::to_string(rng() % 100000) + " HTTP/1.1\r\nHost: www." +
                words[pick(rng)] +
                ".com\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\nCookie: sid=" +
                std::to_string(rng()) + "\r\n\r\n";
    }
    text.resize(kPayloadSize);
    return text;
}

struct Workload {
    VeltoConfig* config = nullptr;
    std::string text = HttpText();
    Packet packet{};

    Workload() {
        config = VeltoConfigNew();
        config->pcre_match_limit = -1;
        config->pcre_match_limit_recursion = -1;
        current_config = config;
        packet.payload = reinterpret_cast<uint8_t*>(text.data());
        packet.payload_size = static_cast<uint16_t>(text.size());
    }
    ~Workload() {
        current_config = nullptr;
        VeltoConfigFree(config);
    }
};

Workload& Shared() {
    static Workload workload;
    return workload;
}

// Expressions of the kind rules carry: one that matches early, one that
// scans the whole payload without matching, and one with a backtracking
// shape that the limits cut short.
const char* const kExpressions[] = {
    "\"/\\/[a-z]+\\.php\\?id=\\d+/i\"",
    "\"/User-Agent:\\s*[^\\r\\n]*(curl|wget|nikto)/i\"",
    "\"/(\\w+\\s*)+=\\s*;DROP/\"",
};

PcreOptionData* ParseExpression(int index, bool limited) {
    Workload& workload = Shared();
    workload.config->pcre_match_limit = limited ? kMatchLimit : -1;
    workload.config->pcre_match_limit_recursion = limited ? kRecursionLimit : -1;
    auto* data = static_cast<PcreOptionData*>(calloc(1, sizeof(PcreOptionData)));
    PcreOptionParse(kExpressions[index], data);
    return data;
}

void BM_PcreOptionEval(benchmark::State& state) {
    PcreOptionData* data = ParseExpression(static_cast<int>(state.range(0)), state.range(1) != 0);
    Packet* packet = &Shared().packet;
    for (auto _ : state) {
        detection_cursor = nullptr;
        benchmark::DoNotOptimize(PcreOptionEval(data, packet));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPayloadSize);
    PcreOptionFree(data);
}
BENCHMARK(BM_PcreOptionEval)->ArgNames({"expression", "limits"})->ArgsProduct({{0, 1, 2}, {0, 1}});

// Baseline: pcre_exec itself over the same bytes with the same study data.
void BM_PcreExecBaseline(benchmark::State& state) {
    PcreOptionData* data = ParseExpression(static_cast<int>(state.range(0)), false);
    const std::string& text = Shared().text;
    int vector[3];
    for (auto _ : state) {
        benchmark::DoNotOptimize(pcre_exec(data->re, data->pe, text.data(),
                                           static_cast<int>(text.size()), 0, 0, vector, 3));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPayloadSize);
    PcreOptionFree(data);
}
BENCHMARK(BM_PcreExecBaseline)->ArgName("expression")->DenseRange(0, 2);

void BM_ByteTestOptionEval(benchmark::State& state) {
    ByteTestOptionData data{};
    ByteTestOptionParse(state.range(0) != 0 ? "4,>,1000,20,string,dec" : "4,>,1000,20", &data);
    Packet* packet = &Shared().packet;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ByteTestOptionEval(&data, packet));
    }
}
BENCHMARK(BM_ByteTestOptionEval)->ArgName("string")->Arg(0)->Arg(1);

// Baseline: the same 4-byte big-endian read and comparison by hand.
void BM_ByteTestBaseline(benchmark::State& state) {
    const uint8_t* payload = Shared().packet.payload;
    for (auto _ : state) {
        uint32_t field;
        memcpy(&field, payload + 20, sizeof field);
        benchmark::DoNotOptimize(ntohl(field) > 1000);
    }
}
BENCHMARK(BM_ByteTestBaseline);

void BM_ByteJumpOptionEval(benchmark::State& state) {
    ByteJumpOptionData data{};
    ByteJumpOptionParse("1,0,relative,align,post_offset 2", &data);
    Packet* packet = &Shared().packet;
    for (auto _ : state) {
        detection_cursor = packet->payload + 100;
        benchmark::DoNotOptimize(ByteJumpOptionEval(&data, packet));
    }
}
BENCHMARK(BM_ByteJumpOptionEval);

// Baseline: read one byte at the cursor and step over it by hand.
void BM_ByteJumpBaseline(benchmark::State& state) {
    const uint8_t* payload = Shared().packet.payload;
    for (auto _ : state) {
        const uint8_t* cursor = payload + 100;
        uint32_t jump = (cursor[0] + 3u) & ~3u;
        const uint8_t* target = cursor + 1 + jump + 2;
        benchmark::DoNotOptimize(target < payload + kPayloadSize ? target : nullptr);
    }
}
BENCHMARK(BM_ByteJumpBaseline);

}  // namespace

BENCHMARK_MAIN();
