// Defragmentation in process, over frames decoded by the real packet road:
// fragment memory under floods in both modes, the tracker being worked on
// surviving pruning, what the nested pass of a rebuilt datagram leaves to
// its last fragment, and the services detection and the inline drop call.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "capture.h"
#include "decode.h"
#include "decode_events.h"
#include "frag3/frag3_fixture.h"
#include "kvutil/kvxhash.h"
#include "plugbase.h"
#include "preprocessors/perf_base.h"
#include "preprocessors/vpp_frag3.h"
#include "rules.h"
#include "velto_config.h"

namespace frag3_test {
namespace {

constexpr int kFragmentBytes = 1000;
// The performance monitor's id: its bit stays on fragments whose inspection
// is off and on dropped packets.
constexpr uint32_t kMonitorId = 6;

Bytes First(uint16_t id, int bytes = kFragmentBytes, const char* source = "10.4.0.1") {
    Datagram datagram;
    datagram.source = source;
    datagram.id = id;
    return FragmentFrame(datagram, {0, Fill('x', static_cast<size_t>(bytes))});
}

// The fragments of one datagram of `count` pieces of kFragmentBytes.
std::vector<Bytes> Pieces(uint16_t id, int count, uint8_t protocol = 253) {
    Datagram datagram;
    datagram.id = id;
    datagram.protocol = protocol;
    std::vector<Bytes> frames;
    for (int i = 0; i < count; i++) {
        frames.push_back(FragmentFrame(
            datagram, {i * kFragmentBytes, Fill(static_cast<char>('a' + i % 26), kFragmentBytes),
                       i + 1 < count}));
    }
    return frames;
}

FragTracker* TrackerOf(uint16_t id, const char* source = "10.1.0.1") {
    FragKey key{};
    key.sip = htonl(velto_test::Ipv4Address(source));
    key.dip = htonl(velto_test::Ipv4Address("10.1.0.2"));
    key.id = htons(id);
    key.proto = 253;
    key.ipver = 4;
    return static_cast<FragTracker*>(kvxhash_find(frag3_trackers, &key));
}

class Frag3Memory : public Frag3Engine {};

TEST_F(Frag3Memory, MemoryCapHoldsUnderAFloodOfDatagrams) {
    Global("memcap 16384");
    Engine("policy first");
    Ready();
    const uint32_t most = 16384 + sizeof(FragNode) + kFragmentBytes;
    for (uint16_t id = 1; id <= 2000; id++) {
        Feed(First(id));
        ASSERT_LE(frag3_mem_in_use, most) << "datagram " << id;
    }
    EXPECT_GT(frag3_stats.prunes, 0u);
    EXPECT_EQ(frag3_stats.fragnodes_created - frag3_stats.fragnodes_released,
              static_cast<uint32_t>(kvxhash_count(frag3_trackers)));
    EXPECT_EQ(frag3_mem_in_use,
              kvxhash_count(frag3_trackers) * (sizeof(FragNode) + kFragmentBytes));
}

TEST_F(Frag3Memory, PreallocatedNodesHoldUnderAFloodOfDatagrams) {
    Global("prealloc_frags 16");
    Engine("policy first");
    Ready(1514);
    for (uint16_t id = 1; id <= 2000; id++) {
        Feed(First(id));
        ASSERT_LE(frag3_prealloc_in_use, 16u) << "datagram " << id;
    }
    EXPECT_GT(frag3_stats.prunes, 0u);
    EXPECT_EQ(frag3_mem_in_use, 0u);
    // And a datagram still completes amid the flood.
    uint16_t next_id = 3000;
    for (const Bytes& frame : Pieces(60000, 3)) {
        Feed(frame);
        Feed(First(next_id++));
    }
    ASSERT_EQ(Collected().size(), 1u);
    EXPECT_EQ(Collected()[0].payload.size(), 3u * kFragmentBytes);
}

TEST_F(Frag3Memory, TrackerTableRecyclesItsOldestTrackerWhenFull) {
    Global("max_frags 32");
    Engine("policy first");
    Ready();
    for (uint16_t id = 1; id <= 100; id++) {
        Feed(First(id, 16));
    }
    EXPECT_EQ(kvxhash_count(frag3_trackers), 32);
    EXPECT_EQ(frag3_stats.fragtrackers_autoreleased, 68u);
    EXPECT_EQ(perf_base_stats.current_frags, 32u);
    EXPECT_EQ(perf_base_stats.max_frags, 32u);
}

class Frag3MemoryModes : public Frag3Engine, public ::testing::WithParamInterface<const char*> {};

// A datagram larger than the memory: once it alone holds it, pruning meets
// only it, keeps it, and its further fragments are not stored.
TEST_P(Frag3MemoryModes, TrackerBeingWorkedOnSurvivesPruning) {
    Global(GetParam());
    Engine("policy first");
    Ready(1514);
    Feed(First(7, kFragmentBytes, "10.4.0.9"));  // an older tracker, pruned first
    for (const Bytes& frame : Pieces(1, 20)) {
        Feed(frame);
    }
    FragTracker* tracker = TrackerOf(1);
    ASSERT_NE(tracker, nullptr);
    EXPECT_EQ(kvxhash_count(frag3_trackers), 1);
    EXPECT_GE(tracker->fraglist_count, 8u);
    EXPECT_LT(tracker->fraglist_count, 20u);
    EXPECT_TRUE(Collected().empty());
    EXPECT_GT(frag3_stats.prunes, 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, Frag3MemoryModes,
                         ::testing::Values("memcap 16384", "prealloc_frags 8"));

class Frag3Road : public Frag3Engine {
  protected:
    // What a sink at the performance monitor's id sees of each packet after
    // frag3 has run on it, and what it does to the packets it is told to.
    struct Seen {
        bool rebuilt;
        uint32_t policy_id;
        int dropped;
        void* tracker;
    };
    static inline std::vector<Seen> seen;
    static inline bool drop_first = false;     // drop the first fragment, as a drop rule would
    static inline bool nested_leaves = false;  // the nested pass leaves policy 1 and no drop mark

    static void Observe(Packet* packet, void*) {
        bool rebuilt = (packet->flags & PKT_REBUILT_FRAG) != 0;
        if (rebuilt && nested_leaves) {
            runtime_policy_id = 1;
            ClearPacketDropped();
        }
        if (!rebuilt && drop_first && packet->fragment_offset == 0) {
            InlineDrop(packet);
        }
        seen.push_back({rebuilt, runtime_policy_id, PacketWasDropped(), packet->fragment_tracker});
    }

    void SetUp() override {
        Frag3Engine::SetUp();
        VeltoConfigAddPolicy(config, PolicyConfigNew());
        AddPreprocEvalFunc(Observe, 500, kMonitorId, PROTO_BIT_ALL);
        seen.clear();
        drop_first = false;
        nested_leaves = false;
    }
};

TEST_F(Frag3Road, LastFragmentKeepsItsPolicyAndDropMarkAcrossTheRebuild) {
    Inline();
    drop_first = true;
    nested_leaves = true;
    Global(nullptr);
    Engine("policy first");
    Ready();
    std::vector<Bytes> frames = Pieces(3, 3);
    for (const Bytes& frame : frames) {
        Feed(frame);
    }
    // first fragment, second, the datagram, the last fragment after it
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_TRUE(seen[2].rebuilt);
    EXPECT_FALSE(seen[3].rebuilt);
    EXPECT_EQ(seen[3].policy_id, 0u);
    EXPECT_EQ(seen[3].dropped, 1);
    EXPECT_EQ(seen[1].dropped, 1);  // dropped by finishing, as the rest of the datagram
    EXPECT_EQ(frag3_stats.drops, 2u);
    // The capture callback counts a dropped packet as blocked.
    EXPECT_EQ(perf_base_stats.blocked_packets, 3u);
    ASSERT_EQ(Collected().size(), 1u);
}

// A first UDP fragment that completes its datagram is still inspected after
// the tracker went: it must not point at the tracker's node any longer.
TEST_F(Frag3Road, CompletingFirstUdpFragmentLetsGoOfTheTracker) {
    Global(nullptr);
    Engine("policy first");
    Ready();
    Datagram datagram;
    datagram.protocol = 17;
    Bytes payload = UdpPayload(datagram, 1000, 2000, Fill('u', 40));
    std::vector<Piece> pieces = Cut(payload, 24);
    Feed(FragmentFrame(datagram, pieces[1]));
    Feed(FragmentFrame(datagram, pieces[0]));
    ASSERT_EQ(Collected().size(), 1u);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_NE(seen[0].tracker, nullptr);
    EXPECT_TRUE(seen[1].rebuilt);
    EXPECT_EQ(seen[2].tracker, nullptr);
    EXPECT_EQ(kvxhash_count(frag3_trackers), 0);
}

TEST(Frag3Services, AlertListHoldsEightRulesAndAnswersForRebuiltDatagramsOnly) {
    FragTracker tracker{};
    Packet packet{};
    packet.fragment_tracker = &tracker;
    OptTreeNode rules[9] = {};
    for (uint32_t i = 0; i < 9; i++) {
        rules[i].gid = 1;
        rules[i].sid = 100 + i;
        EXPECT_EQ(Frag3AddAlert(&packet, &rules[i]), i < 8 ? 1 : 0) << i;
    }
    EXPECT_EQ(Frag3IsAlerted(&packet, &rules[0]), 0);  // a fragment, not the datagram
    packet.flags |= PKT_REBUILT_FRAG;
    EXPECT_EQ(Frag3IsAlerted(&packet, &rules[7]), 1);
    EXPECT_EQ(Frag3IsAlerted(&packet, &rules[8]), 0);
    OptTreeNode other_generator = rules[0];
    other_generator.gid = 3;
    EXPECT_EQ(Frag3IsAlerted(&packet, &other_generator), 0);

    EXPECT_EQ(Frag3MarkDrop(&packet), 0);
    EXPECT_NE(tracker.frag_flags & FRAG_DROP_FRAGMENTS, 0u);
    packet.fragment_tracker = nullptr;
    EXPECT_EQ(Frag3AddAlert(&packet, &rules[0]), 0);
    EXPECT_EQ(Frag3MarkDrop(&packet), 0);
}

}  // namespace
}  // namespace frag3_test
