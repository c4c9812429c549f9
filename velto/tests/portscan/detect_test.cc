// Port-scan detection in process: the counting of one tracker and its
// windows, the threshold tests, what each kind of packet counts on which
// tracker (without and with a stream session), the filters that keep a
// packet out, and the tracker table under its memory cap.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "kvutil/kvxhash.h"
#include "portscan/portscan_fixture.h"
#include "stream_api.h"
#include "wire.h"

namespace portscan_test {
namespace {

constexpr uint8_t kSyn = velto_test::TCP_SYN;
constexpr uint8_t kRst = velto_test::TCP_RST;
constexpr uint8_t kSynAck = velto_test::TCP_SYN | velto_test::TCP_ACK;
constexpr uint8_t kAck = velto_test::TCP_ACK;
constexpr uint8_t kIcmpUnreachable = 3;
constexpr uint8_t kIcmpEcho = 8;
constexpr uint8_t kPortUnreachable = 3;
constexpr uint8_t kProtocolUnreachable = 2;
constexpr uint8_t kHostUnreachable = 1;

class CountsTest : public PortscanTest {};

TEST_F(CountsTest, ABoundPolicyTakesTheDefaultCapAndADisabledOneStillNamesItsProtocols) {
    Configure("memcap { 20000 }");
    VeltoConfigAddPolicy(config, PolicyConfigNew());
    parse_policy_id = 1;
    Configure("memcap { 8799 } proto { udp icmp } disabled");
    ASSERT_NE(ConfigOf(1), nullptr);
    EXPECT_EQ(ConfigOf(1)->memcap, 20000);
    EXPECT_EQ(portscan_hash->mc.memcap, 20000u);
    // The stream port filter still tracks the protocols of a disabled policy.
    EXPECT_EQ(PortscanGetProtocols(1), static_cast<uint32_t>(PS_PROTO_UDP | PS_PROTO_ICMP));
    EXPECT_EQ(PortscanGetProtocols(0), static_cast<uint32_t>(PS_PROTO_TCP | PS_PROTO_UDP));
    EXPECT_EQ(PortscanGetProtocols(2), 0u);
    EXPECT_EQ(PortscanGetProtocols(100000), 0u);
    Forget();
    EXPECT_EQ(PortscanGetProtocols(0), 0u);
}

TEST_F(CountsTest, AttemptsCountChangesAndRangesAndAWindowRestartsOnlyOnAnAttempt) {
    Configure("sense_level { medium }");  // windows of 90 seconds
    portscan_config = ConfigOf(0);
    PortscanProto proto{};
    const char* sources[] = {"10.0.0.9", "10.0.0.9", "10.0.0.3", "10.0.0.7", "10.0.0.3"};
    const uint16_t ports[] = {80, 80, 22, 443, 22};
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(PortscanUpdateCounts(&proto, 1, 0, Ip(sources[i]), ports[i], 100 + i), 0);
    }
    EXPECT_EQ(proto.connection_count, 5);
    EXPECT_EQ(proto.unique_ip_count, 4);  // changes of address, not distinct ones
    EXPECT_EQ(proto.unique_port_count, 4);
    EXPECT_EQ(proto.lowest_ip, ntohl(Ip("10.0.0.3")));
    EXPECT_EQ(proto.highest_ip, ntohl(Ip("10.0.0.9")));
    EXPECT_EQ(proto.lowest_port, 22);
    EXPECT_EQ(proto.highest_port, 443);
    EXPECT_EQ(proto.window_end, 190);

    // Answers never take the counts below 0, nor start a window.
    for (int i = 0; i < 7; i++) {
        PortscanUpdateCounts(&proto, -1, 0, 0, 0, 500);
    }
    EXPECT_EQ(proto.connection_count, 0);
    PortscanUpdateCounts(&proto, 0, 1, 0, 0, 500);
    EXPECT_EQ(proto.priority_count, 1);
    EXPECT_EQ(proto.unique_port_count, 4);
    EXPECT_EQ(proto.window_end, 190);

    // The next attempt notices the window ran out: everything starts again.
    proto.alert_state = PS_ALERT_GENERATED;
    proto.event_reference = 12;
    proto.open_port_count = 1;
    ASSERT_EQ(PortscanUpdateCounts(&proto, 1, 0, Ip("10.0.0.1"), 8080, 500), 0);
    EXPECT_EQ(proto.priority_count, 0);
    EXPECT_EQ(proto.connection_count, 1);
    EXPECT_EQ(proto.unique_ip_count, 1);
    EXPECT_EQ(proto.unique_port_count, 1);
    EXPECT_EQ(proto.lowest_port, 8080);
    EXPECT_EQ(proto.alert_state, PS_ALERT_NONE);
    EXPECT_EQ(proto.event_reference, 0u);
    EXPECT_EQ(proto.open_port_count, 0);
    EXPECT_EQ(proto.window_end, 590);
}

TEST_F(CountsTest, OverflowingCountsBecomeZeroAndAnUnknownSenseLevelCountsNoAttempt) {
    Configure("sense_level { }");
    portscan_config = ConfigOf(0);
    PortscanProto proto{};
    proto.priority_count = INT16_MAX;
    proto.connection_count = 3;
    EXPECT_EQ(PortscanUpdateCounts(&proto, 0, 1, 0, 0, 0), 0);
    EXPECT_EQ(proto.priority_count, 0);
    EXPECT_EQ(PortscanUpdateCounts(&proto, 1, 0, Ip("10.0.0.1"), 80, 10), -1);
    EXPECT_EQ(proto.connection_count, 3);
    EXPECT_EQ(proto.unique_port_count, 0);
}

PortscanProto Counts(int16_t connections, int16_t priority, int16_t addresses, int16_t ports) {
    PortscanProto proto{};
    proto.connection_count = connections;
    proto.priority_count = priority;
    proto.unique_ip_count = addresses;
    proto.unique_port_count = ports;
    return proto;
}

TEST(PortscanThresholds, ScanAndSweepTestsSetTheirStatesAtTheRowsLimits) {
    enum Test { kScan, kScanWithScanner, kSweep };
    struct Case {
        const char* what;
        Test test;
        PortscanProto counts;   // the scanned tracker, or the scanner for a sweep
        PortscanProto scanner;  // kScanWithScanner: the scanner tracker beside it
        PortscanThreshold row;
        uint8_t state;
        int result;
    };
    const PortscanThreshold high_scan = {200, 5, 100, 10};
    const PortscanThreshold low_scan = {0, 5, 25, 5};
    const PortscanThreshold high_sweep = {30, 3, 3, 10};
    const PortscanThreshold low_sweep = {0, 5, 5, 15};
    const Case cases[] = {
        {"scan at the limits", kScan, Counts(0, 5, 99, 10), {}, high_scan, PS_ALERT_PORTSCAN, 0},
        {"scan: too many addresses", kScan, Counts(0, 5, 100, 10), {}, high_scan, 0, 0},
        {"scan: too few ports", kScan, Counts(0, 5, 1, 9), {}, high_scan, 0, 0},
        {"scan: the scanner lacks negative answers", kScanWithScanner, Counts(0, 5, 1, 10),
         Counts(0, 4, 0, 0), high_scan, 0, 0},
        {"scan: the scanner has them", kScanWithScanner, Counts(0, 5, 1, 10), Counts(0, 5, 0, 0),
         high_scan, PS_ALERT_PORTSCAN, 0},
        {"filtered scan",
         kScan,
         Counts(200, 0, 1, 10),
         {},
         high_scan,
         PS_ALERT_PORTSCAN_FILTERED,
         0},
        {"filtered scan: one attempt short", kScan, Counts(199, 0, 1, 10), {}, high_scan, 0, 0},
        {"no filtered test on a low row", kScan, Counts(30000, 0, 1, 10), {}, low_scan, 0, 0},
        {"sweep at the limits", kSweep, Counts(0, 3, 3, 10), {}, high_sweep, PS_ALERT_PORTSWEEP, 1},
        {"sweep: too many ports", kSweep, Counts(0, 3, 3, 11), {}, high_sweep, 0, 0},
        {"sweep: too few hosts", kSweep, Counts(0, 3, 2, 1), {}, high_sweep, 0, 0},
        {"filtered sweep",
         kSweep,
         Counts(30, 0, 3, 0),
         {},
         high_sweep,
         PS_ALERT_PORTSWEEP_FILTERED,
         1},
        {"no filtered sweep on a low row", kSweep, Counts(30000, 0, 9, 0), {}, low_sweep, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PortscanProto counts = c.counts;
        PortscanProto scanner = c.scanner;
        if (c.test == kSweep) {
            EXPECT_EQ(PortscanCheckPortsweep(&counts, &c.row), c.result);
        } else {
            PortscanProto* beside = c.test == kScanWithScanner ? &scanner : nullptr;
            EXPECT_EQ(PortscanCheckPortscan(beside, &counts, &c.row), c.result);
            EXPECT_EQ(scanner.alert_state, PS_ALERT_NONE);
        }
        EXPECT_EQ(counts.alert_state, c.state);
    }
    PortscanProto any{};
    EXPECT_EQ(PortscanCheckPortscan(nullptr, &any, nullptr), -1);
    EXPECT_EQ(PortscanCheckPortsweep(&any, nullptr), -1);
}

class DetectTest : public PortscanTest {
  protected:
    // A scan of `count` closed ports of 10.0.0.2 by 10.0.0.1, answered by
    // resets: the state of the record's scanned tracker after each packet
    // (-1: none).
    std::vector<int> ScanClosedPorts(int count) {
        std::vector<int> states;
        auto detect = [&](const Bytes& frame) {
            PortscanPacket record = DetectFrame(frame);
            states.push_back(record.scanned != nullptr ? record.scanned->proto.alert_state : -1);
        };
        for (int i = 0; i < count; i++) {
            detect(TcpFrame("10.0.0.1", 40000, "10.0.0.2", 1 + i, kSyn));
        }
        for (int i = 0; i < count; i++) {
            detect(TcpFrame("10.0.0.2", 1 + i, "10.0.0.1", 40000, kRst | kAck));
        }
        return states;
    }
};

TEST_F(DetectTest, ClosedPortsAnsweredByResetsGiveOnePortscanState) {
    Configure("proto { tcp } scan_type { portscan } sense_level { high }");
    UseFakeStream();  // resets without a session are counted from both sides
    // The fifth reset brings the fifth negative answer; the packets after
    // it find the state reported.
    std::vector<int> expected(20, PS_ALERT_NONE);
    expected[14] = PS_ALERT_PORTSCAN;
    std::fill(expected.begin() + 15, expected.end(), PS_ALERT_GENERATED);
    EXPECT_EQ(ScanClosedPorts(10), expected);
    EXPECT_EQ(Tracker(PS_PROTO_TCP, "10.0.0.1", nullptr), nullptr);  // no sweep: no scanner tracker
    PortscanTracker* scanned = Tracker(PS_PROTO_TCP, nullptr, "10.0.0.2");
    ASSERT_NE(scanned, nullptr);
    EXPECT_EQ(scanned->proto.priority_count, 10);
    EXPECT_EQ(scanned->proto.unique_port_count, 10);
    EXPECT_EQ(scanned->proto.connection_count, 10);
    EXPECT_EQ(scanned->proto.alert_state, PS_ALERT_GENERATED);
    EXPECT_EQ(scanned->priority_node, 1);
    // The first pass counted each reset on the tracker of its receiver, too.
    PortscanTracker* receiver = Tracker(PS_PROTO_TCP, nullptr, "10.0.0.1");
    ASSERT_NE(receiver, nullptr);
    EXPECT_EQ(receiver->proto.priority_count, 10);
}

TEST_F(DetectTest, WithoutAStreamInterfaceAResetIsCountedOnceAsItTravels) {
    Configure("proto { tcp } scan_type { portscan } sense_level { high }");
    ScanClosedPorts(10);
    EXPECT_EQ(Tracker(PS_PROTO_TCP, nullptr, "10.0.0.2")->proto.priority_count, 0);
    EXPECT_EQ(Tracker(PS_PROTO_TCP, nullptr, "10.0.0.1")->proto.priority_count, 10);
}

TEST_F(DetectTest, EachKindOfPacketCountsOnItsTrackers) {
    struct Case {
        const char* what;
        const char* line;
        Bytes frame;
        int protocol;  // the class the trackers belong to
        // Expected counts (connections, priority, ports) of the scanned
        // tracker of `scanned` and the scanner tracker of `scanner`; -1:
        // no such tracker.
        const char* scanner;
        const char* scanned;
        int scanned_counts[3];
        int scanner_counts[3];
    };
    const Bytes udp_probe = UdpFrame("10.0.0.1", 5000, "10.0.0.2", 161);
    const Bytes tcp_probe = TcpFrame("10.0.0.1", 5000, "10.0.0.2", 25, kSyn);
    const Bytes ip_probe = IpFrame("10.0.0.1", "10.0.0.2", 47);
    const Case cases[] = {
        {"SYN",
         "proto { tcp }",
         tcp_probe,
         PS_PROTO_TCP,
         "10.0.0.1",
         "10.0.0.2",
         {1, 0, 1},
         {1, 0, 1}},
        {"SYN+ACK: an answer",
         "proto { tcp }",
         TcpFrame("10.0.0.2", 25, "10.0.0.1", 5000, kSynAck),
         PS_PROTO_TCP,
         "10.0.0.2",
         "10.0.0.1",
         {0, 0, 0},
         {0, 0, 0}},
        {"ACK alone counts nothing",
         "proto { tcp }",
         TcpFrame("10.0.0.1", 5000, "10.0.0.2", 25, kAck),
         PS_PROTO_TCP,
         "10.0.0.1",
         "10.0.0.2",
         {0, 0, 0},
         {0, 0, 0}},
        {"port unreachable quoting TCP",
         "proto { tcp }",
         IcmpFrame("10.0.0.2", "10.0.0.1", kIcmpUnreachable, kPortUnreachable,
                   DatagramOf(tcp_probe)),
         PS_PROTO_TCP,
         "10.0.0.1",
         "10.0.0.2",
         {0, 1, 0},
         {0, 1, 0}},
        {"port unreachable quoting UDP",
         "proto { udp }",
         IcmpFrame("10.0.0.2", "10.0.0.1", kIcmpUnreachable, kPortUnreachable,
                   DatagramOf(udp_probe)),
         PS_PROTO_UDP,
         "10.0.0.1",
         "10.0.0.2",
         {0, 1, 0},
         {0, 1, 0}},
        {"UDP without a session counts nothing",
         "proto { udp }",
         udp_probe,
         PS_PROTO_UDP,
         "10.0.0.1",
         "10.0.0.2",
         {0, 0, 0},
         {0, 0, 0}},
        {"echo request: the scanner only",
         "proto { icmp }",
         IcmpFrame("10.0.0.1", "10.0.0.2", kIcmpEcho, 0),
         PS_PROTO_ICMP,
         "10.0.0.1",
         "10.0.0.2",
         {0, 0, 0},
         {1, 0, 0}},
        {"host unreachable: the scanner's negative answer",
         "proto { icmp }",
         IcmpFrame("10.0.0.9", "10.0.0.1", kIcmpUnreachable, kHostUnreachable),
         PS_PROTO_ICMP,
         "10.0.0.1",
         "10.0.0.9",
         {0, 0, 0},
         {0, 1, 0}},
        {"a sweep only: no scanned tracker",
         "proto { icmp } scan_type { portsweep }",
         IcmpFrame("10.0.0.1", "10.0.0.2", kIcmpEcho, 0),
         PS_PROTO_ICMP,
         "10.0.0.1",
         "10.0.0.2",
         {-1, -1, -1},
         {1, 0, 0}},
        {"IP datagram: its protocol in the port's place",
         "proto { ip }",
         ip_probe,
         PS_PROTO_IP,
         "10.0.0.1",
         "10.0.0.2",
         {1, 0, 1},
         {1, 0, 1}},
        {"protocol unreachable",
         "proto { ip }",
         IcmpFrame("10.0.0.2", "10.0.0.1", kIcmpUnreachable, kProtocolUnreachable,
                   DatagramOf(ip_probe)),
         PS_PROTO_IP,
         "10.0.0.1",
         "10.0.0.2",
         {0, 1, 0},
         {0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string line = std::string(c.line) + " sense_level { high }";
        Configure(line.c_str());
        PortscanPacket record = DetectFrame(c.frame);
        EXPECT_EQ(record.protocol, c.protocol);
        PortscanTracker* scanned = Tracker(c.protocol, nullptr, c.scanned);
        PortscanTracker* scanner = Tracker(c.protocol, c.scanner, nullptr);
        auto expect = [](PortscanTracker* tracker, const int(&counts)[3]) {
            if (counts[0] < 0) {
                EXPECT_EQ(tracker, nullptr);
                return;
            }
            ASSERT_NE(tracker, nullptr);
            EXPECT_EQ(tracker->proto.connection_count, counts[0]);
            EXPECT_EQ(tracker->proto.priority_count, counts[1]);
            EXPECT_EQ(tracker->proto.unique_port_count, counts[2]);
            EXPECT_EQ(tracker->priority_node, counts[1] > 0 ? 1 : 0);
        };
        expect(scanned, c.scanned_counts);
        expect(scanner, c.scanner_counts);
        Forget();
    }
}

TEST_F(DetectTest, FiltersKeepPacketsOut) {
    struct Case {
        const char* what;
        const char* line;
        Bytes frame;
        int result;
    };
    const Bytes syn = TcpFrame("10.0.0.1", 5000, "10.0.0.2", 25, kSyn);
    const Case cases[] = {
        {"counted", "", syn, 1},
        {"TCP not watched", "proto { udp }", syn, 0},
        {"ignored scanner", "ignore_scanners { 10.0.0.1 }", syn, 0},
        {"ignored scanner on its port", "ignore_scanners { 10.0.0.0/24 5000 }", syn, 0},
        {"scanner ignored on another port", "ignore_scanners { 10.0.0.1 6000 }", syn, 1},
        {"ignored scanned host", "ignore_scanned { 10.0.0.2 25 }", syn, 0},
        {"scanned host ignored as a scanner only", "ignore_scanners { 10.0.0.2 }", syn, 1},
        {"outside the watch set", "watch_ip { 10.0.1.0/24 }", syn, 0},
        {"the destination is watched", "watch_ip { 10.0.0.2 }", syn, 1},
        {"the source is watched on another port", "watch_ip { 10.0.0.1 80 }", syn, 0},
        {"an exception in the watch set", "watch_ip { 10.0.0.0/24, !10.0.0.1, !10.0.0.2 }", syn, 0},
        {"an echo request without ICMP watched", "",
         IcmpFrame("10.0.0.1", "10.0.0.2", kIcmpEcho, 0), 0},
        {"an unreachable passes the filter, but has no class", "proto { tcp }",
         IcmpFrame("10.0.0.2", "10.0.0.1", kIcmpUnreachable, kHostUnreachable), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Configure(c.line);
        PortscanPacket record{};
        EXPECT_EQ(Detect(Decode(c.frame), &record), c.result);
        if (c.result == 0) {
            EXPECT_EQ(record.scanned, nullptr);
            EXPECT_EQ(kvxhash_count(portscan_hash), 0);
        }
        Forget();
    }
    EXPECT_EQ(PortscanDetect(nullptr), -1);
}

// TCP packets with a stream session: the session's flags and the packet's
// stream marks decide what is counted.
TEST_F(DetectTest, SessionFlagsDecideWhatATcpPacketCounts) {
    struct Case {
        const char* what;
        const char* line;
        uint32_t session_flags;
        uint32_t packet_flags;
        bool from_server;  // the frame travels from 10.0.0.2
        uint8_t tcp_flags;
        int connections;  // on the scanned tracker of 10.0.0.2
        int priority;
        int open_ports;
        int result = 1;
    };
    constexpr uint32_t kClient = SSNFLAG_SEEN_CLIENT;
    constexpr uint32_t kBoth = SSNFLAG_SEEN_CLIENT | SSNFLAG_SEEN_SERVER;
    constexpr uint32_t kMid = SSNFLAG_MIDSTREAM;
    const Case cases[] = {
        {"first packet of the client", "", kClient, PKT_FROM_CLIENT, false, kSyn, 1, 0, 0},
        {"picked up in mid-stream", "", kClient | kMid, PKT_FROM_CLIENT, false, kAck, 0, 0, 0},
        {"mid-stream with include_midstream", "include_midstream", kClient | kMid, PKT_FROM_CLIENT,
         false, kAck, 1, 0, 0},
        {"mid-stream with detect_ack_scans", "detect_ack_scans", kClient | kMid, PKT_FROM_CLIENT,
         false, kAck, 1, 0, 0},
        {"reset from the server", "", kBoth, PKT_FROM_SERVER, true, kRst | kAck, 0, 1, 0},
        {"reset of an established session", "", kBoth, PKT_FROM_SERVER | PKT_SESSION_ESTABLISHED,
         true, kRst, 0, 0, 0},
        {"reset of a mid-stream session", "", kBoth | kMid,
         PKT_FROM_SERVER | PKT_SESSION_ESTABLISHED, true, kRst, 0, 1, 0},
        {"the server answers: an open port", "", kBoth, PKT_FROM_SERVER, true, kSynAck, 0, 0, 1},
        {"the packet that completed the handshake: an answer", "", kBoth,
         PKT_FROM_CLIENT | PKT_SESSION_ESTABLISHED | PKT_SESSION_HANDSHAKE, false, kAck, -1, 0, 0},
        {"later established traffic is left out", "", kBoth,
         PKT_FROM_SERVER | PKT_SESSION_ESTABLISHED, true, kAck | velto_test::TCP_PSH, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Configure(c.line);
        UseFakeStream();
        int dummy_session = 0;
        // One attempt first, so that an answer has something to take back.
        fake_stream.session_flags = kClient;
        Packet* first = Decode(TcpFrame("10.0.0.1", 5000, "10.0.0.2", 80, kSyn));
        first->session = &dummy_session;
        first->flags |= PKT_FROM_CLIENT;
        ASSERT_EQ(Detect(first), 1);

        fake_stream.session_flags = c.session_flags;
        Bytes frame = c.from_server ? TcpFrame("10.0.0.2", 80, "10.0.0.1", 5000, c.tcp_flags)
                                    : TcpFrame("10.0.0.1", 5000, "10.0.0.2", 81, c.tcp_flags);
        Packet* packet = Decode(frame);
        packet->session = &dummy_session;
        packet->flags |= c.packet_flags;
        PortscanPacket record{};
        ASSERT_EQ(Detect(packet, &record), c.result);
        EXPECT_EQ(record.reversed, c.result == 1 && c.from_server ? 1 : 0);
        PortscanTracker* scanned = Tracker(PS_PROTO_TCP, nullptr, "10.0.0.2");
        ASSERT_NE(scanned, nullptr);
        EXPECT_EQ(scanned->proto.connection_count, 1 + c.connections);
        EXPECT_EQ(scanned->proto.priority_count, c.priority);
        EXPECT_EQ(scanned->proto.open_port_count, c.open_ports);
        Forget();
    }
}

TEST_F(DetectTest, OpenPortsAreKeptOnceUpToSevenAndReopenAReportedAlert) {
    Configure("proto { tcp } scan_type { portscan portsweep }");
    UseFakeStream();
    int dummy_session = 0;
    fake_stream.session_flags = SSNFLAG_SEEN_CLIENT | SSNFLAG_SEEN_SERVER;
    auto answer = [&](uint16_t port) {
        Packet* packet = Decode(TcpFrame("10.0.0.2", port, "10.0.0.1", 5000, kSynAck));
        packet->session = &dummy_session;
        packet->flags |= PKT_FROM_SERVER;
        PortscanPacket record{};
        EXPECT_EQ(Detect(packet, &record), 1);
        return record;
    };
    PortscanPacket record = answer(21);
    ASSERT_NE(record.scanned, nullptr);
    ASSERT_NE(record.scanner, nullptr);
    record.scanned->proto.alert_state = PS_ALERT_PORTSCAN;  // as a report left it
    record.scanner->proto.alert_state = PS_ALERT_PORTSWEEP;
    // Seen again on its next packet: a port already kept does not reopen
    // the scanned tracker, but the scanner's report is reopened all the same.
    record = answer(21);
    EXPECT_EQ(record.scanned->proto.alert_state, PS_ALERT_GENERATED);
    EXPECT_EQ(record.scanner->proto.alert_state, PS_ALERT_OPEN_PORT);
    record = answer(22);
    EXPECT_EQ(record.scanned->proto.alert_state, PS_ALERT_OPEN_PORT);
    for (uint16_t port = 23; port <= 30; port++) {
        record = answer(port);
    }
    const PortscanProto& proto = record.scanned->proto;
    ASSERT_EQ(proto.open_port_count, PS_OPEN_PORTS_KEPT);
    EXPECT_EQ(std::vector<uint16_t>(proto.open_ports, proto.open_ports + proto.open_port_count),
              (std::vector<uint16_t>{21, 22, 23, 24, 25, 26, 27}));
}

TEST_F(DetectTest, UdpSessionsCountAttemptsAndAnswersByDirection) {
    Configure("proto { udp } scan_type { portscan }");
    UseFakeStream();
    int dummy_session = 0;
    for (uint16_t port = 1; port <= 3; port++) {
        Packet* probe = Decode(UdpFrame("10.0.0.1", 5000, "10.0.0.2", port));
        probe->session = &dummy_session;
        probe->flags |= PKT_FROM_CLIENT;
        ASSERT_EQ(Detect(probe), 1);
    }
    Packet* reply = Decode(UdpFrame("10.0.0.2", 2, "10.0.0.1", 5000));
    reply->session = &dummy_session;
    reply->flags |= PKT_FROM_SERVER;
    PortscanPacket record{};
    ASSERT_EQ(Detect(reply, &record), 1);
    EXPECT_EQ(record.reversed, 1);  // the stream says the server sent it
    PortscanTracker* scanned = Tracker(PS_PROTO_UDP, nullptr, "10.0.0.2");
    ASSERT_NE(scanned, nullptr);
    EXPECT_EQ(scanned->proto.connection_count, 2);
    EXPECT_EQ(scanned->proto.unique_port_count, 3);
}

TEST_F(DetectTest, EchoSweepAnsweredByUnreachablesIsAPortsweep) {
    Configure("proto { icmp } scan_type { portsweep } sense_level { high }");
    const char* hosts[] = {"10.0.0.2", "10.0.0.3", "10.0.0.4"};
    for (const char* host : hosts) {
        DetectFrame(IcmpFrame("10.0.0.1", host, kIcmpEcho, 0));
    }
    PortscanTracker* scanner = Tracker(PS_PROTO_ICMP, "10.0.0.1", nullptr);
    ASSERT_NE(scanner, nullptr);
    EXPECT_EQ(scanner->proto.unique_ip_count, 3);
    EXPECT_EQ(scanner->proto.connection_count, 3);
    EXPECT_EQ(scanner->proto.unique_port_count, 0);
    PortscanPacket record{};
    for (const char* host : hosts) {
        record = DetectFrame(IcmpFrame(host, "10.0.0.1", kIcmpUnreachable, kHostUnreachable));
    }
    EXPECT_EQ(record.scanner, scanner);
    EXPECT_EQ(scanner->proto.priority_count, 3);
    EXPECT_EQ(scanner->proto.alert_state, PS_ALERT_PORTSWEEP);
}

TEST_F(DetectTest, ProtocolScanAnsweredByProtocolUnreachablesIsAnIpPortscan) {
    Configure("proto { ip } scan_type { portscan } sense_level { high }");
    for (uint8_t protocol = 40; protocol < 50; protocol++) {
        DetectFrame(IpFrame("10.0.0.1", "10.0.0.2", protocol));
    }
    PortscanPacket record{};
    for (uint8_t protocol = 40; protocol < 43; protocol++) {
        record =
            DetectFrame(IcmpFrame("10.0.0.2", "10.0.0.1", kIcmpUnreachable, kProtocolUnreachable,
                                  DatagramOf(IpFrame("10.0.0.1", "10.0.0.2", protocol))));
    }
    ASSERT_NE(record.scanned, nullptr);
    EXPECT_EQ(record.protocol, PS_PROTO_IP);
    EXPECT_EQ(record.scanned->proto.unique_port_count, 10);
    EXPECT_EQ(record.scanned->proto.lowest_port, 40);
    EXPECT_EQ(record.scanned->proto.highest_port, 49);
    EXPECT_EQ(record.scanned->proto.alert_state, PS_ALERT_PORTSCAN);
}

TEST_F(DetectTest, AnEmptySenseLevelDetectsNothing) {
    Configure("proto { tcp } sense_level { }");
    UseFakeStream();
    ScanClosedPorts(30);
    PortscanTracker* scanned = Tracker(PS_PROTO_TCP, nullptr, "10.0.0.2");
    ASSERT_NE(scanned, nullptr);
    EXPECT_EQ(scanned->proto.connection_count, 0);
    EXPECT_EQ(scanned->proto.alert_state, PS_ALERT_NONE);
}

// The table under the smallest memory cap: a flood of sources never takes
// it past the cap, trackers that had a negative answer stay for their
// window, and a table of nothing but such trackers refuses new ones.
TEST_F(DetectTest, SourceFloodStaysInsideTheCapAndKeepsPriorityNodesForTheirWindow) {
    Configure("memcap { 8800 } sense_level { low }");  // windows of 60 seconds
    UseFakeStream();
    // 10.9.9.9 gets a negative answer back: its scanner tracker is a
    // priority node from now on.
    DetectFrame(TcpFrame("10.9.9.9", 5000, "10.0.0.2", 80, kSyn), 1000);
    DetectFrame(TcpFrame("10.0.0.2", 80, "10.9.9.9", 5000, kRst), 1000);
    ASSERT_NE(Tracker(PS_PROTO_TCP, "10.9.9.9", nullptr), nullptr);

    std::mt19937 random(55);
    std::uniform_int_distribution<uint32_t> address(0x0b000000, 0xdfffffff);
    int analysed = 0;
    for (int i = 0; i < 100000; i++) {
        in_addr source{htonl(address(random))};
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &source, text, sizeof text);
        Frame frame(TcpFrame(text, 40000, "10.0.0.2", 80, kSyn), 1001 + i / 2000, 0);
        analysed += Detect(frame.packet());
        ASSERT_LE(portscan_hash->mc.memused, portscan_hash->mc.memcap);
        if (i % 1000 == 999) {
            ASSERT_NE(Tracker(PS_PROTO_TCP, "10.9.9.9", nullptr), nullptr) << i;
        }
    }
    EXPECT_EQ(analysed, 100000);
    EXPECT_GT(kvxhash_count(portscan_hash), 2);
    // Still within its window (until 1060): kept; after it, taken back.
    EXPECT_NE(Tracker(PS_PROTO_TCP, "10.9.9.9", nullptr), nullptr);
    for (int i = 0; i < 1000; i++) {
        DetectFrame(
            TcpFrame(("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250)).c_str(),
                     40000, "10.0.0.3", 80, kSyn),
            1061);
    }
    EXPECT_EQ(Tracker(PS_PROTO_TCP, "10.9.9.9", nullptr), nullptr);

    // Sweepers that each got an unreachable back, all within their window:
    // once the table holds nothing else, a newcomer gets no tracker; a
    // minute later the windows have ended and trackers are had again.
    Forget();
    Configure("memcap { 8800 } proto { icmp } scan_type { portsweep }");
    int refused_at = -1;
    for (int i = 0; i < 200 && refused_at < 0; i++) {
        std::string sweeper = "10.2.0." + std::to_string(i + 1);
        Packet* echo = Decode(IcmpFrame(sweeper.c_str(), "10.0.0.2", kIcmpEcho, 0), 2000);
        PortscanPacket record{};
        if (Detect(echo, &record) == 0) {
            EXPECT_EQ(record.scanner, nullptr);
            refused_at = i;
        }
        DetectFrame(IcmpFrame("10.0.0.2", sweeper.c_str(), kIcmpUnreachable, kHostUnreachable),
                    2000);
        ASSERT_LE(portscan_hash->mc.memused, portscan_hash->mc.memcap);
    }
    EXPECT_EQ(refused_at, kvxhash_count(portscan_hash));
    PortscanPacket later = DetectFrame(IcmpFrame("10.3.0.1", "10.0.0.2", kIcmpEcho, 0), 2061);
    EXPECT_NE(later.scanner, nullptr);
}

}  // namespace
}  // namespace portscan_test
