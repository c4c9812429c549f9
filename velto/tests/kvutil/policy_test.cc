// Policy map and policy store: ids and references, VLAN and network
// bindings, runtime policy selection, and the per-policy slot store.
#include "kvutil/policy.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <vector>

namespace {

struct Map {
    PolicyMap* map = PolicyMapNew();
    ~Map() { PolicyMapFree(map); }
};

IpAddr Net(const char* text) {
    IpAddr network{};
    EXPECT_EQ(IpAddrParse(text, &network), 0) << text;
    return network;
}

uint32_t Ip(const char* text) {
    return inet_addr(text);
}

TEST(PolicyMap, IdsAreReusedAndReferenceCounted) {
    Map m;
    ASSERT_NE(m.map, nullptr);
    EXPECT_EQ(PolicyMapAddPolicy(m.map, "a"), 0);
    EXPECT_EQ(PolicyMapAddPolicy(m.map, "b"), 1);
    PolicyMapReleasePolicy(m.map, 0);
    EXPECT_EQ(PolicyMapPolicyName(m.map, 0), nullptr);
    EXPECT_EQ(PolicyMapAddPolicy(m.map, "c"), 0);
    EXPECT_EQ(PolicyMapAddPolicy(m.map, "b"), 1);
    EXPECT_EQ(m.map->policies[1]->ref_count, 2);
    EXPECT_EQ(PolicyMapAddPolicy(m.map, "B"), 2);  // names compare with case
    EXPECT_EQ(m.map->active_count, 3);
    PolicyMapReleasePolicy(m.map, 99);  // beyond the slots: ignored
    EXPECT_EQ(PolicyMapAddPolicy(nullptr, "x"), -1);
}

TEST(PolicyMap, EleventhPolicyGrowsTheArray) {
    Map m;
    const char* names[] = {"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9", "p10"};
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(PolicyMapAddPolicy(m.map, names[i]), i);
    }
    EXPECT_EQ(m.map->slot_count, 20u);
    EXPECT_STREQ(PolicyMapPolicyName(m.map, 10), "p10");
}

// VLAN 100 -> 2, 10.0.0.0/8 -> 3, default id 0.
class PolicySelection : public ::testing::Test {
  protected:
    Map m;
    void SetUp() override {
        ASSERT_EQ(PolicyMapAddPolicy(m.map, "default"), 0);
        ASSERT_EQ(PolicyMapAddPolicy(m.map, "one"), 1);
        ASSERT_EQ(PolicyMapBindVlan(m.map, 100, "two"), 0);
        IpAddr net = Net("10.0.0.0/8");
        ASSERT_EQ(PolicyMapBindNet(m.map, &net, "three"), 0);
    }
};

TEST_F(PolicySelection, VlanThenDestinationThenSource) {
    struct Case {
        int vlan;
        const char* source;
        const char* destination;
        uint32_t expected;
    } cases[] = {
        {100, "192.0.2.1", "10.1.1.1", 2},  // the VLAN binding comes first
        {-1, "192.0.2.1", "10.1.1.1", 3},   // untagged, destination bound
        {-1, "10.1.1.1", "192.0.2.1", 3},   // destination unbound: the source
        {200, "192.0.2.1", "10.1.1.1", 3},  // unbound VLAN takes default 0: falls through
        {0, "192.0.2.1", "10.1.1.1", 3},    // VLAN id 0 counts as untagged
        {-1, "192.0.2.1", "192.0.2.2", 0},  // nothing bound
        {-1, "0.0.0.0", "0.0.0.0", 0},      // no IPv4 header
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vlan);
        EXPECT_EQ(PolicyMapSelectPolicy(m.map, c.vlan, Ip(c.source), Ip(c.destination)),
                  c.expected);
    }
    EXPECT_EQ(PolicyMapSelectPolicy(nullptr, -1, 0, 0), POLICY_ID_NONE);
}

TEST(PolicyMap, WithoutNetworkBindingsOnlyTheVlanChooses) {
    Map m;
    ASSERT_EQ(PolicyMapAddPolicy(m.map, "default"), 0);
    ASSERT_EQ(PolicyMapAddPolicy(m.map, "one"), 1);
    ASSERT_EQ(PolicyMapBindVlan(m.map, 100, "two"), 0);
    EXPECT_EQ(PolicyMapSelectPolicy(m.map, 100, Ip("10.1.1.1"), Ip("10.2.2.2")), 2u);
    EXPECT_EQ(PolicyMapSelectPolicy(m.map, -1, Ip("10.1.1.1"), Ip("10.2.2.2")), 0u);
    m.map->default_policy_id = 1;
    EXPECT_EQ(PolicyMapSelectPolicy(m.map, 200, Ip("10.1.1.1"), Ip("10.2.2.2")), 1u);
    EXPECT_EQ(PolicyMapSelectPolicy(m.map, -1, Ip("10.1.1.1"), Ip("10.2.2.2")), 0u);
    m.map->default_policy_id = 0;
}

TEST_F(PolicySelection, UnboundVlanTakesANonzeroDefault) {
    m.map->default_policy_id = 1;
    EXPECT_EQ(PolicyMapSelectPolicy(m.map, 200, Ip("192.0.2.1"), Ip("10.1.1.1")), 1u);
    EXPECT_EQ(PolicyMapSelectPolicy(m.map, -1, Ip("192.0.2.1"), Ip("10.1.1.1")), 3u);
    m.map->default_policy_id = 0;
}

TEST_F(PolicySelection, VlanBoundToPolicyZeroFallsThrough) {
    ASSERT_EQ(PolicyMapBindVlan(m.map, 300, "default"), 0);
    EXPECT_EQ(PolicyMapSelectPolicy(m.map, 300, 0, Ip("10.2.2.2")), 3u);
    PolicyMapUnbindVlan(m.map, 300);
    EXPECT_EQ(m.map->vlan_bindings[300], POLICY_VLAN_UNBOUND);
}

TEST(PolicyMap, NetworkBindingsNestInEitherOrder) {
    for (bool wide_first : {true, false}) {
        Map m;
        PolicyMapAddPolicy(m.map, "default");
        IpAddr wide = Net("10.0.0.0/8");
        IpAddr narrow = Net("10.1.0.0/16");
        ASSERT_EQ(PolicyMapBindNet(m.map, wide_first ? &wide : &narrow, wide_first ? "w" : "n"), 0);
        ASSERT_EQ(PolicyMapBindNet(m.map, wide_first ? &narrow : &wide, wide_first ? "n" : "w"), 0);
        uint32_t n = static_cast<uint32_t>(PolicyMapAddPolicy(m.map, "n"));
        uint32_t w = static_cast<uint32_t>(PolicyMapAddPolicy(m.map, "w"));
        PolicyMapReleasePolicy(m.map, n);
        PolicyMapReleasePolicy(m.map, w);
        EXPECT_EQ(PolicyMapNetPolicy(m.map, Ip("10.1.2.3")), n);
        EXPECT_EQ(PolicyMapNetPolicy(m.map, Ip("10.2.0.1")), w);
    }
}

TEST(PolicyMap, RebindingAPrefixReleasesTheFormerPolicy) {
    Map m;
    PolicyMapAddPolicy(m.map, "default");
    IpAddr inner = Net("10.0.0.0/24");
    IpAddr outer = Net("10.0.0.0/8");
    ASSERT_EQ(PolicyMapBindNet(m.map, &inner, "inner"), 0);
    ASSERT_EQ(PolicyMapBindNet(m.map, &outer, "first"), 0);
    ASSERT_EQ(PolicyMapBindNet(m.map, &outer, "second"), 0);
    // "first" lost its only reference, so its id is free again.
    EXPECT_EQ(PolicyMapPolicyName(m.map, 2), nullptr);
    EXPECT_EQ(RouteTableEntryCount(m.map->net_bindings), 2u);
    EXPECT_STREQ(PolicyMapPolicyName(m.map, PolicyMapNetPolicy(m.map, Ip("10.9.9.9"))), "second");
    EXPECT_STREQ(PolicyMapPolicyName(m.map, PolicyMapNetPolicy(m.map, Ip("10.0.0.9"))), "inner");
}

TEST(PolicyMap, RefusedBindingsLeaveNothingBound) {
    Map m;
    PolicyMapAddPolicy(m.map, "default");
    IpAddr v6 = Net("2001:db8::/32");
    IpAddr v6long = Net("2001:db8::/64");
    IpAddr everything = Net("0.0.0.0/0");
    EXPECT_EQ(PolicyMapBindNet(m.map, &v6, "six"), -1);
    EXPECT_EQ(PolicyMapBindNet(m.map, &v6long, "six"), -1);
    EXPECT_EQ(PolicyMapBindNet(m.map, &everything, "all"), -1);
    EXPECT_EQ(m.map->active_count, 1);
    EXPECT_EQ(PolicyMapBindVlan(m.map, 4096, "x"), -1);
}

TEST(PolicyMap, RebindingAVlanReleasesTheFormerPolicy) {
    Map m;
    PolicyMapAddPolicy(m.map, "default");
    ASSERT_EQ(PolicyMapBindVlan(m.map, 7, "old"), 0);
    ASSERT_EQ(PolicyMapBindVlan(m.map, 7, "new"), 0);
    EXPECT_EQ(PolicyMapPolicyName(m.map, 1), nullptr);
    EXPECT_EQ(m.map->active_count, 2);
}

TEST(PolicyStore, SlotsGrowAndOccupiedSlotsAreRefused) {
    PolicyStore* store = PolicyStoreNew();
    ASSERT_NE(store, nullptr);
    int a = 1, b = 2;
    EXPECT_EQ(PolicyStoreSet(store, 5, &a), 0);
    EXPECT_EQ(store->slot_count, 15u);
    EXPECT_EQ(PolicyStoreSet(store, 5, &b), -1);
    EXPECT_EQ(PolicyStoreSet(store, 2, &b), 0);
    EXPECT_EQ(store->set_count, 2);
    EXPECT_EQ(PolicyStoreClear(store, 99), nullptr);
    EXPECT_EQ(PolicyStoreClear(store, 2), &b);
    EXPECT_EQ(PolicyStoreClear(store, 2), nullptr);
    EXPECT_EQ(store->set_count, 1);
    PolicyStoreFree(store);
    PolicyStoreFree(nullptr);
}

TEST(PolicyStore, IterateVisitsInIdOrderAndStopsAtNonzero) {
    PolicyStore* store = PolicyStoreNew();
    int data[3] = {0, 1, 2};
    PolicyStoreSet(store, 4, &data[2]);
    PolicyStoreSet(store, 0, &data[0]);
    PolicyStoreSet(store, 2, &data[1]);
    static std::vector<uint32_t> visited;
    visited.clear();
    EXPECT_EQ(PolicyStoreIterate(store,
                                 [](PolicyStore*, uint32_t id, void*) {
                                     visited.push_back(id);
                                     return 0;
                                 }),
              0);
    EXPECT_EQ(visited, (std::vector<uint32_t>{0, 2, 4}));
    visited.clear();
    EXPECT_EQ(PolicyStoreIterate(store,
                                 [](PolicyStore*, uint32_t id, void*) {
                                     visited.push_back(id);
                                     return id == 2 ? 9 : 0;
                                 }),
              9);
    EXPECT_EQ(visited, (std::vector<uint32_t>{0, 2}));
    PolicyStoreFree(store);
}

TEST(PointerArrayReserve, GrowsOnlyPastTheCount) {
    void** array = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(PointerArrayReserve(&array, 0, &count), 0);
    EXPECT_EQ(count, 10u);
    int x;
    array[3] = &x;
    ASSERT_EQ(PointerArrayReserve(&array, 9, &count), 0);
    EXPECT_EQ(count, 10u);
    ASSERT_EQ(PointerArrayReserve(&array, 10, &count), 0);
    EXPECT_EQ(count, 20u);
    EXPECT_EQ(array[3], &x);
    EXPECT_EQ(array[19], nullptr);
    free(array);
}

}  // namespace
