// The gates of the queued decoder events and the conditions of the queued
// drops, against every directive that switches them, in the default policy
// and in a bound one; which policy each decision reads; and the most one
// frame can queue.
#include <algorithm>
#include <set>

#include "decode_events/events_fixture.h"

namespace events_test {
namespace {

using velto_test::Ipv4Spec;
using velto_test::PacketBuilder;
using velto_test::TcpSpec;

// Every signature a decoder raises, generator 116 unless listed apart.
const std::vector<uint32_t> kSignatures = {
    1,   2,   3,   4,   5,   6,   45,  46,  47,  54,  55,  56,  57,  58,  59,  95,  96,  97,
    98,  105, 106, 107, 109, 110, 111, 112, 120, 130, 131, 132, 133, 140, 141, 142, 143, 150,
    151, 250, 251, 252, 253, 254, 255, 270, 271, 272, 273, 400, 401, 402, 403, 404, 405};
const std::vector<uint32_t> kFrag3Signatures = {9, 10};

// The signatures each alert bit gates.
const std::set<uint32_t> kDecodeGated = {
    1,   2,   3,   45,  46,  95,  96,  97,  105, 106, 107, 109, 110, 111, 112, 120, 130, 131, 132,
    133, 140, 141, 142, 143, 150, 151, 250, 251, 252, 253, 254, 255, 270, 271, 272, 273, 400};
const std::set<uint32_t> kIpOptionGated = {4, 5};
const std::set<uint32_t> kTcpOptionGated = {54, 55, 59};
const std::set<uint32_t> kTtcpGated = {56};
const std::set<uint32_t> kObsoleteGated = {57};
const std::set<uint32_t> kExperimentalGated = {58};

std::set<uint32_t> Union(std::initializer_list<std::set<uint32_t>> sets) {
    std::set<uint32_t> out;
    for (const auto& set : sets) {
        out.insert(set.begin(), set.end());
    }
    return out;
}

class Gating : public EventsTest {
  protected:
    // The pairs that pass the gates of policy `policy_id`, every signature
    // queued and run once (one frame never holds them all).
    std::vector<std::string> Passing(uint32_t policy_id = 0) {
        std::vector<std::string> passed;
        auto queue_and_run = [&](uint32_t generator, uint32_t sid) {
            QueueDecoderEvent(generator, sid, 1, 25, 3, "", nullptr);
            for (const std::string& pair : Run(policy_id)) {
                passed.push_back(pair);
            }
        };
        for (uint32_t sid : kSignatures) {
            queue_and_run(GENERATOR_DECODER, sid);
        }
        for (uint32_t sid : kFrag3Signatures) {
            queue_and_run(GENERATOR_FRAG3, sid);
        }
        return passed;
    }
    static std::vector<std::string> AllBut(const std::set<uint32_t>& suppressed) {
        std::vector<std::string> out;
        for (uint32_t sid : kSignatures) {
            if (suppressed.count(sid) == 0) {
                out.push_back("116:" + std::to_string(sid));
            }
        }
        for (uint32_t sid : kFrag3Signatures) {
            out.push_back("123:" + std::to_string(sid));
        }
        return out;
    }
    // The drop kinds that drop the packet under policy `policy_id`, each
    // queued alone for a fresh packet.
    std::vector<DecoderDropKind> Dropping(uint32_t policy_id = 0) {
        std::vector<DecoderDropKind> out;
        for (int kind = DECODER_DROP_GENERIC; kind <= CHECKSUM_DROP_ICMP; kind++) {
            packet = Packet{};
            ClearPacketDropped();
            QueueDecoderDrop(&packet, static_cast<DecoderDropKind>(kind));
            Run(policy_id);
            EXPECT_EQ(PacketWasDropped(), Dropped() ? 1 : 0);
            if (Dropped()) {
                out.push_back(static_cast<DecoderDropKind>(kind));
            }
        }
        return out;
    }
};

TEST_F(Gating, AlertDirectivesSilenceExactlyTheirSignatures) {
    struct Case {
        std::string directives;
        std::set<uint32_t> suppressed;
    };
    const Case cases[] = {
        {"", {}},
        {"config disable_decode_alerts\n", kDecodeGated},
        {"config disable_ipopt_alerts\n", kIpOptionGated},
        {"config disable_tcpopt_alerts\n", kTcpOptionGated},
        {"config disable_ttcp_alerts\n", kTtcpGated},
        {"config disable_tcpopt_ttcp_alerts\n", kTtcpGated},
        {"config disable_tcpopt_obsolete_alerts\n", kObsoleteGated},
        {"config disable_tcpopt_experimental_alerts\n", kExperimentalGated},
        {"config enable_decode_oversized_alerts\n", {}},
        {"config enable_decode_drops\nconfig enable_tcpopt_drops\nconfig enable_ipopt_drops\n", {}},
        {"config disable_decode_alerts\nconfig disable_ipopt_alerts\nconfig "
         "disable_tcpopt_alerts\nconfig disable_ttcp_alerts\nconfig "
         "disable_tcpopt_obsolete_alerts\nconfig disable_tcpopt_experimental_alerts\n",
         Union({kDecodeGated, kIpOptionGated, kTcpOptionGated, kTtcpGated, kObsoleteGated,
                kExperimentalGated})},
    };
    for (const Case& c : cases) {
        Use(c.directives);
        EXPECT_EQ(Passing(), AllBut(c.suppressed)) << c.directives;
    }
}

TEST_F(Gating, DropDirectivesDropThroughTheirActionsOnlyInline) {
    const std::string inline_mode = "config policy_mode: inline\n";
    struct Case {
        std::string directives;
        std::vector<DecoderDropKind> inline_drops;
    };
    const Case cases[] = {
        {"", {}},
        {"config enable_decode_drops\n", {DECODER_DROP_GENERIC}},
        // The generic drop needs the alert bit too.
        {"config enable_decode_drops\nconfig disable_decode_alerts\n", {}},
        {"config enable_decode_drops\nconfig disable_decode_drops\n", {}},
        {"config enable_ipopt_drops\n", {DECODER_DROP_IP_OPTION}},
        {"config enable_ipopt_drops\nconfig disable_ipopt_drops\n", {}},
        {"config enable_tcpopt_drops\n", {DECODER_DROP_TCP_OPTION}},
        {"config enable_tcpopt_drops\nconfig disable_tcpopt_drops\n", {}},
        {"config enable_tcpopt_experimental_drops\n", {DECODER_DROP_TCP_EXPERIMENTAL}},
        {"config enable_tcpopt_experimental_drops\nconfig disable_tcpopt_experimental_drops\n", {}},
        {"config enable_tcpopt_obsolete_drops\n", {DECODER_DROP_TCP_OBSOLETE}},
        {"config enable_tcpopt_obsolete_drops\nconfig disable_tcpopt_obsolete_drops\n", {}},
        {"config enable_ttcp_drops\n", {DECODER_DROP_TTCP}},
        {"config enable_tcpopt_ttcp_drops\n", {DECODER_DROP_TTCP}},
        {"config enable_ttcp_drops\nconfig disable_ttcp_drops\n", {}},
        // Oversized drops are taken at once while decoding, never queued.
        {"config enable_decode_oversized_drops\n", {}},
        {"config checksum_drop: ip\n", {CHECKSUM_DROP_IP}},
        {"config checksum_drop: tcp\n", {CHECKSUM_DROP_TCP}},
        {"config checksum_drop: udp\n", {CHECKSUM_DROP_UDP}},
        {"config checksum_drop: icmp\n", {CHECKSUM_DROP_ICMP}},
        {"config checksum_drop: all\n",
         {CHECKSUM_DROP_IP, CHECKSUM_DROP_TCP, CHECKSUM_DROP_UDP, CHECKSUM_DROP_ICMP}},
    };
    for (const Case& c : cases) {
        Use(inline_mode + c.directives);
        EXPECT_EQ(Dropping(), c.inline_drops) << c.directives;
        Use(c.directives);
        EXPECT_EQ(Dropping(), std::vector<DecoderDropKind>{}) << "tap: " << c.directives;
    }
}

TEST_F(Gating, ABoundPolicyIgnoresTheDirectivesAndGatesEveryEvent) {
    const std::string directives =
        "config policy_mode: inline\nconfig enable_decode_drops\nconfig enable_ipopt_drops\n"
        "config enable_tcpopt_drops\nconfig enable_ttcp_drops\nconfig "
        "enable_tcpopt_obsolete_drops\nconfig enable_tcpopt_experimental_drops\n";
    Use("config binding: bound.conf vlan 5\n", directives);
    ASSERT_EQ(parsed->num_policies, 2u);
    EXPECT_EQ(Policy(1)->decoder_alert_flags, 0u);
    EXPECT_EQ(Policy(1)->decoder_drop_flags, 0u);
    // Only the signatures without a gate of their own pass.
    EXPECT_EQ(Passing(1), AllBut(Union({kDecodeGated, kIpOptionGated, kTcpOptionGated, kTtcpGated,
                                        kObsoleteGated, kExperimentalGated})));
    EXPECT_EQ(Dropping(1), std::vector<DecoderDropKind>{});
    EXPECT_EQ(Passing(0), AllBut({}));
}

// Raising reads the decoding policy (the default policy for captured frames);
// the gates and the queued drops read the policy chosen afterwards.
TEST_F(Gating, DecodingAndRuntimePoliciesEachDecideTheirPart) {
    Bytes not_ipv4 = PacketBuilder().Ethernet().Ipv4().Payload("x").Build();
    not_ipv4[14] = 0x55;
    // Default inline with drops, bound tap: the generic drop is queued while
    // decoding and then refused by the tap runtime policy.
    Use("config policy_mode: inline\nconfig enable_decode_drops\nconfig binding: bound.conf vlan "
        "5\n",
        "config policy_mode: tap\n");
    Decode(DecodeEthernetFrame, not_ipv4);
    EXPECT_EQ(DecoderActionsPending(), 2u);
    EXPECT_EQ(Run(1), std::vector<std::string>{});
    EXPECT_FALSE(Dropped());
    Decode(DecodeEthernetFrame, not_ipv4);
    EXPECT_EQ(Run(0), std::vector<std::string>{"116:1"});
    EXPECT_TRUE(Dropped());

    // Default tap, bound inline: no generic drop was queued while decoding.
    Use("config enable_decode_drops\nconfig binding: bound.conf vlan 5\n",
        "config policy_mode: inline\n");
    Decode(DecodeEthernetFrame, not_ipv4);
    EXPECT_EQ(DecoderActionsPending(), 1u);
    Run(1);
    EXPECT_FALSE(Dropped());
}

TEST_F(Gating, TheOversizedDropHappensBeforeTheQueueRuns) {
    Bytes frame = PacketBuilder().Ethernet().Ipv4().Payload(Bytes(8, 0)).Build();
    Put16(frame, 16, 200);  // total length beyond the captured bytes
    Use("config policy_mode: inline\nconfig enable_decode_oversized_alerts\n"
        "config enable_decode_oversized_drops\n");
    Decode(DecodeEthernetFrame, frame);
    EXPECT_TRUE(Dropped());
    EXPECT_EQ(PacketWasDropped(), 1);
    EXPECT_EQ(DecoderActionsPending(), 1u);
    EXPECT_EQ(Run(), std::vector<std::string>{"116:6"});

    // Alerts without drops: logged, not dropped; neither without the alert bit.
    Use("config policy_mode: inline\nconfig enable_decode_oversized_alerts\n");
    Decode(DecodeEthernetFrame, frame);
    EXPECT_EQ(Run(), std::vector<std::string>{"116:6"});
    EXPECT_FALSE(Dropped());
    Use("config policy_mode: inline\n");
    Decode(DecodeEthernetFrame, frame);
    EXPECT_EQ(Run(), std::vector<std::string>{});
    EXPECT_FALSE(Dropped());
}

TEST_F(Gating, AnObsoleteOptionIsLoggedAndNotDroppedByDefault) {
    TcpSpec tcp;
    tcp.options = {6, 6, 0, 0, 0, 0, 1, 1};
    Use("config policy_mode: inline\n");
    Decode(DecodeEthernetFrame, PacketBuilder().Ethernet().Ipv4().Tcp(tcp).Payload("x").Build());
    EXPECT_EQ(Run(), std::vector<std::string>{"116:57"});
    EXPECT_FALSE(Dropped());
}

// One IPv4/TCP frame holding every finding that can come together: zero
// TTL, one address for both ends inside 127/8, a bad IPv4 checksum and a bad
// option; XMAS flags, a bad TCP checksum, thirteen window-scale options
// above 14 and a truncated last option.  It queues 40 actions, more than
// twice the default event queue, and none may be lost.
TEST_F(Gating, TheWorstFrameLosesNoAction) {
    Ipv4Spec ip;
    ip.source = ip.destination = velto_test::Ipv4Address("127.0.0.1");
    ip.ttl = 0;
    ip.options = {0x07, 0x01, 0x00, 0x00};
    ip.corrupt_checksum = true;
    TcpSpec tcp;
    tcp.flags = 0x3F;
    tcp.corrupt_checksum = true;
    for (int i = 0; i < 13; i++) {
        tcp.options.insert(tcp.options.end(), {3, 3, 15});
    }
    tcp.options.push_back(2);
    Bytes frame = PacketBuilder().Ethernet().Ipv4(ip).Tcp(tcp).Payload("x").Build();
    Use("config policy_mode: inline\nconfig enable_decode_drops\nconfig enable_tcpopt_drops\n");
    LoadDecodeRules();
    std::vector<std::string> expected = {"116:404", "116:151", "116:150", "116:4", "116:400"};
    expected.insert(expected.end(), 13, "116:59");
    expected.push_back("116:55");
    // Three times over: every node and entry is free again after a run.
    for (int round = 0; round < 3; round++) {
        testing::internal::CaptureStderr();
        Decode(DecodeEthernetFrame, frame);
        EXPECT_EQ(DecoderActionsPending(), 40u);
        std::vector<std::string> logged = Run();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(logged, expected);
        EXPECT_TRUE(Dropped());
        EXPECT_EQ(DecoderActionsPending(), 0u);
    }
}

TEST_F(Gating, NothingIsQueuedOutsideIntrusionDetection) {
    Bytes frame = PacketBuilder().Ethernet().Ipv4().Payload("x").Build();
    frame[14] = 0x55;
    Use("config policy_mode: inline\n");
    parsed->run_mode = RUN_MODE_PACKET_LOG;
    Decode(DecodeEthernetFrame, frame);
    EXPECT_EQ(DecoderActionsPending(), 0u);
    EXPECT_EQ(Run(), std::vector<std::string>{});
}

}  // namespace
}  // namespace events_test
