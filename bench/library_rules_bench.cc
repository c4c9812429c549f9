// Library rules in detection: one rule of an outside library registered as
// the library registers it, once converted into the engine's own options
// and once evaluated by the library's check through the dynamic option, each
// beside 1,000 content rules, against the 1,000 rules alone in the same run.
// Each iteration decodes and inspects (Preprocess) every packet of the
// shared mixed capture, held in memory, in process; the figure is packets
// per second.
//
// The library rule: content "Mozilla" (a pattern the capture's requests
// carry) and a byte_test on the two bytes after it.  The library's check
// does the same work with memmem and a read, as a library's own code would.
#include <benchmark/benchmark.h>
#include <pcap/pcap.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "builtin_plugins.h"
#include "decode.h"
#include "detect.h"
#include "dynamic-plugins/dynamic_rules.h"
#include "dynamic-plugins/velto_dynamic.h"
#include "fpcreate.h"
#include "kvutil/rule_index_map.h"
#include "mpse_workload.h"
#include "parser.h"
#include "plugbase.h"
#include "process.h"
#include "rules.h"
#include "support/temp_dir.h"
#include "velto_config.h"

namespace {

constexpr long kMixedPackets = 100000;
constexpr int kContentRules = 1000;
constexpr size_t kMinimumPatternBytes = 4;
constexpr uint32_t kLibraryGid = 3;
constexpr uint32_t kLibrarySid = 9000001;
constexpr char kLibraryPattern[] = "Mozilla";

struct Frame {
    pcap_pkthdr header;
    std::vector<uint8_t> bytes;
};

struct Workload {
    std::string dir;
    std::vector<Frame> frames;
    std::string rules;  // the 1,000 content rules
};

bool RunCommand(const std::string& command) {
    return system(command.c_str()) == 0;
}

void KeepFrame(u_char* user, const pcap_pkthdr* header, const u_char* bytes) {
    auto* frames = reinterpret_cast<std::vector<Frame>*>(user);
    frames->push_back({*header, std::vector<uint8_t>(bytes, bytes + header->caplen)});
}

const Workload& GetWorkload() {
    static Workload workload = [] {
        Workload w;
        static velto_test::TempDir temp;
        w.dir = temp.path();
        std::string mixed = w.dir + "/mixed.pcap";
        std::string corpus = w.dir + "/corpus.txt";
        std::string data = VELTO_BENCH_DATA;
        if (!RunCommand("python3 " + data + "/gen_traffic_text.py 8 > " + corpus) ||
            !RunCommand("python3 " + data + "/gen_mixed_capture.py " + mixed + " " +
                        std::to_string(kMixedPackets) + " " + corpus)) {
            fprintf(stderr, "could not make the workload in %s\n", w.dir.c_str());
            exit(1);
        }
        char error[PCAP_ERRBUF_SIZE];
        pcap_t* pcap = pcap_open_offline(mixed.c_str(), error);
        if (pcap == nullptr) {
            fprintf(stderr, "pcap_open_offline: %s\n", error);
            exit(1);
        }
        pcap_loop(pcap, -1, KeepFrame, reinterpret_cast<u_char*>(&w.frames));
        pcap_close(pcap);
        w.rules = mpse_workload::ContentRules(kContentRules, kMinimumPatternBytes);
        return w;
    }();
    return workload;
}

// ---- The library's rule ----

DynamicContent library_content{};
DynamicByteTest library_byte_test{};
DynamicRuleOption library_options[2];
DynamicRuleOption* library_option_list[2] = {&library_options[0], &library_options[1]};

int LibraryCheck(void* packet, DynamicRule*) {
    const auto* p = static_cast<const Packet*>(packet);
    if (p->payload == nullptr) {
        return 0;
    }
    const void* found =
        memmem(p->payload, p->payload_size, kLibraryPattern, strlen(kLibraryPattern));
    if (found == nullptr) {
        return 0;
    }
    const auto* after = static_cast<const uint8_t*>(found) + strlen(kLibraryPattern);
    if (after + 2 > p->payload + p->payload_size) {
        return 0;
    }
    return ReadBe16(after) == 0;  // never true for "/5" and the like
}
int LibraryHasOption(DynamicRule* rule, uint32_t kind, int) {
    for (uint32_t i = 0; i < rule->num_options; i++) {
        if (rule->options[i]->kind == kind) {
            return 1;
        }
    }
    return 0;
}
int LibraryEvaluate(void*, DynamicRule*) {
    return 0;
}
int LibraryFastPattern(DynamicRule*, int list_kind, FastPatternCandidate** list) {
    if (list_kind != DYNAMIC_FAST_PATTERN_LIST_CONTENT) {
        return -1;
    }
    auto* candidate = static_cast<FastPatternCandidate*>(calloc(1, sizeof(FastPatternCandidate)));
    candidate->length = static_cast<uint32_t>(strlen(kLibraryPattern));
    candidate->bytes = static_cast<uint8_t*>(malloc(candidate->length));
    memcpy(candidate->bytes, kLibraryPattern, candidate->length);
    candidate->fast_pattern = 1;
    *list = candidate;
    return 0;
}

void MakeLibraryRule(DynamicRule* rule, bool own_evaluation) {
    library_content.pattern = kLibraryPattern;
    library_byte_test.bytes = 2;
    library_byte_test.op = 0;
    library_byte_test.value = 0;
    library_byte_test.flags = DYNAMIC_FLAG_RELATIVE | DYNAMIC_FLAG_BIG_ENDIAN;
    library_options[0] = {DYNAMIC_OPTION_CONTENT, 0, &library_content};
    library_options[1] = {DYNAMIC_OPTION_BYTE_TEST, 0, &library_byte_test};
    *rule = DynamicRule{};
    rule->options = library_option_list;
    rule->num_options = 2;
    rule->evaluate = own_evaluation ? LibraryEvaluate : nullptr;
}

enum class Library { kNone, kConverted, kEvaluated };

// The configuration in force with its port groups, released at the end.
class Engine {
  public:
    explicit Engine(Library library) {
        const Workload& w = GetWorkload();
        command_line_->logging_flags |= LOGGING_FLAG_QUIET;
        current_config = command_line_;
        SetupRuleOptionPlugins(BUILTIN_RULE_OPTIONS);
        SetupPreprocessors(BUILTIN_PREPROCESSORS);
        std::string rules = w.rules;
        if (library != Library::kNone) {
            rules += "alert tcp any any -> any any (msg:\"library rule\"; gid:3; sid:" +
                     std::to_string(kLibrarySid) + "; metadata: engine shared;)\n";
        }
        std::string path = w.dir + "/rules.conf";
        std::ofstream(path) << rules;
        config_ = ParseRulesFile(path.c_str());
        BuildRuleChains(config_);
        config_->logging_flags |= LOGGING_FLAG_QUIET;
        if (library != Library::kNone) {
            MakeLibraryRule(&rule_, library == Library::kEvaluated);
            initializing = 1;
            parse_config = config_;
            AddDynamicRule(kLibrarySid, kLibraryGid, &rule_, LibraryCheck, LibraryHasOption,
                           DYNAMIC_FAST_PATTERN_CONTENT, LibraryFastPattern, nullptr, nullptr);
            parse_config = nullptr;
        }
        ApplyRuleStates(config_);
        current_config = config_;
        fpCreatePortGroupsAndRuleMaps(config_);
        PrepareDetectionQueues(config_);
    }
    ~Engine() {
        FreeRegisteredDynamicRules();
        FreeParsedConfig(config_);
        VeltoConfigFree(config_);
        RuleIndexMapFree(&rule_index_map);
        current_config = nullptr;
        VeltoConfigFree(command_line_);
        FreePluginRegistries();
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

  private:
    VeltoConfig* command_line_ = VeltoConfigNew();
    VeltoConfig* config_ = nullptr;
    DynamicRule rule_{};
};

void InspectAll(benchmark::State& state, Library library) {
    const Workload& w = GetWorkload();
    Engine engine(library);
    std::vector<uint8_t> buffer;
    for (auto _ : state) {
        for (const Frame& frame : w.frames) {
            buffer = frame.bytes;
            pcap_pkthdr header = frame.header;
            Packet packet{};
            DecodeEthernetFrame(&packet, &header, buffer.data());
            Preprocess(&packet);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(w.frames.size()));
    state.counters["packets_per_second"] = benchmark::Counter(
        static_cast<double>(state.iterations() * w.frames.size()), benchmark::Counter::kIsRate);
}

void BM_ThousandRulesAlone(benchmark::State& state) {
    InspectAll(state, Library::kNone);
}
void BM_PlusConvertedLibraryRule(benchmark::State& state) {
    InspectAll(state, Library::kConverted);
}
void BM_PlusLibraryEvaluatedRule(benchmark::State& state) {
    InspectAll(state, Library::kEvaluated);
}

BENCHMARK(BM_ThousandRulesAlone)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlusConvertedLibraryRule)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlusLibraryEvaluatedRule)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
