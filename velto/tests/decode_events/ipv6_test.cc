// The IPv6 checks: the header and extension-header walk, the fragment
// sequences within and after the timeout, what a flagged packet keeps and
// drops, and the substitute frame the outputs print.
#include <sys/types.h>

#include "decode_events/events_fixture.h"
#include "kvxhash.h"

namespace events_test {
namespace {

constexpr uint8_t kNoNextHeader = 59;
constexpr uint8_t kTcp = 6;
constexpr uint8_t kHopByHop = 0;
constexpr uint8_t kFragment = 44;
constexpr uint8_t kAuthentication = 51;
constexpr uint8_t kIpv6InIpv6 = 41;

// An extension header of `units` 8-byte units beyond the first 8 bytes.
Bytes Extension(uint8_t next, uint8_t units) {
    Bytes out(8 + 8 * units, 0);
    out[0] = next;
    out[1] = units;
    return out;
}

class Ipv6Checks : public EventsTest {
  protected:
    void SetUp() override {
        EventsTest::SetUp();
        Use("config min_ttl: 5\n");
    }
    int Check(const Bytes& header, int64_t seconds = 1) {
        pcap_pkthdr capture{};
        capture.ts.tv_sec = seconds;
        Packet record{};
        record.capture_header = &capture;
        return CheckIpv6Attacks(header.data(), static_cast<uint32_t>(header.size()), &record);
    }
    static Bytes Fragment(uint16_t offset, bool more, size_t data, uint32_t id = 7) {
        return Ipv6(kFragment, Concat(FragmentHeader(kTcp, offset, more, id), Bytes(data, 0)));
    }
};

TEST_F(Ipv6Checks, HeaderAndExtensionWalk) {
    Bytes inner_not_ipv6 = Ipv6(kNoNextHeader, {});
    inner_not_ipv6[0] = 0x40;
    Bytes payload_too_long = Ipv6(kTcp, Bytes(20, 0));
    Put16(payload_too_long, 4, 21);
    struct Case {
        const char* name;
        Bytes header;
        int expected;
    };
    const Case cases[] = {
        {"shorter than the fixed header", Bytes(39, 0x60), IPV6_TRUNCATED},
        {"version 4", Concat({0x45}, Bytes(39, 0)), IPV6_IS_NOT},
        {"payload length past the capture", payload_too_long, IPV6_TRUNCATED},
        {"hop limit below the minimum", Ipv6(kTcp, Bytes(20, 0), 4), IPV6_MIN_TTL_EXCEEDED},
        {"hop limit at the minimum", Ipv6(kTcp, Bytes(20, 0), 5), IPV6_OK},
        {"fixed header alone", Ipv6(kNoNextHeader, {}), IPV6_OK},
        {"transport header", Ipv6(kTcp, Bytes(20, 0)), IPV6_OK},
        {"no next header", Ipv6(kNoNextHeader, Bytes(8, 0)), IPV6_OK},
        {"hop-by-hop ending the packet", Ipv6(kHopByHop, Extension(kTcp, 0)), IPV6_OK},
        {"hop-by-hop then transport", Ipv6(kHopByHop, Concat(Extension(kTcp, 1), Bytes(20, 0))),
         IPV6_OK},
        {"one byte of an extension", Ipv6(kHopByHop, {kTcp}), IPV6_TRUNCATED_EXT},
        {"extension longer than the capture", Ipv6(kHopByHop, {kTcp, 2, 0, 0, 0, 0, 0, 0}),
         IPV6_TRUNCATED_EXT},
        // Its length byte counts 4-byte units on the wire, but the walk skips
        // it by 8-byte units: length 1 lands 16 bytes on, at the fragment.
        {"authentication header by 8-byte units",
         Ipv6(kAuthentication, Concat(Extension(kFragment, 1), FragmentHeader(kTcp, 0, false, 3))),
         IPV6_BAD_FRAG},
        {"fragment header truncated", Ipv6(kFragment, Bytes(7, 0)), IPV6_TRUNCATED_EXT},
        {"inner header not IPv6", Ipv6(kIpv6InIpv6, inner_not_ipv6), IPV6_IS_NOT},
        {"inner header fine", Ipv6(kIpv6InIpv6, Ipv6(kTcp, Bytes(20, 0))), IPV6_OK},
        {"next header above 60", Ipv6(135, Bytes(8, 0)), IPV6_OK},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Check(c.header), c.expected) << c.name;
    }
}

TEST_F(Ipv6Checks, FragmentSequences) {
    struct Step {
        int64_t seconds;
        Bytes header;
        int expected;
        int entries_after;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"atomic fragment without a first", {{1, Fragment(0, false, 8), IPV6_BAD_FRAG, 0}}},
        {"long last fragment within the timeout keeps the entry",
         {{1, Fragment(0, true, 8), IPV6_OK, 1},
          {61, Fragment(0, false, 93), IPV6_BSD_ICMP_FRAG, 1},
          {61, Fragment(0, false, 93), IPV6_BSD_ICMP_FRAG, 1}}},
        {"short last fragment removes the entry",
         {{1, Fragment(0, true, 8), IPV6_OK, 1},
          {2, Fragment(0, false, 92), IPV6_BAD_FRAG, 0},
          {2, Fragment(0, false, 93), IPV6_BAD_FRAG, 0}}},
        {"after the timeout",
         {{1, Fragment(0, true, 8), IPV6_OK, 1}, {62, Fragment(0, false, 93), IPV6_BAD_FRAG, 0}}},
        {"a repeated first fragment renews the time",
         {{1, Fragment(0, true, 8), IPV6_OK, 1},
          {50, Fragment(0, true, 8), IPV6_OK, 1},
          {100, Fragment(0, false, 93), IPV6_BSD_ICMP_FRAG, 1}}},
        {"a later fragment removes the entry",
         {{1, Fragment(0, true, 8), IPV6_OK, 1},
          {1, Fragment(1, false, 8), IPV6_OK, 0},
          {1, Fragment(0, false, 93), IPV6_BAD_FRAG, 0}}},
        {"another identification is another datagram",
         {{1, Fragment(0, true, 8, 1), IPV6_OK, 1},
          {1, Fragment(0, false, 93, 2), IPV6_BAD_FRAG, 1}}},
    };
    for (const Case& c : cases) {
        Ipv6FragTableClear();
        for (size_t i = 0; i < c.steps.size(); i++) {
            const Step& step = c.steps[i];
            EXPECT_EQ(Check(step.header, step.seconds), step.expected) << c.name << " step " << i;
            EXPECT_EQ(kvxhash_count(ipv6_frag_hash), step.entries_after) << c.name << " step " << i;
        }
    }
}

TEST_F(Ipv6Checks, TheFragmentTableIsSizedFromTheSessionCount) {
    Ipv6FragTableInit(10000);
    EXPECT_EQ(ipv6_frag_hash->nrows, 16384);
    EXPECT_EQ(ipv6_frag_hash->keysize, 40);
    EXPECT_EQ(ipv6_frag_hash->datasize, 8);
    EXPECT_EQ(ipv6_frag_hash->mc.memcap, (16384u + 14u * 10000u + 1u) * 8u);
}

TEST_F(Ipv6Checks, ACleanPacketKeepsNothingAndAFlaggedOneIsNotInspected) {
    Packet& clean = Decode(DecodeEthernetFrame, Concat(EthernetHeader(0x86DD), Ipv6(kTcp, {})));
    EXPECT_EQ(clean.flags & PKT_NO_INSPECT, 0u);
    EXPECT_EQ(clean.ip_header, nullptr);
    EXPECT_EQ(ipv6_substitute_packet, nullptr);
    EXPECT_EQ(packet_counters.ipv6, 1u);
    EXPECT_EQ(packet_counters.discards, 0u);
    EXPECT_EQ(Run(), std::vector<std::string>{});

    Packet& flagged =
        Decode(DecodeEthernetFrame, Concat(EthernetHeader(0x86DD), Ipv6(kTcp, {}, 1)));
    EXPECT_NE(flagged.flags & PKT_NO_INSPECT, 0u);
    EXPECT_EQ(flagged.ip_header, nullptr);
    EXPECT_EQ(packet_counters.discards, 1u);
    EXPECT_EQ(Run(), std::vector<std::string>{"116:270"});
}

TEST_F(Ipv6Checks, FragmentEventsFollowTheirAlertAndDropBits) {
    Bytes atomic = Concat(EthernetHeader(0x86DD), Fragment(0, false, 8));
    Bytes first = Concat(EthernetHeader(0x86DD), Fragment(0, true, 8));
    Bytes bsd = Concat(EthernetHeader(0x86DD), Fragment(0, false, 93));
    struct Case {
        std::string directives;
        std::vector<std::string> atomic_events;
        bool atomic_dropped;
        std::vector<std::string> bsd_events;
    };
    const Case cases[] = {
        {"", {"123:10"}, false, {"123:9"}},
        {"config policy_mode: inline\n", {"123:10"}, true, {"123:9"}},
        {"config policy_mode: inline\nconfig ipv6_frag: bad_ipv6_frag_alert off\n",
         {},
         true,
         {"123:9"}},
        {"config policy_mode: inline\nconfig ipv6_frag: drop_bad_ipv6_frag off\n",
         {"123:10"},
         false,
         {"123:9"}},
        {"config ipv6_frag: bsd_icmp_frag_alert off\n", {"123:10"}, false, {}},
    };
    for (const Case& c : cases) {
        Use(c.directives);
        Decode(DecodeEthernetFrame, atomic);
        // The drop is taken at once, before the queue runs.
        EXPECT_EQ(Dropped(), c.atomic_dropped) << c.directives;
        EXPECT_EQ(Run(), c.atomic_events) << c.directives;
        Decode(DecodeEthernetFrame, first, 1);
        EXPECT_EQ(Run(), std::vector<std::string>{});
        Decode(DecodeEthernetFrame, bsd, 2);
        EXPECT_FALSE(Dropped()) << c.directives;
        EXPECT_EQ(Run(), c.bsd_events) << c.directives;
        Ipv6FragTableFree();
    }
}

TEST_F(Ipv6Checks, TheSubstituteOverEthernetIsA34ByteFrame) {
    Bytes frame = Concat(EthernetHeader(0x86DD), Ipv6(kTcp, {}, 1));
    Decode(DecodeEthernetFrame, frame, 77);
    ASSERT_NE(ipv6_substitute_packet, nullptr);
    const Packet& sub = *ipv6_substitute_packet;
    ASSERT_EQ(sub.capture_header->caplen, 34u);
    EXPECT_EQ(sub.capture_header->len, 34u);
    EXPECT_EQ(sub.capture_header->ts.tv_sec, 77);
    EXPECT_EQ(sub.ethernet_header, sub.frame);
    EXPECT_EQ(sub.ip_header, sub.frame + 14);
    Bytes expected(frame.begin(), frame.begin() + 12);
    expected = Concat(expected, {0x08, 0x00, 0x45, 0, 0,    20,   0,    0, 0,    0,    0,
                                 0,    0,    0,    0, 0x1d, 0x1e, 0x1f, 0, 0x3d, 0x3e, 0x3f});
    EXPECT_EQ(Bytes(sub.frame, sub.frame + 34), expected);
}

TEST_F(Ipv6Checks, TheSubstituteKeepsOtherLinkBytes) {
    Bytes cooked = {0, 0, 0, 1, 0, 6, 1, 2, 3, 4, 5, 6, 0, 0, 0x86, 0xDD};
    Decode(DecodeLinuxCookedFrame, Concat(cooked, Ipv6(kTcp, {}, 1)));
    ASSERT_NE(ipv6_substitute_packet, nullptr);
    const Packet& sub = *ipv6_substitute_packet;
    EXPECT_EQ(sub.ethernet_header, nullptr);
    EXPECT_EQ(sub.ip_header, sub.frame + 16);
    EXPECT_EQ(sub.capture_header->caplen, 36u);
    EXPECT_EQ(Bytes(sub.frame, sub.frame + 16), cooked);
    EXPECT_EQ(sub.ip_header[0], 0x45);
    EXPECT_EQ(sub.ip_header[19], 0x3f);
}

// Link bytes beyond what any capture can hold get no substitute (and the
// finding is still raised); a short header gets none either.
TEST_F(Ipv6Checks, NoSubstituteWhenItCannotBeBuilt) {
    constexpr size_t kLinkBytes = 262145;  // one more than libpcap's largest snapshot
    Bytes frame(kLinkBytes, 0);
    frame = Concat(frame, Ipv6(kTcp, {}, 1));
    pcap_pkthdr capture{};
    capture.caplen = capture.len = static_cast<bpf_u_int32>(frame.size());
    Packet record{};
    record.capture_header = &capture;
    record.frame = frame.data();
    DecodeIpv6Header(frame.data() + kLinkBytes, 40, &record);
    EXPECT_EQ(ipv6_substitute_packet, nullptr);
    EXPECT_NE(record.flags & PKT_NO_INSPECT, 0u);
    EXPECT_EQ(Run(), std::vector<std::string>{"116:270"});

    Decode(DecodeEthernetFrame, Concat(EthernetHeader(0x86DD), Bytes(30, 0x60)));
    EXPECT_EQ(ipv6_substitute_packet, nullptr);
    EXPECT_EQ(Run(), std::vector<std::string>{"116:273"});
}

}  // namespace
}  // namespace events_test
