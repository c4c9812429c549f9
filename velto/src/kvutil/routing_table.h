// Routing tables: longest-prefix lookups of IPv4 addresses over user entries.
//
// A RouteTable numbers its user entries and keeps the numbers in a DirTable,
// a multibit trie whose level widths (strides) come from the table type and
// whose memory is charged against a cap.  Tables are built at configuration
// time (policy bindings by network, the HTTP server list) and read per
// packet: a lookup costs one array read per trie level.  Single-threaded.
#pragma once

#include <cstdint>

inline constexpr uint8_t ROUTE_IP_TYPE_IPV4 = 7;
inline constexpr uint8_t ROUTE_IP_TYPE_IPV6 = 8;  // refused by RouteTableNew

// Table types 0..6 select the strides (see routing_table.cc).
inline constexpr uint8_t ROUTE_TABLE_TYPE_MAX = 6;

// Insert behaviours: 0 overwrites every covered slot; 1 never overwrites a
// longer prefix, so the longest prefix wins whatever the order of inserts.
inline constexpr int ROUTE_INSERT_OVERWRITE = 0;
inline constexpr int ROUTE_INSERT_LONGEST_WINS = 1;

// Insert results.
inline constexpr int ROUTE_OK = 0;
inline constexpr int ROUTE_BAD_ARGUMENT = 1;  // also: prefix deeper than the trie
inline constexpr int ROUTE_TABLE_FULL = 2;
inline constexpr int ROUTE_NO_ROOT = 3;
inline constexpr int ROUTE_NO_MEMORY = 5;

struct DirSubTable {
    uint64_t* values;  // entry index of a leaf, or the child DirSubTable*
    uint8_t* lengths;  // prefix length that wrote the slot; 0 for empty and child slots
    int slots;
    int width;
};

struct DirTable {
    int* widths;  // owned, one per level
    int levels;
    uint32_t memory_cap;  // bytes
    uint32_t allocated;   // bytes charged: the record, its widths and every sub-table
    DirSubTable* root;
};

struct DirTableResult {
    uint32_t index;  // 0 when no stored prefix covers the address
    uint8_t length;
};

struct RouteTableOps {
    DirTableResult (*lookup)(uint32_t address, const DirTable* trie);
    int (*insert)(uint32_t address, int length, uint32_t index, int behaviour, DirTable* trie);
    void (*free)(DirTable* trie);
    uint32_t (*usage)(const DirTable* trie);
};

// The prefix an entry index was taken for.
struct RoutePrefix {
    uint32_t network;  // host byte order, masked
    uint8_t length;
};

struct RouteTable {
    void** entries;         // owned array; the entries belong to the user; slot 0 unused
    RoutePrefix* prefixes;  // owned, parallel to entries
    uint32_t entry_count;   // next free index, from 1
    uint32_t max_entries;
    uint8_t ip_type;
    uint8_t table_type;
    uint32_t allocated;  // max_entries * 8 + 64
    DirTable* trie;      // owned
    RouteTableOps ops;
};

using RouteEntryCallback = void (*)(void* entry);
using RouteEntryUntilCallback = int (*)(void* entry);
using RouteEntryArgCallback = void (*)(void* entry, void* argument);

// New table of `max_entries` slots (so at most max_entries - 1 prefixes) with
// a trie capped at `memory_cap_mb` MB.  nullptr for IPv6, a table type above
// 6, an entry count whose array would overflow, or no memory.
RouteTable* RouteTableNew(uint8_t table_type, uint8_t ip_type, uint32_t max_entries,
                          uint32_t memory_cap_mb);

// Stores `entry` for address/length (address in host byte order).  Returns a
// ROUTE_ code; failures leave the earlier prefixes in force and do not take
// ownership of `entry`.  Re-inserting a stored prefix replaces its entry and
// keeps its index.
int RouteTableInsert(const uint32_t* address, uint8_t length, void* entry, int behaviour,
                     RouteTable* table);

// Index of the stored prefix address/length, 0 when it is not stored.  O(n)
// in the stored prefixes; for configuration time.
uint32_t RouteTableFindPrefix(const RouteTable* table, uint32_t address, uint8_t length);

// The entry of the longest stored prefix covering the address, or nullptr.
void* RouteTableLookup(const uint32_t* address, const RouteTable* table);

// The entry when the longest prefix covering the address has exactly `length`.
void* RouteTableFindExact(const uint32_t* address, uint8_t length, const RouteTable* table);

// Calls `callback` for every stored entry in ascending index.
void RouteTableIterate(const RouteTable* table, RouteEntryCallback callback);
// The same, stopping at and returning the first nonzero result; 0 otherwise.
int RouteTableIterateUntil(const RouteTable* table, RouteEntryUntilCallback callback);
// Calls `callback` for every stored entry and clears its slot (the count stays).
void RouteTableCleanup(RouteTable* table, RouteEntryCallback callback);
void RouteTableCleanupWith(RouteTable* table, RouteEntryArgCallback callback, void* argument);

// Number of stored prefixes; 0 for a table without a trie.  Inline: the
// policy choice asks it of every packet.
inline uint32_t RouteTableEntryCount(const RouteTable* table) {
    if (table == nullptr || table->trie == nullptr || table->allocated == 0) {
        return 0;
    }
    return table->entry_count - 1;
}
// Bytes of the table and its trie; 0 for an absent table or trie.
uint32_t RouteTableUsage(const RouteTable* table);
// Frees the table and its trie, not the user entries; accepts nullptr.
void RouteTableFree(RouteTable* table);

// Trie with an empty root; nullptr when memory runs out or the root does not
// fit the cap.  `widths` holds `levels` level widths in bits.
DirTable* DirTableNew(uint32_t memory_cap, int levels, const int* widths);
DirTableResult DirTableLookup(uint32_t address, const DirTable* trie);
// 0, 1 (prefix deeper than the levels), 3 (absent trie or root), 5 (cap reached
// or no memory; the prefixes stored before keep answering).
int DirTableInsert(uint32_t address, int length, uint32_t index, int behaviour, DirTable* trie);
void DirTableFree(DirTable* trie);
uint32_t DirTableUsage(const DirTable* trie);
