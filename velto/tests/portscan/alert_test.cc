// Port-scan reports in process: the alert packet a report rewrites (its
// header, checksum, lengths and text), the scan event with the open-port
// events that follow it (their references and times, across a second), the
// and log file entries.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cstring>
#include <string>
#include <vector>

#include "alert_file.h"
#include "plugbase.h"
#include "portscan/portscan_fixture.h"
#include "support/run_velto.h"
#include "support/temp_dir.h"
#include "wire.h"

namespace portscan_test {
namespace {

constexpr size_t kEthernetSize = 14;
constexpr size_t kIpv4HeaderSize = 20;

struct LoggedEvent {
    std::string message;
    uint32_t signature;
    uint32_t event_id;
    uint32_t reference;
    timeval time;
};
std::vector<LoggedEvent>* logged = nullptr;

void RecordLog(Packet* packet, char* message, void*, AlertEvent* event) {
    logged->push_back({message, event->sig_id, event->event_id, event->event_reference,
                       packet->capture_header->ts});
}

class AlertTest : public PortscanTest {
  protected:
    void SetUp() override {
        PortscanTest::SetUp();
        logged = &events;
        AppendOutputFuncNode(RecordLog, nullptr, &log_output_funcs);
        event_counter = 0;
    }
    void TearDown() override {
        logged = nullptr;
        PortscanTest::TearDown();
    }

    // Configures with a log file in the temporary directory and opens it.
    void ConfigureWithLog(const std::string& line) {
        std::string text = line + " logfile { " + dir.PathOf("scan.log") + " }";
        Configure(text.c_str());
        PortscanPostConfigInit(nullptr);
    }
    std::string LogText() const { return velto_test::ReadFile(dir.PathOf("scan.log")); }

    static std::string PayloadOf(const Packet* alert) {
        return std::string(reinterpret_cast<const char*>(alert->payload), alert->payload_size);
    }

    std::vector<LoggedEvent> events;
    velto_test::TempDir dir;
};

PortscanProto ScanCounts() {
    PortscanProto proto{};
    proto.priority_count = 10;
    proto.connection_count = 12;
    proto.unique_ip_count = 1;
    proto.unique_port_count = 10;
    proto.lowest_ip = ntohl(Ip("10.0.0.1"));
    proto.highest_ip = ntohl(Ip("10.0.0.1"));
    proto.lowest_port = 1;
    proto.highest_port = 1000;
    proto.alert_state = PS_ALERT_PORTSCAN;
    return proto;
}

TEST_F(AlertTest, TheAlertPacketRunsFromTheScannerWithItsReportAsPayload) {
    Configure(nullptr);
    // The reset that answered the scan, from the scanned host, in a VLAN,
    // with an IP option.
    Bytes frame =
        velto_test::PacketBuilder()
            .Ethernet()
            .Vlan({.vlan_id = 7})
            .Ipv4({.source = velto_test::Ipv4Address("10.0.0.2"),
                   .destination = velto_test::Ipv4Address("10.0.0.1"),
                   .options = {0x01, 0x01, 0x01, 0x01}})
            .Tcp({.source_port = 1000, .destination_port = 40000, .flags = velto_test::TCP_RST})
            .Build();
    Packet* packet = Decode(frame, 1262347200, 250);
    ASSERT_NE(packet->vlan_tag, nullptr);
    PortscanPacket record{packet, PS_PROTO_TCP, 1, nullptr, nullptr};
    PortscanProto proto = ScanCounts();
    ASSERT_EQ(PortscanMakePayload(&record, &proto, PS_PROTO_TCP, nullptr), 0);

    Packet* alert = PortscanAlertPacket();
    const uint8_t* ip = alert->ip_header;
    constexpr size_t kHeader = kIpv4HeaderSize + 4;
    EXPECT_EQ(ip[0], 0x46);
    EXPECT_EQ(ip[IPV4_PROTOCOL_OFFSET], 255);
    EXPECT_EQ(ip[IPV4_TTL_OFFSET], 0);
    uint32_t source = 0;
    uint32_t destination = 0;
    memcpy(&source, ip + IPV4_SOURCE_OFFSET, 4);
    memcpy(&destination, ip + IPV4_DESTINATION_OFFSET, 4);
    EXPECT_EQ(source, Ip("10.0.0.1"));  // the scanner, though the reset came from 10.0.0.2
    EXPECT_EQ(destination, Ip("10.0.0.2"));
    EXPECT_EQ(velto_test::InternetChecksum(ip, kHeader), 0);
    const std::string text =
        "Priority Count: 10\nConnection Count: 12\nIP Count: 1\nScanner IP Range: 10.0.0.1:10.0.0.1\nPort/Proto Count: 10\nPort/Proto Range: 1:1000\n";
    EXPECT_EQ(PayloadOf(alert), text);
    EXPECT_EQ(alert->payload, ip + kHeader);
    EXPECT_EQ((ip[2] << 8) | ip[3], static_cast<int>(kHeader + text.size()));
    EXPECT_EQ(alert->ip_total_length, kHeader + text.size());
    EXPECT_EQ(alert->capture_header->caplen, kEthernetSize + kHeader + text.size());
    EXPECT_EQ(alert->capture_header->len, alert->capture_header->caplen);
    EXPECT_EQ(alert->capture_header->ts.tv_sec, 1262347200);
    EXPECT_EQ(alert->capture_header->ts.tv_usec, 250);
    const uint8_t kMac[] = {0x4D, 0x41, 0x43, 0x44, 0x41, 0x44};
    EXPECT_EQ(memcmp(alert->ethernet_header, kMac, 6), 0);
    EXPECT_EQ(memcmp(alert->ethernet_header + 6, kMac, 6), 0);
    // The frame itself carries no tag: it keeps announcing IPv4.
    EXPECT_EQ(alert->ethernet_header[12], 0x08);
    EXPECT_EQ(alert->ethernet_header[13], 0x00);
    ASSERT_NE(alert->vlan_tag, nullptr);
    EXPECT_EQ(memcmp(alert->vlan_tag, packet->vlan_tag, 4), 0);

    // Sweeps name the range of scanned hosts; open ports their port; and the
    // alert packet itself keeps its header.
    proto.alert_state = PS_ALERT_PORTSWEEP_FILTERED;
    ASSERT_EQ(PortscanMakePayload(&record, &proto, PS_PROTO_UDP, nullptr), 0);
    EXPECT_EQ(
        PayloadOf(alert),
        "Priority Count: 10\nConnection Count: 12\nIP Count: 1\nScanned IP Range: 10.0.0.1:10.0.0.1\nPort/Proto Count: 10\nPort/Proto Range: 1:1000\n");
    PortscanPacket itself{alert, PS_PROTO_TCP, 0, nullptr, nullptr};
    const uint16_t port = 8080;
    ASSERT_EQ(PortscanMakePayload(&itself, &proto, PORTSCAN_OPEN_PORT_KIND, &port), 0);
    EXPECT_EQ(PayloadOf(alert), "Open Port: 8080\n");
    EXPECT_EQ(source, Ip("10.0.0.1"));
    EXPECT_EQ(velto_test::InternetChecksum(ip, kHeader), 0);
    EXPECT_EQ(alert->capture_header->caplen, kEthernetSize + kHeader + 16);
    EXPECT_EQ(PortscanMakePayload(&record, &proto, 3, nullptr), -1);
    EXPECT_EQ(PortscanMakePayload(nullptr, &proto, PS_PROTO_TCP, nullptr), -1);
}

TEST_F(AlertTest, ATcpScanEventIsFollowedByItsOpenPortsAMicrosecondApartAcrossTheSecond) {
    ConfigureWithLog("");
    Packet* packet =
        Decode(TcpFrame("10.0.0.1", 40000, "10.0.0.2", 7, velto_test::TCP_SYN), 1262347200, 999998);
    PortscanPacket record{packet, PS_PROTO_TCP, 0, nullptr, nullptr};
    PortscanProto proto = ScanCounts();
    proto.open_ports[0] = 22;
    proto.open_ports[1] = 80;
    proto.open_ports[2] = 443;
    proto.open_port_count = 3;
    ASSERT_EQ(PortscanAlert(&record, &proto, PS_PROTO_TCP), 0);

    // The scan event reaches the log outputs as every alert does, then its
    // open ports.
    ASSERT_EQ(events.size(), 4u);
    ASSERT_NE(proto.event_reference, 0u);
    EXPECT_EQ(events[0].message, "(portscan) TCP Portscan");
    EXPECT_EQ(events[0].event_id, proto.event_reference);
    events.erase(events.begin());
    EXPECT_EQ(proto.event_seconds, 1262347200u);
    EXPECT_EQ(proto.event_microseconds, 999998u);
    const timeval times[] = {{1262347200, 999999}, {1262347201, 0}, {1262347201, 1}};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].message, "(portscan) Open Port");
        EXPECT_EQ(events[i].signature, PORTSCAN_OPEN_PORT_SIGNATURE);
        EXPECT_EQ(events[i].reference, proto.event_reference);
        EXPECT_NE(events[i].event_id, proto.event_reference);
        EXPECT_EQ(events[i].time.tv_sec, times[i].tv_sec);
        EXPECT_EQ(events[i].time.tv_usec, times[i].tv_usec);
    }
    const std::string id = std::to_string(proto.event_reference);
    EXPECT_EQ(
        LogText(),
        "Time: 01/01-12:00:00.999998 \nevent_id: " + id +
            "\n10.0.0.1 -> 10.0.0.2 (portscan) TCP Portscan\n"
            "Priority Count: 10\nConnection Count: 12\nIP Count: 1\nScanner IP Range: 10.0.0.1:10.0.0.1\nPort/Proto Count: 10\nPort/Proto Range: 1:1000\n\n"
            "Time: 01/01-12:00:00.999999 \nevent_ref: " +
            id +
            "\n10.0.0.1 -> 10.0.0.2 (portscan) Open Port\nOpen Port: 22\n\n"
            "Time: 01/01-12:00:01.000000 \nevent_ref: " +
            id +
            "\n10.0.0.1 -> 10.0.0.2 (portscan) Open Port\nOpen Port: 80\n\n"
            "Time: 01/01-12:00:01.000001 \nevent_ref: " +
            id + "\n10.0.0.1 -> 10.0.0.2 (portscan) Open Port\nOpen Port: 443\n\n");

    // A later open port of the same tracker reports on its own, referring
    // to the scan event.
    events.clear();
    proto.alert_state = PS_ALERT_OPEN_PORT;
    Packet* answer = Decode(
        TcpFrame("10.0.0.2", 8080, "10.0.0.1", 40000, velto_test::TCP_SYN | velto_test::TCP_ACK),
        1262347205, 0);
    PortscanPacket reversed{answer, PS_PROTO_TCP, 1, nullptr, nullptr};
    ASSERT_EQ(PortscanAlert(&reversed, &proto, PS_PROTO_TCP), 0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].reference, proto.event_reference);
    EXPECT_EQ(PayloadOf(PortscanAlertPacket()), "Open Port: 8080\n");
}

TEST_F(AlertTest, EventsByClassAndState) {
    struct Case {
        int protocol;
        uint8_t state;
        const char* message;  // nullptr: no event
        bool stored;          // the event becomes the tracker's reference
    };
    const Case cases[] = {
        {PS_PROTO_TCP, PS_ALERT_DECOY, "(portscan) TCP Decoy Portscan", true},
        {PS_PROTO_TCP, PS_ALERT_PORTSWEEP, "(portscan) TCP Portsweep", true},
        {PS_PROTO_TCP, PS_ALERT_DISTRIBUTED_FILTERED,
         "(portscan) TCP Filtered Distributed Portscan", true},
        {PS_PROTO_TCP, PS_ALERT_PORTSWEEP_FILTERED, "(portscan) TCP Filtered Portsweep", false},
        {PS_PROTO_UDP, PS_ALERT_PORTSCAN, "(portscan) UDP Portscan", false},
        {PS_PROTO_UDP, PS_ALERT_DISTRIBUTED_FILTERED,
         "(portscan) UDP Filtered Distributed Portscan", false},
        {PS_PROTO_IP, PS_ALERT_PORTSWEEP_FILTERED, "(portscan) IP Filtered Protocol Sweep", false},
        {PS_PROTO_ICMP, PS_ALERT_PORTSWEEP, "(portscan) ICMP Sweep", false},
        {PS_PROTO_ICMP, PS_ALERT_PORTSWEEP_FILTERED, "(portscan) ICMP Filtered Sweep", false},
        {PS_PROTO_ICMP, PS_ALERT_PORTSCAN, nullptr, false},
    };
    ConfigureWithLog("");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.protocol) + "/" + std::to_string(c.state));
        Packet* packet = Decode(TcpFrame("10.0.0.1", 40000, "10.0.0.2", 7, velto_test::TCP_SYN));
        PortscanPacket record{packet, c.protocol, 0, nullptr, nullptr};
        PortscanProto proto = ScanCounts();
        proto.open_ports[0] = 22;
        proto.open_port_count = 1;
        proto.alert_state = c.state;
        size_t log_size = LogText().size();
        events.clear();
        ASSERT_EQ(PortscanAlert(&record, &proto, c.protocol), 0);
        std::string entry = LogText().substr(log_size);
        if (c.message == nullptr) {
            EXPECT_EQ(entry, "");
            continue;
        }
        EXPECT_NE(entry.find(std::string(" ") + c.message + "\n"), std::string::npos) << entry;
        EXPECT_EQ(proto.event_reference != 0, c.stored);
        // Open ports follow only the scans, not the sweeps.
        bool open_ports = c.stored && c.state != PS_ALERT_PORTSWEEP;
        ASSERT_EQ(events.size(), open_ports ? 2u : 1u);
        EXPECT_EQ(events[0].message, c.message);
    }
}

TEST_F(AlertTest, AnOpenPortEventNeedsAReferenceAndAPacket) {
    ConfigureWithLog("");
    EXPECT_EQ(PortscanOpenPortEvent(PortscanAlertPacket(), 0, 0, 0), 0);
    EXPECT_EQ(PortscanOpenPortEvent(nullptr, 1, 0, 0), -1);
    EXPECT_EQ(PortscanLogAlert(nullptr, "x", 1, 0, 1), -1);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(LogText(), "");
    PortscanProto proto = ScanCounts();
    EXPECT_EQ(PortscanAlert(nullptr, &proto, PS_PROTO_TCP), -1);
}

}  // namespace
}  // namespace portscan_test
