// Routing tables over a multibit trie.
//
// Beside the entry array the table keeps the prefix each index was taken for
// (not charged to the table's byte count), so that re-inserting a prefix
// finds its index even when longer prefixes cover every slot it wrote.
// A trie slot is empty (value 0, length 0), a leaf (length != 0, value = entry
// index) or a child (length 0, value = DirSubTable*).  When a prefix continues
// below a leaf, the child made there is filled with the leaf's value and
// length, so the shorter prefix stays in force under it.  Memory is charged
// as 9 bytes per slot plus 32 per sub-table, 32 + 4 per level for the trie.
#include "routing_table.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int ADDRESS_BITS = 32;
constexpr int MAX_PREFIX_BITS = 128;
constexpr uint32_t ENTRY_BYTES = 8;
constexpr uint32_t TABLE_OVERHEAD = 64;
constexpr uint32_t SLOT_BYTES = 9;  // an 8-byte value and a 1-byte length
constexpr uint32_t SUBTABLE_OVERHEAD = 32;
constexpr uint32_t TRIE_OVERHEAD = 32;
constexpr uint32_t LEVEL_BYTES = 4;
constexpr uint64_t BYTES_PER_MB = 1u << 20;

struct Strides {
    int levels;
    int widths[16];
};

// Level widths by table type, from the most significant end; each sums to 32.
constexpr Strides STRIDES[ROUTE_TABLE_TYPE_MAX + 1] = {
    {2, {24, 8}},
    {2, {16, 16}},
    {3, {16, 8, 8}},
    {5, {16, 4, 4, 4, 4}},
    {4, {8, 8, 8, 8}},
    {8, {4, 4, 4, 4, 4, 4, 4, 4}},
    {16, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
};

bool IsChild(const DirSubTable* sub, int slot) {
    return sub->lengths[slot] == 0 && sub->values[slot] != 0;
}

DirSubTable* ChildOf(const DirSubTable* sub, int slot) {
    return reinterpret_cast<DirSubTable*>(static_cast<uintptr_t>(sub->values[slot]));
}

uint32_t SubTableBytes(int slots) {
    return SLOT_BYTES * static_cast<uint32_t>(slots) + SUBTABLE_OVERHEAD;
}

// Sub-table of `level` with every slot set to (value, length); nullptr when it
// would pass the cap or cannot be allocated.
DirSubTable* SubTableNew(DirTable* trie, int level, uint64_t value, uint8_t length) {
    int width = trie->widths[level];
    int slots = 1 << width;
    if (static_cast<uint64_t>(trie->allocated) + SubTableBytes(slots) > trie->memory_cap ||
        length > MAX_PREFIX_BITS) {
        return nullptr;
    }
    auto* sub = static_cast<DirSubTable*>(malloc(sizeof(DirSubTable)));
    uint64_t* values = static_cast<uint64_t*>(malloc(sizeof(uint64_t) * slots));
    uint8_t* lengths = static_cast<uint8_t*>(malloc(static_cast<size_t>(slots)));
    if (sub == nullptr || values == nullptr || lengths == nullptr) {
        free(sub);
        free(values);
        free(lengths);
        return nullptr;
    }
    for (int slot = 0; slot < slots; ++slot) {
        values[slot] = value;
    }
    memset(lengths, length, static_cast<size_t>(slots));
    *sub = DirSubTable{values, lengths, slots, width};
    trie->allocated += SubTableBytes(slots);
    return sub;
}

void SubTableFree(DirTable* trie, DirSubTable* sub) {
    for (int slot = 0; slot < sub->slots; ++slot) {
        if (IsChild(sub, slot)) {
            SubTableFree(trie, ChildOf(sub, slot));
        }
    }
    trie->allocated -= SubTableBytes(sub->slots);
    free(sub->values);
    free(sub->lengths);
    free(sub);
}

// Behaviour 1 below a covered child: every slot of every descendant whose
// stored length is not longer takes the new leaf.
void FillKeepingLonger(DirSubTable* sub, uint32_t index, uint8_t length) {
    for (int slot = 0; slot < sub->slots; ++slot) {
        if (IsChild(sub, slot)) {
            FillKeepingLonger(ChildOf(sub, slot), index, length);
        } else if (sub->lengths[slot] <= length) {
            sub->values[slot] = index;
            sub->lengths[slot] = length;
        }
    }
}

int SlotOf(uint32_t address, int width) {
    return static_cast<int>(address >> (ADDRESS_BITS - width));
}

int InsertAt(DirTable* trie, DirSubTable* sub, int level, uint32_t address, int remaining,
             uint32_t index, uint8_t length, int behaviour) {
    int width = sub->width;
    int slot = SlotOf(address, width);
    if (remaining > width) {
        if (!IsChild(sub, slot)) {
            if (level + 1 >= trie->levels) {
                return ROUTE_BAD_ARGUMENT;
            }
            // The slot changes only once its child exists, so a refused child
            // leaves the stored prefixes answering as before.
            DirSubTable* child =
                SubTableNew(trie, level + 1, sub->values[slot], sub->lengths[slot]);
            if (child == nullptr) {
                return ROUTE_NO_MEMORY;
            }
            sub->values[slot] = reinterpret_cast<uintptr_t>(child);
            sub->lengths[slot] = 0;
        }
        return InsertAt(trie, ChildOf(sub, slot), level + 1, address << width, remaining - width,
                        index, length, behaviour);
    }
    int covered = 1 << (width - remaining);
    int first = slot & ~(covered - 1);
    for (int s = first; s < first + covered; ++s) {
        if (behaviour == ROUTE_INSERT_OVERWRITE) {
            if (IsChild(sub, s)) {
                SubTableFree(trie, ChildOf(sub, s));
            }
            sub->values[s] = index;
            sub->lengths[s] = length;
        } else if (IsChild(sub, s)) {
            FillKeepingLonger(ChildOf(sub, s), index, length);
        } else if (sub->lengths[s] <= length) {
            sub->values[s] = index;
            sub->lengths[s] = length;
        }
    }
    return ROUTE_OK;
}

uint32_t NetworkOf(uint32_t address, uint8_t length) {
    return length == 0 ? 0 : address & ~0u << (ADDRESS_BITS - length);
}

bool InsertArgumentsBad(const uint32_t* address, uint8_t length, const RouteTable* table) {
    if (address == nullptr || table == nullptr || table->entries == nullptr ||
        table->ops.insert == nullptr || table->ops.lookup == nullptr || table->trie == nullptr ||
        length == 0) {
        return true;
    }
    int limit = table->ip_type == ROUTE_IP_TYPE_IPV4 ? ADDRESS_BITS : MAX_PREFIX_BITS;
    return length > limit;
}

}  // namespace

DirTable* DirTableNew(uint32_t memory_cap, int levels, const int* widths) {
    if (levels <= 0 || widths == nullptr) {
        return nullptr;
    }
    auto* trie = static_cast<DirTable*>(calloc(1, sizeof(DirTable)));
    int* copy = static_cast<int*>(malloc(sizeof(int) * static_cast<size_t>(levels)));
    if (trie == nullptr || copy == nullptr) {
        free(trie);
        free(copy);
        return nullptr;
    }
    memcpy(copy, widths, sizeof(int) * static_cast<size_t>(levels));
    trie->widths = copy;
    trie->levels = levels;
    trie->memory_cap = memory_cap;
    trie->root = SubTableNew(trie, 0, 0, 0);
    if (trie->root == nullptr) {
        free(copy);
        free(trie);
        return nullptr;
    }
    trie->allocated += LEVEL_BYTES * static_cast<uint32_t>(levels) + TRIE_OVERHEAD;
    return trie;
}

DirTableResult DirTableLookup(uint32_t address, const DirTable* trie) {
    if (trie == nullptr || trie->root == nullptr) {
        return DirTableResult{0, 0};
    }
    const DirSubTable* sub = trie->root;
    for (;;) {
        int slot = SlotOf(address, sub->width);
        if (!IsChild(sub, slot)) {
            return DirTableResult{static_cast<uint32_t>(sub->values[slot]), sub->lengths[slot]};
        }
        address <<= sub->width;
        sub = ChildOf(sub, slot);
    }
}

int DirTableInsert(uint32_t address, int length, uint32_t index, int behaviour, DirTable* trie) {
    if (trie == nullptr || trie->root == nullptr) {
        return ROUTE_NO_ROOT;
    }
    if (length <= 0 || length > ADDRESS_BITS) {
        return ROUTE_BAD_ARGUMENT;
    }
    return InsertAt(trie, trie->root, 0, address, length, index, static_cast<uint8_t>(length),
                    behaviour);
}

void DirTableFree(DirTable* trie) {
    if (trie == nullptr) {
        return;
    }
    if (trie->root != nullptr) {
        SubTableFree(trie, trie->root);
    }
    free(trie->widths);
    free(trie);
}

uint32_t DirTableUsage(const DirTable* trie) {
    return trie == nullptr ? 0 : trie->allocated;
}

RouteTable* RouteTableNew(uint8_t table_type, uint8_t ip_type, uint32_t max_entries,
                          uint32_t memory_cap_mb) {
    if (ip_type == ROUTE_IP_TYPE_IPV6 || table_type > ROUTE_TABLE_TYPE_MAX ||
        max_entries > (UINT32_MAX - TABLE_OVERHEAD) / ENTRY_BYTES) {
        return nullptr;
    }
    auto* table = static_cast<RouteTable*>(calloc(1, sizeof(RouteTable)));
    size_t slots = max_entries == 0 ? 1 : max_entries;
    void** entries = static_cast<void**>(calloc(slots, sizeof(void*)));
    auto* prefixes = static_cast<RoutePrefix*>(calloc(slots, sizeof(RoutePrefix)));
    if (table == nullptr || entries == nullptr || prefixes == nullptr) {
        free(table);
        free(entries);
        free(prefixes);
        return nullptr;
    }
    table->entries = entries;
    table->prefixes = prefixes;
    table->entry_count = 1;
    table->max_entries = max_entries;
    table->ip_type = ip_type;
    table->table_type = table_type;
    table->allocated = max_entries * ENTRY_BYTES + TABLE_OVERHEAD;
    table->ops = RouteTableOps{DirTableLookup, DirTableInsert, DirTableFree, DirTableUsage};
    uint64_t cap = static_cast<uint64_t>(memory_cap_mb) * BYTES_PER_MB;
    const Strides& strides = STRIDES[table_type];
    table->trie = DirTableNew(cap > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(cap),
                              strides.levels, strides.widths);
    if (table->trie == nullptr) {
        free(entries);
        free(prefixes);
        free(table);
        return nullptr;
    }
    return table;
}

int RouteTableInsert(const uint32_t* address, uint8_t length, void* entry, int behaviour,
                     RouteTable* table) {
    if (InsertArgumentsBad(address, length, table)) {
        return ROUTE_BAD_ARGUMENT;
    }
    // The prefix's own record decides whether it is stored already: a lookup
    // of its network address could find a longer prefix inside it, and longer
    // prefixes can cover every slot it wrote.
    uint32_t index = RouteTableFindPrefix(table, *address, length);
    bool new_index = index == 0;
    if (new_index) {
        if (table->entry_count >= table->max_entries) {
            return ROUTE_TABLE_FULL;
        }
        index = table->entry_count++;
        table->prefixes[index] = RoutePrefix{NetworkOf(*address, length), length};
    }
    void* previous = table->entries[index];
    table->entries[index] = entry;
    int result = table->ops.insert(*address, length, index, behaviour, table->trie);
    if (result != ROUTE_OK) {
        table->entries[index] = previous;
        if (new_index) {
            table->prefixes[index] = RoutePrefix{0, 0};
            table->entry_count--;
        }
    }
    return result;
}

uint32_t RouteTableFindPrefix(const RouteTable* table, uint32_t address, uint8_t length) {
    if (table == nullptr || table->prefixes == nullptr || length == 0) {
        return 0;
    }
    uint32_t network = NetworkOf(address, length);
    for (uint32_t index = 1; index < table->entry_count; ++index) {
        if (table->prefixes[index].length == length && table->prefixes[index].network == network) {
            return index;
        }
    }
    return 0;
}

void* RouteTableLookup(const uint32_t* address, const RouteTable* table) {
    if (address == nullptr || table == nullptr || table->trie == nullptr ||
        table->ip_type == ROUTE_IP_TYPE_IPV6) {
        return nullptr;
    }
    DirTableResult found = table->ops.lookup(*address, table->trie);
    return found.index == 0 ? nullptr : table->entries[found.index];
}

void* RouteTableFindExact(const uint32_t* address, uint8_t length, const RouteTable* table) {
    if (address == nullptr || table == nullptr || table->trie == nullptr || length == 0 ||
        table->ip_type == ROUTE_IP_TYPE_IPV6 ||
        (table->ip_type == ROUTE_IP_TYPE_IPV4 && length > ADDRESS_BITS)) {
        return nullptr;
    }
    DirTableResult found = table->ops.lookup(*address, table->trie);
    return found.index == 0 || found.length != length ? nullptr : table->entries[found.index];
}

void RouteTableIterate(const RouteTable* table, RouteEntryCallback callback) {
    if (table == nullptr || table->entries == nullptr || callback == nullptr) {
        return;
    }
    for (uint32_t index = 1; index < table->entry_count; ++index) {
        if (table->entries[index] != nullptr) {
            callback(table->entries[index]);
        }
    }
}

int RouteTableIterateUntil(const RouteTable* table, RouteEntryUntilCallback callback) {
    if (table == nullptr || table->entries == nullptr || callback == nullptr) {
        return 0;
    }
    for (uint32_t index = 1; index < table->entry_count; ++index) {
        if (table->entries[index] != nullptr) {
            int result = callback(table->entries[index]);
            if (result != 0) {
                return result;
            }
        }
    }
    return 0;
}

void RouteTableCleanupWith(RouteTable* table, RouteEntryArgCallback callback, void* argument) {
    if (table == nullptr || table->entries == nullptr || callback == nullptr) {
        return;
    }
    for (uint32_t index = 1; index < table->entry_count; ++index) {
        if (table->entries[index] != nullptr) {
            callback(table->entries[index], argument);
            table->entries[index] = nullptr;
        }
    }
}

namespace {

void CallPlain(void* entry, void* callback) {
    reinterpret_cast<RouteEntryCallback>(callback)(entry);
}

}  // namespace

void RouteTableCleanup(RouteTable* table, RouteEntryCallback callback) {
    if (callback == nullptr) {
        return;
    }
    RouteTableCleanupWith(table, CallPlain, reinterpret_cast<void*>(callback));
}

uint32_t RouteTableUsage(const RouteTable* table) {
    if (table == nullptr || table->trie == nullptr) {
        return 0;
    }
    return table->allocated + table->ops.usage(table->trie);
}

void RouteTableFree(RouteTable* table) {
    if (table == nullptr) {
        return;
    }
    free(table->entries);
    free(table->prefixes);
    if (table->trie != nullptr && table->ops.free != nullptr) {
        table->ops.free(table->trie);
    }
    free(table);
}
