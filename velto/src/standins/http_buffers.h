// Stand-in for the per-packet buffers HTTP inspection fills: the ten HTTP
// buffers of the current detection pass.  Until HTTP inspection lands
// nothing fills them but tests.  Replaced by HTTP inspection.
#pragma once

#include <cstdint>

inline constexpr int HTTP_BUFFER_COUNT = 10;

struct HttpBuffer {
    const uint8_t* buf;
    uint16_t length;
    uint32_t encode_type;
};

// Valid below the packet's HTTP buffer count.
extern HttpBuffer http_buffers[HTTP_BUFFER_COUNT];
