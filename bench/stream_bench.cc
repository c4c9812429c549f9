// Session cache throughput, each beside a bare XHashTable of the same size
// holding the same keys in the same run:
// - making sessions for a million distinct flows through a 262,144-session
//   cache (full after the first quarter, so from then on every sixth
//   creation prunes: six stale sessions when packet time moves on, five of
//   the least recent when it does not), against the bare table's reuse of
//   its least recent node;
// - finding 100,000 live sessions, uniformly and skewed (nine lookups in
//   ten go to the hottest tenth);
// - a collision flood: keys crafted to share one hash (the key hash has no
//   seed, and lookup3's steps invert), so every session sits in one row,
//   against as many ordinary keys.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <pcap/pcap.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "decode.h"
#include "kvutil/kvxhash.h"
#include "kvutil/mempool.h"
#include "preprocessors/Stream5/session_cache.h"
#include "preprocessors/Stream5/stream5_common.h"

namespace {

constexpr uint32_t kCacheSessions = 262144;
constexpr uint32_t kDistinctFlows = 1000000;
constexpr uint32_t kLiveSessions = 100000;
constexpr size_t kSequenceLength = 1 << 20;  // a power of two
constexpr double kHotShare = 0.9;

// The key of flow `id`: client 10.a.b.c, one of 256 servers 192.168.0.x on
// port 80, lower address first as a packet would give it.
SessionKey FlowKey(uint32_t id) {
    uint32_t client = htonl(0x0a000000u | (id & 0x00ffffffu));
    uint32_t server = htonl(0xc0a80000u | (id % 256u));
    auto client_port = static_cast<uint16_t>(1024u + id / 0x01000000u * 1000u + id % 60000u);
    constexpr uint16_t kServerPort = 80;
    if (client < server) {
        return {client, server, client_port, kServerPort, 0, IP_PROTOCOL_TCP, 0};
    }
    return {server, client, kServerPort, client_port, 0, IP_PROTOCOL_TCP, 0};
}

std::vector<uint32_t> LookupSequence(uint32_t keys, bool skewed) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<uint32_t> all(0, keys - 1);
    std::uniform_int_distribution<uint32_t> hot(0, keys / 10 - 1);
    std::bernoulli_distribution pick_hot(kHotShare);
    std::vector<uint32_t> ids(kSequenceLength);
    for (uint32_t& id : ids) {
        id = skewed && pick_hot(rng) ? hot(rng) : all(rng);
    }
    return ids;
}

// ---- A collision flood: lookup3's mix and final run backwards ----

uint32_t Rot(uint32_t x, int k) {
    return (x << k) | (x >> (32 - k));
}

void UnFinal(uint32_t& a, uint32_t& b, uint32_t& c) {
    c += Rot(b, 24);
    c ^= b;
    b += Rot(a, 14);
    b ^= a;
    a += Rot(c, 4);
    a ^= c;
    c += Rot(b, 16);
    c ^= b;
    b += Rot(a, 25);
    b ^= a;
    a += Rot(c, 11);
    a ^= c;
    c += Rot(b, 14);
    c ^= b;
}

void UnMix(uint32_t& a, uint32_t& b, uint32_t& c) {
    b -= a;
    c ^= Rot(b, 4);
    c += b;
    a -= c;
    b ^= Rot(a, 19);
    b += a;
    c -= b;
    a ^= Rot(c, 16);
    a += c;
    b -= a;
    c ^= Rot(b, 8);
    c += b;
    a -= c;
    b ^= Rot(a, 6);
    b += a;
    c -= b;
    a ^= Rot(c, 4);
    a += c;
}

// `count` distinct TCP keys a sender can make (lower address first) whose
// hash is `hash`: pick the other two words of the final state, run final
// and mix backwards to the key words.
std::vector<SessionKey> CollidingKeys(uint32_t count, uint32_t hash) {
    std::mt19937 rng(11);
    std::vector<SessionKey> keys;
    const uint32_t fourth_word = uint32_t{IP_PROTOCOL_TCP} << 16;  // VLAN 0, TCP, pad 0
    while (keys.size() < count) {
        uint32_t a = rng();
        uint32_t b = rng();
        uint32_t c = hash;
        UnFinal(a, b, c);
        a -= fourth_word;
        UnMix(a, b, c);
        if (a >= b) {
            continue;  // not a key a packet gives
        }
        SessionKey key{
            a, b, static_cast<uint16_t>(c), static_cast<uint16_t>(c >> 16), 0, IP_PROTOCOL_TCP, 0};
        if (SessionKeyHash(nullptr, reinterpret_cast<uint8_t*>(&key), sizeof key) != hash) {
            abort();
        }
        keys.push_back(key);
    }
    return keys;
}

// ---- Fixtures ----

// The packet a creation reads: only its capture time.
struct PacketClock {
    pcap_pkthdr header{};
    Packet packet{};
    PacketClock() { packet.capture_header = &header; }
};

void PrepareFlowbits() {
    mempool_destroy(&flowbits_pool);
    if (mempool_init(&flowbits_pool, kCacheSessions, sizeof(FlowbitsArray) + FLOWBITS_BYTE_COUNT) !=
        0) {
        abort();
    }
}

SessionCache* CacheWith(const std::vector<SessionKey>& keys) {
    PrepareFlowbits();
    SessionCache* cache = SessionCacheNew(kCacheSessions, 30, 5, 0, nullptr);
    PacketClock clock;
    for (const SessionKey& key : keys) {
        SessionCacheNewSession(cache, &clock.packet, &key, nullptr);
    }
    return cache;
}

XHashTable* BareTable(int reuse_least_recent) {
    XHashTable* table =
        kvxhash_new(static_cast<int>(kCacheSessions), sizeof(SessionKey), sizeof(StreamSession), 0,
                    reuse_least_recent, nullptr, nullptr, 1);
    kvxhash_set_max_nodes(table, static_cast<int>(kCacheSessions));
    return table;
}

XHashTable* BareTableWith(const std::vector<SessionKey>& keys) {
    XHashTable* table = BareTable(0);
    for (const SessionKey& key : keys) {
        kvxhash_add(table, &key, nullptr);
    }
    return table;
}

std::vector<SessionKey> FlowKeys(uint32_t count) {
    std::vector<SessionKey> keys(count);
    for (uint32_t id = 0; id < count; id++) {
        keys[id] = FlowKey(id);
    }
    return keys;
}

// Items per second, and the time of one operation ("per_op", in seconds
// with an SI prefix: 815n is 815 ns).
void PerOperation(benchmark::State& state, uint64_t operations_per_iteration) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * operations_per_iteration));
    state.counters["per_op"] = benchmark::Counter(
        static_cast<double>(operations_per_iteration),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// ---- Making sessions ----

// range(0): flows per second of packet time (0: time stands still, so
// nothing is stale and the forced prune makes the room).
void BM_SessionCacheNewSession(benchmark::State& state) {
    const auto flows_per_second = static_cast<uint32_t>(state.range(0));
    std::vector<SessionKey> keys = FlowKeys(kDistinctFlows);
    PrepareFlowbits();
    for (auto _ : state) {
        state.PauseTiming();
        SessionCache* cache = SessionCacheNew(kCacheSessions, 30, 5, 0, nullptr);
        PacketClock clock;
        state.ResumeTiming();
        for (uint32_t id = 0; id < kDistinctFlows; id++) {
            clock.header.ts.tv_sec = 1 + (flows_per_second != 0 ? id / flows_per_second : 0);
            if (SessionCacheFind(cache, &keys[id]) == nullptr) {
                benchmark::DoNotOptimize(
                    SessionCacheNewSession(cache, &clock.packet, &keys[id], nullptr));
            }
        }
        state.PauseTiming();
        SessionCacheDelete(cache);
        state.ResumeTiming();
    }
    PerOperation(state, kDistinctFlows);
    mempool_destroy(&flowbits_pool);
}

void BM_BareXHashNewNode(benchmark::State& state) {
    std::vector<SessionKey> keys = FlowKeys(kDistinctFlows);
    for (auto _ : state) {
        state.PauseTiming();
        XHashTable* table = BareTable(1);
        state.ResumeTiming();
        for (uint32_t id = 0; id < kDistinctFlows; id++) {
            if (kvxhash_find(table, &keys[id]) == nullptr) {
                XHashNode* node = kvxhash_get_node(table, &keys[id]);
                memset(node->data, 0, sizeof(StreamSession));
                benchmark::DoNotOptimize(node);
            }
        }
        state.PauseTiming();
        kvxhash_delete(table);
        state.ResumeTiming();
    }
    PerOperation(state, kDistinctFlows);
}

// ---- Finding live sessions ----

// range(0): 1 for the skewed sequence.
void BM_SessionCacheFind(benchmark::State& state) {
    std::vector<SessionKey> keys = FlowKeys(kLiveSessions);
    std::vector<uint32_t> ids = LookupSequence(kLiveSessions, state.range(0) != 0);
    SessionCache* cache = CacheWith(keys);
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(SessionCacheFind(cache, &keys[ids[next]]));
        next = (next + 1) & (kSequenceLength - 1);
    }
    PerOperation(state, 1);
    SessionCacheDelete(cache);
    mempool_destroy(&flowbits_pool);
}

void BM_BareXHashFind(benchmark::State& state) {
    std::vector<SessionKey> keys = FlowKeys(kLiveSessions);
    std::vector<uint32_t> ids = LookupSequence(kLiveSessions, state.range(0) != 0);
    XHashTable* table = BareTableWith(keys);
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kvxhash_find(table, &keys[ids[next]]));
        next = (next + 1) & (kSequenceLength - 1);
    }
    PerOperation(state, 1);
    kvxhash_delete(table);
}

// ---- Collision flood ----

// range(0): sessions; range(1): 1 when their keys were crafted into one row.
void BM_SessionCacheFindFlooded(benchmark::State& state) {
    const auto count = static_cast<uint32_t>(state.range(0));
    std::vector<SessionKey> keys =
        state.range(1) != 0 ? CollidingKeys(count, 0x5eed5eedu) : FlowKeys(count);
    std::vector<uint32_t> ids = LookupSequence(count, false);
    SessionCache* cache = CacheWith(keys);
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(SessionCacheFind(cache, &keys[ids[next]]));
        next = (next + 1) & (kSequenceLength - 1);
    }
    PerOperation(state, 1);
    SessionCacheDelete(cache);
    mempool_destroy(&flowbits_pool);
}

}  // namespace

BENCHMARK(BM_SessionCacheNewSession)
    ->ArgName("flows_per_s")
    ->Arg(1000)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareXHashNewNode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionCacheFind)->ArgName("skewed")->Arg(0)->Arg(1);
BENCHMARK(BM_BareXHashFind)->ArgName("skewed")->Arg(0)->Arg(1);
BENCHMARK(BM_SessionCacheFindFlooded)
    ->ArgNames({"sessions", "one_row"})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({10000, 0})
    ->Args({10000, 1});

BENCHMARK_MAIN();
