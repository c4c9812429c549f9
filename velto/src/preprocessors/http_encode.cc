// The http_encode rule option (see http_encode.h).  Evaluation reads at
// most seven buffer records; nothing is allocated per packet.
#include "preprocessors/http_encode.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "decode.h"
#include "http_buffers.h"
#include "kvutil/str_search.h"
#include "messages_alloc.h"
#include "parse_report.h"
#include "preprocessors/http_inspect.h"

namespace {

struct BufferWord {
    const char* word;
    uint32_t buffer;
};

constexpr BufferWord kBufferWords[] = {
    {.word = "uri", .buffer = HTTP_BUFFER_ID_URI},
    {.word = "header", .buffer = HTTP_BUFFER_ID_HEADER},
    {.word = "cookie", .buffer = HTTP_BUFFER_ID_COOKIE},
};

struct EncodingWord {
    const char* word;
    uint32_t bit;
};

constexpr EncodingWord kEncodingWords[] = {
    {.word = "utf8", .bit = HTTP_ENCODE_TYPE_UTF8},
    {.word = "double_encode", .bit = HTTP_ENCODE_TYPE_DOUBLE},
    {.word = "non_ascii", .bit = HTTP_ENCODE_TYPE_NONASCII},
    {.word = "base36", .bit = HTTP_ENCODE_TYPE_BASE36},
    {.word = "uencode", .bit = HTTP_ENCODE_TYPE_UENCODE},
    {.word = "bare_byte", .bit = HTTP_ENCODE_TYPE_BARE_BYTE},
    {.word = "iis_encode", .bit = HTTP_ENCODE_TYPE_IIS_UNICODE},
};

constexpr int kParts = 2;
// The buffers an option may look at: URI through cookie.
constexpr int kLastEncodedBuffer = HTTP_BUFFER_ID_COOKIE;

uint32_t BufferOf(const char* word) {
    for (const BufferWord& entry : kBufferWords) {
        if (strcasecmp(word, entry.word) == 0) {
            return entry.buffer;
        }
    }
    return HTTP_BUFFER_ID_URI;
}

void ParseEncodings(const char* keyword, const char* text, HttpEncodeData* data) {
    if (strchr(text, '|') != nullptr) {
        if (strchr(text, '!') != nullptr) {
            ReportParseFatal(PositionLayout::kSpacedParenColon,
                             "\"|\" is not supported in conjunction with \"!\" for %s option \n",
                             keyword);
        }
        size_t length = strlen(text);
        if (text[0] == '|' || text[length - 1] == '|') {
            ReportParseFatal(PositionLayout::kSpacedParenColon,
                             "Invalid Parameters for %s option \n", keyword);
        }
    }
    int count = 0;
    char** words = str_split(text, "|", 0, &count, 0);
    for (int i = 0; i < count; ++i) {
        const char* word = words[i];
        bool negated = word[0] == '!';
        if (negated) {
            ++word;
            while (*word == ' ' || *word == '\t') {
                ++word;
            }
        }
        const EncodingWord* found = nullptr;
        for (const EncodingWord& entry : kEncodingWords) {
            if (strcasecmp(word, entry.word) == 0) {
                found = &entry;
            }
        }
        if (found == nullptr) {
            ReportParseFatal(PositionLayout::kParenColon,
                             "Unknown modifier \"%s\" for option \"%s\"\n", words[i], keyword);
        }
        if (negated) {
            data->mask &= ~found->bit;
        } else {
            data->mask |= found->bit;
        }
    }
    str_split_free(&words, count);
}

}  // namespace

int HttpEncodeInit(char* keyword, char* text, void** data) {
    auto* encode = static_cast<HttpEncodeData*>(calloc(1, sizeof(HttpEncodeData)));
    if (encode == nullptr) {
        ReportParseFatal(PositionLayout::kParenColon, "Failed allocate data for %s option\n",
                         keyword);
    }
    int count = 0;
    char** parts = str_split(text, ",", kParts, &count, 0);
    if (count != kParts) {
        ReportParseFatal(PositionLayout::kSpacedParenColon, "%s option takes two parameters \n",
                         keyword);
    }
    encode->buffer = BufferOf(parts[0]);
    ParseEncodings(keyword, parts[1], encode);
    str_split_free(&parts, count);
    *data = encode;
    return 0;
}

int HttpEncodeEval(Packet* packet, const uint8_t**, void* data) {
    if (packet == nullptr || data == nullptr || packet->http_buffer_count == 0) {
        return 0;
    }
    const auto* encode = static_cast<const HttpEncodeData*>(data);
    for (int i = 0; i < packet->http_buffer_count && i <= kLastEncodedBuffer; ++i) {
        const HttpBuffer& buffer = http_buffers[i];
        if (buffer.buf == nullptr || buffer.length == 0 || i == HTTP_BUFFER_ID_METHOD ||
            static_cast<uint32_t>(i) != encode->buffer) {
            continue;
        }
        if ((buffer.encode_type & encode->mask) != 0) {
            return 1;
        }
    }
    return 0;
}

void HttpEncodeFree(void* data) {
    free(data);
}
