// Rule index map: a small integer per rule and the {gid, sid} it stands for.
#include "rule_index_map.h"

#include <cstdlib>

RuleIndexMap* RuleIndexMapNew(int max_entries) {
    if (max_entries < 1) {
        return nullptr;
    }
    auto* map = static_cast<RuleIndexMap*>(calloc(1, sizeof(RuleIndexMap)));
    if (map == nullptr) {
        return nullptr;
    }
    map->map = static_cast<RuleIndexEntry*>(
        calloc(static_cast<size_t>(max_entries), sizeof(RuleIndexEntry)));
    if (map->map == nullptr) {
        free(map);
        return nullptr;
    }
    map->max_entries = max_entries;
    return map;
}

int RuleIndexMapAdd(RuleIndexMap* map, uint32_t gid, uint32_t sid) {
    // The last slot stays unused: the parser's map of 131070 holds 131069 rules.
    if (map == nullptr || map->count + 1 >= map->max_entries) {
        return -1;
    }
    int index = map->count++;
    map->map[index] = RuleIndexEntry{gid, sid};
    return index;
}

namespace {

const RuleIndexEntry* EntryAt(const RuleIndexMap* map, int index) {
    if (map == nullptr || index < 0 || index >= map->count) {
        return nullptr;
    }
    return &map->map[index];
}

}  // namespace

uint32_t RuleIndexMapGid(const RuleIndexMap* map, int index) {
    const RuleIndexEntry* entry = EntryAt(map, index);
    return entry != nullptr ? entry->gid : 0;
}

uint32_t RuleIndexMapSid(const RuleIndexMap* map, int index) {
    const RuleIndexEntry* entry = EntryAt(map, index);
    return entry != nullptr ? entry->sid : 0;
}

void RuleIndexMapFree(RuleIndexMap** map) {
    if (map == nullptr || *map == nullptr) {
        return;
    }
    free((*map)->map);
    free(*map);
    *map = nullptr;
}
