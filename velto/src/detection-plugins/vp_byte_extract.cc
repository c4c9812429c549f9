// Number extraction and buffer choice of the byte-reading options.
#include "detection-plugins/vp_byte_extract.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "decode.h"
#include "detect.h"
#include "kvutil/str_search.h"

namespace {

// The read of `count` units at `position` lies wholly in [start, end).
bool ReadInside(const uint8_t* position, uint32_t count, const uint8_t* start, const uint8_t* end) {
    if (position == nullptr || start == nullptr || end == nullptr || count == 0) {
        return false;
    }
    if (position < start || position >= end) {
        return false;
    }
    return static_cast<uint64_t>(end - position) >= count;
}

}  // namespace

int ExtractBinaryNumber(uint32_t endianness, int32_t bytes, const uint8_t* position,
                        const uint8_t* start, const uint8_t* end, uint32_t* out) {
    if (endianness > BYTE_ORDER_LITTLE) {
        return BYTE_EXTRACT_BAD_ENDIANNESS;
    }
    if (bytes >= 1 && !ReadInside(position, static_cast<uint32_t>(bytes), start, end)) {
        return BYTE_EXTRACT_OUT_OF_BOUNDS;
    }
    if (bytes < 1 || bytes > BINARY_NUMBER_MAX_BYTES) {
        return BYTE_EXTRACT_BAD_COUNT;
    }
    uint32_t value = 0;
    for (int32_t i = 0; i < bytes; i++) {
        int32_t index = endianness == BYTE_ORDER_BIG ? i : bytes - 1 - i;
        value = (value << 8) | position[index];
    }
    *out = value;
    return 0;
}

int ExtractTextNumberWide(uint32_t characters, int32_t base, const uint8_t* position,
                          const uint8_t* start, const uint8_t* end, uint64_t* out, bool* overflow) {
    if (characters < 1 || characters > TEXT_NUMBER_MAX_CHARS) {
        return BYTE_EXTRACT_BAD_COUNT;
    }
    if (!ReadInside(position, characters, start, end)) {
        return BYTE_EXTRACT_OUT_OF_BOUNDS;
    }
    char text[TEXT_NUMBER_MAX_CHARS + 1];
    memcpy(text, position, characters);
    text[characters] = '\0';
    char* stop = nullptr;
    errno = 0;
    unsigned long value = strtoul(text, &stop, base);
    if (stop == text) {
        return BYTE_EXTRACT_BAD_COUNT;
    }
    // strtoul negates a minus-signed number into a huge value: for a length
    // field that is as wrong as a number past 32 bits.
    bool negative = memchr(text, '-', static_cast<size_t>(stop - text)) != nullptr;
    *overflow = errno == ERANGE || value > UINT32_MAX || (negative && value != 0);
    *out = value;
    return static_cast<int>(stop - text);
}

int ExtractTextNumber(uint32_t characters, int32_t base, const uint8_t* position,
                      const uint8_t* start, const uint8_t* end, uint32_t* out) {
    uint64_t wide = 0;
    bool overflow = false;
    int consumed = ExtractTextNumberWide(characters, base, position, start, end, &wide, &overflow);
    if (consumed > 0) {
        *out = static_cast<uint32_t>(wide);
    }
    return consumed;
}

InspectedBuffer SelectInspectedBuffer(const Packet* packet, bool raw) {
    if ((packet->flags & PKT_ALT_DECODE) && !raw) {
        return {decode_buffer, decode_buffer + packet->alternate_size};
    }
    if (packet->payload == nullptr) {
        return {nullptr, nullptr};
    }
    return {packet->payload, packet->payload + packet->payload_size};
}

bool ResolveReadBase(const InspectedBuffer& buffer, bool relative, int64_t* base_offset) {
    *base_offset = 0;
    if (!relative || detection_cursor == nullptr) {
        return true;
    }
    if (buffer.start == nullptr || detection_cursor < buffer.start ||
        detection_cursor >= buffer.end) {
        return false;
    }
    *base_offset = detection_cursor - buffer.start;
    return true;
}
