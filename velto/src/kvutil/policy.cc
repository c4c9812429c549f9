// Policy map and policy store.
//
// Policy entries are reference counted: the configuration adds the default
// policy once, and every VLAN or network binding adds one reference to the
// policy it names; releasing the last reference frees the entry and frees its
// id for the next new policy.
#include "policy.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t POLICY_SLOT_STEP = 10;
constexpr uint32_t STORE_SLOT_EXTRA = 10;

// Network bindings: table type 3 (strides 16/4/4/4/4), 4096 entries, 20 MB.
constexpr uint8_t NET_TABLE_TYPE = 3;
constexpr uint32_t NET_TABLE_ENTRIES = 4096;
constexpr uint32_t NET_TABLE_CAP_MB = 20;

// Grows a pointer array from `old_count` to `new_count` zeroed slots.
void** GrowPointers(void** old, uint32_t old_count, uint32_t new_count) {
    void** grown = static_cast<void**>(calloc(new_count, sizeof(void*)));
    if (grown == nullptr) {
        return nullptr;
    }
    if (old != nullptr) {
        memcpy(grown, old, sizeof(void*) * old_count);
    }
    free(old);
    return grown;
}

// First empty slot of the policy array, or the first new slot after growing
// it; -1 when it cannot grow.
int FreePolicySlot(PolicyMap* map) {
    for (uint32_t id = 0; id < map->slot_count; ++id) {
        if (map->policies[id] == nullptr) {
            return static_cast<int>(id);
        }
    }
    uint32_t old_count = map->slot_count;
    void** grown = GrowPointers(reinterpret_cast<void**>(map->policies), old_count,
                                old_count + POLICY_SLOT_STEP);
    if (grown == nullptr) {
        return -1;
    }
    map->policies = reinterpret_cast<PolicyEntry**>(grown);
    map->slot_count = old_count + POLICY_SLOT_STEP;
    return static_cast<int>(old_count);
}

uint32_t NetworkHostOrder(const IpAddr* network) {
    uint32_t word;
    memcpy(&word, network->address, sizeof word);
    return ntohl(word);
}

void FreeEntry(PolicyEntry* entry) {
    free(entry->name);
    free(entry);
}

}  // namespace

PolicyMap* PolicyMapNew() {
    auto* map = static_cast<PolicyMap*>(calloc(1, sizeof(PolicyMap)));
    if (map == nullptr) {
        return nullptr;
    }
    for (int& binding : map->vlan_bindings) {
        binding = POLICY_VLAN_UNBOUND;
    }
    map->net_bindings =
        RouteTableNew(NET_TABLE_TYPE, ROUTE_IP_TYPE_IPV4, NET_TABLE_ENTRIES, NET_TABLE_CAP_MB);
    if (map->net_bindings == nullptr) {
        free(map);
        return nullptr;
    }
    return map;
}

int PolicyMapAddPolicy(PolicyMap* map, const char* name) {
    if (map == nullptr || name == nullptr) {
        return -1;
    }
    for (uint32_t id = 0; id < map->slot_count; ++id) {
        PolicyEntry* entry = map->policies[id];
        if (entry != nullptr && strcmp(entry->name, name) == 0) {
            entry->ref_count++;
            return static_cast<int>(id);
        }
    }
    int id = FreePolicySlot(map);
    if (id < 0) {
        return -1;
    }
    auto* entry = static_cast<PolicyEntry*>(calloc(1, sizeof(PolicyEntry)));
    char* copy = strdup(name);
    if (entry == nullptr || copy == nullptr) {
        free(entry);
        free(copy);
        return -1;
    }
    entry->ref_count = 1;
    entry->name = copy;
    map->policies[id] = entry;
    map->active_count++;
    return id;
}

const char* PolicyMapPolicyName(const PolicyMap* map, uint32_t id) {
    if (map == nullptr || id >= map->slot_count || map->policies[id] == nullptr) {
        return nullptr;
    }
    return map->policies[id]->name;
}

void PolicyMapReleasePolicy(PolicyMap* map, uint32_t id) {
    if (map == nullptr || id >= map->slot_count || map->policies[id] == nullptr) {
        return;
    }
    PolicyEntry* entry = map->policies[id];
    if (--entry->ref_count <= 0) {
        FreeEntry(entry);
        map->policies[id] = nullptr;
        map->active_count--;
    }
}

int PolicyMapBindVlan(PolicyMap* map, int vlan, const char* name) {
    if (map == nullptr || vlan < 0 || vlan >= POLICY_VLAN_COUNT) {
        return -1;
    }
    int id = PolicyMapAddPolicy(map, name);
    if (id < 0) {
        return -1;
    }
    // A second binding of the same VLAN must give back the first one's
    // reference, or that policy could never be freed.
    PolicyMapUnbindVlan(map, vlan);
    map->vlan_bindings[vlan] = id;
    return 0;
}

void PolicyMapUnbindVlan(PolicyMap* map, int vlan) {
    if (map == nullptr || vlan < 0 || vlan >= POLICY_VLAN_COUNT ||
        map->vlan_bindings[vlan] == POLICY_VLAN_UNBOUND) {
        return;
    }
    PolicyMapReleasePolicy(map, static_cast<uint32_t>(map->vlan_bindings[vlan]));
    map->vlan_bindings[vlan] = POLICY_VLAN_UNBOUND;
}

void PolicyNetEntryRelease(void* entry, void* map) {
    auto* net = static_cast<PolicyNetEntry*>(entry);
    if (net == nullptr) {
        return;
    }
    PolicyMapReleasePolicy(static_cast<PolicyMap*>(map), net->policy_id);
    free(net);
}

int PolicyMapBindNet(PolicyMap* map, const IpAddr* network, const char* name) {
    if (map == nullptr || network == nullptr || network->family != IPADDR_FAMILY_IPV4 ||
        network->bits > IPADDR_IPV4_BITS) {
        return -1;
    }
    auto* net = static_cast<PolicyNetEntry*>(calloc(1, sizeof(PolicyNetEntry)));
    if (net == nullptr) {
        return -1;
    }
    int id = PolicyMapAddPolicy(map, name);
    if (id < 0) {
        free(net);
        return -1;
    }
    net->policy_id = static_cast<uint32_t>(id);
    uint32_t address = NetworkHostOrder(network);
    RouteTable* table = map->net_bindings;
    // The entry a rebinding replaces.
    uint32_t index = RouteTableFindPrefix(table, address, static_cast<uint8_t>(network->bits));
    void* replaced = index == 0 ? nullptr : table->entries[index];
    if (RouteTableInsert(&address, static_cast<uint8_t>(network->bits), net,
                         ROUTE_INSERT_LONGEST_WINS, table) != ROUTE_OK) {
        PolicyNetEntryRelease(net, map);
        return -1;
    }
    PolicyNetEntryRelease(replaced, map);
    return 0;
}

uint32_t PolicyMapNetPolicy(const PolicyMap* map, uint32_t address) {
    // Without network bindings (every configuration without policies by
    // address) there is nothing to find: asked twice a packet, the lookup in
    // the empty table's 64K-entry first level was a cache miss each time.
    if (map == nullptr || address == 0 || RouteTableEntryCount(map->net_bindings) == 0) {
        return 0;
    }
    uint32_t host = ntohl(address);
    auto* net = static_cast<const PolicyNetEntry*>(RouteTableLookup(&host, map->net_bindings));
    return net == nullptr ? 0 : net->policy_id;
}

uint32_t PolicyMapSelectPolicy(const PolicyMap* map, int vlan, uint32_t source,
                               uint32_t destination) {
    if (map == nullptr) {
        return POLICY_ID_NONE;
    }
    if (vlan > 0) {
        int bound = vlan < POLICY_VLAN_COUNT ? map->vlan_bindings[vlan] : POLICY_VLAN_UNBOUND;
        uint32_t id =
            bound == POLICY_VLAN_UNBOUND ? map->default_policy_id : static_cast<uint32_t>(bound);
        if (id != 0) {
            return id;
        }
    }
    uint32_t id = PolicyMapNetPolicy(map, destination);
    if (id != 0) {
        return id;
    }
    return PolicyMapNetPolicy(map, source);
}

void PolicyMapFree(PolicyMap* map) {
    if (map == nullptr) {
        return;
    }
    for (int vlan = 0; vlan < POLICY_VLAN_COUNT; ++vlan) {
        PolicyMapUnbindVlan(map, vlan);
    }
    RouteTableCleanupWith(map->net_bindings, PolicyNetEntryRelease, map);
    RouteTableFree(map->net_bindings);
    PolicyMapReleasePolicy(map, map->default_policy_id);
    // Policies added without a binding still hold references; nothing else
    // can free them once the map is gone.
    for (uint32_t id = 0; id < map->slot_count; ++id) {
        if (map->policies[id] != nullptr) {
            FreeEntry(map->policies[id]);
        }
    }
    free(map->policies);
    free(map);
}

int PointerArrayReserve(void*** array, uint32_t index, uint32_t* count) {
    if (array == nullptr || count == nullptr) {
        return -1;
    }
    if (index < *count) {
        return 0;
    }
    void** grown = GrowPointers(*array, *count, index + STORE_SLOT_EXTRA);
    if (grown == nullptr) {
        return -1;
    }
    *array = grown;
    *count = index + STORE_SLOT_EXTRA;
    return 0;
}

PolicyStore* PolicyStoreNew() {
    return static_cast<PolicyStore*>(calloc(1, sizeof(PolicyStore)));
}

void PolicyStoreFree(PolicyStore* store) {
    if (store == nullptr) {
        return;
    }
    free(store->slots);
    free(store);
}

int PolicyStoreSet(PolicyStore* store, uint32_t id, void* data) {
    if (store == nullptr || PointerArrayReserve(&store->slots, id, &store->slot_count) != 0 ||
        store->slots[id] != nullptr) {
        return -1;
    }
    store->slots[id] = data;
    store->set_count++;
    return 0;
}

void* PolicyStoreClear(PolicyStore* store, uint32_t id) {
    if (store == nullptr || id >= store->slot_count) {
        return nullptr;
    }
    void* data = store->slots[id];
    if (data != nullptr) {
        store->slots[id] = nullptr;
        store->set_count--;
    }
    return data;
}

int PolicyStoreIterate(PolicyStore* store, PolicyStoreCallback callback) {
    if (store == nullptr || callback == nullptr) {
        return 0;
    }
    for (uint32_t id = 0; id < store->slot_count; ++id) {
        if (store->slots[id] != nullptr) {
            int result = callback(store, id, store->slots[id]);
            if (result != 0) {
                return result;
            }
        }
    }
    return 0;
}
