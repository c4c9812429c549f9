// Address text and buffer appending: small text builders for packet displays,
// alert lines and the preprocessors' report buffers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "messages_alloc.h"

// Dotted-decimal text of an IPv4 address in network byte order.  The result
// lives in one of two static buffers used in turn, so two consecutive results
// can stand in one message; the third call overwrites the first.  Not reentrant.
const char* ipv4_to_str(uint32_t address);

// Appends formatted text after the NUL that ends the buffer's current text.
// Returns the formatting count of the appended text (possibly larger than what
// fitted), or -1 for an absent buffer, size 0, or no NUL within the size, in
// which case nothing changes.  The last byte of the buffer is always NUL.
int buf_append_printf(char* buffer, size_t size, const char* format, ...) VELTO_PRINTF(3, 4);
