// Port tables and their compilation into port groups.
//
// A PortTable collects the port objects the rules of one protocol and one
// direction use, each carrying its rule indices, and compiles them: every
// port 0..65535 is mapped to one compiled group (PortObject2) holding the
// union of the rules of the objects that list the port.  Ports whose object
// sets give the same port set share a group, and objects with few rules
// ("small", below the threshold) are folded into the large group of a port,
// which keeps the number of groups (and pattern matchers) down at the price
// of rules the per-rule header test filters again at run time.
//
// Compilation is start-up work: it sweeps the ports once, and rebuilds a
// group only where the set of objects listing the port changes.  Under the
// deterministic-hash flag (-H) two runs give the same groups, names and
// dumps: object lists are ordered by the objects' position in the table.
#pragma once

#include <cstdint>

#include "kvghash.h"
#include "kvlist.h"
#include "port_object.h"

inline constexpr int PORT_TABLE_LARGE_RULES = 10;
inline constexpr uint32_t PORT_GROUP_FIRST_ID = 1000000;

// The ports of a group during compilation: bit p is (0x80 >> (p & 7)) of byte p / 8.
struct PortBitSet {
    uint8_t* bits;  // owned, 8192 bytes
    uint32_t byte_count;
    uint32_t bit_count;
};

// The input objects whose rules a group holds, so that each object's rules
// are added to a group once however many ports bring it in.
struct PortGroupObjects;

// A compiled group.
struct PortObject2 {
    char* name;  // owned
    int id;
    PtrList* item_list;     // owned PortObjectItem*
    GHashTable* rule_hash;  // rule index (4 key bytes) -> owned int
    int port_cnt;           // ports the per-port array maps to this group
    PortBitSet* bitop;      // only during compilation (and for groups no port uses)
    void* data;             // the detection engine's port group
    PortObjectDataFree data_free;
    // Set once the group's items changed while it is stored in the merged-group
    // table: its row there is stale, so it must never match a lookup again.
    int items_changed;
    PortGroupObjects* objects;  // owned
};

// A list of input objects, sorted by their position in the table.
struct PlxList {
    int n;
    PortObject** p;  // owned array
};

struct PortTable {
    int optimize;               // compilation does nothing while 0
    PtrList* input_objects;     // owned PortObject*
    GHashTable* merged_groups;  // PortObject2* key (by items) -> the same group; owns them
    GHashTable* object_lists;   // PlxList* key (by contents) -> group
    PtrList* plx_records;       // owns every PlxList, newest first
    PortObject2** port_groups;  // 65536, owned array; nullptr where no object lists the port
    int large_rule_threshold;   // objects with fewer rules are "small"
};

// Empty table (optimize 1, threshold 10); nullptr when memory runs out.
PortTable* PortTableNew();
// Deletes the input objects, the groups (their data to data_free), the
// PlxLists, both hash tables and the table; accepts nullptr.
void PortTableDelete(PortTable* table);
// Appends `object` (the table takes it) unless it is in the table already:
// 0, or -1 when memory runs out.
int PortTableInsertObject(PortTable* table, PortObject* object);
// The first input object with the same item list, or nullptr.
PortObject* PortTableFindSamePorts(PortTable* table, const PortObject* object);
// Sorts the rule indices of every input object and drops repeats.
void PortTableNormalizeRules(PortTable* table);
// Compiles and verifies when optimize is set; returns 0.  Failures are fatal.
int PortTableCompile(PortTable* table);
// Builds the compiled state: 0, or -1 when a hash table cannot be made;
// other failures are fatal.
int PortObjectCompile(PortTable* table);
// Consistency checks of a compiled table; returns 0 or ends the program.
int PortTableVerifyGroups(PortTable* table);

// The group for a sorted list of input objects: the cached one, or a new one
// merged into an existing group with the same ports.  Failures are fatal.
PortObject2* plx_new(GHashTable* merged_groups, GHashTable* object_lists, PtrList* records,
                     PortObject** objects, int count, PlxList* key);

// Empty group with a rule table of `rows` rows (fatal when the record cannot
// be had); nullptr when its lists cannot be made.
PortObject2* PortObject2Create(int rows);
void PortObject2Delete(PortObject2* group);
// Group with the object's name ("dup" unnamed), item clones and rule indices.
PortObject2* PortObjectCloneAs2(const PortObject* object);
// Appends copies of the object's items and adds its rules; nullptr on no memory.
PortObject2* PortObject2AppendObject(PortObject2* group, const PortObject* object);
// Adds the object's rule indices (present ones are dropped; an object whose
// rules the group took once adds nothing again).
void PortObject2AddRulesOf(PortObject2* group, const PortObject* object);
// Adds the source's rules to the target: through the source's objects when
// it records them, else index by index.
PortObject2* PortObject2MergeRules(PortObject2* target, const PortObject2* source);
// Removes every port of b from a (a's items are rebuilt canonically); 0.
int PortObjectSubtractPorts(PortObject2* a, const PortObject2* b);
// 1 when some rule index of `object` is not in the group.
int PortTableGroupMissesRules(const PortObject2* group, const PortObject* object);

void PortObject2DumpBrief(const PortObject2* group);
void PortObject2DumpWith(const PortObject2* group, RuleIndexPrinter printer);
void PortTableDumpInput(PortTable* table, RuleIndexPrinter printer);
void PortTableDumpCompiled(PortTable* table, RuleIndexPrinter printer);

// Hash-table callbacks.
uint32_t PortObjectPortsHash(HashFunc* hash, const uint8_t* key, int length);
int PortObjectPortsDiffer(const void* a, const void* b, size_t length);
uint32_t PlxListHash(HashFunc* hash, const uint8_t* key, int length);
int PlxListCompare(const void* a, const void* b, size_t length);
uint32_t RuleIndexHash(HashFunc* hash, const uint8_t* key, int length);
// Sort orders: object lists by position in the table, rule indices ascending.
int PortObjectPtrCompare(const void* a, const void* b);
int RuleIndexCompare(const void* a, const void* b);
