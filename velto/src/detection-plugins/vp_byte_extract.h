// Reading numbers out of an inspected buffer, for byte_test, byte_jump and
// the other options that read bytes: a binary integer of 1 to 4 bytes, or a
// number written in 1 to 10 characters of text.  Also the choice of buffer
// these options share.  Nothing allocates; nothing reads outside
// [start, end).
#pragma once

#include <cstdint>

struct Packet;

inline constexpr int BYTE_EXTRACT_BAD_COUNT = -1;
inline constexpr int BYTE_EXTRACT_BAD_ENDIANNESS = -2;
inline constexpr int BYTE_EXTRACT_OUT_OF_BOUNDS = -3;

inline constexpr uint32_t BYTE_ORDER_BIG = 0;
inline constexpr uint32_t BYTE_ORDER_LITTLE = 1;
// Characters a text number may span (the 32-bit decimal maximum).
inline constexpr uint32_t TEXT_NUMBER_MAX_CHARS = 10;
inline constexpr int BINARY_NUMBER_MAX_BYTES = 4;

// 0 and the unsigned number in *out; else, tested in this order,
// BYTE_EXTRACT_BAD_ENDIANNESS, BYTE_EXTRACT_OUT_OF_BOUNDS (the read does not
// lie wholly in [start, end)), BYTE_EXTRACT_BAD_COUNT (bytes not 1 to 4).
int ExtractBinaryNumber(uint32_t endianness, int32_t bytes, const uint8_t* position,
                        const uint8_t* start, const uint8_t* end, uint32_t* out);

// The number of characters the conversion consumed (leading blanks and a
// sign included; at least 1) and the number, kept in 32 bits, in *out; else,
// tested in this order, BYTE_EXTRACT_BAD_COUNT (characters not 1 to 10),
// BYTE_EXTRACT_OUT_OF_BOUNDS, BYTE_EXTRACT_BAD_COUNT (no digit).
int ExtractTextNumber(uint32_t characters, int32_t base, const uint8_t* position,
                      const uint8_t* start, const uint8_t* end, uint32_t* out);

// As ExtractTextNumber, with the full converted value: a text number that
// does not fit 32 bits (or carries a minus sign) sets *overflow.
int ExtractTextNumberWide(uint32_t characters, int32_t base, const uint8_t* position,
                          const uint8_t* start, const uint8_t* end, uint64_t* out, bool* overflow);

// The buffer the byte-reading options inspect: the alternate decode buffer
// with the alternate size when the packet uses it (flag PKT_ALT_DECODE) and
// `raw` is false, else the payload with its size.
struct InspectedBuffer {
    const uint8_t* start;
    const uint8_t* end;
};
InspectedBuffer SelectInspectedBuffer(const Packet* packet, bool raw);

// Resolves the base of a read: the buffer start, or, when `relative` and the
// detection cursor is set, the cursor, which must lie in [start, end).
// Answers false when it does not.  *base_offset is the base's distance from
// the buffer start.
bool ResolveReadBase(const InspectedBuffer& buffer, bool relative, int64_t* base_offset);
