// The chained hash table against std::unordered_set on the same keys in the
// same run: insert, lookup and remove of 1,000,000 pointer entries with the
// default tuning; and the identity sets over 100,000 joined names.
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "chash.h"
#include "fileset.h"

namespace {

constexpr size_t kEntries = 1000000;
constexpr size_t kNames = 100000;

// Heap-like addresses: distinct, 16-byte aligned, in random order.
const std::vector<void*>& keys() {
    static const std::vector<void*> k = [] {
        std::vector<void*> v;
        v.reserve(kEntries);
        for (size_t i = 1; i <= kEntries; ++i) {
            v.push_back(reinterpret_cast<void*>(uintptr_t{0x10000000} + i * 16));
        }
        std::shuffle(v.begin(), v.end(), std::mt19937_64(7));
        return v;
    }();
    return k;
}

void BM_ChashInsertLookupRemove(benchmark::State& state) {
    for (auto _ : state) {
        ChainHashTable* table = chash_create(0, nullptr, nullptr, nullptr, nullptr);
        for (void* key : keys()) {
            chash_insert(table, key);
        }
        size_t found = 0;
        for (void* key : keys()) {
            found += chash_lookup(table, key) != nullptr;
        }
        for (void* key : keys()) {
            chash_remove(table, key);
        }
        benchmark::DoNotOptimize(found);
        chash_destroy(table);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kEntries * 3));
}
BENCHMARK(BM_ChashInsertLookupRemove)->Unit(benchmark::kMillisecond);

// The baseline: the standard library's table, same keys, same operations.
void BM_UnorderedSetInsertLookupRemove(benchmark::State& state) {
    for (auto _ : state) {
        std::unordered_set<void*> set;
        for (void* key : keys()) {
            set.insert(key);
        }
        size_t found = 0;
        for (void* key : keys()) {
            found += set.count(key);
        }
        for (void* key : keys()) {
            set.erase(key);
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kEntries * 3));
}
BENCHMARK(BM_UnorderedSetInsertLookupRemove)->Unit(benchmark::kMillisecond);

// Names as the copy engine joins them: one of 97 directories and a file
// name.  A name found again is compared through its directory's stat, as
// in the engine, so the directories exist (made under $TMPDIR or /tmp).
void BM_FilesetRecordSeen(benchmark::State& state) {
    constexpr size_t kDirectories = 97;
    const char* tmp = getenv("TMPDIR");
    std::string root = std::string(tmp != nullptr ? tmp : "/tmp") + "/fileutils-bench-dirs";
    mkdir(root.c_str(), 0755);
    for (size_t d = 0; d < kDirectories; ++d) {
        mkdir((root + "/pkg" + std::to_string(d)).c_str(), 0755);
    }
    std::vector<std::string> names;
    for (size_t i = 0; i < kNames; ++i) {
        names.push_back(root + "/pkg" + std::to_string(i % kDirectories) + "/file" +
                        std::to_string(i));
    }
    for (auto _ : state) {
        ChainHashTable* set = chash_create(61, nullptr, fileset_hash_name_ino,
                                           fileset_equal_by_entry, fileset_entry_free);
        struct stat st = {};
        for (size_t i = 0; i < kNames; ++i) {
            st.st_ino = i + 1;
            fileset_record(set, names[i].c_str(), &st);
        }
        size_t seen = 0;
        for (size_t i = 0; i < kNames; ++i) {
            st.st_ino = i + 1;
            seen += fileset_seen(set, names[i].c_str(), &st);
        }
        benchmark::DoNotOptimize(seen);
        chash_destroy(set);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kNames * 2));
    for (size_t d = 0; d < kDirectories; ++d) {
        rmdir((root + "/pkg" + std::to_string(d)).c_str());
    }
    rmdir(root.c_str());
}
BENCHMARK(BM_FilesetRecordSeen)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
