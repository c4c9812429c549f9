// Address text and buffer appending: small text builders for packet displays,
// alert lines and the preprocessors' report buffers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "messages_alloc.h"

// Longest dotted-decimal text of an IPv4 address, without its NUL.
inline constexpr size_t IPV4_TEXT_LENGTH = 15;

// Decimal digits of `value` at `out`, without a NUL: the end of the digits.
// At most 20 digits.
inline char* WriteDecimal(char* out, uint64_t value) {
    char digits[20];
    char* start = digits + sizeof digits;
    do {
        *--start = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    size_t length = static_cast<size_t>(digits + sizeof digits - start);
    for (size_t i = 0; i < length; i++) {
        out[i] = start[i];
    }
    return out + length;
}

// Upper-case hexadecimal digits of `value` at `out`, without leading zeros
// or a NUL: the end of the digits.  At most 16 digits.
inline char* WriteHex(char* out, uint64_t value) {
    int length = 1;
    while (length < 16 && (value >> (4 * length)) != 0) {
        length++;
    }
    for (int i = length - 1; i >= 0; i--) {
        out[i] = "0123456789ABCDEF"[value & 0xF];
        value >>= 4;
    }
    return out + length;
}

// The low `width` decimal digits of `value`, zero-padded, at `out` without a
// NUL: the end of the digits.
inline char* WriteZeroPadded(char* out, uint32_t value, int width) {
    for (int i = width - 1; i >= 0; i--) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

// Dotted-decimal text of an IPv4 address in network byte order at `out`,
// without a NUL: the end of the text.  Any of the IPV4_TEXT_LENGTH bytes at
// `out` may be written, also past the end of a shorter text.
char* WriteIpv4Text(char* out, uint32_t address);

// Dotted-decimal text of an IPv4 address in network byte order.  The result
// lives in one of two static buffers used in turn, so two consecutive results
// can stand in one message; the third call overwrites the first.  Not reentrant.
const char* ipv4_to_str(uint32_t address);

// Appends formatted text after the NUL that ends the buffer's current text.
// Returns the formatting count of the appended text (possibly larger than what
// fitted), or -1 for an absent buffer, size 0, or no NUL within the size, in
// which case nothing changes.  The last byte of the buffer is always NUL.
int buf_append_printf(char* buffer, size_t size, const char* format, ...) VELTO_PRINTF(3, 4);
