// The hard-link source map; see source_map.h.
#include "source_map.h"

#include <cstdlib>

#include "chash.h"
#include "xalloc.h"

namespace {

struct SourceMapEntry {
    ino_t st_ino;
    dev_t st_dev;
    char* name;  // owned
};

// Candidate size of the map (131 buckets under the default tuning); it
// grows as sources are remembered.
constexpr size_t kInitialSize = 103;

ChainHashTable* source_map = nullptr;

size_t entry_hash(const void* entry, size_t buckets) {
    return static_cast<const SourceMapEntry*>(entry)->st_ino % buckets;
}

bool entry_equal(const void* a, const void* b) {
    const auto* x = static_cast<const SourceMapEntry*>(a);
    const auto* y = static_cast<const SourceMapEntry*>(b);
    return x->st_ino == y->st_ino && x->st_dev == y->st_dev;
}

void entry_free(void* entry) {
    free(static_cast<SourceMapEntry*>(entry)->name);
    free(entry);
}

}  // namespace

void srcmap_init() {
    source_map = chash_create(kInitialSize, nullptr, entry_hash, entry_equal, entry_free);
    if (source_map == nullptr) {
        die_memory_exhausted();
    }
}

const char* srcmap_remember(const char* dest_name, ino_t ino, dev_t dev) {
    auto* entry = static_cast<SourceMapEntry*>(checked_malloc(sizeof(SourceMapEntry)));
    entry->name = checked_strdup(dest_name);
    entry->st_ino = ino;
    entry->st_dev = dev;
    auto* stored = static_cast<SourceMapEntry*>(chash_insert(source_map, entry));
    if (stored == nullptr) {
        die_memory_exhausted();
    }
    if (stored == entry) {
        return nullptr;
    }
    entry_free(entry);
    return stored->name;
}

const char* srcmap_lookup(ino_t ino, dev_t dev) {
    SourceMapEntry key = {ino, dev, nullptr};
    const auto* found = static_cast<const SourceMapEntry*>(chash_lookup(source_map, &key));
    return found != nullptr ? found->name : nullptr;
}

void srcmap_forget(ino_t ino, dev_t dev) {
    SourceMapEntry key = {ino, dev, nullptr};
    void* found = chash_remove(source_map, &key);
    if (found != nullptr) {
        entry_free(found);
    }
}
