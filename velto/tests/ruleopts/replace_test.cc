// Inline replacement: the replacement text and its refusals (heard only
// under an inline default policy), and the queue applied to decoded frames,
// whose checksums tshark then validates on the frames written back through
// libpcap (also for the datagram it reassembles from a rewritten first
// fragment).
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "detection-plugins/vp_content.h"
#include "detection-plugins/vp_replace.h"
#include "parser.h"
#include "ruleopts/ruleopts_fixture.h"
#include "support/run_velto.h"
#include "support/temp_dir.h"

namespace ruleopts_test {
namespace {

using velto_test::PacketBuilder;

constexpr char kTshark[] = "/usr/bin/tshark";
constexpr size_t kEthernetIpv4 = 14 + 20;
constexpr size_t kUdpChecksum = kEthernetIpv4 + 6;

std::string Hex(const std::string& text) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : text) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 0xF];
    }
    return hex;
}

class ReplaceParse : public OptionInitTest {
  protected:
    void SetUp() override {
        OptionInitTest::SetUp();
        config_->policies[0]->policy_mode = POLICY_MODE_INLINE;
    }
    // The replacement `args` gives the rule's content "abc".
    std::string Replacement(const char* args) {
        Add(rule_, "content", "\"abc\"");
        Add(rule_, "replace", args);
        auto* content =
            static_cast<ContentOptionData*>(*RuleOptionSlot(rule_, PLUGIN_PATTERN_MATCH));
        return content->replace_buf != nullptr
                   ? std::string(content->replace_buf, content->replace_buf + content->replace_size)
                   : std::string("(none)");
    }
};

TEST_F(ReplaceParse, TheTextGivesTheBytes) {
    struct Case {
        const char* args;
        std::string bytes;
    } const cases[] = {
        {"\"xyz\"", "xyz"},
        {"  \"xyz\"", "xyz"},
        {"\"|41|\"", "A"},
        {"\"|41 42|c\"", "ABc"},
        {"\"|414|\"", "A"},  // a lone digit at the end of a block is dropped
        {"\"a\\|b\"", "a|b"},
        {"\"a\\\\b\"", "a\\b"},
        {"\"a\"b\"", "a\"b"},  // from the first quote to the last
        {"\"|00|x\"", std::string("\0x", 2)},
    };
    for (const Case& c : cases) {
        FreeRule(rule_);
        rule_ = NewRule();
        EXPECT_EQ(Replacement(c.args), c.bytes) << c.args;
    }
    FreeRule(rule_);
    rule_ = NewRule();
    const std::string longest = "\"" + std::string(REPLACE_BYTES_MAX, 'r') + "\"";
    EXPECT_EQ(Replacement(longest.c_str()).size(), REPLACE_BYTES_MAX);
}

TEST_F(ReplaceParse, MalformedTextAndMisplacedReplacementsAreRefused) {
    const std::string too_long = "\"" + std::string(REPLACE_BYTES_MAX + 1, 'r') + "\"";
    struct Case {
        const char* args;
        std::string message;
    } const cases[] = {
        {nullptr, " => missing argument to 'replace' option\n"},
        {"xyz", " => Replace data needs to be enclosed in quotation marks (\")!\n"},
        {"\"xyz", " => Replace data needs to be enclosed in quotation marks (\")!\n"},
        {"\"\"", " => Replace data has bad pattern length!\n"},
        {"\"||\"", " => Replace SafeMemcpy failed\n"},
        {"\"|4G|\"",
         " => Replace found \"G\"(0x47) in your binary buffer.  Valid hex values only please! (0x0 -0xF) Position: 2\n"},
        {"\"a\tb\"",
         " => Replace found character value out of range, only hex characters allowed in binary content buffers\n"},
        {"\"abc\\\"", " => Replace backslash escape is not completed\n"},
        {"\"|41\"", " => Replace hexmode is not completed\n"},
        {too_long.c_str(),
         " => Replace buffer overflow, make a smaller pattern please! (Max size = 2047)\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(Replacement(c.args), ::testing::ExitedWithCode(1),
                    FatalOutput(At() + c.message))
            << (c.args != nullptr ? c.args : "(none)");
    }
    EXPECT_EXIT(
        Add(other_, "replace", "\"xyz\""), ::testing::ExitedWithCode(1),
        FatalOutput(
            At() +
            " => Please place \"content\" rules before depth, nocase, replace or offset modifiers.\n"));
    Add(other_, "uricontent", "\"/x\"");
    EXPECT_EXIT(
        Add(other_, "replace", "\"xyz\""), ::testing::ExitedWithCode(1),
        FatalOutput(
            At() +
            " => \"replace\" option is not supported with uricontent, nor in conjunction with http_uri, http_header, http_method http_cookie,http_raw_uri, http_raw_header, or http_raw_cookie modifiers.\n"));
}

TEST_F(ReplaceParse, OnlyAnInlineDefaultPolicyHearsIt) {
    config_->policies[0]->policy_mode = POLICY_MODE_TAP;
    EXPECT_EQ(Replacement("\"xyz\""), "(none)");
    EXPECT_EQ(Replacement("\"\""), "(none)");  // not even read
    // A bound policy's file set to inline: the default policy still decides.
    PolicyConfig* bound = PolicyConfigNew();
    bound->policy_mode = POLICY_MODE_INLINE;
    VeltoConfigAddPolicy(config_, bound);
    parse_policy_id = 1;
    FreeRule(rule_);
    rule_ = NewRule();
    EXPECT_EQ(Replacement("\"xyz\""), "(none)");
    parse_policy_id = 0;
}

// One replacement queued at an offset of the payload, as a matching
// content would leave it.
struct Edit {
    std::string bytes;
    int32_t offset;
};

class ReplaceApply : public OptionInitTest {
  protected:
    // The frame after the content "abc" with the replacement "xyz" of an
    // inline policy's rule matched it and the queue was applied; `prepare`
    // may point the packet at another buffer first.
    Bytes Rewritten(const Bytes& frame, void (*prepare)(Packet*) = nullptr) {
        if (*RuleOptionSlot(rule_, PLUGIN_PATTERN_MATCH) == nullptr) {
            config_->policies[0]->policy_mode = POLICY_MODE_INLINE;
            Add(rule_, "content", "\"abc\"");
            Add(rule_, "replace", "\"xyz\"");
        }
        Packet* packet = Decoded(frame);
        if (prepare != nullptr) {
            prepare(packet);
        }
        ContentOptionData walked{};
        ContentOptionCopy(
            static_cast<ContentOptionData*>(*RuleOptionSlot(rule_, PLUGIN_PATTERN_MATCH)), &walked);
        detection_cursor = nullptr;
        EXPECT_EQ(ContentOptionEval(&walked, packet), 1);
        ReplaceQueueAdd(&walked);
        ReplaceQueueApply(packet);
        return Bytes(frame_.get(), frame_.get() + frame.size());
    }
    // The frame after the edits were queued and applied.
    Bytes Applied(const Bytes& frame, const std::vector<Edit>& edits) {
        Packet* packet = Decoded(frame);
        for (const Edit& edit : edits) {
            ContentOptionData content{};
            content.replace_buf = reinterpret_cast<uint8_t*>(const_cast<char*>(edit.bytes.data()));
            content.replace_size = static_cast<uint32_t>(edit.bytes.size());
            content.last_match_offset = edit.offset;
            content.last_match_buffer = packet->payload;
            ReplaceQueueAdd(&content);
        }
        ReplaceQueueApply(packet);
        return Bytes(frame_.get(), frame_.get() + frame.size());
    }

    // tshark's verdict on each frame: frame number, the IPv4, TCP, UDP and
    // ICMP checksum statuses (1 good) and the payload in hex.
    std::vector<std::string> Tshark(const std::vector<Bytes>& frames) {
        const std::string capture = dir.PathOf("replaced.pcap");
        {
            velto_test::CaptureWriter writer(capture);
            for (const Bytes& frame : frames) {
                writer.Write(frame);
            }
        }
        velto_test::RunOptions options;
        options.set_env["HOME"] = dir.path();
        options.set_env["XDG_CONFIG_HOME"] = dir.path();
        velto_test::RunResult result = velto_test::RunProgram(kTshark,
                                                              {"-n",
                                                               "-r",
                                                               capture,
                                                               "-o",
                                                               "ip.check_checksum:TRUE",
                                                               "-o",
                                                               "tcp.check_checksum:TRUE",
                                                               "-o",
                                                               "udp.check_checksum:TRUE",
                                                               "-T",
                                                               "fields",
                                                               "-e",
                                                               "frame.number",
                                                               "-e",
                                                               "ip.checksum.status",
                                                               "-e",
                                                               "tcp.checksum.status",
                                                               "-e",
                                                               "udp.checksum.status",
                                                               "-e",
                                                               "icmp.checksum.status",
                                                               "-e",
                                                               "tcp.payload",
                                                               "-e",
                                                               "udp.payload",
                                                               "-e",
                                                               "data.data"},
                                                              options);
        EXPECT_EQ(result.status, 0) << result.err;
        std::vector<std::string> lines;
        std::istringstream in(result.out);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    velto_test::TempDir dir;
};

Bytes TcpFrame(const std::string& payload) {
    return PacketBuilder()
        .Ethernet()
        .Ipv4()
        .Tcp({.flags = velto_test::TCP_ACK | velto_test::TCP_PSH})
        .Payload(payload)
        .Build();
}

Bytes UdpFrame(const std::string& payload) {
    return PacketBuilder().Ethernet().Ipv4().Udp().Payload(payload).Build();
}

Bytes IcmpFrame(const std::string& payload) {
    return PacketBuilder().Ethernet().Ipv4().Icmp().Payload(payload).Build();
}

// The UDP datagram of `payload` sent as two IPv4 fragments, the first with
// the UDP header and `first_data` bytes of the payload (a multiple of 8
// less the header).
std::vector<Bytes> UdpFragments(const std::string& payload, size_t first_data) {
    const Bytes whole = UdpFrame(payload);
    const Bytes datagram(whole.begin() + kEthernetIpv4, whole.end());
    const size_t split = 8 + first_data;
    constexpr uint16_t kMoreFragments = 0x2000;
    velto_test::Ipv4Spec first{.id = 77, .fragment = kMoreFragments, .protocol = IP_PROTOCOL_UDP};
    velto_test::Ipv4Spec second{
        .id = 77, .fragment = static_cast<uint16_t>(split / 8), .protocol = IP_PROTOCOL_UDP};
    return {
        PacketBuilder()
            .Ethernet()
            .Ipv4(first)
            .Payload(Bytes(datagram.begin(), datagram.begin() + static_cast<long>(split)))
            .Build(),
        PacketBuilder()
            .Ethernet()
            .Ipv4(second)
            .Payload(Bytes(datagram.begin() + static_cast<long>(split), datagram.end()))
            .Build(),
    };
}

// A two-byte replacement at `offset` (even, from the UDP header) that makes
// the updated UDP checksum come out as zero.
std::string BytesZeroingTheChecksum(const Bytes& frame, size_t offset) {
    const size_t at = kEthernetIpv4 + offset;
    const uint32_t checksum = (frame[kUdpChecksum] << 8) | frame[kUdpChecksum + 1];
    const uint32_t word = (frame[at] << 8) | frame[at + 1];
    uint32_t sum = checksum + word;  // ~HC + ~m + m' = 0xFFFF gives m' = HC + m
    sum = (sum & 0xFFFF) + (sum >> 16);
    return std::string{static_cast<char>(sum >> 8), static_cast<char>(sum & 0xFF)};
}

TEST_F(ReplaceApply, ChecksumsStayValidForTheBytesWritten) {
    Bytes no_checksum = UdpFrame("hello abc world");
    no_checksum[kUdpChecksum] = no_checksum[kUdpChecksum + 1] = 0;
    const Bytes zeroing = UdpFrame("hello abc world");
    const std::vector<Bytes> frames = {
        Rewritten(TcpFrame("hello abc world")),
        Applied(TcpFrame("hello abc world"), {{"XZ", 7}}),  // an odd place
        Rewritten(UdpFrame("hello abc world")),
        Rewritten(IcmpFrame("ping abc")),
        Applied(TcpFrame("0123456789"), {{"ABCDEF", 7}}),  // cut at the payload end
        Applied(zeroing, {{BytesZeroingTheChecksum(zeroing, 8), 0}}),
    };
    const std::vector<std::string> expected = {
        "1\t1\t1\t\t\t" + Hex("hello xyz world") + "\t\t",
        "2\t1\t1\t\t\t" + Hex("hello aXZ world") + "\t\t",
        "3\t1\t\t1\t\t\t" + Hex("hello xyz world") + "\t",
        "4\t1\t\t\t1\t\t\t" + Hex("ping xyz"),
        "5\t1\t1\t\t\t" + Hex("0123456ABC") + "\t\t",
    };
    std::vector<std::string> lines = Tshark(frames);
    ASSERT_EQ(lines.size(), frames.size());
    for (size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(lines[i], expected[i]) << "frame " << i + 1;
    }
    // The checksum that came out as 0 is sent as 0xFFFF.
    EXPECT_EQ(frames[5][kUdpChecksum], 0xFF);
    EXPECT_EQ(frames[5][kUdpChecksum + 1], 0xFF);
    EXPECT_EQ(lines[5].substr(0, 6), "6\t1\t\t1") << lines[5];

    // A UDP datagram sent without a checksum keeps none.
    const Bytes left = Applied(no_checksum, {{"xyz", 6}});
    EXPECT_EQ(left[kUdpChecksum], 0);
    EXPECT_EQ(left[kUdpChecksum + 1], 0);
}

TEST_F(ReplaceApply, TheFirst32ReplacementsOfAPacketAreWritten) {
    std::vector<Edit> edits;
    for (int32_t i = 0; i < REPLACE_QUEUE_MAX + 1; i++) {
        edits.push_back({"b", i});
    }
    const Bytes frame = Applied(TcpFrame(std::string(40, 'a')), edits);
    const std::string payload(frame.end() - 40, frame.end());
    EXPECT_EQ(payload, std::string(32, 'b') + std::string(8, 'a'));
    EXPECT_EQ(Tshark({frame})[0], "1\t1\t1\t\t\t" + Hex(payload) + "\t\t");
}

TEST_F(ReplaceApply, MatchesOutsideThePayloadAreDropped) {
    const Bytes frame = TcpFrame("hello abc world");
    EXPECT_EQ(Applied(frame, {{"xyz", 15}}), frame);  // at the payload end
    EXPECT_EQ(Applied(frame, {{"xyz", -1}}), frame);
    // The queue is empty again after it was applied.
    Decoded(frame);
    ReplaceQueueApply(&packet_);
    EXPECT_EQ(Bytes(frame_.get(), frame_.get() + frame.size()), frame);
}

TEST_F(ReplaceApply, AMatchInTheFileDataLandsInThePayloadAndOneInTheDecodedBufferNowhere) {
    // The body starts 5 bytes in; "abc" stands 3 bytes into it.
    const Bytes body = Rewritten(TcpFrame("HTTP/abc abc"), [](Packet* packet) {
        file_data_ptr = packet->payload + 5;
        packet->flags |= PKT_RESPONSE_BODY;
        packet->alternate_size = 7;
    });
    EXPECT_EQ(std::string(body.end() - 12, body.end()), "HTTP/xyz abc");
    EXPECT_EQ(Tshark({body})[0], "1\t1\t1\t\t\t" + Hex("HTTP/xyz abc") + "\t\t");
    file_data_ptr = nullptr;

    const Bytes frame = TcpFrame("..abc..");
    EXPECT_EQ(Rewritten(frame,
                        [](Packet* packet) {
                            memcpy(decode_buffer, "abc", 3);
                            packet->flags |= PKT_ALT_DECODE;
                            packet->alternate_size = 3;
                        }),
              frame);
}

TEST_F(ReplaceApply, ARewrittenFirstFragmentReassemblesWithAGoodChecksum) {
    std::vector<Bytes> fragments = UdpFragments("0123456789abc" + std::string(40, '.'), 16);
    fragments[0] = Rewritten(fragments[0]);
    const std::vector<std::string> lines = Tshark(fragments);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "2\t1\t\t1\t\t\t" + Hex("0123456789xyz" + std::string(40, '.')) + "\t");
}

}  // namespace
}  // namespace ruleopts_test
