// Rule parsing: both passes over generated rule files of 10,000, 30,000 and
// 100,000 rules with a few hundred distinct headers (variables, port lists,
// bidirectional rules) and realistic options, against a baseline that only
// reads the same lines and splits them into header tokens.  Reports the
// resident memory after each parse and the process's peak.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "builtin_plugins.h"
#include "kvutil/str_search.h"
#include "parser.h"
#include "plugbase.h"
#include "rules.h"
#include "velto_config.h"

namespace {

constexpr int kHeaderVariants = 300;

std::string RuleFile(int rules) {
    char pattern[] = "/tmp/velto-rules-bench-XXXXXX";
    int fd = mkstemp(pattern);
    close(fd);
    std::ofstream out(pattern);
    out << "var HOME_NET [10.0.0.0/8,192.168.0.0/16]\n"
           "var EXTERNAL_NET !$HOME_NET\n"
           "var HTTP_SERVERS $HOME_NET\n"
           "portvar HTTP_PORTS [80,8080,8000:8010]\n"
           "config classification: web-application-attack,Web Application Attack,1\n"
           "config classification: trojan-activity,A Network Trojan was detected,1\n";
    const char* protocols[] = {"tcp", "udp"};
    const char* sources[] = {"$EXTERNAL_NET", "any", "$HOME_NET", "10.1.0.0/16"};
    const char* classes[] = {"web-application-attack", "trojan-activity"};
    for (int i = 0; i < rules; i++) {
        int header = i % kHeaderVariants;
        const char* protocol = protocols[header % 2];
        const char* source = sources[(header / 2) % 4];
        int port = 1000 + header / 8;
        const char* ports = header % 5 == 0 ? "$HTTP_PORTS" : nullptr;
        const char* direction = header % 7 == 0 ? "<>" : "->";
        out << "alert " << protocol << " " << source << " any " << direction << " $HOME_NET ";
        if (ports != nullptr) {
            out << ports;
        } else {
            out << port;
        }
        out << " (msg:\"RULE " << i << " suspicious request\"; content:\"pattern" << i
            << "\"; reference:url,example.com/" << i << "; classtype:" << classes[i % 2]
            << "; sid:" << 1000000 + i << "; rev:" << 1 + i % 3
            << "; metadata: policy balanced-ips, service http;)\n";
    }
    return pattern;
}

long ResidentKilobytes() {
    long pages = 0;
    long resident = 0;
    FILE* statm = fopen("/proc/self/statm", "r");
    if (statm != nullptr) {
        if (fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        fclose(statm);
    }
    return resident * sysconf(_SC_PAGESIZE) / 1024;
}

long PeakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct QuietEngine {
    VeltoConfig* command_line = VeltoConfigNew();
    QuietEngine() {
        command_line->logging_flags |= LOGGING_FLAG_QUIET;
        current_config = command_line;
        SetupRuleOptionPlugins(BUILTIN_RULE_OPTIONS);
        SetupOutputPlugins(BUILTIN_OUTPUTS);
    }
    ~QuietEngine() {
        FreeRuleOptions(&rule_options);
        FreeOutputKeywords(&output_keywords);
        current_config = nullptr;
        VeltoConfigFree(command_line);
    }
};

void BM_ParseRules(benchmark::State& state) {
    QuietEngine engine;
    std::string path = RuleFile(static_cast<int>(state.range(0)));
    long resident = 0;
    for (auto _ : state) {
        VeltoConfig* config = ParseRulesFile(path.c_str());
        BuildRuleChains(config);
        state.PauseTiming();
        malloc_trim(0);
        resident = ResidentKilobytes();
        FreeParsedConfig(config);
        VeltoConfigFree(config);
        state.ResumeTiming();
    }
    unlink(path.c_str());
    state.counters["rules"] = static_cast<double>(state.range(0));
    state.counters["rss_kB_after_parse"] = static_cast<double>(resident);
    state.counters["peak_rss_kB"] = static_cast<double>(PeakKilobytes());
}

// The floor: read the lines and split each into its header tokens.
void BM_ReadAndSplitOnly(benchmark::State& state) {
    std::string path = RuleFile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::ifstream in(path);
        std::string line;
        long tokens = 0;
        while (std::getline(in, line)) {
            int count = 0;
            char** words = str_split(line.c_str(), " \t", 8, &count, '\\');
            tokens += count;
            str_split_free(&words, count);
        }
        benchmark::DoNotOptimize(tokens);
    }
    unlink(path.c_str());
    state.counters["rules"] = static_cast<double>(state.range(0));
}

BENCHMARK(BM_ParseRules)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_ReadAndSplitOnly)->Arg(10000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
