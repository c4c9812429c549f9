// The ten HTTP buffers: what HTTP inspection found in the request or
// response being inspected, for the content, pcre, uricontent, urilen and
// http_encode options (each buffer's index is its bit in a rule's HTTP
// buffer mask) and for loaded libraries, which get the buffers' addresses:
// the array stays in place for the life of the process.  Valid below the
// packet's HTTP buffer count, during the detection run that HTTP inspection
// starts; every pointer points into the packet payload or into one of HTTP
// normalization's static buffers.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct HttpBuffer {
    const uint8_t* buf;
    uint16_t length;
    uint32_t encode_type;  // the HTTP_ENCODE_TYPE_* bits normalization met (0 for raw buffers)
};

enum HttpBufferId {
    HTTP_BUFFER_ID_URI = 0,
    HTTP_BUFFER_ID_RAW_URI = 1,
    HTTP_BUFFER_ID_HEADER = 2,
    HTTP_BUFFER_ID_RAW_HEADER = 3,
    HTTP_BUFFER_ID_CLIENT_BODY = 4,
    HTTP_BUFFER_ID_METHOD = 5,
    HTTP_BUFFER_ID_COOKIE = 6,
    HTTP_BUFFER_ID_RAW_COOKIE = 7,
    HTTP_BUFFER_ID_STAT_CODE = 8,
    HTTP_BUFFER_ID_STAT_MSG = 9,
};

inline constexpr int HTTP_BUFFER_COUNT = 10;

extern HttpBuffer http_buffers[HTTP_BUFFER_COUNT];

}  // extern "C"

static_assert(sizeof(HttpBuffer) == 16);
static_assert(offsetof(HttpBuffer, buf) == 0);
static_assert(offsetof(HttpBuffer, length) == 8);
static_assert(offsetof(HttpBuffer, encode_type) == 12);
