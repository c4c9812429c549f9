// Port objects: named lists of TCP/UDP port items (single ports, ranges,
// "any", each possibly negated) together with the indices of the rules that
// use them.  Every port text of the configuration becomes one (see
// port_var.h for the port-list language); port tables compile them into port
// groups, rule header tests ask whether an object lists a port, and the
// stream port filter and loaded plug-ins take them as 64K port arrays.
//
// Port sets are handled as 65536-byte arrays (one byte a port), so
// negation, merging and subtraction are linear passes.  Canonical objects
// (what a parsed list without "any" becomes) hold only plain single ports and
// ranges, ascending, disjoint and never adjacent, which keeps the per-packet
// walk of PortObjectListsPort short.  Nothing here is reentrant: the
// canonical form is built in a static work array.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kvlist.h"

inline constexpr int PORT_OBJECT_PORT = 1;
inline constexpr int PORT_OBJECT_RANGE = 2;
inline constexpr int PORT_OBJECT_ANY = 3;

inline constexpr int PORT_COUNT = 65536;  // bytes of a port array
inline constexpr uint16_t PORT_MAX = 65535;

struct PortObjectItem {
    int type;     // PORT_OBJECT_PORT, _RANGE or _ANY
    int negated;  // 1 when written with "!"
    uint16_t hport;
    uint16_t lport;  // a single port has lport == hport; "any" is 0..65535
};

using PortObjectDataFree = void (*)(void* data);

struct PortObject {
    char* name;  // owned; absent only while an object is being built
    int id;
    PtrList* item_list;  // owned PortObjectItem*, in insertion order
    PtrList* rule_list;  // owned int* rule indices
    void* data;
    PortObjectDataFree data_free;  // called with data on delete when both are set
    // Position in the input list of the port table that compiles the object,
    // set by the compilation: object lists are ordered and hashed by it, so
    // compiled groups do not depend on where objects lie in memory.
    uint32_t table_order;
};

// Appends the text of one rule (its generator and signature id) to buffer.
using RuleIndexPrinter = void (*)(int rule_index, char* buffer, int size);

// Empty object (fatal when the record cannot be had); nullptr when a list
// cannot be made.  Free with PortObjectDelete.
PortObject* PortObjectNew();
// Frees name, items, rule ints and the object; hands data to data_free.
void PortObjectDelete(PortObject* object);
// Replaces the name with a copy: 0, or -1 for an absent argument or no memory.
int PortObjectRename(PortObject* object, const char* name);

// Zeroed item (fatal when memory runs out).
PortObjectItem* PortObjectItemCreate();
// Copy of all four fields, or nullptr.
PortObjectItem* PortObjectItemClone(const PortObjectItem* item);

// Append items: 0, or -1 when memory runs out.  InsertAny names an unnamed
// object "any".
int PortObjectInsertPort(PortObject* object, uint16_t port, int negated);
int PortObjectInsertRange(PortObject* object, uint16_t low, uint16_t high, int negated);
int PortObjectInsertAny(PortObject* object);
// Appends `item` (taken over) unless an item with the same low and high
// ports is present: then *error (when given) is 9, -1 is returned and the
// item stays the caller's.  0 after appending, and for an absent argument.
int PortObjectInsertItem(PortObject* object, PortObjectItem* item, int* error);
// Clears *error, then inserts clones of the source items in order with the
// duplicate test; stops at and returns the first failure (-1), else 0.
int PortObjectMergeItems(PortObject* target, const PortObject* source, int* error);
// Appends copies of every source item without the duplicate test; the target,
// or nullptr when memory runs out.
PortObject* PortObjectAppendItems(PortObject* target, const PortObject* source);
// Appends a rule index: 0, or -1 for an absent object or list, or no memory.
int PortObjectInsertRule(PortObject* object, int rule_index);

// Copies with the name ("dup" for an unnamed source), item clones and rule
// indices (ClonePorts: no rules); nullptr when memory runs out.
PortObject* PortObjectClone(const PortObject* object);
PortObject* PortObjectClonePorts(const PortObject* object);

int PortObjectContainsAny(const PortObject* object);
// 1 when there is at least one item and every item is negated.
int PortObjectAllNegated(const PortObject* object);
// 1 when a single port or range item lists the port; an "any" item ends the
// walk with 0.  For canonical objects and compiled groups (no negated items;
// a negated item is not skipped).  Per packet: O(items), no allocation.
int PortObjectListsPort(const PortObject* object, uint16_t port);
// Ports of the items (negated items subtract; a negative total gets 65536
// added); -1 with an "any" item; 0 for an absent or empty object.
int PortObjectCountPorts(const PortObject* object);
// 1 when the item lists pair up in order with equal type and ports.
int PortObjectSamePorts(const PortObject* a, const PortObject* b);

// Marks the object's ports with 1 in `array` (a new zeroed array when
// nullptr; the caller frees it) and stores in *count the number of ports it
// marked: (union of positive items) minus (union of negated items), or all
// ports minus the negated ones without positive items.  nullptr for an
// absent object, an "any" item or no memory.
uint8_t* PortObjectToPortArray(uint8_t* array, const PortObject* object, unsigned* count);
// New list of items, one per maximal run of marked ports (type 1 for one
// port), ascending; nullptr when memory runs out.
PtrList* PortItemsFromArray(const uint8_t* array);
// Rewrites the items into canonical form and returns the port count; 0 and
// no change for an object with an "any" item; -1 when memory runs out.
int PortObjectCanonicalize(PortObject* object);

// New array of the rule indices in ascending order; nullptr for an absent or
// empty list.  The caller frees it.
int* RuleListToSortedArray(PtrList* rules);
// Rewrites the list in ascending order without duplicates.
void RuleListSortUnique(PtrList* rules);

// Appends " ", "!" when negated, then "%u", "%u:%u" or "any".
void PortObjectItemFormat(const PortObjectItem* item, char* buffer, int size);
// " [ item ... ]" as one ReportInfo message.
void PortObjectDumpPorts(const PortObject* object);
// The object, its ports and its rules (through `printer`, or " %d") as one
// ReportInfo message; nothing for an object without rules.
void PortObjectDumpWithRules(const PortObject* object, RuleIndexPrinter printer);

// Item-list forms of the operations above, shared with compiled port groups.
int PortItemsInsertUnique(PtrList* items, PortObjectItem* item, int* error);
// Appends clones of every source item: 0, or -1 when memory runs out.
int PortItemsAppendClones(PtrList* target, const PtrList* source);
int PortItemsContainAny(const PtrList* items);
int PortItemsListPort(const PtrList* items, uint16_t port);
int PortItemsSame(const PtrList* a, const PtrList* b);
uint8_t* PortItemsToPortArray(uint8_t* array, const PtrList* items, unsigned* count);
// Replaces *items by their canonical form: the port count, 0 with an "any"
// item (no change), -1 when memory runs out (no change).
int PortItemsCanonicalize(PtrList** items);
// Frees the items and the list.
void PortItemsFree(PtrList* items);

// Bytes of the text buffer the dumps of objects and groups are built in.
inline constexpr size_t PORT_DUMP_BUFFER_SIZE = 64 * 1024;
// The shared static dump buffer, cleared and started with " <kind> " and the
// name followed by a blank when there is one.  Not reentrant.
char* PortDumpBegin(const char* kind, const char* name);

// Appends the ports of `items` ("any" when one is an "any" item) to buffer.
void PortItemsFormat(PtrList* items, char* buffer, int size);
// Appends the rule indices ascending, " \n " after every 25th, through
// `printer` or " %d".
void RuleIndicesFormat(const int* sorted, int count, RuleIndexPrinter printer, char* buffer,
                       int size);
