// byte_test and byte_jump: number extraction, argument parsing (every form
// and every refusal), evaluation over payloads and the alternate decode
// buffer, and the 64-bit jump arithmetic that keeps crafted length fields
// inside the buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "detection-plugins/vp_byte_extract.h"
#include "detection-plugins/vp_byte_jump.h"
#include "detection-plugins/vp_byte_test.h"
#include "ruleopts/ruleopts_fixture.h"

namespace ruleopts_test {
namespace {

TEST(ExtractBinaryNumber, ReadsBigAndLittleEndianAndRefusesInOrder) {
    const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05};
    const uint8_t* end = bytes + sizeof bytes;
    uint32_t out = 0;
    EXPECT_EQ(ExtractBinaryNumber(0, 1, bytes, bytes, end, &out), 0);
    EXPECT_EQ(out, 0x01u);
    EXPECT_EQ(ExtractBinaryNumber(0, 3, bytes, bytes, end, &out), 0);
    EXPECT_EQ(out, 0x010203u);
    EXPECT_EQ(ExtractBinaryNumber(1, 4, bytes + 1, bytes, end, &out), 0);
    EXPECT_EQ(out, 0x05040302u);
    // Endianness first, then the bounds, then the count.
    EXPECT_EQ(ExtractBinaryNumber(2, 9, bytes + 9, bytes, end, &out), -2);
    EXPECT_EQ(ExtractBinaryNumber(0, 4, bytes + 2, bytes, end, &out), -3);
    EXPECT_EQ(ExtractBinaryNumber(0, 5, bytes, bytes, end, &out), -1);
    EXPECT_EQ(ExtractBinaryNumber(0, 1, bytes + 5, bytes, end, &out), -3);
}

TEST(ExtractTextNumber, CountsWhatTheConversionConsumed) {
    struct Case {
        const char* text;
        uint32_t characters;
        int base;
        int result;
        uint32_t value;
    } const cases[] = {
        {"123", 3, 10, 3, 123}, {" 12abc", 3, 10, 3, 12}, {"7xyz", 1, 10, 1, 7},
        {" 7", 2, 10, 2, 7},    {"0x1f", 4, 0, 4, 31},    {"017", 3, 0, 3, 15},
        {"ff", 2, 16, 2, 255},  {"abc", 3, 10, -1, 0},    {"1", 11, 10, -1, 0},
        {"12", 3, 10, -3, 0},
    };
    for (const Case& c : cases) {
        const auto* start = reinterpret_cast<const uint8_t*>(c.text);
        uint32_t out = 0;
        int result =
            ExtractTextNumber(c.characters, c.base, start, start, start + strlen(c.text), &out);
        EXPECT_EQ(result, c.result) << c.text;
        if (result > 0) {
            EXPECT_EQ(out, c.value) << c.text;
        }
    }
}

TEST(ExtractTextNumberWide, FlagsNumbersPastThirtyTwoBits) {
    const char text[] = "9999999999";
    const auto* start = reinterpret_cast<const uint8_t*>(text);
    uint64_t out = 0;
    bool overflow = false;
    EXPECT_EQ(ExtractTextNumberWide(10, 10, start, start, start + 10, &out, &overflow), 10);
    EXPECT_TRUE(overflow);
    EXPECT_EQ(out, 9999999999u);
    const char negative[] = "-5";
    start = reinterpret_cast<const uint8_t*>(negative);
    EXPECT_EQ(ExtractTextNumberWide(2, 10, start, start, start + 2, &out, &overflow), 2);
    EXPECT_TRUE(overflow);
}

class ByteTestOption : public RuleOptionTest {
  protected:
    ByteTestOptionData Parse(const char* args) {
        ByteTestOptionData data{};
        EXPECT_EQ(ByteTestOptionParse(args, &data), nullptr);
        return data;
    }
    int Eval(const char* args, const Bytes& payload) {
        ByteTestOptionData data = Parse(args);
        return ByteTestOptionEval(&data, PayloadPacket(payload));
    }
    int Eval(const char* args, const std::string& payload) {
        return Eval(args, Bytes(payload.begin(), payload.end()));
    }
};

TEST_F(ByteTestOption, ParsesEveryAcceptedForm) {
    struct Case {
        const char* args;
        ByteTestOptionData expected;
    } const cases[] = {
        {"4,>,1000,0", {4, 1000, BYTE_TEST_GREATER, 0, 0, 0, 0, 0, 0}},
        {"2,!,5,0", {2, 5, BYTE_TEST_EQUAL, 0, 1, 0, 0, 0, 0}},
        {"2, !=,5,-3", {2, 5, BYTE_TEST_EQUAL, -3, 1, 0, 0, 0, 0}},
        {"1,<=,0x10,2,relative", {1, 16, BYTE_TEST_LESS_EQUAL, 2, 0, 1, 0, 0, 0}},
        {"1,>=,010,0,little", {1, 8, BYTE_TEST_GREATER_EQUAL, 0, 0, 0, 0, 1, 0}},
        {"4,&,3,0, big", {4, 3, BYTE_TEST_AND, 0, 0, 0, 0, 0, 0}},
        {"4,^,3,0", {4, 3, BYTE_TEST_XOR, 0, 0, 0, 0, 0, 0}},
        {"3,<,9,0,string,DEC", {3, 9, BYTE_TEST_LESS, 0, 0, 0, 1, 0, 10}},
        {"10,=,1,0,string,hex", {10, 1, BYTE_TEST_EQUAL, 0, 0, 0, 1, 0, 16}},
        {"2,=,1,0,oct,string", {2, 1, BYTE_TEST_EQUAL, 0, 0, 0, 1, 0, 8}},
        // Values past 32 bits are kept modulo 2^32 (after "Bad range").
        {"4,=,4294967297,0", {4, 1, BYTE_TEST_EQUAL, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        ByteTestOptionData data = Parse(c.args);
        EXPECT_EQ(ByteTestOptionCompare(&data, &c.expected), 0) << c.args;
    }
}

TEST_F(ByteTestOption, RefusesBadArgumentsWithTheirMessages) {
    struct Case {
        const char* args;
        std::string message;
    } const cases[] = {
        {"4,>,1000", At(" ") + ": Bad arguments to byte_test: 4,>,1000\n"},
        {"x,>,1,0", At() + ": Unable to parse as byte value x\n"},
        {"11,>,1,0", At() + ": byte_test can't process more than 10 bytes!\n"},
        {"0,>,1,0", At() + ": byte_test can't process more than 10 bytes!\n"},
        {"4,~,1,0", At() + ": byte_test unknown operator ('~, ~')\n"},
        {"4,>,z,0", At() + ": Unable to parse as comparison value z\n"},
        {"4,>,1,q", At() + ": Unable to parse as offset value q\n"},
        {"4,>,1,0,sideways", At() + ": unknown modifier \"sideways\"\n"},
        {"4,>,1,0,hex",
         At() + ": hex, dec and oct modifiers must be used in conjunction \n        with the "
                "'string' modifier\n"},
    };
    for (const Case& c : cases) {
        ByteTestOptionData data{};
        EXPECT_EXIT(ByteTestOptionParse(c.args, &data), ::testing::ExitedWithCode(1),
                    FatalOutput(c.message))
            << c.args;
    }
    ByteTestOptionData data{};
    EXPECT_EXIT(ByteTestOptionParse(nullptr, &data), ::testing::ExitedWithCode(1),
                FatalOutput(At(" ") + ": Bad arguments to byte_test: \n"));
}

TEST_F(ByteTestOption, ComparesTheExtractedNumber) {
    const Bytes field = {0x00, 0x00, 0x04, 0x00};
    struct Case {
        const char* args;
        int expected;
    } const cases[] = {
        {"4,>,1000,0", 1},  {"4,>,1000,0,little", 1}, {"4,<,1000,0", 0},  {"4,=,1024,0", 1},
        {"2,!,5,0", 1},     {"2,!,0,0", 0},           {"4,&,0x400,0", 1}, {"4,^,1024,0", 0},
        {"1,<=,0,0", 1},    {"1,>=,4,2", 1},          {"5,=,1,0", 0},     {"2,=,0x400,2", 1},
        {"2,=,0x400,3", 0}, {"2,!,5,3", 0},  // negated, yet a read past the end answers 0
        {"1,=,0,-1", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Eval(c.args, field), c.expected) << c.args;
    }
}

TEST_F(ByteTestOption, ReadsTextNumbers) {
    EXPECT_EQ(Eval("3,=,123,0,string,dec", " 12abc"), 0);
    EXPECT_EQ(Eval("3,=,12,0,string,dec", " 12abc"), 1);
    EXPECT_EQ(Eval("3,=,123,0,string,dec", "123"), 1);
    EXPECT_EQ(Eval("4,=,31,0,string", "0x1f"), 1);
    EXPECT_EQ(Eval("2,=,255,0,string,hex", "ff"), 1);
    EXPECT_EQ(Eval("2,=,0,0,string", "zz"), 0);
}

TEST_F(ByteTestOption, RelativeReadsStartAtTheCursor) {
    ByteTestOptionData data = Parse("1,=,7,1,relative");
    Packet* packet = PayloadPacket(Bytes{1, 2, 3, 7, 9});
    detection_cursor = Payload() + 2;
    EXPECT_EQ(ByteTestOptionEval(&data, packet), 1);
    EXPECT_EQ(detection_cursor, Payload() + 2);  // never moved
    detection_cursor = Payload() + 5;            // at the end: outside the buffer
    EXPECT_EQ(ByteTestOptionEval(&data, packet), 0);
}

TEST_F(ByteTestOption, ReadsTheAlternateDecodeBufferWhenThePacketUsesIt) {
    ByteTestOptionData data = Parse("1,=,42,0");
    Packet* packet = PayloadPacket(Bytes{1});
    decode_buffer[0] = 42;
    EXPECT_EQ(ByteTestOptionEval(&data, packet), 0);
    packet->flags |= PKT_ALT_DECODE;
    packet->alternate_size = 1;
    EXPECT_EQ(ByteTestOptionEval(&data, packet), 1);
    packet->alternate_size = 0;
    EXPECT_EQ(ByteTestOptionEval(&data, packet), 0);
}

TEST(ByteTestCompare, CoversTheOperatorsFromOutsideLibraries) {
    EXPECT_TRUE(ByteTestCompare(BYTE_TEST_ALL_BITS, 0x0f, 0x03));
    EXPECT_FALSE(ByteTestCompare(BYTE_TEST_ALL_BITS, 0x0d, 0x03));
    EXPECT_TRUE(ByteTestCompare(BYTE_TEST_ANY_BITS, 0x01, 0x03));
    EXPECT_TRUE(ByteTestCompare(BYTE_TEST_NO_BITS, 0x04, 0x03));
    EXPECT_FALSE(ByteTestCompare(BYTE_TEST_FALSE, 1, 1));
    EXPECT_FALSE(ByteTestCompare(11, 1, 1));
}

class ByteJumpOption : public RuleOptionTest {
  protected:
    ByteJumpOptionData Parse(const char* args) {
        ByteJumpOptionData data{};
        EXPECT_EQ(ByteJumpOptionParse(args, &data), nullptr);
        return data;
    }
    // The evaluation and the cursor's offset afterwards (-1: not set).
    std::pair<int, long> Jump(const char* args, const Bytes& payload) {
        ByteJumpOptionData data = Parse(args);
        Packet* packet = PayloadPacket(payload);
        detection_cursor = nullptr;
        int result = ByteJumpOptionEval(&data, packet);
        long at = detection_cursor != nullptr ? detection_cursor - Payload() : -1;
        return {result, at};
    }
};

Bytes LengthThenFill(Bytes head, size_t fill) {
    head.resize(head.size() + fill, 'x');
    return head;
}

TEST_F(ByteJumpOption, MovesTheCursorPastTheLengthField) {
    const Bytes payload = LengthThenFill({0x00, 0x05}, 20);
    struct Case {
        const char* args;
        long cursor;
    } const cases[] = {
        {"2,0", 7},
        {"2,0,align", 10},
        {"2,0,multiplier 2", 12},
        {"2,0,from_beginning", 5},
        {"2,0,post_offset -2", 5},
        {"2,0,little", -1},  // 0x0500 leaves the buffer
        {"1,1", 7},
    };
    for (const Case& c : cases) {
        auto [result, at] = Jump(c.args, payload);
        EXPECT_EQ(at, c.cursor) << c.args;
        EXPECT_EQ(result, c.cursor >= 0 ? 1 : 0) << c.args;
    }
}

TEST_F(ByteJumpOption, ReadsTextLengths) {
    EXPECT_EQ(Jump("1,0,string", LengthThenFill({'7'}, 10)), std::make_pair(1, 8L));
    EXPECT_EQ(Jump("2,0,string", LengthThenFill({' ', '7'}, 10)), std::make_pair(1, 9L));
    EXPECT_EQ(Jump("2,0,string,hex", LengthThenFill({'0', 'a'}, 12)), std::make_pair(1, 12L));
}

TEST_F(ByteJumpOption, RelativeJumpsStartAtTheCursor) {
    ByteJumpOptionData data = Parse("1,0,relative");
    Packet* packet = PayloadPacket(Bytes{9, 9, 2, 0, 0, 0, 0});
    detection_cursor = Payload() + 2;
    EXPECT_EQ(ByteJumpOptionEval(&data, packet), 1);
    EXPECT_EQ(detection_cursor, Payload() + 5);
}

// A crafted length field must neither wrap back into the buffer nor carry
// the cursor out of it: 32-bit arithmetic would turn these into matches.
TEST_F(ByteJumpOption, CraftedLengthsAnswerNoMatchAndLeaveTheCursor) {
    struct Case {
        const char* args;
        Bytes head;
    } const cases[] = {
        // 0xFFFFFFFF + 4 consumed + 5 wraps to 8 in 32 bits.
        {"4,0,post_offset 5", {0xff, 0xff, 0xff, 0xff}},
        // 0x80000001 * 2 wraps to 2 in 32 bits.
        {"4,0,multiplier 2", {0x80, 0x00, 0x00, 0x01}},
        // Aligning 0xFFFFFFFE wraps to 0 in 32 bits.
        {"4,0,align", {0xff, 0xff, 0xff, 0xfe}},
        // A text length past 32 bits ("4294967297" is 1 modulo 2^32).
        {"10,0,string", {'4', '2', '9', '4', '9', '6', '7', '2', '9', '7'}},
        // A text length with a minus sign.
        {"2,0,string", {'-', '1'}},
        // The target lands just before the buffer.
        {"1,0,from_beginning,post_offset -1", {0x00}},
    };
    for (const Case& c : cases) {
        ByteJumpOptionData data = Parse(c.args);
        Packet* packet = PayloadPacket(LengthThenFill(c.head, 16));
        const uint8_t* before = Payload() + 1;
        detection_cursor = before;
        EXPECT_EQ(ByteJumpOptionEval(&data, packet), 0) << c.args;
        EXPECT_EQ(detection_cursor, before) << c.args;
    }
}

TEST_F(ByteJumpOption, ParsesModifiersAndRefusesBadOnes) {
    ByteJumpOptionData data =
        Parse("4, -2, relative, string, dec, align, multiplier 3, post_offset -7");
    EXPECT_EQ(data.bytes, 4u);
    EXPECT_EQ(data.offset, -2);
    EXPECT_TRUE(data.relative && data.string && data.align);
    EXPECT_EQ(data.base, 10u);
    EXPECT_EQ(data.multiplier, 3u);
    EXPECT_EQ(data.post_offset, -7);
    struct Case {
        const char* args;
        std::string message;
    } const cases[] = {
        {"4", At(" ") + ": Bad arguments to byte_jump: 4\n"},
        {"x,0", At() + ": Unable to parse as byte value x\n"},
        {"11,0", At() + ": byte_jump can't process more than 10 bytes!\n"},
        {"4,y", At() + ": Unable to parse as offset y\n"},
        {"4,0,multiplier 0", At() + ": invalid length multiplier \"multiplier 0\"\n"},
        {"4,0,multiplier ", At() + ": unknown modifier \"multiplier\"\n"},
        {"4,0,multiplier 2x", At() + ": invalid length multiplier \"multiplier 2x\"\n"},
        {"4,0,post_offset z", At() + ": invalid post_offset \"post_offset z\"\n"},
        {"4,0,hex",
         At() + ": hex, dec and oct modifiers must be used in conjunction \n        with the "
                "'string' modifier\n"},
        {"4,0,forward", At() + ": unknown modifier \"forward\"\n"},
    };
    for (const Case& c : cases) {
        ByteJumpOptionData refused{};
        EXPECT_EXIT(ByteJumpOptionParse(c.args, &refused), ::testing::ExitedWithCode(1),
                    FatalOutput(c.message))
            << c.args;
    }
}

TEST(ByteOptionHash, EqualRecordsHashAlikeAndFieldsCount) {
    ByteTestOptionData a{4, 1000, BYTE_TEST_GREATER, 0, 0, 0, 0, 0, 0};
    ByteTestOptionData b = a;
    EXPECT_EQ(ByteTestOptionHash(&a), ByteTestOptionHash(&b));
    b.relative = 1;
    EXPECT_NE(ByteTestOptionHash(&a), ByteTestOptionHash(&b));
    EXPECT_EQ(ByteTestOptionCompare(&a, &b), 1);
    EXPECT_EQ(ByteTestOptionCompare(&a, nullptr), 1);
    ByteJumpOptionData j{2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ByteJumpOptionData k = j;
    EXPECT_EQ(ByteJumpOptionHash(&j), ByteJumpOptionHash(&k));
    EXPECT_EQ(ByteJumpOptionCompare(&j, &k), 0);
    k.post_offset = -2;
    EXPECT_NE(ByteJumpOptionHash(&j), ByteJumpOptionHash(&k));
    EXPECT_EQ(ByteJumpOptionCompare(&j, &k), 1);
}

}  // namespace
}  // namespace ruleopts_test
