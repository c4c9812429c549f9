// The header-check option of converted library rules over decoded frames:
// each field code's value, the three tests and their operators, the headers
// a code needs, and the sharing of equal records through the option table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "detection-plugins/detection_options.h"
#include "dynamic-plugins/header_check.h"
#include "ruleopts/ruleopts_fixture.h"

namespace {

using velto_test::Bytes;
using velto_test::PacketBuilder;

constexpr uint16_t kDontFragment = 0x4000;
constexpr uint16_t kMoreFragments = 0x2000;
constexpr uint8_t kIpOptionRouterAlert[] = {0x94, 0x04, 0x00, 0x00};
constexpr uint8_t kIcmpDestinationUnreachable = 3;

Bytes TcpFrame(uint8_t flags, uint16_t fragment = 0) {
    velto_test::Ipv4Spec ip;
    ip.fragment = fragment;
    ip.id = 0x1234;
    ip.ttl = 33;
    ip.tos = 0x10;
    velto_test::TcpSpec tcp;
    tcp.flags = flags;
    tcp.sequence = 0xFFFFFFF0;
    tcp.acknowledgement = 77;
    tcp.window = 512;
    tcp.options = {0x02, 0x04, 0x05, 0xB4};  // maximum segment size
    return PacketBuilder().Ethernet().Ipv4(ip).Tcp(tcp).Payload("x").Build();
}

Bytes IpWithOptions() {
    velto_test::Ipv4Spec ip;
    ip.options.assign(std::begin(kIpOptionRouterAlert), std::end(kIpOptionRouterAlert));
    return PacketBuilder().Ethernet().Ipv4(ip).Udp().Payload("x").Build();
}

Bytes IcmpFrame(uint8_t type, uint16_t id) {
    velto_test::IcmpSpec icmp;
    icmp.type = type;
    icmp.id = id;
    icmp.sequence = 9;
    return PacketBuilder().Ethernet().Ipv4().Icmp(icmp).Payload("ping").Build();
}

Bytes UdpFrame() {
    return PacketBuilder().Ethernet().Ipv4().Udp().Payload("x").Build();
}

Bytes ArpFrame() {
    return PacketBuilder().Ethernet({.type = 0x0806}).Raw(Bytes(28, 0)).Build();
}

class HeaderCheck : public ruleopts_test::RuleOptionTest {};

TEST_F(HeaderCheck, FieldsOperatorsAndTheHeadersTheyNeed) {
    struct Case {
        const char* name;
        Bytes frame;
        HeaderCheckOptionData check;  // field, reserved, op, value, mask, flags
        int expected;
    };
    const Case cases[] = {
        // DF: all of the check's bits, with or without MF; exactly the bits.
        {"DF all bits",
         TcpFrame(velto_test::TCP_SYN, kDontFragment),
         {0x0003, 0, 8, 0x4000, 0, 0},
         1},
        {"DF+MF all bits",
         TcpFrame(velto_test::TCP_SYN, kDontFragment | kMoreFragments),
         {0x0003, 0, 8, 0x4000, 0, 0},
         1},
        {"DF equal", TcpFrame(velto_test::TCP_SYN, kDontFragment), {0x0003, 0, 0, 0x4000, 0, 0}, 1},
        {"DF+MF equal",
         TcpFrame(velto_test::TCP_SYN, kDontFragment | kMoreFragments),
         {0x0003, 0, 0, 0x4000, 0, 0},
         0},
        {"DF+MF equal, MF masked",
         TcpFrame(velto_test::TCP_SYN, kDontFragment | kMoreFragments),
         {0x0003, 0, 0, 0x4000, 0x2000, 0},
         1},
        {"no bits of MF",
         TcpFrame(velto_test::TCP_SYN, kDontFragment),
         {0x0003, 0, 10, 0x2000, 0, 0},
         1},
        {"any of DF|MF", TcpFrame(velto_test::TCP_SYN), {0x0003, 0, 9, 0x6000, 0, 0}, 0},
        // The mask removes PSH and RST before the comparison.
        {"SYN+PSH masked",
         TcpFrame(velto_test::TCP_SYN | velto_test::TCP_PSH),
         {0x0030, 0, 0, 0x02, 0x0C, 0},
         1},
        {"SYN+RST masked",
         TcpFrame(velto_test::TCP_SYN | velto_test::TCP_RST),
         {0x0030, 0, 0, 0x02, 0x0C, 0},
         1},
        {"SYN+ACK masked",
         TcpFrame(velto_test::TCP_SYN | velto_test::TCP_ACK),
         {0x0030, 0, 0, 0x02, 0x0C, 0},
         0},
        // Values read in network order.
        {"ip id", TcpFrame(velto_test::TCP_SYN), {0x0001, 0, 0, 0x1234, 0, 0}, 1},
        {"ip proto", TcpFrame(velto_test::TCP_SYN), {0x0002, 0, 0, 6, 0, 0}, 1},
        {"fragment offset",
         TcpFrame(velto_test::TCP_SYN, kDontFragment),
         {0x0004, 0, 0, 0, 0, 0},
         1},
        {"ttl below", TcpFrame(velto_test::TCP_SYN), {0x0006, 0, 2, 34, 0, 0}, 1},
        {"tos", TcpFrame(velto_test::TCP_SYN), {0x0007, 0, 0, 0x10, 0, 0}, 1},
        {"ack is the acknowledgement", TcpFrame(velto_test::TCP_ACK), {0x0010, 0, 0, 77, 0, 0}, 1},
        {"seq is the sequence", TcpFrame(velto_test::TCP_ACK), {0x0020, 0, 0, 0xFFFFFFF0, 0, 0}, 1},
        {"window at least", TcpFrame(velto_test::TCP_ACK), {0x0050, 0, 5, 512, 0, 0}, 1},
        // Options present or absent.
        {"tcp mss present", TcpFrame(velto_test::TCP_SYN), {0x0040, 0, 0, 2, 0, 0}, 1},
        {"ip option absent", TcpFrame(velto_test::TCP_SYN), {0x0005, 0, 1, 7, 0, 0}, 1},
        {"ip router alert present", IpWithOptions(), {0x0005, 0, 0, 0x94, 0, 0}, 1},
        {"ip router alert not absent", IpWithOptions(), {0x0005, 0, 1, 0x94, 0, 0}, 0},
        {"option test operator 2", IpWithOptions(), {0x0005, 0, 2, 0x94, 0, 0}, 0},
        // ICMP: the identifier only of echo messages.
        {"echo id", IcmpFrame(8, 0x4242), {0x3000, 0, 0, 0x4242, 0, 0}, 1},
        {"echo sequence", IcmpFrame(0, 0x4242), {0x4000, 0, 0, 9, 0, 0}, 1},
        {"unreachable id",
         IcmpFrame(kIcmpDestinationUnreachable, 0x4242),
         {0x3000, 0, 0, 0x4242, 0, 0},
         0},
        {"unreachable type", IcmpFrame(kIcmpDestinationUnreachable, 0), {0x2000, 0, 0, 3, 0, 0}, 1},
        {"icmp code", IcmpFrame(8, 1), {0x1000, 0, 0, 0, 0, 0}, 1},
        // Headers a code needs; unknown codes and operators.
        {"tcp code on udp", UdpFrame(), {0x0030, 0, 9, 0xFF, 0, 0}, 0},
        {"icmp code on tcp", TcpFrame(velto_test::TCP_SYN), {0x2000, 0, 1, 99, 0, 0}, 0},
        {"ip code without ipv4", ArpFrame(), {0x0006, 0, 1, 0, 0, 0}, 0},
        {"unknown code", TcpFrame(velto_test::TCP_SYN), {0x0008, 0, 1, 0, 0, 0}, 0},
        {"unknown value operator", TcpFrame(velto_test::TCP_SYN), {0x0006, 0, 11, 33, 0, 0}, 0},
        {"unknown bits operator", TcpFrame(velto_test::TCP_SYN), {0x0030, 0, 1, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        Packet* packet = Decoded(c.frame);
        HeaderCheckOptionData check = c.check;
        EXPECT_EQ(HeaderCheckOptionEval(&check, packet), c.expected) << c.name;
    }
}

TEST(HeaderCheckValues, OperatorsCompareUnsigned) {
    struct Case {
        uint32_t op, value, check;
        int expected;
    };
    const Case cases[] = {
        {0, 5, 5, 1},          {1, 5, 5, 0},       {2, 0xFFFFFFFF, 1, 0}, {2, 1, 0xFFFFFFFF, 1},
        {3, 0xFFFFFFFF, 1, 1}, {4, 5, 5, 1},       {5, 4, 5, 0},          {6, 0x0F, 0xF0, 0},
        {6, 0x1F, 0xF0, 1},    {7, 0x55, 0x55, 0}, {7, 0x55, 0x54, 1},    {8, 5, 5, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HeaderCheckValueMatch(c.op, c.value, c.check), c.expected)
            << c.op << " " << c.value << " " << c.check;
    }
}

// lookup3's mix and final over the record's words in the option table's
// order (the primitives themselves are checked against lookup3's published
// values with the session key hash).
TEST(HeaderCheckRecords, HashFoldsTheFiveFieldsAndEqualRecordsCompareEqual) {
    HeaderCheckOptionData check{0x0030, 0, 9, 0x12, 0x0C, 0x77};
    uint32_t a = check.field, b = check.op, c = check.value;
    DetectOptHashMix(a, b, c);
    a += check.mask;
    b += check.flags;
    DetectOptHashFinal(a, b, c);
    EXPECT_EQ(HeaderCheckOptionHash(&check), c);

    HeaderCheckOptionData same = check;
    EXPECT_EQ(HeaderCheckOptionCompare(&check, &same), 0);
    for (uint32_t HeaderCheckOptionData::*field :
         {&HeaderCheckOptionData::op, &HeaderCheckOptionData::value, &HeaderCheckOptionData::mask,
          &HeaderCheckOptionData::flags}) {
        HeaderCheckOptionData other = check;
        other.*field += 1;
        EXPECT_EQ(HeaderCheckOptionCompare(&check, &other), 1);
    }
    HeaderCheckOptionData other_field = check;
    other_field.field = 0x0020;
    EXPECT_EQ(HeaderCheckOptionCompare(&check, &other_field), 1);
    EXPECT_EQ(HeaderCheckOptionCompare(&check, nullptr), 1);
}

}  // namespace
