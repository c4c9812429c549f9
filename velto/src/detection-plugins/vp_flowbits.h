// The flowbits rule option and the flowbit registry.
//
// One rule sets a named bit on the session of a packet, a later rule tests
// it.  Names become small ids (0 to 511) at parse time through a registry
// that outside detection libraries share; the bits live in each session's
// flowbit storage (FlowbitsArray, stream_api.h), which stream tracking owns.
// Names may be gathered in groups: setting one member clears the others.
// After the rules are loaded FlowBitsVerify reports names set but never
// tested and tested but never set, and gives the ids of names the new rule
// set no longer uses back for reuse.
//
// Costs per evaluation: a few bit operations on the session's 64 bytes; a
// set (or toggle) on a named group also looks the group up by name in a
// table of 10000 rows and clears the members' bits, at most 64 bytes.
#pragma once

#include <cstdint>

#include "stream_api.h"

struct GHashTable;
struct OptTreeNode;
struct Packet;

// Operations (FlowBitsOptionData::operation, FlowBitsName::usage).
inline constexpr uint8_t FLOWBIT_SET = 0x01;
inline constexpr uint8_t FLOWBIT_UNSET = 0x02;
inline constexpr uint8_t FLOWBIT_TOGGLE = 0x04;
inline constexpr uint8_t FLOWBIT_ISSET = 0x08;
inline constexpr uint8_t FLOWBIT_ISNOTSET = 0x10;
inline constexpr uint8_t FLOWBIT_RESET = 0x20;
inline constexpr uint8_t FLOWBIT_NOALERT = 0x40;

// As many ids as a session's storage holds bits.
inline constexpr uint32_t FLOWBITS_MAX_IDS = FLOWBITS_BIT_COUNT;

// The group every set and toggle without a group of its own belongs to; it
// is never made and clears nothing.  Compared exactly: "Default" is an
// ordinary group.
inline constexpr char FLOWBITS_DEFAULT_GROUP[] = "default";

// One distinct id and operation; owned by the option table.
struct FlowBitsOptionData {
    uint32_t id;
    uint8_t operation;  // FLOWBIT_*
    char* name;         // nullptr for reset and noalert
    char* group;        // nullptr unless the operation is set or toggle
};

// A name of the registry.
struct FlowBitsName {
    uint32_t id;
    uint8_t usage;        // the operations seen for the name
    uint32_t generation;  // the load that last used the name
    char* group;          // nullptr until a set or toggle names one
};

// A group of names; its mask has all bits set but the members'.
struct FlowBitsGroup {
    uint32_t count;   // members
    uint32_t max_id;  // highest member id
    uint8_t mask[FLOWBITS_BYTE_COUNT];
};

void FlowBitsOptionSetup();
// Parses the argument and adds the option; every error is fatal.
void FlowBitsOptionInit(char* args, OptTreeNode* rule, int protocol);
// 0 no match, 1 match, 2 match without alert (noalert), 3 failed isset.
int FlowBitsOptionEval(void* option_data, Packet* packet);
uint32_t FlowBitsOptionHash(const void* data);
// 0 when id and operation are equal (names and groups are not compared).
int FlowBitsOptionCompare(const void* a, const void* b);
void FlowBitsOptionFree(void* data);

// The flowbit storage of the packet's session, or nullptr.  A TCP session
// not yet established that has not seen both sides has its bits cleared
// first: a one-sided flow keeps no state.
FlowbitsArray* FlowBitsGetFlowBits(Packet* packet);

// Make the name table and free-id queue, and the group table, once each.
void FlowBitsTableInit();
void FlowBitsGroupTableInit();
// The registry entry of `name` for a rule of the load under way, made with
// the next free id when new (fatal past FLOWBITS_MAX_IDS ids); its usage
// gains `operation`.  Also how outside libraries register names.
FlowBitsName* FlowBitsNameUse(const char* name, uint8_t operation);
// The name table and the group table (nullptr before the first flowbits).
GHashTable* FlowBitsNameTable();
GHashTable* FlowBitsGroupTable();

// After the rules of a load: warns about names set but never tested and
// tested but never set, frees the names the load did not use (their ids
// are reused first), and reports how many ids are in use.
void FlowBitsVerify();
// Deletes the registry (clean exit).
void FlowBitsCleanup(int signal, void* data);
void FlowBitsNameEntryFree(void* entry);
void FlowBitsGroupEntryFree(void* entry);
