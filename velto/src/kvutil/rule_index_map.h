// Rule index map: a small integer per rule and the {gid, sid} it stands for.
//
// The rule parser adds each rule as it builds it and keeps the index in the
// rule; port-group compilation stores indices in its pattern structures and
// turns them back into {gid, sid} to find the rule.  One map per parse.
#pragma once

#include <cstdint>

struct RuleIndexEntry {
    uint32_t gid;
    uint32_t sid;
};

struct RuleIndexMap {
    int max_entries;
    int count;
    RuleIndexEntry* map;
};

// New empty map of `max_entries` slots, of which max_entries - 1 can be
// filled; nothing for a count below 1 or when memory runs out.
RuleIndexMap* RuleIndexMapNew(int max_entries);
// Index of the new entry (entries are numbered in the order added); -1 for an
// absent map or when count + 1 would reach max_entries.
int RuleIndexMapAdd(RuleIndexMap* map, uint32_t gid, uint32_t sid);
// gid / sid of entry `index`; 0 for an absent map or an index outside the entries.
uint32_t RuleIndexMapGid(const RuleIndexMap* map, int index);
uint32_t RuleIndexMapSid(const RuleIndexMap* map, int index);
// Frees the map and empties *map; accepts an absent pointer or map.
void RuleIndexMapFree(RuleIndexMap** map);
