// Port-group compilation: the time to build the group of one port object
// holding 10,000 or 30,000 content rules (fast-pattern choice, matcher
// build and compile, option trees), and the heap the built group holds
// (counter "group_bytes").  The baseline builds and compiles a bare matcher
// over the same patterns, without rules or trees.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "detection-plugins/detection_options.h"
#include "detection-plugins/vp_content.h"
#include "fpcreate.h"
#include "kvutil/mpse.h"
#include "kvutil/port_table.h"
#include "kvutil/rule_index_map.h"
#include "messages_alloc.h"
#include "parser.h"
#include "plugbase.h"
#include "signature.h"
#include "velto_config.h"

namespace {

constexpr int kPatternLength = 10;
constexpr int kRuleIndexSlots = 65536;

std::vector<std::string> Patterns(int count) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> letter('a', 'z');
    std::vector<std::string> patterns;
    for (int i = 0; i < count; i++) {
        std::string p;
        for (int j = 0; j < kPatternLength; j++) {
            p += static_cast<char>(letter(rng));
        }
        patterns.push_back(p);
    }
    return patterns;
}

// One configuration with `count` indexed content rules in one port object.
struct RuleTable {
    VeltoConfig* config;
    PortObject* object;
    RuleHeaderNode header{};

    explicit RuleTable(const std::vector<std::string>& patterns) {
        static bool registered = false;
        if (!registered) {
            ContentOptionSetup();
            registered = true;
        }
        config = VeltoConfigNew();
        VeltoConfigAddPolicy(config, PolicyConfigNew());
        config->detection = fpConfigNew();
        config->otn_map = OtnMapNew();
        parse_config = config;
        rule_index_map = RuleIndexMapNew(kRuleIndexSlots);
        object = PortObjectNew();
        uint32_t sid = 1;
        for (const std::string& pattern : patterns) {
            auto* rule = static_cast<OptTreeNode*>(ZeroAlloc(sizeof(OptTreeNode)));
            rule->gid = 1;
            rule->sid = sid;
            rule->rule_state = RULE_STATE_ENABLED;
            rule->proto_nodes = static_cast<RuleHeaderNode**>(ZeroAlloc(sizeof(RuleHeaderNode*)));
            rule->proto_nodes[0] = &header;
            rule->proto_node_num = 1;
            std::string argument = "\"" + pattern + "\"";
            FindRuleOption("content")->parse(argument.data(), rule, 6);
            ContentOptionFinalize(rule);
            OtnLookupAdd(config->otn_map, rule);
            PortObjectInsertRule(object, RuleIndexMapAdd(rule_index_map, 1, sid));
            sid++;
        }
    }
};

size_t HeapInUse() {
    return mallinfo2().uordblks;
}

void BM_BuildPortGroup(benchmark::State& state) {
    RuleTable table(Patterns(static_cast<int>(state.range(0))));
    size_t group_bytes = 0;
    for (auto _ : state) {
        PortObject2* group = PortObjectCloneAs2(table.object);
        const size_t before = HeapInUse();
        fpCreatePortObject2PortGroup(table.config, group, nullptr);
        group_bytes = HeapInUse() - before;
        state.PauseTiming();
        PortObject2Delete(group);
        state.ResumeTiming();
    }
    state.counters["group_bytes"] = static_cast<double>(group_bytes);
}
BENCHMARK(BM_BuildPortGroup)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond);

void BM_BareMatcherBaseline(benchmark::State& state) {
    const std::vector<std::string> patterns = Patterns(static_cast<int>(state.range(0)));
    size_t matcher_bytes = 0;
    for (auto _ : state) {
        const size_t before = HeapInUse();
        MultiSearch* matcher = MultiSearchNew(10, 0, nullptr, nullptr, nullptr);
        for (const std::string& p : patterns) {
            MultiSearchAddPattern(matcher, reinterpret_cast<const unsigned char*>(p.data()),
                                  static_cast<int>(p.size()), 0, 0, 0, 0, nullptr, 0);
        }
        MultiSearchCompile(matcher, nullptr, nullptr);
        matcher_bytes = HeapInUse() - before;
        MultiSearchFree(matcher);
    }
    state.counters["group_bytes"] = static_cast<double>(matcher_bytes);
}
BENCHMARK(BM_BareMatcherBaseline)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
