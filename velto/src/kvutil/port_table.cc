// Port tables and their compilation into port groups.
//
// The port sweep keeps the set of input objects that list the current port
// (objects enter at the first port of each of their items and leave after
// its last), so each port's object list costs nothing unless the set
// changed.  For an unchanged set the previous port's group is reused: the
// steps that would run again are cached lookups and idempotent merges.
//
// Groups live in the merged-group table keyed by their items.  Subtracting a
// large group's ports from a small group changes the small group's items
// while it is stored there; such a group is marked and never matches a
// lookup again, so later groups cannot be joined to it by chance of a stale
// row (which made the result depend on the hash seeds).
#include "port_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "messages_alloc.h"
#include "util_net.h"

struct PortGroupObjects {
    std::vector<const PortObject*> list;  // in the order they were added
    std::unordered_set<const PortObject*> members;
};

namespace {

constexpr int COMPILE_TABLE_ROWS = 10000;
// A group's rule table is rebuilt with twice its entries as rows once it
// holds this many entries per row: groups absorb rules far beyond the size
// they were made for, and chains would grow without it.
constexpr int RULE_ROW_LOAD = 4;
constexpr int GROUP_RULE_ROWS_EXTRA = 25;
constexpr uint32_t BITSET_BYTES = PORT_COUNT / 8;
constexpr int WORD_BITS = 64;

void DeleteGroup(void* group) {
    PortObject2Delete(static_cast<PortObject2*>(group));
}
void DeleteObject(void* object) {
    PortObjectDelete(static_cast<PortObject*>(object));
}

void FreePlxList(void* data) {
    auto* plx = static_cast<PlxList*>(data);
    free(plx->p);
    free(plx);
}

template <typename T>
T* KeyPointer(const void* key) {
    T* pointer;
    memcpy(&pointer, key, sizeof pointer);
    return pointer;
}

using Ranges = std::vector<std::pair<unsigned, unsigned>>;

// Rebuilds a crowded rule table with more rows; a table that cannot be had
// leaves the old one in place (slower, still correct).
void GrowRuleTable(PortObject2* group) {
    GHashTable* old = group->rule_hash;
    if (old->count < old->nrows * RULE_ROW_LOAD) {
        return;
    }
    GHashTable* grown = kvghash_new(old->count * 2, sizeof(int), 0, free);
    if (grown == nullptr) {
        return;
    }
    kvghash_set_keyops(grown, RuleIndexHash, memcmp);
    for (GHashNode* node = kvghash_findfirst(old); node != nullptr; node = kvghash_findnext(old)) {
        if (kvghash_add(grown, node->key, node->data) != 0) {
            grown->userfree = nullptr;
            kvghash_delete(grown);
            return;
        }
    }
    old->userfree = nullptr;  // the data moved to the grown table
    kvghash_delete(old);
    group->rule_hash = grown;
}

void AddRule(PortObject2* group, int rule_index) {
    GrowRuleTable(group);
    int* copy = static_cast<int*>(malloc(sizeof(int)));
    if (copy == nullptr) {
        ReportFatal("Memory error in PortTableCompile\n");
    }
    *copy = rule_index;
    int added = kvghash_add(group->rule_hash, copy, copy);
    if (added == 1) {
        free(copy);  // a rule index is present at most once
    } else if (added != 0) {
        ReportFatal("Memory error in PortTableCompile\n");
    }
}

bool BitIsSet(const PortBitSet* set, int port) {
    return set->bits[port / 8] & (0x80 >> (port & 7));
}

// Ranges of the ports an object lists (PortObjectListsPort): its single and
// range items up to the first "any" item.
template <typename Visit>
void ForEachListedRange(const PtrList* items, Visit visit) {
    for (PtrListNode* node = items->head; node != nullptr; node = node->next) {
        auto* item = static_cast<const PortObjectItem*>(node->data);
        if (item->type == PORT_OBJECT_ANY) {
            return;
        }
        if (item->type == PORT_OBJECT_PORT) {
            visit(item->lport, item->lport);
        } else if (item->type == PORT_OBJECT_RANGE && item->hport >= item->lport) {
            visit(item->lport, item->hport);
        }
    }
}

// The input objects listing the current port, as the sweep moves on.
class ActiveObjects {
  public:
    explicit ActiveObjects(const std::vector<PortObject*>& objects)
        : objects_(objects),
          counts_(objects.size(), 0),
          words_((objects.size() + WORD_BITS - 1) / WORD_BITS, 0),
          starts_(PORT_COUNT + 1, 0) {
        // Events by port, counting-sorted: +(i + 1) enters, -(i + 1) leaves.
        std::vector<std::pair<int, int>> raw;
        for (size_t i = 0; i < objects.size(); ++i) {
            int id = static_cast<int>(i) + 1;
            ForEachListedRange(objects[i]->item_list, [&](unsigned low, unsigned high) {
                raw.emplace_back(static_cast<int>(low), id);
                raw.emplace_back(static_cast<int>(high) + 1, -id);
            });
        }
        for (const auto& event : raw) {
            ++starts_[static_cast<size_t>(event.first)];
        }
        int sum = 0;
        for (int& start : starts_) {
            int count = start;
            start = sum;
            sum += count;
        }
        events_.resize(raw.size());
        std::vector<int> fill(starts_.begin(), starts_.end() - 1);
        for (const auto& event : raw) {
            if (event.first < PORT_COUNT) {
                events_[static_cast<size_t>(fill[static_cast<size_t>(event.first)]++)] =
                    event.second;
            }
        }
    }

    // Applies the events of `port`; true when the set changed.
    bool Advance(int port) {
        bool changed = false;
        for (int e = starts_[static_cast<size_t>(port)]; e < starts_[static_cast<size_t>(port) + 1];
             ++e) {
            int event = events_[static_cast<size_t>(e)];
            size_t index = static_cast<size_t>(event > 0 ? event - 1 : -event - 1);
            int before = counts_[index];
            counts_[index] += event > 0 ? 1 : -1;
            if ((before == 0) != (counts_[index] == 0)) {
                words_[index / WORD_BITS] ^= uint64_t{1} << (index % WORD_BITS);
                changed = true;
            }
        }
        return changed;
    }

    // The active objects in table order, split by the rule threshold.
    void Split(int threshold, std::vector<PortObject*>* small,
               std::vector<PortObject*>* large) const {
        small->clear();
        large->clear();
        for (size_t w = 0; w < words_.size(); ++w) {
            for (uint64_t bits = words_[w]; bits != 0; bits &= bits - 1) {
                PortObject* object =
                    objects_[w * WORD_BITS + static_cast<size_t>(__builtin_ctzll(bits))];
                (ptrlist_count(object->rule_list) < threshold ? small : large)->push_back(object);
            }
        }
    }

  private:
    const std::vector<PortObject*>& objects_;
    std::vector<int> counts_;  // items of each object covering the port
    std::vector<uint64_t> words_;
    std::vector<int> starts_;  // first event of each port
    std::vector<int> events_;
};

PortObject2* GroupOfList(PortTable* table, std::vector<PortObject*>& list) {
    if (list.empty()) {
        return nullptr;
    }
    PlxList key{static_cast<int>(list.size()), list.data()};
    return plx_new(table->merged_groups, table->object_lists, table->plx_records, list.data(),
                   key.n, &key);
}

// The group of one port's object lists (step 5 of the compilation).
PortObject2* GroupOfPort(PortTable* table, std::vector<PortObject*>& small,
                         std::vector<PortObject*>& large) {
    PortObject2* large_group = GroupOfList(table, large);
    PortObject2* small_group = GroupOfList(table, small);
    if (small_group == nullptr || large_group == small_group) {
        return large_group;
    }
    if (large_group == nullptr) {
        return small_group;
    }
    PortObject2MergeRules(large_group, small_group);
    PortObjectSubtractPorts(small_group, large_group);
    return large_group;
}

bool MakeCompileTables(PortTable* table) {
    table->merged_groups = kvghash_new(COMPILE_TABLE_ROWS, sizeof(void*), 0, DeleteGroup);
    table->object_lists = kvghash_new(COMPILE_TABLE_ROWS, sizeof(void*), 0, nullptr);
    table->plx_records = ptrlist_new();
    if (table->merged_groups == nullptr || table->object_lists == nullptr ||
        table->plx_records == nullptr) {
        return false;
    }
    kvghash_set_keyops(table->merged_groups, PortObjectPortsHash, PortObjectPortsDiffer);
    kvghash_set_keyops(table->object_lists, PlxListHash, PlxListCompare);
    return true;
}

void MapPorts(PortTable* table, std::vector<PortObject*>& objects) {
    ActiveObjects active(objects);
    std::vector<PortObject*> small;
    std::vector<PortObject*> large;
    PortObject2* group = nullptr;
    int id = static_cast<int>(PORT_GROUP_FIRST_ID);
    for (int port = 0; port < PORT_COUNT; ++port) {
        bool changed = active.Advance(port);
        if (changed || port == 0) {
            active.Split(table->large_rule_threshold, &small, &large);
            group = GroupOfPort(table, small, large);
            if (group == nullptr && !(small.empty() && large.empty())) {
                ReportFatal(" Could not merge PorObjectList on port %d\n", port);
            }
        }
        table->port_groups[port] = group;
        if (group != nullptr) {
            group->id = id++;
        }
    }
}

void RebuildGroupItems(PortTable* table) {
    for (GHashNode* node = kvghash_findfirst(table->merged_groups); node != nullptr;
         node = kvghash_findnext(table->merged_groups)) {
        auto* group = static_cast<PortObject2*>(node->data);
        group->bitop = static_cast<PortBitSet*>(calloc(1, sizeof(PortBitSet)));
        if (group->bitop == nullptr ||
            (group->bitop->bits = static_cast<uint8_t*>(calloc(BITSET_BYTES, 1))) == nullptr) {
            ReportFatal("Memory alloc error in PortObjectCompile()\n");
        }
        group->bitop->byte_count = BITSET_BYTES;
        group->bitop->bit_count = PORT_COUNT;
    }
    for (int port = 0; port < PORT_COUNT; ++port) {
        PortObject2* group = table->port_groups[port];
        if (group == nullptr) {
            continue;
        }
        if (group->bitop == nullptr) {
            ReportFatal("NULL po->bitop in po on port %d\n", port);
        }
        group->port_cnt++;
        group->bitop->bits[port / 8] |= static_cast<uint8_t>(0x80 >> (port & 7));
    }
    std::vector<uint8_t> ports(PORT_COUNT);
    for (GHashNode* node = kvghash_findfirst(table->merged_groups); node != nullptr;
         node = kvghash_findnext(table->merged_groups)) {
        auto* group = static_cast<PortObject2*>(node->data);
        if (group->port_cnt == 0) {
            continue;
        }
        for (int port = 0; port < PORT_COUNT; ++port) {
            ports[static_cast<size_t>(port)] = BitIsSet(group->bitop, port) ? 1 : 0;
        }
        PtrList* items = PortItemsFromArray(ports.data());
        if (items == nullptr) {
            ReportFatal("MergePortObjects: No PortObjectItems in portobject\n");
        }
        PortItemsFree(group->item_list);
        group->item_list = items;
        free(group->bitop->bits);
        free(group->bitop);
        group->bitop = nullptr;
    }
}

// Sorted, merged ranges of a list of plain single ports and ranges; false
// when the list holds negated, "any" or malformed items.
bool PlainRanges(const PtrList* items, Ranges* ranges) {
    ranges->clear();
    for (PtrListNode* node = items->head; node != nullptr; node = node->next) {
        auto* item = static_cast<const PortObjectItem*>(node->data);
        if (item->negated) {
            return false;
        }
        if (item->type == PORT_OBJECT_PORT) {
            ranges->emplace_back(item->lport, item->lport);
        } else if (item->type == PORT_OBJECT_RANGE && item->hport >= item->lport) {
            ranges->emplace_back(item->lport, item->hport);
        } else {
            return false;
        }
    }
    std::sort(ranges->begin(), ranges->end());
    size_t kept = 0;
    for (size_t i = 1; i < ranges->size(); ++i) {
        if ((*ranges)[i].first <= (*ranges)[kept].second + 1) {
            (*ranges)[kept].second = std::max((*ranges)[kept].second, (*ranges)[i].second);
        } else {
            (*ranges)[++kept] = (*ranges)[i];
        }
    }
    ranges->resize(ranges->empty() ? 0 : kept + 1);
    return true;
}

// a minus b over sorted, merged ranges.
Ranges SubtractRanges(const Ranges& a, const Ranges& b) {
    Ranges out;
    size_t j = 0;
    for (auto [low, high] : a) {
        while (j < b.size() && b[j].second < low) {
            ++j;
        }
        unsigned next = low;
        for (size_t k = j; k < b.size() && b[k].first <= high; ++k) {
            if (b[k].first > next) {
                out.emplace_back(next, b[k].first - 1);
            }
            next = std::max(next, b[k].second + 1);
        }
        if (next <= high) {
            out.emplace_back(next, high);
        }
    }
    return out;
}

PtrList* ItemsOfRanges(const Ranges& ranges) {
    PtrList* items = ptrlist_new();
    if (items == nullptr) {
        return nullptr;
    }
    for (auto [low, high] : ranges) {
        auto* item = static_cast<PortObjectItem*>(calloc(1, sizeof(PortObjectItem)));
        if (item == nullptr || ptrlist_add_tail(items, item) != 0) {
            free(item);
            PortItemsFree(items);
            return nullptr;
        }
        *item = PortObjectItem{low == high ? PORT_OBJECT_PORT : PORT_OBJECT_RANGE, 0,
                               static_cast<uint16_t>(high), static_cast<uint16_t>(low)};
    }
    return items;
}

// Gives a stored group new items; when they differ from the old ones its row
// in the merged-group table is stale from now on.
void ReplaceItems(PortObject2* group, PtrList* items) {
    if (!PortItemsSame(group->item_list, items)) {
        group->items_changed = 1;
    }
    PortItemsFree(group->item_list);
    group->item_list = items;
}

// Adds the object's rules unless the group took them before.
void AddObjectRules(PortObject2* group, const PortObject* object) {
    if (group->objects == nullptr) {
        group->objects = new PortGroupObjects;
    }
    if (!group->objects->members.insert(object).second) {
        return;
    }
    group->objects->list.push_back(object);
    for (PtrListNode* node = object->rule_list->head; node != nullptr; node = node->next) {
        AddRule(group, *static_cast<int*>(node->data));
    }
}

// The items of the group for a list of objects: the first object's items
// (duplicate test), the others' appended, canonical for more than one.
PtrList* UnionItems(PortObject** objects, int count) {
    PtrList* items = ptrlist_new();
    if (items == nullptr) {
        ReportFatal("plx_new: memory alloc error\n");
    }
    for (PtrListNode* node = objects[0]->item_list->head; node != nullptr; node = node->next) {
        PortObjectItem* item = PortObjectItemClone(static_cast<PortObjectItem*>(node->data));
        if (item == nullptr) {
            ReportFatal("Could not Dup2\n");
        }
        if (PortItemsInsertUnique(items, item, nullptr) != 0) {
            free(item);
        }
    }
    for (int i = 1; i < count; ++i) {
        if (PortItemsAppendClones(items, objects[i]->item_list) != 0) {
            ReportFatal("Could not Dup2\n");
        }
    }
    if (count > 1 && PortItemsCanonicalize(&items) < 0) {
        ReportFatal("plx_new: memory alloc error\n");
    }
    return items;
}

void FormatItems(PtrList* items, char* buffer) {
    PortItemsFormat(items, buffer, static_cast<int>(PORT_DUMP_BUFFER_SIZE));
}

}  // namespace

PortTable* PortTableNew() {
    auto* table = static_cast<PortTable*>(calloc(1, sizeof(PortTable)));
    if (table == nullptr) {
        return nullptr;
    }
    table->input_objects = ptrlist_new();
    table->port_groups = static_cast<PortObject2**>(calloc(PORT_COUNT, sizeof(PortObject2*)));
    if (table->input_objects == nullptr || table->port_groups == nullptr) {
        ptrlist_free(table->input_objects);
        free(table->port_groups);
        free(table);
        return nullptr;
    }
    table->optimize = 1;
    table->large_rule_threshold = PORT_TABLE_LARGE_RULES;
    return table;
}

void PortTableDelete(PortTable* table) {
    if (table == nullptr) {
        return;
    }
    ptrlist_free_all(table->input_objects, DeleteObject);
    kvghash_delete(table->merged_groups);
    ptrlist_free_all(table->plx_records, FreePlxList);
    kvghash_delete(table->object_lists);
    free(table->port_groups);
    free(table);
}

int PortTableInsertObject(PortTable* table, PortObject* object) {
    if (table == nullptr || object == nullptr) {
        return -1;
    }
    for (PtrListNode* node = table->input_objects->head; node != nullptr; node = node->next) {
        if (node->data == object) {
            return 0;
        }
    }
    return ptrlist_add_tail(table->input_objects, object) == 0 ? 0 : -1;
}

PortObject* PortTableFindSamePorts(PortTable* table, const PortObject* object) {
    if (table == nullptr || object == nullptr) {
        return nullptr;
    }
    for (PtrListNode* node = table->input_objects->head; node != nullptr; node = node->next) {
        auto* candidate = static_cast<PortObject*>(node->data);
        if (PortObjectSamePorts(candidate, object)) {
            return candidate;
        }
    }
    return nullptr;
}

void PortTableNormalizeRules(PortTable* table) {
    if (table == nullptr) {
        return;
    }
    for (PtrListNode* node = table->input_objects->head; node != nullptr; node = node->next) {
        RuleListSortUnique(static_cast<PortObject*>(node->data)->rule_list);
    }
}

int PortTableCompile(PortTable* table) {
    if (table == nullptr || !table->optimize) {
        return 0;
    }
    if (PortObjectCompile(table) != 0) {
        ReportFatal("Could not create PortArryayLists\n");
    }
    if (table->input_objects->count == 0) {
        return 0;  // no group and no object to check
    }
    return PortTableVerifyGroups(table);
}

int PortObjectCompile(PortTable* table) {
    if (table == nullptr || !MakeCompileTables(table)) {
        return -1;
    }
    std::vector<PortObject*> objects;
    uint32_t order = 0;
    for (PtrListNode* node = table->input_objects->head; node != nullptr; node = node->next) {
        auto* object = static_cast<PortObject*>(node->data);
        object->table_order = order++;
        objects.push_back(object);
    }
    // Objects are never taken out of a table: one without any has every
    // port unmapped since PortTableNew, and its 65,536-port walks (about a
    // millisecond a table at start-up) would change nothing.
    if (objects.empty()) {
        return 0;
    }
    MapPorts(table, objects);
    RebuildGroupItems(table);
    return 0;
}

int PortTableVerifyGroups(PortTable* table) {
    std::vector<const PortObject2*> owner(PORT_COUNT, nullptr);
    for (GHashNode* node = kvghash_findfirst(table->merged_groups); node != nullptr;
         node = kvghash_findnext(table->merged_groups)) {
        auto* group = static_cast<const PortObject2*>(node->data);
        if (group == nullptr) {
            ReportFatal("PortObject consistency Check failed, hash table problem\n");
        }
        if (group->port_cnt == 0) {
            continue;
        }
        ForEachListedRange(group->item_list, [&](unsigned low, unsigned high) {
            for (unsigned port = low; port <= high; ++port) {
                if (owner[port] != nullptr && owner[port] != group) {
                    ReportFatal(
                        "PortTableCompile: failed consistency check, multiple objects reference port %d\n",
                        static_cast<int>(port));
                }
                owner[port] = group;
            }
        });
    }
    // The next port mapped to another group, so that a range checks each of
    // its groups once.
    std::vector<int> next_change(PORT_COUNT, PORT_COUNT);
    for (int port = PORT_COUNT - 2; port >= 0; --port) {
        next_change[static_cast<size_t>(port)] =
            table->port_groups[port] != table->port_groups[port + 1]
                ? port + 1
                : next_change[static_cast<size_t>(port) + 1];
    }
    for (PtrListNode* node = table->input_objects->head; node != nullptr; node = node->next) {
        auto* object = static_cast<const PortObject*>(node->data);
        ForEachListedRange(object->item_list, [&](unsigned low, unsigned high) {
            for (unsigned port = low; port <= high;
                 port = static_cast<unsigned>(next_change[port])) {
                const PortObject2* group = table->port_groups[port];
                if (group == nullptr || PortTableGroupMissesRules(group, object)) {
                    ReportFatal(
                        "InputPortObject<->CompositePortObject consistency Check II failed!\n");
                }
            }
        });
    }
    return 0;
}

PortObject2* plx_new(GHashTable* merged_groups, GHashTable* object_lists, PtrList* records,
                     PortObject** objects, int count, PlxList* key) {
    if (auto* cached = static_cast<PortObject2*>(kvghash_find(object_lists, &key))) {
        return cached;
    }
    // The group these objects make joins a stored group with the same items;
    // the items are worked out first so that no group is built only to be
    // merged and deleted again.
    PtrList* items = UnionItems(objects, count);
    PortObject2 probe{};
    probe.item_list = items;
    PortObject2* probe_key = &probe;
    auto* group = static_cast<PortObject2*>(kvghash_find(merged_groups, &probe_key));
    if (group != nullptr) {
        PortItemsFree(items);
    } else {
        int rules = 0;
        for (int i = 0; i < count; ++i) {
            rules += ptrlist_count(objects[i]->rule_list);
        }
        group = PortObject2Create(rules + GROUP_RULE_ROWS_EXTRA);
        if (group == nullptr) {
            ReportFatal("Could not Dup2\n");
        }
        PortItemsFree(group->item_list);
        group->item_list = items;
        group->name = strdup(objects[0]->name != nullptr ? objects[0]->name : "dup");
        if (group->name == nullptr) {
            ReportFatal("Could not Dup2\n");
        }
        if (kvghash_add(merged_groups, &group, group) != 0) {
            ReportFatal("Could not add ponew to hash table- error\n");
        }
    }
    for (int i = 0; i < count; ++i) {
        AddObjectRules(group, objects[i]);
    }
    auto* plx = static_cast<PlxList*>(malloc(sizeof(PlxList)));
    PortObject** copy =
        static_cast<PortObject**>(malloc(sizeof(PortObject*) * static_cast<size_t>(count)));
    if (plx == nullptr || copy == nullptr || ptrlist_add_head(records, plx) != 0) {
        ReportFatal("plx_new: memory alloc error\n");
    }
    memcpy(copy, objects, sizeof(PortObject*) * static_cast<size_t>(count));
    *plx = PlxList{count, copy};
    int added = kvghash_add(object_lists, &plx, group);
    if (added == 1) {
        ReportFatal("Could not add merged plx to PLX HASH table-INTABLE\n");
    } else if (added != 0) {
        ReportFatal("Could not add merged plx to PLX HASH table\n");
    }
    if (kvghash_find(object_lists, &plx) != group) {
        ReportFatal("Find after add failed on PLX HASH table key\n");
    }
    return group;
}

PortObject2* PortObject2Create(int rows) {
    auto* group = static_cast<PortObject2*>(ZeroAlloc(sizeof(PortObject2)));
    group->item_list = ptrlist_new();
    group->rule_hash = kvghash_new(rows, sizeof(int), 0, free);
    if (group->item_list == nullptr || group->rule_hash == nullptr) {
        ptrlist_free(group->item_list);
        kvghash_delete(group->rule_hash);
        free(group);
        return nullptr;
    }
    kvghash_set_keyops(group->rule_hash, RuleIndexHash, memcmp);
    return group;
}

void PortObject2Delete(PortObject2* group) {
    if (group == nullptr) {
        return;
    }
    free(group->name);
    PortItemsFree(group->item_list);
    kvghash_delete(group->rule_hash);
    delete group->objects;
    if (group->bitop != nullptr) {
        free(group->bitop->bits);
        free(group->bitop);
    }
    if (group->data != nullptr && group->data_free != nullptr) {
        group->data_free(group->data);
    }
    free(group);
}

PortObject2* PortObjectCloneAs2(const PortObject* object) {
    if (object == nullptr || object->rule_list == nullptr) {
        return nullptr;
    }
    PortObject2* group =
        PortObject2Create(ptrlist_count(object->rule_list) + GROUP_RULE_ROWS_EXTRA);
    if (group == nullptr) {
        return nullptr;
    }
    group->name = strdup(object->name != nullptr ? object->name : "dup");
    if (group->name == nullptr) {
        PortObject2Delete(group);
        return nullptr;
    }
    for (PtrListNode* node = object->item_list->head; node != nullptr; node = node->next) {
        PortObjectItem* item = PortObjectItemClone(static_cast<PortObjectItem*>(node->data));
        if (item == nullptr) {
            PortObject2Delete(group);
            return nullptr;
        }
        if (PortItemsInsertUnique(group->item_list, item, nullptr) != 0) {
            free(item);
        }
    }
    PortObject2AddRulesOf(group, object);
    return group;
}

PortObject2* PortObject2AppendObject(PortObject2* group, const PortObject* object) {
    if (group == nullptr || object == nullptr ||
        PortItemsAppendClones(group->item_list, object->item_list) != 0) {
        return nullptr;
    }
    PortObject2AddRulesOf(group, object);
    return group;
}

void PortObject2AddRulesOf(PortObject2* group, const PortObject* object) {
    if (group == nullptr || object == nullptr || object->rule_list == nullptr) {
        return;
    }
    AddObjectRules(group, object);
}

PortObject2* PortObject2MergeRules(PortObject2* target, const PortObject2* source) {
    if (target == nullptr || source == nullptr || target == source) {
        return target;
    }
    if (source->objects != nullptr) {
        for (const PortObject* object : source->objects->list) {
            AddObjectRules(target, object);
        }
        return target;
    }
    GHashTable* rules = source->rule_hash;
    for (GHashNode* node = kvghash_findfirst(rules); node != nullptr;
         node = kvghash_findnext(rules)) {
        AddRule(target, *static_cast<int*>(node->data));
    }
    return target;
}

int PortObjectSubtractPorts(PortObject2* a, const PortObject2* b) {
    if (a == nullptr || b == nullptr) {
        return 0;
    }
    Ranges ranges_a;
    Ranges ranges_b;
    if (PlainRanges(a->item_list, &ranges_a) && PlainRanges(b->item_list, &ranges_b)) {
        Ranges left = SubtractRanges(ranges_a, ranges_b);
        PtrList* items = ItemsOfRanges(left);
        if (items == nullptr) {
            ReportFatal("Memory error in PortTableCompile()\n");
        }
        ReplaceItems(a, items);
        return 0;
    }
    std::vector<uint8_t> ports_a(PORT_COUNT, 0);
    std::vector<uint8_t> ports_b(PORT_COUNT, 0);
    unsigned count_a = 0;
    unsigned count_b = 0;
    if (PortItemsToPortArray(ports_a.data(), a->item_list, &count_a) == nullptr ||
        PortItemsToPortArray(ports_b.data(), b->item_list, &count_b) == nullptr) {
        return 0;  // an "any" group keeps its items
    }
    for (int port = 0; port < PORT_COUNT; ++port) {
        if (ports_b[static_cast<size_t>(port)]) {
            ports_a[static_cast<size_t>(port)] = 0;
        }
    }
    PtrList* items = PortItemsFromArray(ports_a.data());
    if (items == nullptr) {
        ReportFatal("Memory error in PortTableCompile()\n");
    }
    ReplaceItems(a, items);
    return 0;
}

int PortTableGroupMissesRules(const PortObject2* group, const PortObject* object) {
    if (group == nullptr || object == nullptr || object->rule_list == nullptr) {
        return group == nullptr ? 1 : 0;
    }
    for (PtrListNode* node = object->rule_list->head; node != nullptr; node = node->next) {
        if (kvghash_find(group->rule_hash, node->data) == nullptr) {
            return 1;
        }
    }
    return 0;
}

void PortObject2DumpBrief(const PortObject2* group) {
    if (group == nullptr) {
        return;
    }
    char* buffer = PortDumpBegin("PortObject", group->name);
    buf_append_printf(buffer, PORT_DUMP_BUFFER_SIZE, " Id:%d  Ports:%d Rules:%d\n {\n Ports [",
                      group->id, group->item_list->count, group->rule_hash->count);
    FormatItems(group->item_list, buffer);
    buf_append_printf(buffer, PORT_DUMP_BUFFER_SIZE, " ]\n }\n");
    ReportInfo("%s", buffer);
}

void PortObject2DumpWith(const PortObject2* group, RuleIndexPrinter printer) {
    if (group == nullptr || group->rule_hash->count == 0) {
        return;
    }
    char* buffer = PortDumpBegin("PortObject2", group->name);
    buf_append_printf(buffer, PORT_DUMP_BUFFER_SIZE,
                      " Id:%d  Ports:%d Rules:%d PortUsageCnt=%d\n {\n", group->id,
                      group->item_list->count, group->rule_hash->count, group->port_cnt);
    buf_append_printf(buffer, PORT_DUMP_BUFFER_SIZE, "  Ports [\n  ");
    FormatItems(group->item_list, buffer);
    buf_append_printf(buffer, PORT_DUMP_BUFFER_SIZE, "  ]\n");
    std::vector<int> rules;
    GHashTable* hash = group->rule_hash;
    for (GHashNode* node = kvghash_findfirst(hash); node != nullptr;
         node = kvghash_findnext(hash)) {
        rules.push_back(*static_cast<int*>(node->data));
    }
    qsort(rules.data(), rules.size(), sizeof(int), RuleIndexCompare);
    buf_append_printf(buffer, PORT_DUMP_BUFFER_SIZE, "  Rules [ \n ");
    RuleIndicesFormat(rules.data(), static_cast<int>(rules.size()), printer, buffer,
                      static_cast<int>(PORT_DUMP_BUFFER_SIZE));
    buf_append_printf(buffer, PORT_DUMP_BUFFER_SIZE, "  ]\n }\n");
    ReportInfo("%s", buffer);
}

void PortTableDumpInput(PortTable* table, RuleIndexPrinter printer) {
    if (table == nullptr) {
        return;
    }
    for (PtrListNode* node = table->input_objects->head; node != nullptr; node = node->next) {
        PortObjectDumpWithRules(static_cast<PortObject*>(node->data), printer);
    }
}

void PortTableDumpCompiled(PortTable* table, RuleIndexPrinter printer) {
    if (table == nullptr || table->merged_groups == nullptr) {
        return;
    }
    ReportInfo(" *** PortTableCompiled  [ %d compiled port groups ] \n\n",
               table->merged_groups->count);
    for (GHashNode* node = kvghash_findfirst(table->merged_groups); node != nullptr;
         node = kvghash_findnext(table->merged_groups)) {
        PortObject2DumpWith(static_cast<PortObject2*>(node->data), printer);
    }
}

uint32_t PortObjectPortsHash(HashFunc* hash, const uint8_t* key, int length) {
    auto* group = KeyPointer<const PortObject2>(key);
    uint32_t h = hash->seed;
    auto mix = [&](uint16_t port) {
        h = h * hash->scale + (port & 0xff);
        h = h * hash->scale + (port >> 8);
    };
    for (PtrListNode* node = group->item_list->head; node != nullptr; node = node->next) {
        auto* item = static_cast<const PortObjectItem*>(node->data);
        if (item->type == PORT_OBJECT_PORT) {
            mix(item->lport);
        } else if (item->type == PORT_OBJECT_RANGE) {
            mix(item->lport);
            mix(item->hport);
        }
    }
    return h ^ hash->hardener;
}

int PortObjectPortsDiffer(const void* a, const void* b, size_t length) {
    auto* x = KeyPointer<const PortObject2>(a);
    auto* y = KeyPointer<const PortObject2>(b);
    if (x->items_changed || y->items_changed) {
        return 1;
    }
    return PortItemsSame(x->item_list, y->item_list) ? 0 : 1;
}

uint32_t PlxListHash(HashFunc* hash, const uint8_t* key, int length) {
    auto* plx = KeyPointer<const PlxList>(key);
    uint32_t h = hash->seed;
    for (int i = 0; i < plx->n; ++i) {
        uint32_t order = plx->p[i]->table_order;
        for (int byte = 0; byte < 4; ++byte) {
            h = h * hash->scale + ((order >> (8 * byte)) & 0xff);
        }
    }
    return h ^ hash->hardener;
}

int PlxListCompare(const void* a, const void* b, size_t length) {
    auto* x = KeyPointer<const PlxList>(a);
    auto* y = KeyPointer<const PlxList>(b);
    if (x->n != y->n) {
        return x->n < y->n ? -1 : 1;
    }
    for (int i = 0; i < x->n; ++i) {
        int order = PortObjectPtrCompare(&x->p[i], &y->p[i]);
        if (order != 0) {
            return order;
        }
    }
    return 0;
}

uint32_t RuleIndexHash(HashFunc* hash, const uint8_t* key, int length) {
    return hashfunc_hash(hash, key, length);
}

int PortObjectPtrCompare(const void* a, const void* b) {
    uint32_t x = (*static_cast<PortObject* const*>(a))->table_order;
    uint32_t y = (*static_cast<PortObject* const*>(b))->table_order;
    return x < y ? -1 : x > y ? 1 : 0;
}

int RuleIndexCompare(const void* a, const void* b) {
    int x = *static_cast<const int*>(a);
    int y = *static_cast<const int*>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}
