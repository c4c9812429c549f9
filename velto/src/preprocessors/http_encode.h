// The `http_encode` rule option: `http_encode: uri|header|cookie,
// WORD[|WORD...]` matches when the named HTTP buffer of the packet carries
// one of the encodings listed (utf8, double_encode, non_ascii, base36,
// uencode, bare_byte, iis_encode), as HTTP normalization recorded them.  A
// word with a leading "!" clears its encoding from the list instead; "|"
// and "!" do not mix.  Registered by each policy's http_inspect global
// line; every parse error ends the program with the rule file's name and
// line.
#pragma once

#include <cstddef>
#include <cstdint>

struct Packet;

extern "C" {

// The option's data (owned by the rule option).
struct HttpEncodeData {
    uint32_t buffer;  // HttpBufferId: URI, header or cookie
    uint32_t mask;    // HTTP_ENCODE_TYPE_* bits
};

}  // extern "C"

static_assert(sizeof(HttpEncodeData) == 8);
static_assert(offsetof(HttpEncodeData, mask) == 4);

// Parses `text` into a new HttpEncodeData at *data: 0.
int HttpEncodeInit(char* keyword, char* text, void** data);
// 1 when a filled buffer of the option's kind (below the packet's HTTP
// buffer count) carries one of the option's encodings, else 0.
int HttpEncodeEval(Packet* packet, const uint8_t** cursor, void* data);
void HttpEncodeFree(void* data);
