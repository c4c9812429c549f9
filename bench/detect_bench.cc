// Content evaluation and option-tree walks.
//
// ContentOptionEval over 64-, 512- and 1,460-byte payloads, case-sensitive
// and nocase, beside memmem on the same data (the pattern does not occur, so
// every byte is looked at).  And the worst case of relative re-search: 1,000
// rules sharing a three-option prefix whose parent content occurs 100 times
// in the payload, each rule ending in its own content that never matches, so
// the shared subtree is searched again after every occurrence; the baseline
// is one such rule alone.
#include <benchmark/benchmark.h>
#include <pcap/pcap.h>

#include <cstring>
#include <string>
#include <vector>

#include "decode.h"
#include "detect.h"
#include "detection-plugins/detection_options.h"
#include "detection-plugins/vp_content.h"
#include "kvutil/str_search.h"
#include "messages_alloc.h"
#include "plugbase.h"
#include "signature.h"
#include "stats.h"
#include "velto_config.h"

namespace {

constexpr int kTreeRules = 1000;
constexpr int kParentOccurrences = 100;

// Rules parsed through the registered keywords into one configuration.
struct RuleSet {
    VeltoConfig* config;
    std::vector<OptTreeNode*> rules;
    RuleHeaderNode header{};
    RuleHeaderNode* header_slot = &header;

    RuleSet() {
        static bool registered = false;
        if (!registered) {
            ContentOptionSetup();
            registered = true;
        }
        config = VeltoConfigNew();
        VeltoConfigAddPolicy(config, PolicyConfigNew());
        parse_config = config;
    }

    OptTreeNode* Add(const std::vector<std::pair<std::string, std::string>>& options) {
        auto* rule = static_cast<OptTreeNode*>(ZeroAlloc(sizeof(OptTreeNode)));
        rule->proto_nodes = &header_slot;
        rule->proto_node_num = 1;
        for (const auto& [keyword, argument] : options) {
            std::string copy = argument;
            FindRuleOption(keyword.c_str())->parse(copy.empty() ? nullptr : copy.data(), rule, 6);
        }
        ContentOptionFinalize(rule);
        rules.push_back(rule);
        return rule;
    }
};

Packet MakePacket(std::string& payload, pcap_pkthdr& header) {
    Packet packet{};
    packet.capture_header = &header;
    packet.payload = reinterpret_cast<uint8_t*>(payload.data());
    packet.payload_size = static_cast<uint16_t>(payload.size());
    return packet;
}

std::string TextPayload(size_t size) {
    std::string text;
    while (text.size() < size) {
        text += "GET /index.php?id=4711 HTTP/1.1\r\nHost: www.example.com\r\nAccept: text/html\r\n";
    }
    text.resize(size);
    return text;
}

void BM_ContentEval(benchmark::State& state) {
    static RuleSet set;
    const bool nocase = state.range(1) != 0;
    OptTreeNode* rule = nocase ? set.Add({{"content", "\"session=\""}, {"nocase", ""}})
                               : set.Add({{"content", "\"session=\""}});
    auto* content = static_cast<ContentOptionData*>(rule->opt_func->option_data);
    std::string payload = TextPayload(static_cast<size_t>(state.range(0)));
    pcap_pkthdr header{};
    Packet packet = MakePacket(payload, header);
    for (auto _ : state) {
        detection_cursor = nullptr;
        benchmark::DoNotOptimize(ContentOptionEval(content, &packet));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ContentEval)->ArgsProduct({{64, 512, 1460}, {0, 1}});

void BM_MemmemBaseline(benchmark::State& state) {
    std::string payload = TextPayload(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(memmem(payload.data(), payload.size(), "session=", 8));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MemmemBaseline)->Arg(64)->Arg(512)->Arg(1460);

// A payload where "ab" occurs 100 times, each followed by "cd", and no rule's
// last content.
std::string ReSearchPayload() {
    std::string payload;
    for (int i = 0; i < kParentOccurrences; i++) {
        payload += "ab.cd.";
    }
    return payload;
}

void BM_SharedPrefixReSearch(benchmark::State& state) {
    RuleSet set;
    const int rule_count = static_cast<int>(state.range(0));
    DetectOptRootList* list = nullptr;
    for (int i = 0; i < rule_count; i++) {
        std::string last = "\"rule" + std::to_string(i) + "\"";
        OptTreeNode* rule = set.Add({{"content", "\"ab\""},
                                     {"content", "\"cd\""},
                                     {"distance", "0"},
                                     {"within", "4"},
                                     {"content", "\".\""},
                                     {"distance", "0"},
                                     {"within", "1"},
                                     {"content", last},
                                     {"distance", "0"}});
        fpAddRuleToOptionTree(rule, &list);
    }
    std::string payload = ReSearchPayload();
    pcap_pkthdr header{};
    Packet packet = MakePacket(payload, header);
    RuleMatchQueue queue{};
    DetectOptEvalContext context{&queue, reinterpret_cast<PatternRuleRef*>(&queue), &packet, 0, 0};
    for (auto _ : state) {
        packet_counters.total_from_capture++;  // a new packet: no cached results
        for (int32_t i = 0; i < list->num_roots; i++) {
            detection_cursor = nullptr;
            benchmark::DoNotOptimize(DetectOptNodeEvaluate(list->roots[i], &context));
        }
    }
    state.counters["rules"] = rule_count;
    for (int32_t i = 0; i < list->num_roots; i++) {
        DetectOptTreeFree(list->roots[i]);
    }
    DetectOptRootListFree(list);
}
BENCHMARK(BM_SharedPrefixReSearch)->Arg(1)->Arg(kTreeRules);

}  // namespace

BENCHMARK_MAIN();
