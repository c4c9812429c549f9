// The session cache: one key for both directions of a flow, the lookup3
// steps of its hash, stale and forced pruning (with the session to keep),
// expiry on packet time, the session state as packet flags, the selection
// of the running configuration and what deleting a session releases.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "detection-plugins/detection_options.h"
#include "kvxhash.h"
#include "policy.h"
#include "stream/stream_fixture.h"

namespace {

using stream_test::DecodedFrame;
using stream_test::Ip;
using stream_test::TestTcpPart;
using stream_test::TestUdpPart;
using velto_test::Bytes;
using velto_test::CapturedFrame;

struct Flow {
    const char* source;
    uint16_t source_port;
    const char* destination;
    uint16_t destination_port;
    uint8_t protocol;
    uint16_t vlan_tci = 0;  // 0: no 802.1Q tag
};

Bytes FrameOf(const Flow& flow) {
    velto_test::PacketBuilder builder;
    builder.Ethernet();
    if (flow.vlan_tci != 0) {
        velto_test::VlanSpec vlan;
        vlan.vlan_id = flow.vlan_tci & 0x0FFF;
        vlan.priority = static_cast<uint8_t>(flow.vlan_tci >> 13);
        builder.Vlan(vlan);
    }
    velto_test::Ipv4Spec ip;
    ip.source = velto_test::Ipv4Address(flow.source);
    ip.destination = velto_test::Ipv4Address(flow.destination);
    builder.Ipv4(ip);
    if (flow.protocol == IP_PROTOCOL_TCP) {
        velto_test::TcpSpec tcp;
        tcp.source_port = flow.source_port;
        tcp.destination_port = flow.destination_port;
        builder.Tcp(tcp);
    } else if (flow.protocol == IP_PROTOCOL_UDP) {
        velto_test::UdpSpec udp;
        udp.source_port = flow.source_port;
        udp.destination_port = flow.destination_port;
        builder.Udp(udp);
    } else {
        builder.Icmp();
    }
    return builder.Payload("data").Build();
}

CapturedFrame Captured(const Bytes& frame, int64_t seconds, int64_t microseconds) {
    pcap_pkthdr header{};
    header.ts.tv_sec = seconds;
    header.ts.tv_usec = microseconds;
    header.caplen = static_cast<uint32_t>(frame.size());
    header.len = header.caplen;
    return CapturedFrame{header, frame};
}

class SessionCacheTest : public stream_test::StreamTest {
  protected:
    SessionCache* cache = nullptr;
    Stream5GlobalConfig global{};

    void SetUp() override {
        StreamTest::SetUp();
        ASSERT_EQ(mempool_init(&flowbits_pool, 64, sizeof(FlowbitsArray) + FLOWBITS_BYTE_COUNT), 0);
        global.memcap = STREAM5_MIN_MEMCAP;
        global.prune_log_max = STREAM5_MIN_PRUNE_LOG_MAX;
        stream5_running_config.global_config = &global;
    }
    void TearDown() override {
        global.prune_log_max = 0;  // the purge below reports nothing
        SessionCacheDelete(cache);
        mempool_destroy(&flowbits_pool);
        StreamTest::TearDown();
    }

    Packet* PacketOf(const Flow& flow, int64_t seconds, int64_t microseconds = 0) {
        frames_.push_back(
            std::make_unique<DecodedFrame>(Captured(FrameOf(flow), seconds, microseconds)));
        return frames_.back()->packet();
    }
    SessionKey KeyOf(const Flow& flow) {
        SessionKey key{};
        EXPECT_EQ(SessionKeyFromPacket(PacketOf(flow, 1), &key), 1);
        return key;
    }
    // A UDP session from 10.0.0.1:client_port to 10.0.0.2:80 made at `seconds`.
    StreamSession* Start(uint16_t client_port, int64_t seconds) {
        Flow flow{"10.0.0.1", client_port, "10.0.0.2", 80, IP_PROTOCOL_UDP};
        Packet* packet = PacketOf(flow, seconds);
        SessionKey key{};
        EXPECT_EQ(SessionCacheFindForPacket(cache, packet, &key), nullptr);
        StreamSession* session = SessionCacheNewSession(cache, packet, &key, nullptr);
        if (session != nullptr) {
            session->client_ip = Ip(flow.source);
            session->server_ip = Ip(flow.destination);
            session->client_port = htons(client_port);
            session->server_port = htons(flow.destination_port);
        }
        return session;
    }
    // Client ports of the sessions in the cache, least recent first.
    std::vector<int> ClientPortsByAge() {
        std::vector<int> ports;
        for (XHashNode* node = kvxhash_least_recent_node(cache->table); node != nullptr;
             node = node->gprev) {
            ports.push_back(ntohs(static_cast<StreamSession*>(node->data)->client_port));
        }
        return ports;
    }

  private:
    std::vector<std::unique_ptr<DecodedFrame>> frames_;
};

// Each deleted session hands 2000 bytes of (TCP segment) memory back, so
// the prune log reports it.
constexpr uint32_t kSessionBytes = 2000;
void ReleaseSessionMemory(StreamSession*) {
    stream5_mem_in_use -= kSessionBytes;
}

TEST_F(SessionCacheTest, KeysAreTheSameForBothDirectionsAndSeparateFlows) {
    struct Case {
        const char* what;
        Flow a;
        Flow b;
        bool same;
    };
    const Case cases[] = {
        {"both directions",
         {"10.0.0.9", 1000, "10.0.0.2", 80, IP_PROTOCOL_TCP},
         {"10.0.0.2", 80, "10.0.0.9", 1000, IP_PROTOCOL_TCP},
         true},
        {"a host and itself, port order",
         {"10.0.0.5", 9000, "10.0.0.5", 53, IP_PROTOCOL_UDP},
         {"10.0.0.5", 53, "10.0.0.5", 9000, IP_PROTOCOL_UDP},
         true},
        {"TCP and ICMP between the same hosts",
         {"10.0.0.1", 0, "10.0.0.2", 0, IP_PROTOCOL_TCP},
         {"10.0.0.1", 0, "10.0.0.2", 0, IP_PROTOCOL_ICMP},
         false},
        {"two VLANs",
         {"10.0.0.1", 1000, "10.0.0.2", 80, IP_PROTOCOL_TCP, 10},
         {"10.0.0.1", 1000, "10.0.0.2", 80, IP_PROTOCOL_TCP, 20},
         false},
        {"VLAN priority bits are not the id",
         {"10.0.0.1", 1000, "10.0.0.2", 80, IP_PROTOCOL_TCP, 10},
         {"10.0.0.1", 1000, "10.0.0.2", 80, IP_PROTOCOL_TCP, 0xA00A},
         true},
    };
    for (const Case& c : cases) {
        SessionKey a = KeyOf(c.a);
        SessionKey b = KeyOf(c.b);
        EXPECT_EQ(SessionKeyCompare(&a, &b, sizeof a) == 0, c.same) << c.what;
        if (c.same) {
            EXPECT_EQ(SessionKeyHash(nullptr, reinterpret_cast<uint8_t*>(&a), sizeof a),
                      SessionKeyHash(nullptr, reinterpret_cast<uint8_t*>(&b), sizeof b))
                << c.what;
        }
    }
}

TEST_F(SessionCacheTest, KeyFieldsOrderAddressesAsStoredAndPortsOfASelfFlow) {
    // 10.0.0.9 is stored as 0x0900000a: above 10.0.0.2 (0x0200000a).
    SessionKey key = KeyOf({"10.0.0.9", 1000, "10.0.0.2", 80, IP_PROTOCOL_TCP, 10});
    EXPECT_EQ(key.ip_l, Ip("10.0.0.2"));
    EXPECT_EQ(key.ip_h, Ip("10.0.0.9"));
    EXPECT_EQ(key.prt_l, 80);
    EXPECT_EQ(key.prt_h, 1000);
    EXPECT_EQ(key.vlan_tag, 10);
    EXPECT_EQ(key.protocol, IP_PROTOCOL_TCP);
    EXPECT_EQ(key.pad, 0);
    SessionKey self = KeyOf({"10.0.0.5", 9000, "10.0.0.5", 53, IP_PROTOCOL_UDP});
    EXPECT_EQ(self.prt_l, 53);
    EXPECT_EQ(self.prt_h, 9000);
    SessionKey icmp = KeyOf({"10.0.0.1", 0, "10.0.0.2", 0, IP_PROTOCOL_ICMP});
    EXPECT_EQ(icmp.prt_l, 0);
    EXPECT_EQ(icmp.prt_h, 0);
}

// lookup3's hashlittle over the mix and final steps the key hash uses,
// byte by byte as its portable path reads.
uint32_t HashLittle(const std::string& text, uint32_t initval) {
    const auto* k = reinterpret_cast<const uint8_t*>(text.data());
    size_t length = text.size();
    uint32_t a = 0xdeadbeef + static_cast<uint32_t>(length) + initval;
    uint32_t b = a;
    uint32_t c = a;
    auto word = [&](size_t at, size_t count) {
        uint32_t value = 0;
        for (size_t i = 0; i < count && at + i < text.size(); i++) {
            value |= uint32_t{k[at + i]} << (8 * i);
        }
        return value;
    };
    size_t at = 0;
    while (length > 12) {
        a += word(at, 4);
        b += word(at + 4, 4);
        c += word(at + 8, 4);
        DetectOptHashMix(a, b, c);
        length -= 12;
        at += 12;
    }
    if (length == 0) {
        return c;
    }
    a += word(at, length < 4 ? length : 4);
    b += length > 4 ? word(at + 4, length - 4 < 4 ? length - 4 : 4) : 0;
    c += length > 8 ? word(at + 8, length - 8) : 0;
    DetectOptHashFinal(a, b, c);
    return c;
}

TEST(SessionKeyHashSteps, AreLookup3MixAndFinal) {
    EXPECT_EQ(HashLittle("", 0), 0xdeadbeefu);
    EXPECT_EQ(HashLittle("", 0xdeadbeef), 0xbd5b7ddeu);
    EXPECT_EQ(HashLittle("Four score and seven years ago", 0), 0x17770551u);
    EXPECT_EQ(HashLittle("Four score and seven years ago", 1), 0xcd628161u);
}

TEST_F(SessionCacheTest, StaleSessionsGoOnlyAfterTheTimeoutAndTheLastWithItsOwnReason) {
    Loud();
    cache = SessionCacheNew(8, 30, 5, 0, ReleaseSessionMemory);
    ASSERT_NE(Start(1001, 100), nullptr);
    ASSERT_NE(Start(1002, 100), nullptr);
    stream5_mem_in_use = 2 * kSessionBytes;
    EXPECT_EQ(SessionCachePrune(cache, 130, nullptr, 0), 0);  // exactly 30 s: kept
    testing::internal::CaptureStderr();
    EXPECT_EQ(SessionCachePrune(cache, 131, nullptr, 0), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "S5: Pruned session from cache that was using 2000 bytes (stale/timeout). 10.0.0.1 "
              "1001 --> 10.0.0.2 80 : LWstate 0x0 LWFlags 0x10000\n"
              "S5: Pruned session from cache that was using 2000 bytes (stale/timeout/last ssn). "
              "10.0.0.1 1002 --> 10.0.0.2 80 : LWstate 0x0 LWFlags 0x10000\n");
    EXPECT_EQ(kvxhash_count(cache->table), 0);
}

TEST_F(SessionCacheTest, StalePruneRemovesAtMostCleanupPlusOneAndStopsAtAFreshSession) {
    cache = SessionCacheNew(16, 30, 5, 0, nullptr);
    for (uint16_t port = 1; port <= 8; port++) {
        ASSERT_NE(Start(port, 100), nullptr);
    }
    EXPECT_EQ(SessionCachePrune(cache, 200, nullptr, 0), 6);
    EXPECT_EQ(ClientPortsByAge(), (std::vector<int>{7, 8}));
    // A session seen again recently stops the next prune at once.
    ASSERT_NE(Start(9, 190), nullptr);
    SessionKey key{};
    Packet* later = PacketOf({"10.0.0.1", 7, "10.0.0.2", 80, IP_PROTOCOL_UDP}, 195);
    StreamSession* refreshed = SessionCacheFindForPacket(cache, later, &key);
    ASSERT_NE(refreshed, nullptr);
    EXPECT_EQ(refreshed->last_data_seen, 195);
    EXPECT_EQ(SessionCachePrune(cache, 200, nullptr, 0), 1);  // port 8 only
    EXPECT_EQ(ClientPortsByAge(), (std::vector<int>{9, 7}));
}

TEST_F(SessionCacheTest, AFullCacheWithNothingStaleLosesCleanupSessionsToTheNewOne) {
    Loud();
    cache = SessionCacheNew(10, 30, 5, 0, ReleaseSessionMemory);
    for (uint16_t port = 1; port <= 10; port++) {
        ASSERT_NE(Start(port, 100), nullptr);
    }
    stream5_mem_in_use = 10 * kSessionBytes;
    testing::internal::CaptureStderr();
    ASSERT_NE(Start(11, 110), nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ClientPortsByAge(), (std::vector<int>{6, 7, 8, 9, 10, 11}));
    EXPECT_NE(log.find("(memcap/stale). 10.0.0.1 1 --> 10.0.0.2 80 : LWstate 0x0 LWFlags 0x20000"),
              std::string::npos)
        << log;
}

TEST_F(SessionCacheTest, ForcedPruneRemovesPassesUntilMaximumMinusCleanup) {
    cache = SessionCacheNew(10, 30, 3, 0, nullptr);
    for (uint16_t port = 1; port <= 10; port++) {
        ASSERT_NE(Start(port, 100), nullptr);
    }
    EXPECT_EQ(SessionCachePrune(cache, 0, nullptr, 0), 3);
    EXPECT_EQ(kvxhash_count(cache->table), 7);
    // At the limit already: one more pass, since nothing was removed yet.
    EXPECT_EQ(SessionCachePrune(cache, 0, nullptr, 0), 3);
    EXPECT_EQ(kvxhash_count(cache->table), 4);
}

TEST_F(SessionCacheTest, TheSessionToKeepMovesToTheFrontInEveryMode) {
    cache = SessionCacheNew(10, 30, 5, 0, nullptr);
    StreamSession* keep = Start(1, 100);
    for (uint16_t port = 2; port <= 8; port++) {
        ASSERT_NE(Start(port, 100), nullptr);
    }
    EXPECT_EQ(SessionCachePrune(cache, 500, keep, 0), 0);
    EXPECT_EQ(ClientPortsByAge(), (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 1}));
    EXPECT_EQ(SessionCachePrune(cache, 500, keep, 0), 6);
    EXPECT_EQ(ClientPortsByAge(), (std::vector<int>{8, 1}));
    SessionKey key = KeyOf({"10.0.0.1", 8, "10.0.0.2", 80, IP_PROTOCOL_UDP});
    ASSERT_NE(SessionCacheFind(cache, &key),
              nullptr);  // found: now the most recent, keep is oldest
    EXPECT_EQ(SessionCachePrune(cache, 0, keep, 0), 1);
    EXPECT_EQ(ClientPortsByAge(), (std::vector<int>{1}));
}

TEST_F(SessionCacheTest, MemoryPruneRemovesWholePassesUntilTheMemcapHolds) {
    Loud();
    global.prune_log_max = 0;
    cache = SessionCacheNew(10, 30, 5, 0, ReleaseSessionMemory);
    for (uint16_t port = 1; port <= 10; port++) {
        ASSERT_NE(Start(port, 100), nullptr);
    }
    stream5_mem_in_use = STREAM5_MIN_MEMCAP + 3 * kSessionBytes;
    testing::internal::CaptureStderr();
    EXPECT_EQ(SessionCachePrune(cache, 0, nullptr, 1), 5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "S5: Pruned 5 sessions from cache for memcap. 5 ssns remain.  memcap: 28768/32768\n");
}

TEST_F(SessionCacheTest, ExpiryIsInCentisecondsOfPacketTime) {
    cache = SessionCacheNew(8, 30, 5, 0, nullptr);
    struct Case {
        uint8_t protocol;
        uint64_t Stream5Stats::*timeouts;
    };
    const Case cases[] = {
        {IP_PROTOCOL_TCP, &Stream5Stats::tcp_timeouts},
        {IP_PROTOCOL_UDP, &Stream5Stats::udp_timeouts},
        {IP_PROTOCOL_ICMP, &Stream5Stats::icmp_timeouts},
    };
    for (const Case& c : cases) {
        StreamSession session{};
        session.protocol = c.protocol;
        Flow flow{"10.0.0.1", 1, "10.0.0.2", 2, IP_PROTOCOL_UDP};
        EXPECT_EQ(StreamSessionExpired(PacketOf(flow, 1000), &session), 0);  // no expiry set
        StreamSessionSetExpiry(PacketOf(flow, 100, 5000), &session, 30);
        EXPECT_EQ(session.expire_time, 13000u);
        EXPECT_EQ(StreamSessionExpired(PacketOf(flow, 130, 9999), &session), 0);
        EXPECT_EQ(session.session_flags, 0u);
        EXPECT_EQ(StreamSessionExpired(PacketOf(flow, 130, 10000), &session), 1);
        EXPECT_EQ(session.session_flags, SSNFLAG_TIMEDOUT);
        EXPECT_EQ(session.session_state, STREAM5_STATE_TIMEDOUT);
        EXPECT_EQ(stream5_stats.*c.timeouts, 1u) << int{c.protocol};
    }
}

TEST_F(SessionCacheTest, SessionStateBecomesThePacketFlagsTheFlowOptionReads) {
    struct Case {
        uint32_t session_flags;
        uint32_t packet_flags_before;
        uint32_t packet_flags_after;
    };
    const Case cases[] = {
        {SSNFLAG_ESTABLISHED, PKT_SESSION_ONE_WAY, PKT_SESSION_ESTABLISHED},
        {SSNFLAG_SEEN_CLIENT | SSNFLAG_SEEN_SERVER, 0, PKT_SESSION_BOTH_WAYS},
        {SSNFLAG_SEEN_CLIENT, 0, PKT_SESSION_ONE_WAY},
        {0, PKT_FROM_CLIENT, PKT_FROM_CLIENT | PKT_SESSION_ONE_WAY},
    };
    for (const Case& c : cases) {
        Packet packet{};
        StreamSession session{};
        session.session_flags = c.session_flags;
        packet.flags = c.packet_flags_before;
        StreamSessionStateToPacket(&packet, &session);
        EXPECT_EQ(packet.flags, c.packet_flags_after) << std::hex << c.session_flags;
    }
    Packet packet{};
    StreamSessionStateToPacket(&packet, nullptr);
    EXPECT_EQ(packet.flags, 0u);
}

TEST_F(SessionCacheTest, ASessionTheFlowbitsPoolCannotServeIsNotMade) {
    mempool_destroy(&flowbits_pool);
    ASSERT_EQ(mempool_init(&flowbits_pool, 1, sizeof(FlowbitsArray) + FLOWBITS_BYTE_COUNT), 0);
    cache = SessionCacheNew(4, 30, 5, 0, nullptr);
    StreamSession* first = Start(1, 100);
    ASSERT_NE(first, nullptr);
    auto* bits = static_cast<FlowbitsArray*>(first->flowbits->data);
    EXPECT_EQ(bits->bits, reinterpret_cast<uint8_t*>(bits + 1));
    EXPECT_EQ(bits->byte_count, 64u);
    EXPECT_EQ(bits->bit_count, 512u);
    EXPECT_EQ(Start(2, 100), nullptr);
    EXPECT_EQ(kvxhash_count(cache->table), 1);
    EXPECT_EQ(SessionCacheDeleteSession(cache, first, "test"), 0);
    EXPECT_NE(Start(3, 100), nullptr);  // the element came back
}

TEST_F(SessionCacheTest, SelectionReplacesOnlyTheNamedProtocolsPart) {
    UseTestParts();
    Global("max_tcp 64, max_udp 64");
    Line(Stream5ConfigureTcp, nullptr);
    Line(Stream5ConfigureUdp, nullptr);
    Stream5Config* policy = PolicyConfig();
    int sentinel = 0;
    stream5_running_config = {};
    stream5_running_config.tcp_config = reinterpret_cast<Stream5TcpConfig*>(&sentinel);
    EXPECT_EQ(Stream5SelectPolicyConfig(nullptr, IP_PROTOCOL_UDP), 0);
    EXPECT_EQ(stream5_running_config.global_config, policy->global_config);
    EXPECT_EQ(stream5_running_config.udp_config, policy->udp_config);
    EXPECT_EQ(stream5_running_config.tcp_config, reinterpret_cast<Stream5TcpConfig*>(&sentinel));
    // No ICMP part, an unknown protocol, a policy without configuration.
    Stream5RunningConfig before = stream5_running_config;
    EXPECT_EQ(Stream5SelectPolicyConfig(nullptr, IP_PROTOCOL_ICMP), -1);
    EXPECT_EQ(Stream5SelectPolicyConfig(nullptr, 47), -1);
    runtime_policy_id = 3;
    EXPECT_EQ(Stream5SelectPolicyConfig(nullptr, IP_PROTOCOL_TCP), -1);
    EXPECT_EQ(memcmp(&before, &stream5_running_config, sizeof before), 0);
    // A session selects its own policy's configuration, not the runtime one.
    StreamSession session{};
    session.config_store = stream5_configs;
    session.policy_id = 0;
    EXPECT_EQ(Stream5SelectPolicyConfig(&session, IP_PROTOCOL_TCP), 0);
    EXPECT_EQ(stream5_running_config.tcp_config, policy->tcp_config);
}

void SelectSomethingElse(StreamSession*) {
    static Stream5GlobalConfig other{};
    stream5_running_config = {&other, nullptr, nullptr, nullptr};
}

TEST_F(SessionCacheTest, DeletingKeepsTheRunningConfigurationAndReleasesAppData) {
    cache = SessionCacheNew(4, 30, 5, 0, SelectSomethingElse);
    StreamSession* session = Start(1, 100);
    ASSERT_NE(session, nullptr);
    static int freed = 0;
    freed = 0;
    stream5_interface.attachAppData(session, 5, &freed,
                                    [](void* data) { ++*static_cast<int*>(data); });
    Stream5RunningConfig before = stream5_running_config;
    EXPECT_EQ(SessionCacheDeleteSession(cache, session, "test"), 0);
    EXPECT_EQ(memcmp(&before, &stream5_running_config, sizeof before), 0);
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(kvxhash_count(cache->table), 0);
    EXPECT_EQ(flowbits_pool.used, 0u);
}

TEST_F(SessionCacheTest, ARetiredConfigurationGoesWithItsLastSession) {
    UseTestParts();
    Global("max_tcp 64, max_udp 64");
    Line(Stream5ConfigureTcp, nullptr);
    Line(Stream5ConfigureUdp, nullptr);
    cache = SessionCacheNew(4, 30, 5, 0, nullptr);
    StreamSession* first = Start(1, 100);
    StreamSession* second = Start(2, 100);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(PolicyConfig()->ref_count, 2u);
    // A new configuration takes over; the old one lives on in its sessions.
    PolicyStore* retired = stream5_configs;
    stream5_configs = PolicyStoreNew();
    EXPECT_EQ(SessionCacheDeleteSession(cache, first, "test"), 0);
    EXPECT_EQ(Stream5ConfigOf(retired, 0)->ref_count, 1u);
    EXPECT_EQ(TestTcpPart::frees + TestUdpPart::frees, 0);
    EXPECT_EQ(SessionCacheDeleteSession(cache, second, "test"), 0);
    EXPECT_EQ(TestTcpPart::frees + TestUdpPart::frees, 2);
    // The store went too (AddressSanitizer reports it otherwise).
}

TEST_F(SessionCacheTest, ASessionOfTheConfigurationInForceDoesNotFreeIt) {
    UseTestParts();
    Global("max_tcp 64, max_udp 64");
    Line(Stream5ConfigureTcp, nullptr);
    cache = SessionCacheNew(4, 30, 5, 0, nullptr);
    StreamSession* session = Start(1, 100);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(SessionCacheDeleteSession(cache, session, "test"), 0);
    EXPECT_EQ(PolicyConfig()->ref_count, 0u);
    EXPECT_EQ(TestTcpPart::frees, 0);
}

TEST_F(SessionCacheTest, PurgeDeletesEverySessionAndDeleteCountsThem) {
    cache = SessionCacheNew(8, 30, 5, 0, nullptr);
    for (uint16_t port = 1; port <= 3; port++) {
        ASSERT_NE(Start(port, 100), nullptr);
    }
    EXPECT_EQ(SessionCachePurge(cache), 3);
    EXPECT_EQ(kvxhash_count(cache->table), 0);
    ASSERT_NE(Start(4, 100), nullptr);
    EXPECT_EQ(SessionCacheDelete(cache), 1);
    cache = nullptr;
    EXPECT_EQ(SessionCacheDelete(nullptr), 0);
    EXPECT_EQ(flowbits_pool.used, 0u);
}

TEST(SessionCacheNew, CleanupPercentAndItsFloor) {
    struct Case {
        uint32_t max;
        uint32_t count;
        uint32_t percent;
        uint32_t cleanup;
    };
    const Case cases[] = {{100, 5, 0, 5}, {100, 5, 10, 10}, {5, 5, 10, 1}, {8, 0, 0, 1}};
    for (const Case& c : cases) {
        SessionCache* cache = SessionCacheNew(c.max, 30, c.count, c.percent, nullptr);
        ASSERT_NE(cache, nullptr);
        EXPECT_EQ(cache->cleanup_sessions, c.cleanup) << c.max << " " << c.percent;
        EXPECT_EQ(cache->table->nrows, static_cast<int>(next_power_of_two(c.max)));
        SessionCacheDelete(cache);
    }
    EXPECT_EQ(SessionCacheNew(0, 30, 5, 0, nullptr), nullptr);
}

}  // namespace
