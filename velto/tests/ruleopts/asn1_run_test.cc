// The asn1 option end to end: the velto binary reads SNMP-like datagrams
// written here through libpcap and a rule file, and its test output on
// standard output must hold exactly the expected alerts; the tree print and
// the configured node pool are seen the same way.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/packet_builder.h"
#include "support/run_velto.h"
#include "support/temp_dir.h"

namespace {

using velto_test::Bytes;
using velto_test::RunResult;

constexpr uint16_t kSnmpPort = 161;

Bytes Tlv(uint8_t identifier, const Bytes& content) {
    Bytes out = {identifier};
    if (content.size() >= 0x80) {
        out.insert(out.end(), {0x81, static_cast<uint8_t>(content.size())});
    } else {
        out.push_back(static_cast<uint8_t>(content.size()));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes Join(const std::vector<Bytes>& items) {
    Bytes out;
    for (const Bytes& item : items) {
        out.insert(out.end(), item.begin(), item.end());
    }
    return out;
}

// version 1, community "public", a get-request for sysDescr.0 whose value
// is `value`.
Bytes SnmpMessage(uint8_t request_id, const Bytes& value) {
    const Bytes oid = {0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00};
    const Bytes binding = Tlv(0x30, Join({Tlv(0x06, oid), value}));
    const Bytes pdu = Tlv(
        0xA0, Join({Tlv(0x02, {request_id}), Tlv(0x02, {0}), Tlv(0x02, {0}), Tlv(0x30, binding)}));
    return Tlv(0x30, Join({Tlv(0x02, {0x01}), Tlv(0x04, {'p', 'u', 'b', 'l', 'i', 'c'}), pdu}));
}

Bytes Datagram(const Bytes& payload, uint16_t port = kSnmpPort) {
    return velto_test::PacketBuilder()
        .Ethernet()
        .Ipv4()
        .Udp({.source_port = 40000, .destination_port = port})
        .Payload(payload)
        .Build();
}

class Asn1Run : public ::testing::Test {
  protected:
    velto_test::TempDir dir;

    RunResult Run(const std::vector<Bytes>& frames, const std::string& config) {
        const std::string capture = dir.PathOf("snmp.pcap");
        {
            velto_test::CaptureWriter writer(capture);
            for (const Bytes& frame : frames) {
                writer.Write(frame);
            }
        }
        const std::string conf =
            dir.WriteFile("velto.conf", "output alert_test: stdout, msg\n" + config);
        return velto_test::RunVelto({"-q", "-c", conf, "-l", dir.path(), "-r", capture});
    }

    static std::vector<std::string> AlertLines(const std::string& out) {
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            if (line.find('\t') != std::string::npos) {
                lines.push_back(line);
            }
        }
        return lines;
    }
};

const Bytes kNull = {0x05, 0x00};
const Bytes kGoodBits = {0x03, 0x02, 0x07, 0x80};
const Bytes kOverflowingBits = {0x03, 0x02, 0x09, 0x00};

TEST_F(Asn1Run, OnlyTheCraftedDatagramAlerts) {
    const std::vector<Bytes> frames = {
        Datagram(SnmpMessage(1, kNull)),
        Datagram(SnmpMessage(2, kGoodBits)),
        Datagram(SnmpMessage(3, kOverflowingBits)),
        Datagram(SnmpMessage(4, kOverflowingBits), 162),  // not the rule's port
        Datagram(SnmpMessage(5, kNull)),
    };
    RunResult result = Run(frames,
                           "alert udp any any -> any 161 (msg:\"asn1 bit string\"; "
                           "asn1:bitstring_overflow, absolute_offset 0; sid:1000;)\n");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(AlertLines(result.out), std::vector<std::string>{"3\t1\t1000\t0\tasn1 bit string\t"})
        << result.out;
}

TEST_F(Asn1Run, PrintShowsEveryNodeOfEveryDatagram) {
    const std::vector<Bytes> frames = {Datagram({0x30, 0x03, 0x02, 0x01, 0x05}),
                                       Datagram(SnmpMessage(7, kNull))};
    RunResult result =
        Run(frames, "alert udp any any -> any 161 (msg:\"tree\"; asn1:print; sid:1001;)\n");
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string first =
        "## PRINT ASN1_TYPE STRUCTURE ##\n"
        "IDENT - asn1_class: 00 | flag: 20 | tag_type: 00 | tag_num: 16\n"
        "LEN - type: 1 | size: 3\n"
        "DATA | data_len: 3 |  02 01 05\n"
        "\n"
        "## PRINT ASN1_TYPE STRUCTURE ##\n"
        "IDENT - asn1_class: 00 | flag: 00 | tag_type: 00 | tag_num: 2\n"
        "LEN - type: 1 | size: 1\n"
        "DATA | data_len: 1 |  05\n"
        "\n"
        "1\t1\t1001\t0\ttree\t\n";
    EXPECT_EQ(result.out.rfind(first, 0), 0u) << result.out;
    // The SNMP message: 11 elements (message, version, community, PDU, three
    // integers, the binding list, one binding, its OID and NULL).
    size_t headers = 0;
    for (size_t at = result.out.find("## PRINT"); at != std::string::npos;
         at = result.out.find("## PRINT", at + 1)) {
        headers++;
    }
    EXPECT_EQ(headers, 2u + 11u) << result.out;
    EXPECT_EQ(AlertLines(result.out).size(), 2u) << result.out;
}

TEST_F(Asn1Run, ASmallPoolDoesNotReachTheThirdElement) {
    // The bit string is the third element: after the sequence and an integer.
    const Bytes payload = {0x30, 0x07, 0x02, 0x01, 0x01, 0x03, 0x02, 0x09, 0x00};
    const std::string rule =
        "alert udp any any -> any 161 (msg:\"bits\"; asn1:bitstring_overflow; sid:1002;)\n";
    RunResult found = Run({Datagram(payload)}, rule);
    ASSERT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(AlertLines(found.out).size(), 1u) << found.out;
    RunResult hidden = Run({Datagram(payload)}, "config asn1: 2\n" + rule);
    ASSERT_EQ(hidden.status, 0) << hidden.err;
    EXPECT_EQ(AlertLines(hidden.out).size(), 0u) << hidden.out;
}

}  // namespace
