// Per-evaluation cost of flowbits over one session's storage: isset of a
// plain bit (the baseline, with a bare bit test of the same byte array
// beside it), and isset and set on a group of ten members, whose set looks
// the group up by name and clears the members first.  The options are
// parsed by the real option init; the session's storage comes from a stream
// interface of the benchmark's own.  A million evaluations per figure.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "builtin_plugins.h"
#include "decode.h"
#include "detection-plugins/vp_flowbits.h"
#include "plugbase.h"
#include "signature.h"
#include "stream_api.h"
#include "velto_config.h"

namespace {

constexpr int kGroupMembers = 10;
constexpr int64_t kEvaluations = 1000000;

FlowbitsArray* session_storage = nullptr;  // what the stream interface answers

struct Workload {
    VeltoConfig* config = nullptr;
    StreamInterface interface {};
    uint8_t bits[FLOWBITS_BYTE_COUNT] = {};
    FlowbitsArray storage{bits, FLOWBITS_BYTE_COUNT, FLOWBITS_BIT_COUNT};
    int session = 0;
    uint8_t udp_header[8] = {};
    Packet packet{};
    std::vector<OptTreeNode*> rules;
    FlowBitsOptionData* isset_plain = nullptr;
    FlowBitsOptionData* isset_member = nullptr;
    std::vector<FlowBitsOptionData*> set_members;

    Workload() {
        config = VeltoConfigNew();
        VeltoConfigAddPolicy(config, PolicyConfigNew());
        config->logging_flags |= LOGGING_FLAG_QUIET;
        current_config = config;
        parse_config = config;
        interface.version = STREAM_API_VERSION;
        session_storage = &storage;
        interface.sessionFlowbits = [](Packet*) { return session_storage; };
        stream_interface = &interface;
        SetupRuleOptionPlugins(BUILTIN_RULE_OPTIONS);
        isset_plain = Parse("isset,plain");
        Parse("set,plain");
        for (int i = 0; i < kGroupMembers; i++) {
            set_members.push_back(Parse(("set,member" + std::to_string(i) + ",group").c_str()));
        }
        isset_member = Parse("isset,member3");
        packet.session = &session;
        packet.udp_header = udp_header;
        packet.flags = PKT_SESSION_ESTABLISHED;
        FlowBitsOptionEval(set_members[3], &packet);
        bits[0] |= 0x80;  // "plain" is id 0
    }
    ~Workload() {
        for (OptTreeNode* rule : rules) {
            OtnFree(rule);
        }
        stream_interface = nullptr;
        parse_config = nullptr;
        current_config = nullptr;
        VeltoConfigFree(config);
    }
    FlowBitsOptionData* Parse(const char* args) {
        auto* rule = static_cast<OptTreeNode*>(calloc(1, sizeof(OptTreeNode)));
        rules.push_back(rule);
        std::string copy = args;
        FindRuleOption("flowbits")->parse(copy.data(), rule, RULE_PROTO_UDP);
        OptionCheckNode* node = rule->opt_func;
        while (node->next != nullptr) {
            node = node->next;
        }
        return static_cast<FlowBitsOptionData*>(node->option_data);
    }
    static Workload& Shared() {
        static Workload workload;
        return workload;
    }
};

void BM_BareBitTest(benchmark::State& state) {
    Workload& w = Workload::Shared();
    uint32_t id = w.isset_plain->id;
    for (auto _ : state) {
        benchmark::DoNotOptimize(w.storage.bits);
        bool set = id < w.storage.bit_count && (w.storage.bits[id / 8] & (0x80u >> (id % 8))) != 0;
        benchmark::DoNotOptimize(set);
    }
}
BENCHMARK(BM_BareBitTest)->Iterations(kEvaluations);

void BM_FlowbitsIssetPlainBit(benchmark::State& state) {
    Workload& w = Workload::Shared();
    for (auto _ : state) {
        benchmark::DoNotOptimize(FlowBitsOptionEval(w.isset_plain, &w.packet));
    }
}
BENCHMARK(BM_FlowbitsIssetPlainBit)->Iterations(kEvaluations);

void BM_FlowbitsIssetGroupMember(benchmark::State& state) {
    Workload& w = Workload::Shared();
    for (auto _ : state) {
        benchmark::DoNotOptimize(FlowBitsOptionEval(w.isset_member, &w.packet));
    }
}
BENCHMARK(BM_FlowbitsIssetGroupMember)->Iterations(kEvaluations);

void BM_FlowbitsSetGroupMember(benchmark::State& state) {
    Workload& w = Workload::Shared();
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(FlowBitsOptionEval(w.set_members[next], &w.packet));
        next = next + 1 == w.set_members.size() ? 0 : next + 1;
    }
}
BENCHMARK(BM_FlowbitsSetGroupMember)->Iterations(kEvaluations);

}  // namespace

BENCHMARK_MAIN();
