// Address and port lookups of the per-packet path, and port-table
// compilation (start-up time and memory for large rule sets).
//
// Baselines in the same run: a brute-force longest-prefix scan for the
// routing tables, and a 64K port array for PortObjectListsPort.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "kvutil/addrlist.h"
#include "kvutil/ipset.h"
#include "kvutil/port_table.h"
#include "kvutil/port_var.h"
#include "kvutil/routing_table.h"
#include "parse_report.h"

namespace {

constexpr size_t ADDRESS_COUNT = 10'000'000;
constexpr int PREFIX_COUNT = 4000;

const std::vector<uint32_t>& RandomAddresses() {
    static std::vector<uint32_t> addresses = [] {
        std::mt19937 random(1);
        std::vector<uint32_t> out(ADDRESS_COUNT);
        for (uint32_t& a : out) {
            a = static_cast<uint32_t>(random());
        }
        return out;
    }();
    return addresses;
}

struct Prefix {
    uint32_t network;
    int length;
};

// Mixed lengths as in binding and server lists: mostly /16../24, some /8
// and host routes, clustered so that prefixes nest.
const std::vector<Prefix>& Prefixes() {
    static std::vector<Prefix> prefixes = [] {
        std::mt19937 random(2);
        std::vector<Prefix> out;
        const int lengths[] = {8, 12, 16, 16, 20, 24, 24, 24, 28, 32};
        while (out.size() < PREFIX_COUNT) {
            int length = lengths[random() % 10];
            uint32_t address = static_cast<uint32_t>(random());
            if (random() % 2 && !out.empty()) {
                address =
                    out[random() % out.size()].network ^ (static_cast<uint32_t>(random()) >> 8);
            }
            out.push_back(Prefix{address & (~0u << (32 - length)), length});
        }
        return out;
    }();
    return prefixes;
}

int route_entries[PREFIX_COUNT];

void BM_RouteTableLookup(benchmark::State& state) {
    uint8_t type = static_cast<uint8_t>(state.range(0));
    RouteTable* table = RouteTableNew(type, ROUTE_IP_TYPE_IPV4, PREFIX_COUNT + 1, 200);
    for (size_t i = 0; i < Prefixes().size(); ++i) {
        RouteTableInsert(&Prefixes()[i].network, static_cast<uint8_t>(Prefixes()[i].length),
                         &route_entries[i], ROUTE_INSERT_LONGEST_WINS, table);
    }
    const std::vector<uint32_t>& addresses = RandomAddresses();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(RouteTableLookup(&addresses[i], table));
        i = i + 1 == ADDRESS_COUNT ? 0 : i + 1;
    }
    state.counters["trie_bytes"] = RouteTableUsage(table);
    RouteTableFree(table);
}
BENCHMARK(BM_RouteTableLookup)->Arg(1)->Arg(3);

void BM_RouteBruteForceBaseline(benchmark::State& state) {
    const std::vector<Prefix>& prefixes = Prefixes();
    const std::vector<uint32_t>& addresses = RandomAddresses();
    size_t i = 0;
    for (auto _ : state) {
        uint32_t address = addresses[i];
        const Prefix* best = nullptr;
        for (const Prefix& p : prefixes) {
            if ((address & (~0u << (32 - p.length))) == p.network &&
                (best == nullptr || p.length > best->length)) {
                best = &p;
            }
        }
        benchmark::DoNotOptimize(best);
        i = i + 1 == ADDRESS_COUNT ? 0 : i + 1;
    }
}
BENCHMARK(BM_RouteBruteForceBaseline);

void BM_IpAddrListContains(benchmark::State& state) {
    std::string text = "[";
    for (int i = 0; i < state.range(0); ++i) {
        text += (i ? "," : "") + std::to_string(10 + i % 200) + "." + std::to_string(i % 256) +
                ".0.0/16";
    }
    text += "]";
    IpAddrList* list = IpAddrListNew(text.c_str());
    const std::vector<uint32_t>& addresses = RandomAddresses();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(IpAddrListContains(list, addresses[i]));
        i = i + 1 == ADDRESS_COUNT ? 0 : i + 1;
    }
    IpAddrListFreeNodes(list);
    free(list);
}
BENCHMARK(BM_IpAddrListContains)->Arg(1)->Arg(10)->Arg(100);

void BM_IpSetContainsWithPorts(benchmark::State& state) {
    IPSET* set = IpSetNew(IPSET_FAMILY_IPV4);
    IpSetParse(set,
               "!10.1.2.0/24 22, 10.0.0.0/8 80 443 8000-8100, 192.168.0.0/16 53, 172.16.0.0/12");
    std::mt19937 random(3);
    std::vector<std::pair<uint32_t, uint16_t>> probes(4096);
    for (auto& probe : probes) {
        uint32_t bases[] = {0x0a000000, 0xc0a80000, 0xac100000, 0x0a010200};
        probe = {bases[random() % 4] | (static_cast<uint32_t>(random()) & 0xffff),
                 static_cast<uint16_t>(random() % 2 ? 80 : random() % 9000)};
    }
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            IpSetContains(set, &probes[i].first, &probes[i].second, IPSET_FAMILY_IPV4));
        i = (i + 1) & 4095;
    }
    IpSetFree(set);
}
BENCHMARK(BM_IpSetContainsWithPorts);

const std::vector<uint16_t>& RandomPorts() {
    static std::vector<uint16_t> ports = [] {
        std::mt19937 random(4);
        std::vector<uint16_t> out(4096);
        for (uint16_t& port : out) {
            port = static_cast<uint16_t>(random());
        }
        return out;
    }();
    return ports;
}

// An object of n items: ports spread over the port space, every third a range.
PortObject* ObjectOfItems(int n) {
    PortObject* object = PortObjectNew();
    for (int i = 0; i < n; ++i) {
        uint16_t low = static_cast<uint16_t>(i * (65000 / n));
        if (i % 3 == 0) {
            PortObjectInsertRange(object, low, static_cast<uint16_t>(low + 5), 0);
        } else {
            PortObjectInsertPort(object, low, 0);
        }
    }
    return object;
}

void BM_PortObjectListsPort(benchmark::State& state) {
    PortObject* object = ObjectOfItems(static_cast<int>(state.range(0)));
    const std::vector<uint16_t>& ports = RandomPorts();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(PortObjectListsPort(object, ports[i]));
        i = (i + 1) & 4095;
    }
    PortObjectDelete(object);
}
BENCHMARK(BM_PortObjectListsPort)->Arg(1)->Arg(10)->Arg(50)->Arg(200);

void BM_PortArrayBaseline(benchmark::State& state) {
    PortObject* object = ObjectOfItems(static_cast<int>(state.range(0)));
    unsigned count;
    uint8_t* array = PortObjectToPortArray(nullptr, object, &count);
    const std::vector<uint16_t>& ports = RandomPorts();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(array[ports[i]]);
        i = (i + 1) & 4095;
    }
    free(array);
    PortObjectDelete(object);
}
BENCHMARK(BM_PortArrayBaseline)->Arg(200);

// Distinct port texts as a large rule set has them (the rule parser shares
// one object between rules with equal ports): mostly single ports, pairs
// with a well-known port and short lists; some narrow and medium ranges;
// 1% wide ranges and negations.  Most objects carry a few rules, one in ten
// a large set.
std::vector<std::pair<std::string, int>> RulePortTexts(int count) {
    std::mt19937 random(5);
    const int common[] = {80, 443, 21, 22, 23, 25, 53, 110, 139, 143, 445, 1433, 3306, 8080, 3389};
    const char* wide[] = {"1024:",  "!80",       "!21:23",         "1:1023",
                          "49152:", "![80,443]", "6000:6063,1024:"};
    std::vector<std::pair<std::string, int>> out;
    for (int i = 0; i < count; ++i) {
        std::string text;
        unsigned pick = random() % 100;
        unsigned port = random() % 60000 + 1;
        if (pick < 35) {
            text = std::to_string(port);
        } else if (pick < 55) {
            text = std::to_string(common[random() % 15]) + "," + std::to_string(port);
        } else if (pick < 80) {
            text = "[" + std::to_string(common[random() % 15]) + "," + std::to_string(port) + "," +
                   std::to_string(port + 1 + random() % 500) + "]";
        } else if (pick < 95) {
            text = std::to_string(port) + ":" + std::to_string(port + 1 + random() % 100);
        } else if (pick < 99) {
            text = std::to_string(port) + ":" + std::to_string(port + 100 + random() % 5000);
        } else {
            text = std::string(wide[random() % 7]) + "," + std::to_string(port);
        }
        int rules = random() % 10 == 0 ? 20 + static_cast<int>(random() % 200)
                                       : 1 + static_cast<int>(random() % 6);
        out.emplace_back(text, rules);
    }
    return out;
}

void BM_PortTableCompile(benchmark::State& state) {
    auto texts = RulePortTexts(static_cast<int>(state.range(0)));
    PortVarTable* vars = PortVarTableNew();
    size_t heap_after = 0;
    int groups = 0;
    for (auto _ : state) {
        state.PauseTiming();
        PortTable* table = PortTableNew();
        table->large_rule_threshold = 9;
        int rule = 0;
        for (const auto& [text, rules] : texts) {
            PortParseState parse;
            PortObject* object = PortObjectFromText(vars, &parse, nullptr, text.c_str(), 0);
            for (int r = 0; r < rules; ++r) {
                PortObjectInsertRule(object, rule++);
            }
            PortTableInsertObject(table, object);
        }
        size_t heap_before = mallinfo2().uordblks;
        state.ResumeTiming();
        PortTableCompile(table);
        state.PauseTiming();
        heap_after = mallinfo2().uordblks - heap_before;
        groups = table->merged_groups->count;
        PortTableDelete(table);
        state.ResumeTiming();
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["groups"] = groups;
    state.counters["compiled_heap_MB"] = static_cast<double>(heap_after) / (1 << 20);
    state.counters["process_max_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024;
    PortVarTableDelete(vars);
}
BENCHMARK(BM_PortTableCompile)
    ->Arg(2000)
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    // Address lists report their errors with the configuration position.
    parse_file_name = nullptr;
    parse_file_line = 0;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
