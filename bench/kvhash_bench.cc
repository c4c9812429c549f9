// Hash table throughput: XHashTable add/reuse/find/remove with session-like
// keys under a node cap, and GHashTable find on {gid, sid} keys, each beside
// std::unordered_map doing the same work in the same run.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <random>
#include <unordered_map>
#include <vector>

#include "kvutil/kvghash.h"
#include "kvutil/kvxhash.h"

namespace {

// Lookup sequences are drawn up front so that the timed loops measure the tables.
constexpr size_t SEQUENCE_LENGTH = 1 << 20;
// Skewed lookups: this share of the lookups goes to the hottest tenth of the keys.
constexpr double HOT_SHARE = 0.9;

template <int N>
using Key = std::array<uint8_t, N>;

// Bytes that look like a session key: two addresses, two ports, protocol,
// padded to N with a VLAN and further address words.
template <int N>
Key<N> SessionKey(uint32_t id) {
    Key<N> key{};
    uint32_t words[10] = {0x0a000000u | (id & 0xffffff),
                          0xc0a80001u + (id >> 24),
                          1024u + (id % 60000u) * 65536u + 80u,
                          6u,
                          id * 2654435761u,
                          ~id,
                          id ^ 0x5bd1e995u,
                          id >> 3,
                          0x20010db8u,
                          id * 40503u};
    memcpy(key.data(), words, N);
    return key;
}

template <int N>
struct KeyHash {
    size_t operator()(const Key<N>& key) const {
        uint64_t h = 1469598103934665603ull;  // FNV-1a, a plain baseline hash
        for (uint8_t b : key) {
            h = (h ^ b) * 1099511628211ull;
        }
        return h;
    }
};

std::vector<uint32_t> LookupSequence(uint32_t nodes, bool skewed) {
    std::mt19937 rng(42);
    std::uniform_int_distribution<uint32_t> all(0, nodes - 1);
    std::uniform_int_distribution<uint32_t> hot(0, nodes / 10 - 1);
    std::bernoulli_distribution pick_hot(HOT_SHARE);
    std::vector<uint32_t> ids(SEQUENCE_LENGTH);
    for (uint32_t& id : ids) {
        id = skewed && pick_hot(rng) ? hot(rng) : all(rng);
    }
    return ids;
}

template <int N>
XHashTable* NewSessionTable(uint32_t nodes, int recycle) {
    XHashTable* table =
        kvxhash_new(static_cast<int>(nodes), N, sizeof(uint64_t), 0, 1, nullptr, nullptr, recycle);
    kvxhash_set_max_nodes(table, static_cast<int>(nodes));
    return table;
}

// Every add past the first `nodes` reuses the least recently used node.
template <int N>
void BM_XHashAddReuse(benchmark::State& state) {
    const auto nodes = static_cast<uint32_t>(state.range(0));
    XHashTable* table = NewSessionTable<N>(nodes, 0);
    uint32_t id = 0;
    for (; id < nodes; ++id) {
        Key<N> key = SessionKey<N>(id);
        uint64_t data = id;
        kvxhash_add(table, key.data(), &data);
    }
    for (auto _ : state) {
        Key<N> key = SessionKey<N>(id);
        uint64_t data = id++;
        benchmark::DoNotOptimize(kvxhash_add(table, key.data(), &data));
    }
    state.SetItemsProcessed(state.iterations());
    kvxhash_delete(table);
}

// Baseline: an unordered_map capped the same way, dropping its oldest key.
template <int N>
void BM_UnorderedMapAddEvict(benchmark::State& state) {
    const auto nodes = static_cast<uint32_t>(state.range(0));
    std::unordered_map<Key<N>, uint64_t, KeyHash<N>> map;
    map.reserve(nodes);
    std::deque<Key<N>> order;
    uint32_t id = 0;
    for (; id < nodes; ++id) {
        Key<N> key = SessionKey<N>(id);
        map.emplace(key, id);
        order.push_back(key);
    }
    for (auto _ : state) {
        Key<N> key = SessionKey<N>(id);
        map.erase(order.front());
        order.pop_front();
        benchmark::DoNotOptimize(map.emplace(key, id++));
        order.push_back(key);
    }
    state.SetItemsProcessed(state.iterations());
}

template <int N>
void BM_XHashFind(benchmark::State& state) {
    const auto nodes = static_cast<uint32_t>(state.range(0));
    std::vector<uint32_t> ids = LookupSequence(nodes, state.range(1) != 0);
    std::vector<Key<N>> keys(nodes);
    XHashTable* table = NewSessionTable<N>(nodes, 0);
    for (uint32_t id = 0; id < nodes; ++id) {
        keys[id] = SessionKey<N>(id);
        uint64_t data = id;
        kvxhash_add(table, keys[id].data(), &data);
    }
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kvxhash_find(table, keys[ids[next]].data()));
        next = (next + 1) & (SEQUENCE_LENGTH - 1);
    }
    state.SetItemsProcessed(state.iterations());
    kvxhash_delete(table);
}

template <int N>
void BM_UnorderedMapFind(benchmark::State& state) {
    const auto nodes = static_cast<uint32_t>(state.range(0));
    std::vector<uint32_t> ids = LookupSequence(nodes, state.range(1) != 0);
    std::vector<Key<N>> keys(nodes);
    std::unordered_map<Key<N>, uint64_t, KeyHash<N>> map;
    map.reserve(nodes);
    for (uint32_t id = 0; id < nodes; ++id) {
        keys[id] = SessionKey<N>(id);
        map.emplace(keys[id], id);
    }
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.find(keys[ids[next]]));
        next = (next + 1) & (SEQUENCE_LENGTH - 1);
    }
    state.SetItemsProcessed(state.iterations());
}

// Add then remove on a recycling table: the free list serves every add.
template <int N>
void BM_XHashAddRemove(benchmark::State& state) {
    const auto nodes = static_cast<uint32_t>(state.range(0));
    XHashTable* table = NewSessionTable<N>(nodes, 1);
    for (uint32_t id = 0; id < nodes / 2; ++id) {
        Key<N> key = SessionKey<N>(id);
        kvxhash_add(table, key.data(), nullptr);
    }
    uint32_t id = nodes;
    for (auto _ : state) {
        Key<N> key = SessionKey<N>(id++);
        kvxhash_add(table, key.data(), nullptr);
        benchmark::DoNotOptimize(kvxhash_remove(table, key.data()));
    }
    state.SetItemsProcessed(state.iterations());
    kvxhash_delete(table);
}

template <int N>
void BM_UnorderedMapAddRemove(benchmark::State& state) {
    const auto nodes = static_cast<uint32_t>(state.range(0));
    std::unordered_map<Key<N>, uint64_t, KeyHash<N>> map;
    map.reserve(nodes);
    for (uint32_t id = 0; id < nodes / 2; ++id) {
        map.emplace(SessionKey<N>(id), id);
    }
    uint32_t id = nodes;
    for (auto _ : state) {
        Key<N> key = SessionKey<N>(id++);
        map.emplace(key, id);
        benchmark::DoNotOptimize(map.erase(key));
    }
    state.SetItemsProcessed(state.iterations());
}

void NodeCounts(benchmark::internal::Benchmark* b) {
    b->Arg(100000)->Arg(1000000);
}
void NodeCountsAndSkew(benchmark::internal::Benchmark* b) {
    b->ArgNames({"nodes", "skewed"});
    for (int64_t nodes : {100000, 1000000}) {
        for (int64_t skewed : {0, 1}) {
            b->Args({nodes, skewed});
        }
    }
}

BENCHMARK(BM_XHashAddReuse<16>)->Apply(NodeCounts);
BENCHMARK(BM_UnorderedMapAddEvict<16>)->Apply(NodeCounts);
BENCHMARK(BM_XHashAddReuse<40>)->Apply(NodeCounts);
BENCHMARK(BM_UnorderedMapAddEvict<40>)->Apply(NodeCounts);
BENCHMARK(BM_XHashFind<16>)->Apply(NodeCountsAndSkew);
BENCHMARK(BM_UnorderedMapFind<16>)->Apply(NodeCountsAndSkew);
BENCHMARK(BM_XHashFind<40>)->Apply(NodeCountsAndSkew);
BENCHMARK(BM_UnorderedMapFind<40>)->Apply(NodeCountsAndSkew);
BENCHMARK(BM_XHashAddRemove<40>)->Apply(NodeCounts);
BENCHMARK(BM_UnorderedMapAddRemove<40>)->Apply(NodeCounts);

// --- GHashTable: rule lookup by {gid, sid} -------------------------------

constexpr uint32_t RULE_COUNT = 100000;

struct GidSid {
    uint32_t gid;
    uint32_t sid;
};

GidSid RuleKey(uint32_t i) {
    return GidSid{i % 7 == 0 ? 3u : 1u, 2000000u + i * 3u};
}

void BM_GHashFind(benchmark::State& state) {
    GHashTable* table = kvghash_new(static_cast<int>(RULE_COUNT), sizeof(GidSid), 0, nullptr);
    std::vector<GidSid> keys(RULE_COUNT);
    for (uint32_t i = 0; i < RULE_COUNT; ++i) {
        keys[i] = RuleKey(i);
        kvghash_add(table, &keys[i], &keys[i]);
    }
    std::vector<uint32_t> ids = LookupSequence(RULE_COUNT, false);
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kvghash_find(table, &keys[ids[next]]));
        next = (next + 1) & (SEQUENCE_LENGTH - 1);
    }
    state.SetItemsProcessed(state.iterations());
    kvghash_delete(table);
}

void BM_UnorderedMapFindGidSid(benchmark::State& state) {
    std::unordered_map<uint64_t, const GidSid*> map;
    std::vector<GidSid> keys(RULE_COUNT);
    for (uint32_t i = 0; i < RULE_COUNT; ++i) {
        keys[i] = RuleKey(i);
        map.emplace(uint64_t{keys[i].gid} << 32 | keys[i].sid, &keys[i]);
    }
    std::vector<uint32_t> ids = LookupSequence(RULE_COUNT, false);
    size_t next = 0;
    for (auto _ : state) {
        const GidSid& key = keys[ids[next]];
        benchmark::DoNotOptimize(map.find(uint64_t{key.gid} << 32 | key.sid));
        next = (next + 1) & (SEQUENCE_LENGTH - 1);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_GHashFind);
BENCHMARK(BM_UnorderedMapFindGidSid);

}  // namespace

BENCHMARK_MAIN();
