// The alternate decode buffer: the normalized or decompressed payload that a
// preprocessor writes (Packet::alternate_size bytes are valid, with packet
// flag PKT_ALT_DECODE); detection and the payload dumps read it instead of
// the payload.  One buffer for the process, as packets are inspected one at
// a time.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t DECODE_BUFFER_SIZE = 65535;
inline uint8_t decode_buffer[DECODE_BUFFER_SIZE];
