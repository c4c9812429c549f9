// The IP, TCP and ICMP header options: every accepted argument form and
// every refusal, and evaluation over packets built by the packet builder
// and decoded by the real decoders.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>

#include "detection-plugins/vp_icmp_code.h"
#include "detection-plugins/vp_icmp_id.h"
#include "detection-plugins/vp_icmp_seq.h"
#include "detection-plugins/vp_icmp_type.h"
#include "detection-plugins/vp_ip_fragbits.h"
#include "detection-plugins/vp_ip_fragoffset.h"
#include "detection-plugins/vp_ip_id.h"
#include "detection-plugins/vp_ip_proto.h"
#include "detection-plugins/vp_ip_same.h"
#include "detection-plugins/vp_ip_tos.h"
#include "detection-plugins/vp_ipoption.h"
#include "detection-plugins/vp_option_parse.h"
#include "detection-plugins/vp_tcp_ack.h"
#include "detection-plugins/vp_tcp_flag.h"
#include "detection-plugins/vp_tcp_seq.h"
#include "detection-plugins/vp_tcp_win.h"
#include "detection-plugins/vp_ttl.h"
#include "ruleopts/ruleopts_fixture.h"

namespace ruleopts_test {
namespace {

using velto_test::IcmpSpec;
using velto_test::Ipv4Spec;
using velto_test::PacketBuilder;
using velto_test::TcpSpec;

constexpr uint16_t kMoreFragments = 0x2000;
constexpr uint16_t kDontFragment = 0x4000;

Bytes TcpFrame(const Ipv4Spec& ip = {}, const TcpSpec& tcp = {}) {
    return PacketBuilder().Ethernet().Ipv4(ip).Tcp(tcp).Payload(std::string("data")).Build();
}
Bytes UdpFrame(const Ipv4Spec& ip = {}) {
    return PacketBuilder().Ethernet().Ipv4(ip).Udp().Payload(std::string("data")).Build();
}
Bytes IcmpFrame(const IcmpSpec& icmp) {
    return PacketBuilder().Ethernet().Ipv4().Icmp(icmp).Payload(std::string("ping")).Build();
}
Ipv4Spec Fragment(uint16_t field) {
    Ipv4Spec ip;
    ip.fragment = field;
    return ip;
}
TcpSpec Flags(uint8_t flags) {
    TcpSpec tcp;
    tcp.flags = flags;
    return tcp;
}

// Parses `args` into a record of type Data with `parse`, then evaluates it
// on `packet`.
template <typename Data>
int ParseAndEval(void (*parse)(const char*, Data*), int (*eval)(void*, Packet*), const char* args,
                 Packet* packet) {
    Data data{};
    parse(args, &data);
    return eval(&data, packet);
}

class HeaderOptions : public RuleOptionTest {};

TEST_F(HeaderOptions, FragbitsTestsTheFragmentationBits) {
    struct Case {
        const char* args;
        uint16_t field;
        int expected;
    } const cases[] = {
        {"M", kMoreFragments, 1},
        {"M", kMoreFragments | kDontFragment, 0},
        {"M+", kMoreFragments | kDontFragment, 1},
        {"m+", kMoreFragments, 1},
        {"*MD", kDontFragment, 1},
        {"*MD", 0, 0},
        {"!D", kMoreFragments, 1},
        {"!D", kDontFragment, 0},
        {"R", 0x8000, 1},
        {" D", kDontFragment | 0x0010, 1},  // the offset bits do not count
    };
    for (const Case& c : cases) {
        Packet* packet = Decoded(UdpFrame(Fragment(c.field)));
        EXPECT_EQ(ParseAndEval(FragBitsOptionParse, FragBitsOptionEval, c.args, packet), c.expected)
            << c.args << " on " << c.field;
    }
    FragBitsOptionData data{};
    EXPECT_EXIT(FragBitsOptionParse("MX", &data), ::testing::ExitedWithCode(1),
                FatalOutput("[!] Line rules.conf (7): Bad Frag Bits = \"X\"\n     Valid options "
                            "are: RDM+!*\n"));
    EXPECT_EXIT(FragBitsOptionParse("M D", &data), ::testing::ExitedWithCode(1),
                FatalOutput("[!] Line rules.conf (7): Bad Frag Bits = \" \"\n     Valid options "
                            "are: RDM+!*\n"));
    EXPECT_EXIT(FragBitsOptionParse(nullptr, &data), ::testing::ExitedWithCode(1),
                FatalOutput("[!] Line rules.conf (7): No arguments to the fragbits keyword\n"));
}

TEST_F(HeaderOptions, FragoffsetComparesTheOffsetInBytes) {
    struct Case {
        const char* args;
        uint16_t field;
        int expected;
    } const cases[] = {
        {"0", 0, 1},        {"0", kMoreFragments, 1}, {">0", 0x0003, 1}, {">0", 0, 0},
        {"!>0", 0, 1},      {"!>0", 0x0003, 0},       {"24", 0x0003, 1}, {"<24", 0x0002, 1},
        {"!24", 0x0003, 0}, {"16abc", 0x0002, 1},
    };
    for (const Case& c : cases) {
        Packet* packet = Decoded(UdpFrame(Fragment(c.field)));
        EXPECT_EQ(ParseAndEval(FragOffsetOptionParse, FragOffsetOptionEval, c.args, packet),
                  c.expected)
            << c.args << " on " << c.field;
    }
    FragOffsetOptionData data{};
    EXPECT_EXIT(
        FragOffsetOptionParse("> 8", &data), ::testing::ExitedWithCode(1),
        FatalOutput("[!] Line rules.conf (7): Argument to fragoffset is not a number: > 8\n"));
    EXPECT_EXIT(FragOffsetOptionParse("", &data), ::testing::ExitedWithCode(1),
                FatalOutput("[!] Line rules.conf (7): No arguments to the fragoffset keyword\n"));
}

TEST_F(HeaderOptions, IdTosTtlAndSameIpReadTheIpHeader) {
    Ipv4Spec ip;
    ip.id = 31337;
    ip.tos = 16;
    ip.ttl = 4;
    Packet* packet = Decoded(TcpFrame(ip));
    EXPECT_EQ(ParseAndEval(IdOptionParse, IdOptionEval, "31337", packet), 1);
    EXPECT_EQ(ParseAndEval(IdOptionParse, IdOptionEval, "31338", packet), 0);
    EXPECT_EQ(ParseAndEval(IdOptionParse, IdOptionEval, "96873", packet), 1);  // kept in 16 bits
    struct Case {
        const char* args;
        int expected;
    } const tos_cases[] = {{"16", 1}, {"0x10", 1}, {"x10", 1}, {"!8", 1}, {"!16", 0}, {"8", 0}};
    for (const Case& c : tos_cases) {
        EXPECT_EQ(ParseAndEval(TosOptionParse, TosOptionEval, c.args, packet), c.expected)
            << c.args;
    }
    struct TtlCase {
        const char* args;
        uint8_t ttl;
        int expected;
    } const ttl_cases[] = {
        {"<5", 4, 1},  {"<5", 5, 0},   {">5", 6, 1},  {"=5", 5, 1},  {"5", 5, 1},
        {"3-5", 3, 1}, {"3-5", 5, 1},  {"3-5", 6, 0}, {"5-3", 4, 1}, {"-5", 0, 1},
        {"-5", 6, 0},  {"5-", 255, 1}, {"5-", 4, 0},  {"x", 0, 1},
    };
    for (const TtlCase& c : ttl_cases) {
        Ipv4Spec with_ttl;
        with_ttl.ttl = c.ttl;
        Packet* ttl_packet = Decoded(TcpFrame(with_ttl));
        EXPECT_EQ(ParseAndEval(TtlOptionParse, TtlOptionEval, c.args, ttl_packet), c.expected)
            << c.args << " on " << int(c.ttl);
    }
    Ipv4Spec same;
    same.destination = same.source;
    EXPECT_EQ(SameIpOptionEval(nullptr, Decoded(TcpFrame(same))), 1);
    EXPECT_EQ(SameIpOptionEval(nullptr, Decoded(TcpFrame())), 0);
}

TEST_F(HeaderOptions, IpProtoAcceptsNumbersNamesAndComparisons) {
    struct Case {
        const char* args;
        uint8_t protocol;
        uint8_t comparison;
    } const cases[] = {
        {"igmp", 2, IP_PROTO_EQUAL}, {"!6", 6, IP_PROTO_NOT_EQUAL}, {">17", 17, IP_PROTO_GREATER},
        {"<1", 1, IP_PROTO_LESS},    {"255", 255, IP_PROTO_EQUAL},  {"6tcp", 6, IP_PROTO_EQUAL},
    };
    for (const Case& c : cases) {
        IpProtoOptionData data{};
        IpProtoOptionParse(c.args, &data);
        EXPECT_EQ(data.protocol, c.protocol) << c.args;
        EXPECT_EQ(data.comparison, c.comparison) << c.args;
    }
    Packet* tcp = Decoded(TcpFrame());
    EXPECT_EQ(ParseAndEval(IpProtoOptionParse, IpProtoOptionEval, "!6", tcp), 0);
    EXPECT_EQ(ParseAndEval(IpProtoOptionParse, IpProtoOptionEval, "tcp", tcp), 1);
    EXPECT_EQ(ParseAndEval(IpProtoOptionParse, IpProtoOptionEval, ">5", tcp), 1);
    EXPECT_EQ(ParseAndEval(IpProtoOptionParse, IpProtoOptionEval, "<6", tcp), 0);
    IpProtoOptionData data{};
    EXPECT_EXIT(IpProtoOptionParse("300", &data), ::testing::ExitedWithCode(1),
                FatalOutput(At() + " Invalid protocol number for \"ip_proto\" rule option.  Value "
                                   "must be between 0 and 255.\n"));
    EXPECT_EXIT(IpProtoOptionParse("nosuchproto", &data), ::testing::ExitedWithCode(1),
                FatalOutput(At() + " Invalid protocol name for \"ip_proto\" rule option: "
                                   "\"nosuchproto\".\n"));
}

TEST_F(HeaderOptions, IpProtoFillMapListsTheAdmittedProtocols) {
    uint8_t map[256];
    EXPECT_EQ(IpProtoFillMap(nullptr, map, 255), -1);
    EXPECT_EQ(IpProtoFillMap(nullptr, nullptr, 256), -1);
    EXPECT_EQ(IpProtoFillMap(nullptr, map, 256), 0);
    EXPECT_EQ(map[0] + map[255], 2);
    struct Case {
        IpProtoOptionData data;
        int admitted;
        int first;
        int last;
    } const cases[] = {
        {{6, IP_PROTO_EQUAL}, 1, 6, 6},         {{6, IP_PROTO_NOT_EQUAL}, 255, 0, 255},
        {{250, IP_PROTO_GREATER}, 5, 251, 255}, {{255, IP_PROTO_GREATER}, 0, -1, -1},
        {{3, IP_PROTO_LESS}, 3, 0, 2},          {{0, IP_PROTO_LESS}, 0, -1, -1},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(IpProtoFillMap(&c.data, map, 256), 0);
        int admitted = 0, first = -1, last = -1;
        for (int p = 0; p < 256; p++) {
            if (map[p]) {
                admitted++;
                first = first < 0 ? p : first;
                last = p;
            }
        }
        EXPECT_EQ(admitted, c.admitted) << int(c.data.protocol) << "/" << int(c.data.comparison);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
    }
    IpProtoOptionData bad{6, 9};
    EXPECT_EQ(IpProtoFillMap(&bad, map, 256), -1);
}

TEST_F(HeaderOptions, IpoptsFindsDecodedOptions) {
    Ipv4Spec ip;
    // No-operation, then loose source routing (length 7: one address).
    ip.options = {0x01, 0x83, 0x07, 0x04, 0x0a, 0x00, 0x00, 0x09};
    Packet* with_options = Decoded(TcpFrame(ip));
    ASSERT_GE(with_options->ip_option_count, 2);
    EXPECT_EQ(ParseAndEval(IpOptsOptionParse, IpOptsOptionEval, "lsrr", with_options), 1);
    EXPECT_EQ(ParseAndEval(IpOptsOptionParse, IpOptsOptionEval, "any", with_options), 1);
    EXPECT_EQ(ParseAndEval(IpOptsOptionParse, IpOptsOptionEval, "SSRR", with_options), 0);
    Packet* plain = Decoded(TcpFrame());
    EXPECT_EQ(ParseAndEval(IpOptsOptionParse, IpOptsOptionEval, "any", plain), 0);
    IpOptsOptionData data{};
    EXPECT_EXIT(IpOptsOptionParse("route", &data), ::testing::ExitedWithCode(1),
                FatalOutput(At() + " => Unknown IP option argument: route!\n"));
    EXPECT_EXIT(IpOptsOptionParse(nullptr, &data), ::testing::ExitedWithCode(1),
                FatalOutput(At() + ": IP Option keyword missing argument!\n"));
}

TEST_F(HeaderOptions, TcpFlagsModesAndIgnoredBits) {
    constexpr uint8_t kSyn = 0x02, kAck = 0x10, kFin = 0x01, kReserved = 0xc0;
    struct Case {
        const char* args;
        uint8_t flags;
        int expected;
    } const cases[] = {
        {"S", kSyn, 1},
        {"S", kSyn | kAck, 0},
        {"S+", kSyn | kAck, 1},
        {"SA", kSyn | kAck, 1},
        {"SA", kSyn, 0},
        {"*FS", kFin, 1},
        {"*FS", kAck, 0},
        {"!A", kSyn, 1},
        {"!A", kAck, 0},
        {"0", 0, 1},
        {"0", kSyn, 0},
        {"S,12", kSyn | kReserved, 1},
        {"S", kSyn | kReserved, 0},
        {"12S", kSyn | kReserved, 1},
        {"sa", kSyn | kAck, 1},
    };
    for (const Case& c : cases) {
        Packet* packet = Decoded(TcpFrame({}, Flags(c.flags)));
        EXPECT_EQ(ParseAndEval(FlagsOptionParse, FlagsOptionEval, c.args, packet), c.expected)
            << c.args << " on " << int(c.flags);
    }
    FlagsOptionData data{};
    EXPECT_EXIT(FlagsOptionParse("SX", &data), ::testing::ExitedWithCode(1),
                FatalOutput(At() + ": bad TCP flag = \"X\"\nValid otions: UAPRSF12 or 0 for NO "
                                   "flags (e.g. NULL scan), and !, + or * for modifiers\n"));
    EXPECT_EXIT(
        FlagsOptionParse("S,X", &data), ::testing::ExitedWithCode(1),
        FatalOutput(" Line rules.conf (7): bad TCP flag = \"X\"\n  Valid otions: UAPRS12 \n"));
    EXPECT_EXIT(FlagsOptionParse("  ", &data), ::testing::ExitedWithCode(1),
                FatalOutput("[!] Line rules.conf (7): Flags missing in TCP flag rule\n"));
}

TEST_F(HeaderOptions, AckSeqAndWindowCompareInNetworkOrder) {
    TcpSpec tcp;
    tcp.sequence = 16;
    tcp.acknowledgement = 0;
    tcp.window = 1024;
    Packet* packet = Decoded(TcpFrame({}, tcp));
    EXPECT_EQ(ParseAndEval(AckOptionParse, AckOptionEval, "0", packet), 1);
    EXPECT_EQ(ParseAndEval(AckOptionParse, AckOptionEval, "1", packet), 0);
    EXPECT_EQ(ParseAndEval(SeqOptionParse, SeqOptionEval, "0x10", packet), 1);
    EXPECT_EQ(ParseAndEval(SeqOptionParse, SeqOptionEval, "020", packet), 1);
    EXPECT_EQ(ParseAndEval(SeqOptionParse, SeqOptionEval, "16", packet), 1);
    EXPECT_EQ(ParseAndEval(WindowOptionParse, WindowOptionEval, "1024", packet), 1);
    EXPECT_EQ(ParseAndEval(WindowOptionParse, WindowOptionEval, "0x400", packet), 1);
    EXPECT_EQ(ParseAndEval(WindowOptionParse, WindowOptionEval, "!1024", packet), 0);
    EXPECT_EQ(ParseAndEval(WindowOptionParse, WindowOptionEval, "!1023", packet), 1);
    WindowOptionData hex{}, decimal{};
    WindowOptionParse("0x400", &hex);
    WindowOptionParse("1024", &decimal);
    EXPECT_EQ(WindowOptionCompare(&hex, &decimal), 0);
    EXPECT_EQ(WindowOptionHash(&hex), WindowOptionHash(&decimal));
    // Without a TCP header none of them matches.
    Packet* udp = Decoded(UdpFrame());
    EXPECT_EQ(ParseAndEval(AckOptionParse, AckOptionEval, "0", udp), 0);
    EXPECT_EQ(ParseAndEval(FlagsOptionParse, FlagsOptionEval, "!A", udp), 0);
    EXPECT_EQ(ParseAndEval(WindowOptionParse, WindowOptionEval, "!1", udp), 0);
}

TEST_F(HeaderOptions, ItypeAndIcodeGrammar) {
    struct Case {
        const char* args;
        IcmpFieldTestData expected;
    } const cases[] = {
        {"8", {8, 0, RANGE_EQUAL}},        {" >30", {30, 0, RANGE_GREATER}},
        {"< 5", {5, 0, RANGE_LESS}},       {"5<>8", {5, 8, RANGE_BETWEEN}},
        {"5 <> 8", {5, 8, RANGE_BETWEEN}},
    };
    for (const Case& c : cases) {
        IcmpFieldTestData data{};
        ItypeOptionParse(c.args, &data);
        EXPECT_EQ(RangeTestCompare(&data, &c.expected), 0) << c.args;
    }
    IcmpFieldTestData data{};
    const char* refused[] = {"5<>x", "8x", "5<>", ">", "x"};
    for (const char* args : refused) {
        EXPECT_EXIT(ItypeOptionParse(args, &data), ::testing::ExitedWithCode(1),
                    FatalOutput(At(" ") + ": Invalid ICMP itype in rule: " + args + "\n"))
            << args;
        EXPECT_EXIT(IcodeOptionParse(args, &data), ::testing::ExitedWithCode(1),
                    FatalOutput(At(" ") + ": Invalid ICMP icode in rule: " + args + "\n"))
            << args;
    }
    EXPECT_EXIT(ItypeOptionParse(nullptr, &data), ::testing::ExitedWithCode(1),
                FatalOutput(At(" ") + ": No ICMP Type Specified\n"));
    EXPECT_EXIT(ItypeOptionParse(" ", &data), ::testing::ExitedWithCode(1),
                FatalOutput(At(" ") + ": No ICMP Type Specified :  \n"));
    EXPECT_EXIT(IcodeOptionParse(" ", &data), ::testing::ExitedWithCode(1),
                FatalOutput(At(" ") + ": No ICMP Code Specified\n"));
}

TEST_F(HeaderOptions, IcmpOptionsReadTheIcmpHeader) {
    struct Case {
        const char* args;
        uint8_t type;
        int expected;
    } const type_cases[] = {
        {"8", 8, 1},    {"8", 0, 0},    {">30", 31, 1}, {">30", 30, 0},
        {"5<>8", 6, 1}, {"5<>8", 7, 1}, {"5<>8", 5, 0}, {"5<>8", 8, 0},
    };
    for (const Case& c : type_cases) {
        IcmpSpec icmp;
        icmp.type = c.type;
        Packet* packet = Decoded(IcmpFrame(icmp));
        EXPECT_EQ(ParseAndEval(ItypeOptionParse, ItypeOptionEval, c.args, packet), c.expected)
            << c.args << " on " << int(c.type);
    }
    IcmpSpec unreachable;
    unreachable.type = 3;
    unreachable.code = 1;
    unreachable.id = 1234;
    IcmpSpec echo;
    echo.id = 1234;
    echo.sequence = 77;
    EXPECT_EQ(ParseAndEval(IcodeOptionParse, IcodeOptionEval, "0", Decoded(IcmpFrame(echo))), 1);
    EXPECT_EQ(ParseAndEval(IcodeOptionParse, IcodeOptionEval, "0", Decoded(TcpFrame())), 0);
    EXPECT_EQ(ParseAndEval(IcodeOptionParse, IcodeOptionEval, "1", Decoded(IcmpFrame(unreachable))),
              1);
    EXPECT_EQ(ParseAndEval(IcmpIdOptionParse, IcmpIdOptionEval, "1234", Decoded(IcmpFrame(echo))),
              1);
    EXPECT_EQ(
        ParseAndEval(IcmpIdOptionParse, IcmpIdOptionEval, "1234", Decoded(IcmpFrame(unreachable))),
        0);
    IcmpSpec reply = echo;
    reply.type = 0;
    EXPECT_EQ(ParseAndEval(IcmpSeqOptionParse, IcmpSeqOptionEval, "77", Decoded(IcmpFrame(reply))),
              1);
    EXPECT_EQ(ParseAndEval(IcmpSeqOptionParse, IcmpSeqOptionEval, "78", Decoded(IcmpFrame(reply))),
              0);
}

TEST_F(HeaderOptions, NoIpv4HeaderNeverMatches) {
    Packet* packet = PayloadPacket(std::string("no headers"));
    EXPECT_EQ(ParseAndEval(FragBitsOptionParse, FragBitsOptionEval, "!D", packet), 0);
    EXPECT_EQ(ParseAndEval(FragOffsetOptionParse, FragOffsetOptionEval, "!1", packet), 0);
    EXPECT_EQ(ParseAndEval(TosOptionParse, TosOptionEval, "!1", packet), 0);
    EXPECT_EQ(ParseAndEval(TtlOptionParse, TtlOptionEval, "0-255", packet), 0);
    EXPECT_EQ(ParseAndEval(IpProtoOptionParse, IpProtoOptionEval, "!6", packet), 0);
    EXPECT_EQ(SameIpOptionEval(nullptr, packet), 0);
    EXPECT_EQ(ParseAndEval(ItypeOptionParse, ItypeOptionEval, ">0", packet), 0);
}

TEST_F(HeaderOptions, HashesSeparateKindsAndFields) {
    TtlOptionData ttl{3, 5, RANGE_BETWEEN};
    IcmpFieldTestData itype{3, 5, RANGE_BETWEEN};
    // Same words but different kinds: different hashes.
    EXPECT_NE(TtlOptionHash(&ttl), ItypeOptionHash(&itype));
    EXPECT_NE(ItypeOptionHash(&itype), IcodeOptionHash(&itype));
    FragOffsetOptionData less{FRAGOFFSET_LESS, 0, 8}, greater{FRAGOFFSET_GREATER, 0, 8};
    // The comparison enters the hash only as "set": the compare tells them apart.
    EXPECT_EQ(FragOffsetOptionHash(&less), FragOffsetOptionHash(&greater));
    EXPECT_EQ(FragOffsetOptionCompare(&less, &greater), 1);
    EXPECT_EQ(SameIpOptionCompare(nullptr, nullptr), 0);
}

}  // namespace
}  // namespace ruleopts_test
