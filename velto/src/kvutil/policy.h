// Policy map and policy store.
//
// A configuration can hold several policies: the main file is the default
// one, and bindings attach further files to VLAN ids or IPv4 networks.  The
// PolicyMap names and numbers the policies, keeps the bindings and picks the
// runtime policy of every packet (one array read for the VLAN, at most two
// longest-prefix lookups).  A PolicyStore is the per-policy slot array in
// which each preprocessor keeps one settings record per policy id.
#pragma once

#include <cstdint>

#include "ipaddr.h"
#include "routing_table.h"

inline constexpr int POLICY_VLAN_COUNT = 4096;
inline constexpr int POLICY_VLAN_UNBOUND = -1;
// PolicyMapSelectPolicy's answer for an absent map.
inline constexpr uint32_t POLICY_ID_NONE = 0xffffffffu;

struct PolicyEntry {
    int ref_count;
    char* name;  // owned
};

// One network binding, owned by the network table.
struct PolicyNetEntry {
    uint32_t policy_id;
};

struct PolicyMap {
    PolicyEntry** policies;  // owned, indexed by policy id; empty slots are nullptr
    uint32_t default_policy_id;
    uint32_t slot_count;  // grows in steps of 10
    int active_count;
    int vlan_bindings[POLICY_VLAN_COUNT];  // policy id or POLICY_VLAN_UNBOUND
    RouteTable* net_bindings;              // entries are PolicyNetEntry
};

struct PolicyStore {
    uint32_t current_policy_id;  // set and read by the store's users
    uint32_t slot_count;
    int set_count;
    void** slots;  // the data belong to the user
};

// New map with every VLAN unbound and no network binding; nullptr when
// memory runs out.
PolicyMap* PolicyMapNew();
// Id of the policy named `name` (exact case), adding a reference to an
// existing one or filling the first free slot; -1 for an absent map or no
// memory (a grown array stays grown).
int PolicyMapAddPolicy(PolicyMap* map, const char* name);
// The policy's name, or nullptr (absent map, id beyond the slots, empty slot).
const char* PolicyMapPolicyName(const PolicyMap* map, uint32_t id);
// Drops one reference; at zero the entry is freed and its slot emptied.
void PolicyMapReleasePolicy(PolicyMap* map, uint32_t id);
// Binds a VLAN (0..4095) to the named policy, releasing an earlier binding of
// that VLAN: 0, or -1.
int PolicyMapBindVlan(PolicyMap* map, int vlan, const char* name);
void PolicyMapUnbindVlan(PolicyMap* map, int vlan);
// Binds an IPv4 network to the named policy; the longest bound prefix wins
// whatever the order.  Rebinding a prefix replaces its policy.  -1 for an
// IPv6 network or any insert failure (nothing is left bound then).
int PolicyMapBindNet(PolicyMap* map, const IpAddr* network, const char* name);
// Policy id of the longest bound prefix covering `address` (network byte
// order); 0 when none covers it or the address is 0.
uint32_t PolicyMapNetPolicy(const PolicyMap* map, uint32_t address);
// Runtime policy of a packet: the VLAN's binding (VLAN id above 0; unbound
// VLANs take the default id), else the destination's network binding, else
// the source's, else 0.  A binding to policy 0 falls through.  vlan is -1
// without a VLAN header; addresses are network order, 0 without IPv4.
// POLICY_ID_NONE for an absent map.
uint32_t PolicyMapSelectPolicy(const PolicyMap* map, int vlan, uint32_t source,
                               uint32_t destination);
// Cleanup callback of the network table: releases the entry's policy and
// frees the entry (`map` is the PolicyMap*).
void PolicyNetEntryRelease(void* entry, void* map);
// Unbinds everything, releases the default policy, frees every remaining
// entry and the map; accepts nullptr.
void PolicyMapFree(PolicyMap* map);

// Grows *array to index + 10 zeroed slots when index >= *count, keeping the
// old pointers: 0, or -1 when memory runs out (array unchanged).
int PointerArrayReserve(void*** array, uint32_t index, uint32_t* count);

// Zeroed store; nullptr when memory runs out.
PolicyStore* PolicyStoreNew();
// Frees the slots and the store, never the data; accepts nullptr.
void PolicyStoreFree(PolicyStore* store);
// Stores data in the slot of `id` (slots grow to id + 10): 0, or -1 for an
// occupied slot or no memory.
int PolicyStoreSet(PolicyStore* store, uint32_t id, void* data);
// The data in the slot of `id`; nullptr for an empty slot, an id beyond the
// slots or an absent store.
inline void* PolicyStoreSlot(const PolicyStore* store, uint32_t id) {
    return store != nullptr && id < store->slot_count ? store->slots[id] : nullptr;
}
// Empties the slot of `id` and returns what it held; nullptr beyond the slots.
void* PolicyStoreClear(PolicyStore* store, uint32_t id);
using PolicyStoreCallback = int (*)(PolicyStore* store, uint32_t id, void* data);
// Calls `callback` for each occupied slot in ascending id, stopping at and
// returning the first nonzero result; 0 otherwise.
int PolicyStoreIterate(PolicyStore* store, PolicyStoreCallback callback);
