// The flow, flow-ip and event statistics in process: the port accounting by
// the low/high port rule, the length histogram, the console blocks of the
// shares (with packets longer than the histogram and empty samples), the
// address pairs with both directions in one entry, the session counts stream
// tracking adds, the pair table under its memory cap, and the event counts.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvutil/kvxhash.h"
#include "perfmon/perfmon_fixture.h"
#include "preprocessors/Stream5/session_cache.h"
#include "preprocessors/Stream5/stream5_common.h"
#include "preprocessors/Stream5/velto_stream5_tcp.h"
#include "preprocessors/perf_event.h"
#include "preprocessors/perf_flow.h"
#include "preprocessors/vpp_stream5.h"
#include "stream_api.h"
#include "wire.h"

namespace {

using perfmon_test::PerfMonitorTest;

uint32_t Ip(const char* dotted) {
    return htonl(velto_test::Ipv4Address(dotted));
}

class FlowStatsTest : public PerfMonitorTest {
  protected:
    void SetUp() override {
        PerfMonitorTest::SetUp();
        Configure("flow-ports 65536 flow-ip console events");
        PerfFlowReset(&perf_flow_stats);
        PerfFlowIpReset(&perf_flow_stats);
    }
    // The console blocks of PerfFlowDump.
    std::string FlowDump() {
        Loud();
        testing::internal::CaptureStderr();
        PerfFlowDump(&perf_flow_stats);
        return testing::internal::GetCapturedStderr();
    }
    // The lines of one block of PerfFlowDump's text, after its title and rule.
    static std::vector<std::string> Block(const std::string& text, const std::string& title) {
        std::vector<std::string> lines;
        size_t at = text.find(title);
        if (at == std::string::npos) {
            return lines;
        }
        at = text.find('\n', text.find('\n', at) + 1) + 1;  // past the rule
        for (size_t end; (end = text.find('\n', at)) != std::string::npos && end > at;
             at = end + 1) {
            lines.push_back(text.substr(at, end - at));
        }
        return lines;
    }
};

TEST_F(FlowStatsTest, PortsCountByTheLowAndHighPortRule) {
    struct Case {
        uint16_t source, destination;
        uint64_t source_bytes, destination_bytes, high_bytes;
    };
    const Case cases[] = {
        {1023, 80, 0, 0, 0},            // one port 1023, the other low: bytes only
        {80, 1023, 0, 0, 0},            //
        {1023, 1023, 0, 0, 0},          //
        {1022, 80, 100, 100, 0},        // two low ports below 1023: both
        {0, 1022, 100, 100, 0},         //
        {40000, 50000, 100, 100, 100},  // two high ports: both and high<->high
        {1023, 40000, 100, 0, 0},       // low to high: the low source port
        {40000, 1023, 0, 100, 0},       // high to low: the low destination port
        {1024, 25, 0, 100, 0},          //
    };
    using Update = int (*)(PerfFlowStats*, uint16_t, uint16_t, uint32_t);
    struct Protocol {
        Update update;
        PerfFlowPortBytes PerfFlowStats::*table;
    };
    for (Protocol protocol : {Protocol{PerfFlowUpdateTcp, &PerfFlowStats::tcp},
                              Protocol{PerfFlowUpdateUdp, &PerfFlowStats::udp}}) {
        for (const Case& c : cases) {
            PerfFlowReset(&perf_flow_stats);
            EXPECT_EQ(protocol.update(&perf_flow_stats, c.source, c.destination, 100), 0);
            const PerfFlowPortBytes& table = perf_flow_stats.*protocol.table;
            EXPECT_EQ(table.source_bytes[c.source], c.source_bytes)
                << c.source << "->" << c.destination;
            EXPECT_EQ(table.destination_bytes[c.destination], c.destination_bytes)
                << c.source << "->" << c.destination;
            EXPECT_EQ(table.high_bytes, c.high_bytes) << c.source << "->" << c.destination;
            EXPECT_EQ(table.bytes, 100u) << "every packet counts in the protocol's bytes";
        }
    }
}

TEST_F(FlowStatsTest, TheHistogramLeavesOutRebuiltAndOverlongPackets) {
    PerfFlowUpdatePacketLength(&perf_flow_stats, nullptr, 0, 0);
    PerfFlowUpdatePacketLength(&perf_flow_stats, nullptr, 4500, 0);
    PerfFlowUpdatePacketLength(&perf_flow_stats, nullptr, 4501, 0);
    PerfFlowUpdatePacketLength(&perf_flow_stats, nullptr, 60, 1);
    EXPECT_EQ(perf_flow_stats.length_packets, 2u);
    EXPECT_EQ(perf_flow_stats.length_bytes, 4500u);
    EXPECT_EQ(perf_flow_stats.length_counts[0], 1u);
    EXPECT_EQ(perf_flow_stats.length_counts[4500], 1u);
    EXPECT_EQ(perf_flow_stats.length_counts[60], 0u);
}

TEST_F(FlowStatsTest, ProtocolSharesStayWithinTheWholeAndAnEmptySampleShowsZeros) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint8_t, uint32_t>> packets;  // protocol, length
        std::vector<std::string> shares;                    // TCP, UDP, ICMP, OTHER
    };
    const Case cases[] = {
        {"every packet in the histogram, an OTHER one too",
         {{IP_PROTOCOL_TCP, 600}, {IP_PROTOCOL_UDP, 200}, {IP_PROTOCOL_ICMP, 100}, {47, 100}},
         {"TCP:   60.00%", "UDP:   20.00%", "ICMP:  10.00%", "OTHER: 10.00%"}},
        // 4501 bytes count for TCP but not in the histogram: OTHER would
        // wrap below 0 and TCP pass 100% against the histogram alone.
        {"a packet longer than the histogram",
         {{IP_PROTOCOL_TCP, 4501}, {IP_PROTOCOL_UDP, 499}},
         {"TCP:   90.02%", "UDP:   9.98%", "ICMP:  0.00%", "OTHER: 0.00%"}},
        {"an empty sample", {}, {"TCP:   0.00%", "UDP:   0.00%", "ICMP:  0.00%", "OTHER: 0.00%"}},
    };
    for (const Case& c : cases) {
        PerfFlowReset(&perf_flow_stats);
        for (auto [protocol, length] : c.packets) {
            PerfFlowUpdatePacketLength(&perf_flow_stats, nullptr, length, 0);
            if (protocol == IP_PROTOCOL_TCP) {
                PerfFlowUpdateTcp(&perf_flow_stats, 40000, 80, length);
            } else if (protocol == IP_PROTOCOL_UDP) {
                PerfFlowUpdateUdp(&perf_flow_stats, 40000, 53, length);
            } else if (protocol == IP_PROTOCOL_ICMP) {
                PerfFlowUpdateIcmp(&perf_flow_stats, 8, length);
            }
        }
        std::string text = FlowDump();
        EXPECT_EQ(Block(text, "Protocol Byte Flows"), c.shares) << c.name;
        EXPECT_EQ(text.find("nan"), std::string::npos) << c.name << "\n" << text;
        EXPECT_EQ(text.find("inf"), std::string::npos) << c.name << "\n" << text;
    }
}

TEST_F(FlowStatsTest, BlocksShowSharesAboveATenthOfAPercentAndClearWhatTheyShowed) {
    perfmon_config->flow_port_limit = 1000;
    // TCP: 80 gets 700 of 1000 bytes, 50000 <-> 60000 takes 200, 22 has
    // bytes only as a source port, 1500 lies beyond the port limit, 25 has
    // less than 0.1%.
    PerfFlowUpdateTcp(&perf_flow_stats, 40000, 80, 500);
    PerfFlowUpdateTcp(&perf_flow_stats, 80, 40000, 200);
    PerfFlowUpdateTcp(&perf_flow_stats, 50000, 60000, 200);
    PerfFlowUpdateTcp(&perf_flow_stats, 22, 40001, 99);
    PerfFlowUpdateTcp(&perf_flow_stats, 40002, 25, 1);
    PerfFlowUpdateUdp(&perf_flow_stats, 5353, 53, 300);
    PerfFlowUpdateIcmp(&perf_flow_stats, 8, 300);
    PerfFlowUpdateIcmp(&perf_flow_stats, 0, 100);
    for (uint32_t length : {60u, 60u, 60u, 1500u}) {
        PerfFlowUpdatePacketLength(&perf_flow_stats, nullptr, length, 0);
    }
    std::string text = FlowDump();
    EXPECT_EQ(Block(text, "PacketLen"),
              (std::vector<std::string>{"Bytes[60] 75.00%", "Bytes[1500] 25.00%"}));
    EXPECT_EQ(Block(text, "TCP Port Flows"),
              (std::vector<std::string>{
                  "Port[80] 70.00% of Total, Src:  28.57% Dst:  71.43%",
                  "Ports[High<->High]: 20.00%",
              }));
    EXPECT_EQ(Block(text, "UDP Port Flows"),
              (std::vector<std::string>{"Port[53] 100.00% of Total, Src:   0.00% Dst: 100.00%"}));
    EXPECT_EQ(Block(text, "ICMP Type Flows"),
              (std::vector<std::string>{"Type[0] 25.00% of Total", "Type[8] 75.00% of Total"}));
    // What was shown is cleared: a second dump has nothing to show.
    text = FlowDump();
    for (const char* title : {"PacketLen", "TCP Port Flows", "UDP Port Flows", "ICMP Type Flows"}) {
        EXPECT_TRUE(Block(text, title).empty()) << title << "\n" << text;
    }
}

TEST_F(FlowStatsTest, NothingIsCountedWithoutFlowStatistics) {
    perfmon_config->flags &= ~PERF_FLOW;
    EXPECT_EQ(PerfFlowUpdateTcp(&perf_flow_stats, 1022, 80, 100), 1);
    EXPECT_EQ(PerfFlowUpdateUdp(&perf_flow_stats, 1022, 53, 100), 1);
    EXPECT_EQ(PerfFlowUpdateIcmp(&perf_flow_stats, 8, 100), 1);
    EXPECT_EQ(PerfFlowUpdateTcp(nullptr, 1022, 80, 100), 1);
    EXPECT_EQ(perf_flow_stats.tcp.bytes + perf_flow_stats.udp.bytes + perf_flow_stats.icmp_bytes,
              0u);
}

TEST_F(FlowStatsTest, BothDirectionsOfAPairLandInOneEntry) {
    // 10.0.0.9 is numerically below 10.0.1.1 (though not as stored on this
    // machine): it is the first address, whichever side sends.
    const uint32_t low = Ip("10.0.0.9");
    const uint32_t high = Ip("10.0.1.1");
    EXPECT_EQ(PerfFlowIpUpdate(&perf_flow_stats, high, low, 100, PERF_FLOW_IP_TCP), 0);
    PerfFlowIpUpdate(&perf_flow_stats, low, high, 60, PERF_FLOW_IP_TCP);
    PerfFlowIpUpdate(&perf_flow_stats, low, high, 60, PERF_FLOW_IP_TCP);
    PerfFlowIpUpdate(&perf_flow_stats, low, high, 80, PERF_FLOW_IP_UDP);
    PerfFlowIpUpdate(&perf_flow_stats, high, low, 90, PERF_FLOW_IP_OTHER);
    EXPECT_EQ(PerfFlowIpUpdate(&perf_flow_stats, high, low, 90, 3), 1) << "no such kind";
    ASSERT_EQ(kvxhash_count(perf_flow_stats.flow_ip_table), 1);
    int direction = -1;
    PerfFlowIpEntry* entry = PerfFlowIpFindPair(&perf_flow_stats, high, low, &direction);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(direction, 1);
    EXPECT_EQ(entry->key.first, low);
    EXPECT_EQ(entry->key.second, high);
    const PerfFlowIpTraffic& tcp = entry->traffic[PERF_FLOW_IP_TCP];
    EXPECT_EQ(tcp.packets_first_to_second, 2u);
    EXPECT_EQ(tcp.bytes_first_to_second, 120u);
    EXPECT_EQ(tcp.packets_second_to_first, 1u);
    EXPECT_EQ(tcp.bytes_second_to_first, 100u);
    EXPECT_EQ(entry->traffic[PERF_FLOW_IP_UDP].bytes_first_to_second, 80u);
    EXPECT_EQ(entry->traffic[PERF_FLOW_IP_OTHER].bytes_second_to_first, 90u);
    EXPECT_EQ(entry->total_packets, 5u);
    EXPECT_EQ(entry->total_bytes, 390u);

    Loud();
    testing::internal::CaptureStderr();
    PerfFlowIpDump(&perf_flow_stats, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\n\nIP Flows (1 unique IP pairs)\n---------------\n"
              "[10.0.0.9 <-> 10.0.1.1]: 390 bytes in 5 packets (0, 0, 0)\n"
              "Classified 5 packets.\n");
}

TEST_F(FlowStatsTest, SessionCountsFromStreamTrackingLandOnTheirPair) {
    // UDP tracking counts a made session; TCP tracking an established one
    // and, when it goes, a closed one.
    const uint32_t client = Ip("192.0.2.10");
    const uint32_t server = Ip("192.0.2.1");
    ASSERT_EQ(PerfFlowIpStatsInUse(), &perf_flow_stats);
    EXPECT_EQ(PerfFlowIpCountState(&perf_flow_stats, client, server, PERF_FLOW_IP_UDP_CREATED), 0);
    StreamSession session{};
    session.client_ip = client;
    session.server_ip = server;
    PerfBaseStats stats{};
    Stream5TcpCountState(&stats, &session, S5_TCP_COUNT_NEW);
    Stream5TcpCountState(&stats, &session, S5_TCP_COUNT_ESTABLISHED);
    Stream5TcpCountState(&stats, &session, S5_TCP_COUNT_ESTABLISHED);
    Stream5TcpCountState(&stats, &session, S5_TCP_COUNT_GONE);
    int direction = 0;
    const PerfFlowIpEntry* entry = PerfFlowIpFindPair(&perf_flow_stats, server, client, &direction);
    EXPECT_EQ(entry->established, 1u);
    EXPECT_EQ(entry->closed, 1u);
    EXPECT_EQ(entry->udp_created, 1u);
    EXPECT_EQ(entry->total_packets, 0u) << "counts alone carry no packets";

    // Without flow-ip statistics stream tracking counts nothing.
    perfmon_config->flags &= ~PERF_FLOW_IP;
    EXPECT_EQ(PerfFlowIpStatsInUse(), nullptr);
    StreamSession other{};
    other.client_ip = Ip("192.0.2.20");
    other.server_ip = server;
    Stream5TcpCountState(&stats, &other, S5_TCP_COUNT_ESTABLISHED);
    EXPECT_EQ(kvxhash_count(perf_flow_stats.flow_ip_table), 1);
}

// UDP tracking itself counts the sessions it makes on their pair: one for
// the first datagram of a tracked flow, none for its reply or for a flow
// on a port it does not track.
TEST_F(FlowStatsTest, UdpTrackingCountsEachSessionItMakesOnItsPair) {
    char global[] = "track_tcp no";
    Stream5ConfigureGlobal(global);
    Stream5ConfigureUdp(nullptr);
    Stream5ConfigCheck();
    stream_interface->markPortFilter(IP_PROTOCOL_UDP, 53, PORT_MONITOR_SESSION, 0, 0);
    const velto_test::Bytes frames[] = {
        perfmon_test::IcmpFrame("10.9.0.98", "10.9.0.99", 8),  // starts the sample
        perfmon_test::UdpFrame("10.9.0.1", 40000, "10.9.0.53", 53, 20),
        perfmon_test::UdpFrame("10.9.0.53", 53, "10.9.0.1", 40000, 60),
        perfmon_test::UdpFrame("10.9.0.1", 40001, "10.9.0.53", 53, 20),
        perfmon_test::UdpFrame("10.9.0.1", 40002, "10.9.0.53", 5353, 20),
    };
    for (const velto_test::Bytes& frame : frames) {
        perfmon_test::DecodedFrame decoded(frame, 100);
        Stream5Process(decoded.packet(), nullptr);
        PerfMonitorProcess(decoded.packet(), nullptr);
    }
    int direction = 0;
    const PerfFlowIpEntry* entry =
        PerfFlowIpFindPair(&perf_flow_stats, Ip("10.9.0.1"), Ip("10.9.0.53"), &direction);
    EXPECT_EQ(entry->udp_created, 2u);
    EXPECT_EQ(entry->total_packets, 4u);
    Stream5CleanExit(PLUGIN_SIGNAL_EXIT, nullptr);
    stream_interface = nullptr;
    stream5_running_config = {};
    stream5_stats = {};
    stream5_first_packet_time = 0;
    stream5_mem_in_use = 0;
}

TEST_F(FlowStatsTest, AFullTableReusesTheLeastRecentPairWithFreshCounters) {
    PerfFlowFree(&perf_flow_stats);
    constexpr int kPairs = 4;
    perfmon_config->flow_ip_memcap =
        static_cast<uint32_t>(PERF_FLOW_IP_TABLE_BYTES + kPairs * PERF_FLOW_IP_BYTES_PER_PAIR);
    PerfFlowIpReset(&perf_flow_stats);
    const uint32_t server = Ip("198.51.100.1");
    for (int i = 1; i <= kPairs; i++) {
        uint32_t client = Ip(("198.51.100." + std::to_string(10 + i)).c_str());
        for (int packet = 0; packet < i; packet++) {
            ASSERT_EQ(PerfFlowIpUpdate(&perf_flow_stats, client, server, 100, PERF_FLOW_IP_UDP), 0);
        }
    }
    ASSERT_EQ(kvxhash_count(perf_flow_stats.flow_ip_table), kPairs);
    // The first pair is seen again, so the second is now the least recent.
    PerfFlowIpUpdate(&perf_flow_stats, Ip("198.51.100.11"), server, 100, PERF_FLOW_IP_UDP);
    const uint32_t newcomer = Ip("198.51.100.99");
    ASSERT_EQ(PerfFlowIpUpdate(&perf_flow_stats, newcomer, server, 40, PERF_FLOW_IP_TCP), 0);
    EXPECT_EQ(kvxhash_count(perf_flow_stats.flow_ip_table), kPairs);
    PerfFlowIpKey gone{server, Ip("198.51.100.12")};
    EXPECT_EQ(kvxhash_find(perf_flow_stats.flow_ip_table, &gone), nullptr);
    int direction = 0;
    const PerfFlowIpEntry* entry =
        PerfFlowIpFindPair(&perf_flow_stats, newcomer, server, &direction);
    EXPECT_EQ(entry->total_packets, 1u) << "the reused node's old counts are gone";
    EXPECT_EQ(entry->total_bytes, 40u);
    EXPECT_EQ(entry->traffic[PERF_FLOW_IP_UDP].packets_first_to_second +
                  entry->traffic[PERF_FLOW_IP_UDP].packets_second_to_first,
              0u);
    PerfFlowIpKey kept{server, Ip("198.51.100.11")};
    EXPECT_NE(kvxhash_find(perf_flow_stats.flow_ip_table, &kept), nullptr);
}

TEST_F(FlowStatsTest, EventsCountOnlyWhileEventStatisticsAreOn) {
    EXPECT_EQ(PerfEventCountQualified(nullptr), -1);
    EXPECT_EQ(PerfEventCountNonQualified(nullptr), -1);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(PerfEventCountQualified(&perf_event_stats), 0);
    }
    EXPECT_EQ(PerfEventCountNonQualified(&perf_event_stats), 0);
    Loud();
    testing::internal::CaptureStderr();
    PerfEventDump(&perf_event_stats);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\n\nVelto Setwise Event Stats\n-------------------------\n"
              "Total Events:           4\n"
              "Qualified Events:       3\n"
              "Non-Qualified Events:   1\n"
              "%Qualified Events:      75.0000%\n"
              "%Non-Qualified Events:  25.0000%\n");
    EXPECT_EQ(perf_event_stats.total, 0u) << "the dump clears the counts";

    testing::internal::CaptureStderr();
    PerfEventDump(&perf_event_stats);
    std::string empty = testing::internal::GetCapturedStderr();
    EXPECT_NE(empty.find("%Qualified Events:      0.0000%\n"), std::string::npos) << empty;

    perfmon_config->flags &= ~PERF_EVENT;
    EXPECT_EQ(PerfEventCountQualified(&perf_event_stats), 0);
    EXPECT_EQ(PerfEventCountNonQualified(&perf_event_stats), 0);
    EXPECT_EQ(perf_event_stats.total, 0u);
}

}  // namespace
