// Routing tables: longest-prefix answers of every table type against a
// brute-force model, insert behaviours, capacity and the memory cap.
#include "kvutil/routing_table.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

constexpr uint32_t Address(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return a << 24 | b << 16 | c << 8 | d;
}

int entries[64];  // distinct user entries; the table never dereferences them

struct Table {
    RouteTable* table;
    explicit Table(uint8_t type, uint32_t max = 64, uint32_t cap_mb = 64)
        : table(RouteTableNew(type, ROUTE_IP_TYPE_IPV4, max, cap_mb)) {}
    ~Table() { RouteTableFree(table); }
    int Insert(uint32_t address, uint8_t length, void* entry, int behaviour = 1) {
        return RouteTableInsert(&address, length, entry, behaviour, table);
    }
    void* Lookup(uint32_t address) const { return RouteTableLookup(&address, table); }
};

TEST(RouteTable, LongestPrefixWinsInEitherOrder) {
    for (bool short_first : {true, false}) {
        Table t(1);
        ASSERT_NE(t.table, nullptr);
        if (short_first) {
            ASSERT_EQ(t.Insert(Address(10, 0, 0, 0), 8, &entries[8]), ROUTE_OK);
        }
        ASSERT_EQ(t.Insert(Address(10, 1, 0, 0), 16, &entries[16]), ROUTE_OK);
        if (!short_first) {
            ASSERT_EQ(t.Insert(Address(10, 0, 0, 0), 8, &entries[8]), ROUTE_OK);
        }
        EXPECT_EQ(t.Lookup(Address(10, 1, 2, 3)), &entries[16]);
        EXPECT_EQ(t.Lookup(Address(10, 2, 0, 1)), &entries[8]);
        EXPECT_EQ(t.Lookup(Address(11, 0, 0, 1)), nullptr);
        uint32_t a = Address(10, 1, 9, 9);
        EXPECT_EQ(RouteTableFindExact(&a, 16, t.table), &entries[16]);
        EXPECT_EQ(RouteTableFindExact(&a, 8, t.table), nullptr);
    }
}

TEST(RouteTable, OverwriteBehaviourReplacesLongerPrefixes) {
    Table t(1);
    ASSERT_EQ(t.Insert(Address(10, 1, 0, 0), 16, &entries[1], ROUTE_INSERT_OVERWRITE), ROUTE_OK);
    ASSERT_EQ(t.Insert(Address(10, 0, 0, 0), 8, &entries[2], ROUTE_INSERT_OVERWRITE), ROUTE_OK);
    EXPECT_EQ(t.Lookup(Address(10, 1, 2, 3)), &entries[2]);
}

TEST(RouteTable, ReinsertKeepsOneIndexEvenUnderALongerPrefix) {
    Table t(3);
    ASSERT_EQ(t.Insert(Address(10, 0, 0, 0), 8, &entries[1]), ROUTE_OK);
    ASSERT_EQ(t.Insert(Address(10, 0, 0, 0), 8, &entries[2]), ROUTE_OK);
    EXPECT_EQ(RouteTableEntryCount(t.table), 1u);
    EXPECT_EQ(t.Lookup(Address(10, 9, 9, 9)), &entries[2]);
    // 10.0.0.0 itself now lies in the /24: a lookup of it would find the /24.
    ASSERT_EQ(t.Insert(Address(10, 0, 0, 0), 24, &entries[3]), ROUTE_OK);
    ASSERT_EQ(t.Insert(Address(10, 0, 0, 0), 8, &entries[4]), ROUTE_OK);
    EXPECT_EQ(RouteTableEntryCount(t.table), 2u);
    EXPECT_EQ(t.Lookup(Address(10, 9, 9, 9)), &entries[4]);
    EXPECT_EQ(t.Lookup(Address(10, 0, 0, 9)), &entries[3]);
    std::vector<void*> seen;
    static std::vector<void*>* sink;
    sink = &seen;
    RouteTableIterate(t.table, [](void* entry) { sink->push_back(entry); });
    EXPECT_EQ(seen, (std::vector<void*>{&entries[4], &entries[3]}));
}

TEST(RouteTable, ReinsertFindsAPrefixThatLongerOnesCoverWholly) {
    Table t(2);
    ASSERT_EQ(t.Insert(Address(16, 0, 0, 0), 6, &entries[1]), ROUTE_OK);
    ASSERT_EQ(t.Insert(Address(16, 0, 0, 0), 7, &entries[2]), ROUTE_OK);
    ASSERT_EQ(t.Insert(Address(18, 0, 0, 0), 7, &entries[3]), ROUTE_OK);
    ASSERT_EQ(t.Insert(Address(17, 1, 1, 1), 6, &entries[4]), ROUTE_OK);
    EXPECT_EQ(RouteTableEntryCount(t.table), 3u);
    EXPECT_EQ(RouteTableFindPrefix(t.table, Address(19, 0, 0, 0), 6), 1u);
}

TEST(RouteTable, CapacityArgumentsAndConstruction) {
    Table t(1, 4);
    EXPECT_EQ(t.Insert(Address(1, 0, 0, 0), 8, &entries[1]), ROUTE_OK);
    EXPECT_EQ(t.Insert(Address(2, 0, 0, 0), 8, &entries[2]), ROUTE_OK);
    EXPECT_EQ(t.Insert(Address(3, 0, 0, 0), 8, &entries[3]), ROUTE_OK);
    EXPECT_EQ(t.Insert(Address(4, 0, 0, 0), 8, &entries[4]), ROUTE_TABLE_FULL);
    EXPECT_EQ(t.Insert(Address(3, 0, 0, 0), 8, &entries[5]), ROUTE_OK);  // a stored prefix fits
    EXPECT_EQ(t.Insert(Address(5, 0, 0, 0), 0, &entries[1]), ROUTE_BAD_ARGUMENT);
    EXPECT_EQ(t.Insert(Address(5, 0, 0, 0), 33, &entries[1]), ROUTE_BAD_ARGUMENT);
    EXPECT_EQ(RouteTableInsert(nullptr, 8, &entries[1], 1, t.table), ROUTE_BAD_ARGUMENT);
    EXPECT_EQ(RouteTableEntryCount(t.table), 3u);
    EXPECT_EQ(RouteTableNew(1, ROUTE_IP_TYPE_IPV6, 10, 1), nullptr);
    EXPECT_EQ(RouteTableNew(7, ROUTE_IP_TYPE_IPV4, 10, 1), nullptr);
    EXPECT_EQ(RouteTableNew(1, ROUTE_IP_TYPE_IPV4, 0x20000000, 1), nullptr);
    uint32_t a = 0;
    EXPECT_EQ(RouteTableLookup(&a, nullptr), nullptr);
    EXPECT_EQ(RouteTableUsage(nullptr), 0u);
}

TEST(RouteTable, HostRouteInTypeThreeBuildsFourSubTables) {
    Table t(3);
    uint32_t before = RouteTableUsage(t.table);
    ASSERT_EQ(t.Insert(Address(192, 0, 2, 1), 32, &entries[1]), ROUTE_OK);
    // Four 16-slot sub-tables below the root, 9 bytes a slot plus 32 each.
    EXPECT_EQ(RouteTableUsage(t.table) - before, 4u * (16 * 9 + 32));
    EXPECT_EQ(t.Lookup(Address(192, 0, 2, 1)), &entries[1]);
    EXPECT_EQ(t.Lookup(Address(192, 0, 2, 2)), nullptr);
}

TEST(RouteTable, MemoryCapRefusesAndKeepsEarlierPrefixes) {
    // Type 1 root: 65536 slots; a second one does not fit under 1 MB.
    Table t(1, 16, 1);
    ASSERT_NE(t.table, nullptr);
    ASSERT_EQ(t.Insert(Address(10, 0, 0, 0), 8, &entries[1]), ROUTE_OK);
    EXPECT_EQ(t.Insert(Address(10, 1, 2, 0), 24, &entries[2]), ROUTE_NO_MEMORY);
    EXPECT_EQ(RouteTableEntryCount(t.table), 1u);
    EXPECT_EQ(t.Lookup(Address(10, 1, 2, 3)), &entries[1]);
    // The refused index is free again for the next prefix.
    ASSERT_EQ(t.Insert(Address(11, 0, 0, 0), 8, &entries[3]), ROUTE_OK);
    EXPECT_EQ(RouteTableEntryCount(t.table), 2u);
}

TEST(RouteTable, CleanupAndIterateUntil) {
    Table t(2);
    t.Insert(Address(1, 0, 0, 0), 8, &entries[1]);
    t.Insert(Address(2, 0, 0, 0), 8, &entries[2]);
    t.Insert(Address(3, 0, 0, 0), 8, &entries[3]);
    EXPECT_EQ(RouteTableIterateUntil(t.table, [](void* e) { return e == &entries[2] ? 7 : 0; }), 7);
    static int cleaned;
    cleaned = 0;
    RouteTableCleanup(t.table, [](void*) { ++cleaned; });
    EXPECT_EQ(cleaned, 3);
    RouteTableCleanup(t.table, [](void*) { ++cleaned; });
    EXPECT_EQ(cleaned, 3);
}

// Every table type against a brute-force model of prefixes; prefixes cluster
// under a few networks so that they nest, and lengths run from 1 to 32.
TEST(RouteTable, EveryTypeAgreesWithABruteForceModel) {
    struct Prefix {
        uint32_t network;
        int length;
        int entry;
    };
    for (uint8_t type = 0; type <= ROUTE_TABLE_TYPE_MAX; ++type) {
        SCOPED_TRACE(static_cast<int>(type));
        std::mt19937 random(1000 + type);
        Table t(type, 64, 400);
        ASSERT_NE(t.table, nullptr);
        uint32_t bases[4];
        for (uint32_t& base : bases) {
            base = static_cast<uint32_t>(random());
        }
        std::vector<Prefix> model;
        for (int i = 0; i < 150; ++i) {
            int length = 1 + static_cast<int>(random() % 32);
            uint32_t base = bases[random() % 4];
            uint32_t address = base ^ (static_cast<uint32_t>(random()) >> (length / 2));
            uint32_t network = address & (~0u << (32 - length));
            int entry = static_cast<int>(random() % 64);
            int result = t.Insert(address, static_cast<uint8_t>(length), &entries[entry]);
            bool known = false;
            for (Prefix& p : model) {
                if (p.network == network && p.length == length) {
                    p.entry = entry;
                    known = true;
                }
            }
            if (!known && model.size() == 63) {
                ASSERT_EQ(result, ROUTE_TABLE_FULL);
                continue;
            }
            ASSERT_EQ(result, ROUTE_OK) << std::hex << network << "/" << std::dec << length
                                        << " known " << known << " model " << model.size();
            if (!known) {
                model.push_back(Prefix{network, length, entry});
            }
        }
        ASSERT_EQ(RouteTableEntryCount(t.table), model.size());
        for (int probe = 0; probe < 20000; ++probe) {
            uint32_t address = static_cast<uint32_t>(random());
            if (probe % 2 == 0) {
                address = bases[address % 4] ^ (static_cast<uint32_t>(random()) >> (address % 32));
            }
            const Prefix* best = nullptr;
            for (const Prefix& p : model) {
                if ((address & (~0u << (32 - p.length))) == p.network &&
                    (best == nullptr || p.length > best->length)) {
                    best = &p;
                }
            }
            ASSERT_EQ(t.Lookup(address), best ? &entries[best->entry] : nullptr)
                << std::hex << address;
        }
    }
}

}  // namespace
