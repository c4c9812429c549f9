// The asn1 option: its three checks and the offsets over payloads (exact-size
// buffers, so a read past the payload is caught), the tree print, argument
// parsing and its refusals, and sharing of equal records between rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "detection-plugins/vp_asn1.h"
#include "kvutil/asn1.h"
#include "ruleopts/ruleopts_fixture.h"

namespace ruleopts_test {
namespace {

Bytes Concat(std::initializer_list<Bytes> pieces) {
    Bytes out;
    for (const Bytes& piece : pieces) {
        out.insert(out.end(), piece.begin(), piece.end());
    }
    return out;
}

// A REAL of `count` content bytes, the first `first`.
Bytes Real(size_t count, uint8_t first) {
    Bytes bytes = {0x09, 0x82, static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)};
    bytes.push_back(first);
    bytes.resize(4 + count, '1');
    return bytes;
}

class Asn1Option : public RuleOptionTest {
  protected:
    void SetUp() override {
        RuleOptionTest::SetUp();
        asn1_pool_init(ASN1_POOL_DEFAULT);
    }
    void TearDown() override {
        asn1_pool_free();
        RuleOptionTest::TearDown();
    }
    static Asn1OptionData Parse(const char* args) {
        Asn1OptionData data{};
        Asn1OptionParse(args, &data);
        return data;
    }
};

TEST_F(Asn1Option, ChecksAndOffsetsOverPayloads) {
    const Bytes declared_200 = Concat({{0x04, 0x81, 0xC8}, Bytes(10, 'x')});
    const Bytes over_32_bits = {0x04, 0x85, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
    struct Case {
        const char* args;
        Bytes payload;
        int cursor;  // offset into the payload, -1 for no cursor
        int expected;
    } const cases[] = {
        {"bitstring_overflow", {0x03, 0x02, 0x09, 0x00}, -1, 1},
        {"bitstring_overflow", {0x03, 0x02, 0x07, 0x00}, -1, 0},
        {"bitstring_overflow", {0x30, 0x04, 0x03, 0x02, 0x09, 0x00}, -1, 1},
        // A huge declared length: (length - 1) x 8 must not wrap to 0.
        {"bitstring_overflow", {0x03, 0x84, 0x20, 0x00, 0x00, 0x01, 0x01}, -1, 0},
        // A declared length with no content behind it reads nothing.
        {"bitstring_overflow", {0x30, 0x02, 0x03, 0x02}, -1, 0},
        {"double_overflow", Real(300, 0x03), -1, 1},
        {"double_overflow", Real(300, 0x80), -1, 0},
        {"double_overflow", Real(256, 0x03), -1, 0},
        {"oversize_length 100", declared_200, -1, 1},
        {"oversize_length 100", over_32_bits, -1, 1},
        {"oversize_length 100", {0x04, 0x02, 0x41, 0x42}, -1, 0},
        {"oversize_length 200", declared_200, -1, 1},
        {"oversize_length 201", declared_200, -1, 0},
        {"oversize_length 0", declared_200, -1, 0},
        {"oversize_length 0", over_32_bits, -1, 1},
        // The bit string stands two bytes in.
        {"bitstring_overflow, absolute_offset 2", {'X', 'X', 0x03, 0x02, 0x09, 0x00}, -1, 1},
        {"bitstring_overflow", {'X', 'X', 0x03, 0x02, 0x09, 0x00}, -1, 0},
        {"bitstring_overflow, relative_offset 2", {'X', 'X', 0x03, 0x02, 0x09, 0x00}, -1, 0},
        {"bitstring_overflow, relative_offset 2", {'X', 'X', 0x03, 0x02, 0x09, 0x00}, 0, 1},
        {"bitstring_overflow, relative_offset -1", {'X', 'X', 0x03, 0x02, 0x09, 0x00}, 3, 1},
        {"bitstring_overflow, relative_offset 0", {'X', 'X', 0x03, 0x02, 0x09, 0x00}, 6, 0},
        {"bitstring_overflow, absolute_offset 1000", Bytes(100, 0x03), -1, 0},
        {"bitstring_overflow, absolute_offset -1", {0x03, 0x02, 0x09, 0x00}, -1, 0},
        // print matches unless a check after it answers.
        {"print", {0x05, 0x00}, -1, 1},
        {"print, bitstring_overflow", {0x05, 0x00}, -1, 0},
        {"bitstring_overflow, print", {0x03, 0x02, 0x09, 0x00}, -1, 1},
        // Nothing decoded: no pool node was taken.
        {"print", {}, -1, 0},
    };
    for (const Case& c : cases) {
        const Asn1OptionData data = Parse(c.args);
        Packet* packet = PayloadPacket(c.payload);
        detection_cursor = c.cursor >= 0 ? packet->payload + c.cursor : nullptr;
        testing::internal::CaptureStdout();  // what print writes
        const int result = Asn1OptionEval(const_cast<Asn1OptionData*>(&data), packet);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, c.expected) << c.args << " over " << c.payload.size() << " bytes";
    }
}

TEST_F(Asn1Option, PrintWritesTheTreeAndTheCheckAfterItAnswers) {
    const Asn1OptionData data = Parse("print,bitstring_overflow");
    Packet* packet = PayloadPacket(Bytes{0x30, 0x03, 0x02, 0x01, 0x05});
    testing::internal::CaptureStdout();
    const int result = Asn1OptionEval(const_cast<Asn1OptionData*>(&data), packet);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(
        printed.rfind("## PRINT ASN1_TYPE STRUCTURE ##\nIDENT - asn1_class: 00 | flag: 20", 0), 0u)
        << printed;
    EXPECT_NE(printed.find("DATA | data_len: 1 |  05\n\n"), std::string::npos) << printed;
}

TEST_F(Asn1Option, TheDecodedBufferIsNeverRead) {
    const Asn1OptionData data = Parse("bitstring_overflow");
    Packet* packet = PayloadPacket(Bytes{0x05, 0x00});
    const uint8_t crafted[] = {0x03, 0x02, 0x09, 0x00};
    memcpy(decode_buffer, crafted, sizeof crafted);
    packet->flags |= PKT_ALT_DECODE;
    packet->alternate_size = sizeof crafted;
    EXPECT_EQ(Asn1OptionEval(const_cast<Asn1OptionData*>(&data), packet), 0);
    EXPECT_EQ(Asn1OptionDetect(decode_buffer, sizeof crafted, &data, nullptr), 1);
    packet->payload_size = 0;
    EXPECT_EQ(Asn1OptionEval(const_cast<Asn1OptionData*>(&data), packet), 0);
}

TEST_F(Asn1Option, ArgumentsFillTheRecord) {
    const Asn1OptionData all =
        Parse("BitString_Overflow double_overflow,\tprint\noversize_length 42, relative_offset -3");
    EXPECT_EQ(all.bitstring_overflow, 1u);
    EXPECT_EQ(all.double_overflow, 1u);
    EXPECT_EQ(all.print, 1u);
    EXPECT_EQ(all.oversize_set, 1u);
    EXPECT_EQ(all.oversize_length, 42u);
    EXPECT_EQ(all.offset, -3);
    EXPECT_EQ(all.offset_type, ASN1_OFFSET_RELATIVE);
    // An offset that is not a number is 0; the last offset keyword wins.
    const Asn1OptionData offset = Parse("relative_offset 7, absolute_offset foo");
    EXPECT_EQ(offset.offset, 0);
    EXPECT_EQ(offset.offset_type, ASN1_OFFSET_ABSOLUTE);
    EXPECT_EQ(Parse("oversize_length 4294967295").oversize_length, 4294967295u);
}

TEST_F(Asn1Option, MalformedArgumentsAreRefusedWithTheirMessages) {
    const std::string negative =
        " => Negative size, underflow or overflow (of long int) to 'oversize_length' in 'asn1' detection plugin. Must be positive or zero.\n";
    struct Case {
        const char* args;
        std::string message;
    } const cases[] = {
        {"oversize_length -1", At() + negative},
        {"oversize_length 12x", At() + negative},
        {"oversize_length 4294967296", At() + negative},
        {"oversize_length",
         At() + " => No option to 'oversize_length' in 'asn1' detection plugin\n"},
        {"print, relative_offset",
         At() + " => No option to 'relative_offset' in 'asn1' detection plugin\n"},
        {"foo", At() + " => Unknown ('foo') asn1 detection option.\n"},
        {" , ", At() + " => No options to 'asn1' detection plugin.\n"},
        {nullptr, At() + " => No options to 'asn1' detection plugin.\n"},
    };
    for (const Case& c : cases) {
        Asn1OptionData data{};
        EXPECT_EXIT(Asn1OptionParse(c.args, &data), ::testing::ExitedWithCode(1),
                    FatalOutput(c.message))
            << (c.args != nullptr ? c.args : "(none)");
    }
}

class Asn1OptionInit : public OptionInitTest {};

TEST_F(Asn1OptionInit, EqualRecordsAreSharedAndARelativeOffsetMarksTheNode) {
    RuleOptionEntry* entry = FindRuleOption("asn1");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->option_type, 2);
    Add(rule_, "asn1", "bitstring_overflow, relative_offset 1");
    Add(other_, "asn1", "relative_offset 1 bitstring_overflow");
    EXPECT_EQ(Last(rule_)->option_data, Last(other_)->option_data);
    EXPECT_EQ(Last(rule_)->type, RULE_OPTION_TYPE_ASN1);
    EXPECT_EQ(Last(rule_)->relative, 1);
    EXPECT_EQ(Last(rule_)->func, Asn1OptionEval);
    Add(rule_, "asn1", "bitstring_overflow, absolute_offset 1");
    EXPECT_NE(Last(rule_)->option_data, Last(other_)->option_data);
    EXPECT_EQ(Last(rule_)->relative, 0);
}

}  // namespace
}  // namespace ruleopts_test
