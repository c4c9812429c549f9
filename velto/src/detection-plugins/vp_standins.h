// What the payload options read of HTTP inspection and the payload
// normalizers, which are not built yet: the alternate decode buffer, the ten
// per-packet HTTP buffers and the file data pointer.  The preprocessors that
// fill them will own these definitions; until then they stay empty unless a
// test fills them.  Nothing here may be relied on as being a stand-in.
#pragma once

#include <cstddef>
#include <cstdint>

// Room of the alternate decode buffer: the largest IPv4 datagram.
inline constexpr size_t DECODE_BUFFER_SIZE = 65535;
extern uint8_t decode_buffer[DECODE_BUFFER_SIZE];

// Index of each HTTP buffer; the index is also the buffer's bit in an
// option's HTTP mask.
enum HttpBufferId {
    HTTP_BUFFER_URI = 0,
    HTTP_BUFFER_RAW_URI = 1,
    HTTP_BUFFER_HEADER = 2,
    HTTP_BUFFER_RAW_HEADER = 3,
    HTTP_BUFFER_CLIENT_BODY = 4,
    HTTP_BUFFER_METHOD = 5,
    HTTP_BUFFER_COOKIE = 6,
    HTTP_BUFFER_RAW_COOKIE = 7,
    HTTP_BUFFER_STAT_CODE = 8,
    HTTP_BUFFER_STAT_MSG = 9,
    HTTP_BUFFER_MAX = 10,
};

struct HttpBuffer {
    const uint8_t* data;
    uint16_t length;
    uint32_t encoding;
};

// Valid up to the packet's http_buffer_count for the current detection pass.
extern HttpBuffer http_buffers[HTTP_BUFFER_MAX];

// Start of the response body HTTP inspection marked for the packet, or
// nullptr; cleared for every packet before preprocessing.
extern const uint8_t* file_data_ptr;
