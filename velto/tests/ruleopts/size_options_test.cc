// dsize, urilen, isdataat and file_data: their grammars and refusals, and
// evaluation over payloads, a URI buffer and file data filled in code (HTTP
// inspection fills them in the engine).
#include <gtest/gtest.h>

#include <string>

#include "detection-plugins/vp_dsize_check.h"
#include "detection-plugins/vp_file_data.h"
#include "detection-plugins/vp_isdataat.h"
#include "detection-plugins/vp_option_parse.h"
#include "detection-plugins/vp_urilen_check.h"
#include "ruleopts/ruleopts_fixture.h"

namespace ruleopts_test {
namespace {

// HTTP buffer indices: 0 the URI, 5 the method.
constexpr int kUriBuffer = 0;
constexpr int kMethodBuffer = 5;

using velto_test::PacketBuilder;

class SizeOptions : public RuleOptionTest {
  protected:
    int Dsize(const char* args, size_t size) {
        DsizeOptionData data{};
        DsizeOptionParse(args, &data);
        return DsizeOptionEval(&data, PayloadPacket(std::string(size, 'x')));
    }
    int IsDataAt(const char* args, Packet* packet) {
        IsDataAtOptionData data{};
        IsDataAtOptionParse(args, &data);
        return IsDataAtOptionEval(&data, packet);
    }
};

TEST_F(SizeOptions, DsizeComparesThePayloadSize) {
    struct Case {
        const char* args;
        size_t size;
        int expected;
    } const cases[] = {
        {"300<>400", 300, 1}, {"300<>400", 400, 1},   {"300<>400", 299, 0},
        {"300<>400", 401, 0}, {"300 <> 400", 350, 1}, {">100", 101, 1},
        {">100", 100, 0},     {"< 5", 4, 1},          {"0", 0, 1},
        {"0", 1, 0},          {"400<>300", 350, 0},   {" 7 ", 7, 1},
        {"65537", 1, 1},  // kept modulo 65536
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Dsize(c.args, c.size), c.expected) << c.args << " on " << c.size;
    }
    DsizeOptionData data{};
    DsizeOptionParse(">0", &data);
    Packet* rebuilt = PayloadPacket(std::string(10, 'x'));
    rebuilt->flags |= PKT_REBUILT_STREAM;
    EXPECT_EQ(DsizeOptionEval(&data, rebuilt), 0);
}

TEST_F(SizeOptions, DsizeAndUrilenRefuseMalformedArguments) {
    const char* refused[] = {"<>5", "-1", "5x", "5<>", "", "4294967295", "> x"};
    for (const char* args : refused) {
        SizeTestData data{};
        EXPECT_EXIT(DsizeOptionParse(args, &data), ::testing::ExitedWithCode(1),
                    FatalOutput(At() + ": Invalid 'dsize' argument.\n"))
            << args;
        EXPECT_EXIT(UriLenOptionParse(args, &data), ::testing::ExitedWithCode(1),
                    FatalOutput(At() + ": Invalid 'urilen' argument.\n"))
            << args;
    }
    SizeTestData data{};
    EXPECT_EXIT(DsizeOptionParse(nullptr, &data), ::testing::ExitedWithCode(1),
                FatalOutput(At() + ": Invalid 'dsize' argument.\n"));
}

TEST_F(SizeOptions, UrilenComparesTheUriBufferAndNeedsOne) {
    static const std::string kLongUri = "/" + std::string(600, 'a');
    UriLenOptionData longer{}, shorter{};
    UriLenOptionParse(">512", &longer);
    UriLenOptionParse("<10", &shorter);
    Packet* packet = PayloadPacket(std::string("GET"));
    // Without HTTP buffers no comparison holds, not even "shorter than 10".
    EXPECT_EQ(UriLenOptionEval(&longer, packet), 0);
    EXPECT_EQ(UriLenOptionEval(&shorter, packet), 0);
    http_buffers[kUriBuffer] = {reinterpret_cast<const uint8_t*>(kLongUri.data()),
                                static_cast<uint16_t>(kLongUri.size()), 0};
    packet->http_buffer_count = 1;
    EXPECT_EQ(UriLenOptionEval(&longer, packet), 1);
    EXPECT_EQ(UriLenOptionEval(&shorter, packet), 0);
}

TEST_F(SizeOptions, IsDataAtAsksForDataAtAnOffset) {
    EXPECT_EQ(IsDataAt("10", PayloadPacket(std::string(11, 'x'))), 1);
    EXPECT_EQ(IsDataAt("10", PayloadPacket(std::string(10, 'x'))), 0);
    EXPECT_EQ(IsDataAt("!10", PayloadPacket(std::string(10, 'x'))), 1);
    EXPECT_EQ(IsDataAt("! 10", PayloadPacket(std::string(11, 'x'))), 0);
    Packet* packet = PayloadPacket(std::string(20, 'x'));
    detection_cursor = Payload() + 16;  // a content ended 4 bytes before the end
    EXPECT_EQ(IsDataAt("5,relative", packet), 0);
    EXPECT_EQ(IsDataAt("3, relative", packet), 1);
    EXPECT_EQ(IsDataAt("5", packet), 1);
    detection_cursor = Payload() + 20;  // outside: no answer, negated or not
    EXPECT_EQ(IsDataAt("!5,relative", packet), 0);
    // The decode buffer unless rawbytes.
    packet->flags |= PKT_ALT_DECODE;
    packet->alternate_size = 4;
    detection_cursor = nullptr;
    EXPECT_EQ(IsDataAt("10", packet), 0);
    EXPECT_EQ(IsDataAt("10,rawbytes", packet), 1);
}

TEST_F(SizeOptions, IsDataAtRefusals) {
    struct Case {
        const char* args;
        std::string message;
    } const cases[] = {
        {"70000", At() + ": IsDataAt offset greater than max IPV4 packet size\n"},
        {"-1", At() + ": IsDataAt offset greater than max IPV4 packet size\n"},
        {"x", At() + ": Unable to parse as byte value x\n"},
        {"5,rawbytes,foo", At() + ": unknown modifier \"foo\"\n"},
    };
    for (const Case& c : cases) {
        IsDataAtOptionData data{};
        EXPECT_EXIT(IsDataAtOptionParse(c.args, &data), ::testing::ExitedWithCode(1),
                    FatalOutput(c.message))
            << c.args;
    }
    IsDataAtOptionData data{};
    IsDataAtOptionParse("5, rawbytes, relative", &data);
    EXPECT_EQ(data.flags, ISDATAAT_RAWBYTES_FLAG | ISDATAAT_RELATIVE_FLAG);
}

TEST_F(SizeOptions, FileDataMovesTheCursorToTheBody) {
    Bytes frame = PacketBuilder()
                      .Ethernet()
                      .Ipv4()
                      .Tcp()
                      .Payload(std::string("HTTP/1.0 200 OK\r\n\r\nbody"))
                      .Build();
    Packet* packet = Decoded(frame);
    EXPECT_EQ(FileDataOptionEval(nullptr, packet), 0);  // nothing marked
    file_data_ptr = packet->payload + 19;
    EXPECT_EQ(FileDataOptionEval(nullptr, packet), 1);
    EXPECT_EQ(detection_cursor, packet->payload + 19);
    Packet* icmp =
        Decoded(PacketBuilder().Ethernet().Ipv4().Icmp().Payload(std::string("x")).Build());
    detection_cursor = nullptr;
    file_data_ptr = icmp->payload;
    EXPECT_EQ(FileDataOptionEval(nullptr, icmp), 0);
    EXPECT_EQ(detection_cursor, nullptr);
    FileDataOptionParse(nullptr);
    FileDataOptionParse("  ");
    EXPECT_EXIT(FileDataOptionParse("x"), ::testing::ExitedWithCode(1),
                FatalOutput(At() + ": file_data takes no arguments\n"));
}

}  // namespace
}  // namespace ruleopts_test
