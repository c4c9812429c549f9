// The http_encode option in process: what each argument text parses to,
// which buffers and encodings make it match, and its fatal messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "decode.h"
#include "http_buffers.h"
#include "parse_report.h"
#include "preprocessors/http_encode.h"
#include "preprocessors/http_inspect.h"

namespace {

HttpEncodeData Parse(const std::string& text) {
    std::string copy = text;
    char keyword[] = "http_encode";
    void* data = nullptr;
    EXPECT_EQ(HttpEncodeInit(keyword, copy.data(), &data), 0);
    HttpEncodeData parsed = *static_cast<HttpEncodeData*>(data);
    HttpEncodeFree(data);
    return parsed;
}

TEST(HttpEncode, ArgumentsGiveTheBufferAndTheEncodings) {
    struct Case {
        const char* text;
        uint32_t buffer;
        uint32_t mask;
    } kCases[] = {
        {"uri, utf8|bare_byte", HTTP_BUFFER_ID_URI,
         HTTP_ENCODE_TYPE_UTF8 | HTTP_ENCODE_TYPE_BARE_BYTE},
        {"HEADER, Double_Encode", HTTP_BUFFER_ID_HEADER, HTTP_ENCODE_TYPE_DOUBLE},
        {"cookie, iis_encode|non_ascii|base36|uencode", HTTP_BUFFER_ID_COOKIE,
         HTTP_ENCODE_TYPE_IIS_UNICODE | HTTP_ENCODE_TYPE_NONASCII | HTTP_ENCODE_TYPE_BASE36 |
             HTTP_ENCODE_TYPE_UENCODE},
        {"body, utf8", HTTP_BUFFER_ID_URI, HTTP_ENCODE_TYPE_UTF8},  // other words: the URI
        {"uri, !utf8", HTTP_BUFFER_ID_URI, 0},
        {"uri, ! utf8", HTTP_BUFFER_ID_URI, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        HttpEncodeData data = Parse(c.text);
        EXPECT_EQ(data.buffer, c.buffer);
        EXPECT_EQ(data.mask, c.mask);
    }
}

TEST(HttpEncode, MatchesOnlyTheEncodingsOfItsOwnBuffer) {
    const uint8_t kBytes[] = "abc";
    auto fill = [&](int id, uint32_t encodings) {
        http_buffers[id] = {.buf = kBytes, .length = 3, .encode_type = encodings};
    };
    struct Case {
        const char* name;
        const char* text;
        int buffer;  // the buffer carrying the encodings
        uint32_t encodings;
        int count;  // the packet's HTTP buffer count
        int matches;
    } kCases[] = {
        {"utf8 in the URI", "uri, utf8|bare_byte", HTTP_BUFFER_ID_URI, HTTP_ENCODE_TYPE_UTF8, 8, 1},
        {"bare byte in the URI", "uri, utf8|bare_byte", HTTP_BUFFER_ID_URI,
         HTTP_ENCODE_TYPE_BARE_BYTE, 8, 1},
        {"another encoding", "uri, utf8|bare_byte", HTTP_BUFFER_ID_URI, HTTP_ENCODE_TYPE_BASE36, 8,
         0},
        {"the raw URI is never looked at", "uri, utf8", HTTP_BUFFER_ID_RAW_URI,
         HTTP_ENCODE_TYPE_UTF8, 8, 0},
        {"the header", "header, uencode", HTTP_BUFFER_ID_HEADER, HTTP_ENCODE_TYPE_UENCODE, 8, 1},
        {"the header seen by a URI option", "uri, uencode", HTTP_BUFFER_ID_HEADER,
         HTTP_ENCODE_TYPE_UENCODE, 8, 0},
        {"the cookie", "cookie, non_ascii", HTTP_BUFFER_ID_COOKIE, HTTP_ENCODE_TYPE_NONASCII, 8, 1},
        {"the cookie beyond the buffer count", "cookie, non_ascii", HTTP_BUFFER_ID_COOKIE,
         HTTP_ENCODE_TYPE_NONASCII, 6, 0},
        {"no buffers", "uri, utf8", HTTP_BUFFER_ID_URI, HTTP_ENCODE_TYPE_UTF8, 0, 0},
        {"only a negated word", "uri, !utf8", HTTP_BUFFER_ID_URI, ~0u, 8, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        for (HttpBuffer& buffer : http_buffers) {
            buffer = {};
        }
        fill(c.buffer, c.encodings);
        Packet packet{};
        packet.http_buffer_count = static_cast<uint8_t>(c.count);
        HttpEncodeData data = Parse(c.text);
        EXPECT_EQ(HttpEncodeEval(&packet, nullptr, &data), c.matches);
    }
    for (HttpBuffer& buffer : http_buffers) {
        buffer = {};
    }
}

TEST(HttpEncode, BadArgumentsAreFatal) {
    parse_file_name = "rules.conf";
    parse_file_line = 7;
    struct Case {
        const char* text;
        const char* message;
    } kCases[] = {
        {"uri", "rules.conf \\(7\\): http_encode option takes two parameters "},
        {"uri, utf8|!bare_byte",
         "rules.conf \\(7\\): \"\\|\" is not supported in conjunction with \"!\" for http_encode "
         "option "},
        {"uri, |utf8", "rules.conf \\(7\\): Invalid Parameters for http_encode option "},
        {"uri, utf8|", "rules.conf \\(7\\): Invalid Parameters for http_encode option "},
        {"uri, utf9", "rules.conf\\(7\\): Unknown modifier \"utf9\" for option \"http_encode\""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EXIT(Parse(c.text), testing::ExitedWithCode(1), c.message);
    }
    parse_file_name = nullptr;
    parse_file_line = 0;
}

}  // namespace
