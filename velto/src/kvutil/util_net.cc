// Address text and buffer appending.
#include "util_net.h"

#include <arpa/inet.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// INET6_ADDRSTRLEN bytes each, so an IPv6 form would fit as well.
constexpr size_t ADDRESS_TEXT_SIZE = 46;

}  // namespace

const char* ipv4_to_str(uint32_t address) {
    static char buffers[2][ADDRESS_TEXT_SIZE];
    static int next = 0;
    char* text = buffers[next];
    next ^= 1;
    memset(text, 0, ADDRESS_TEXT_SIZE);
    const uint8_t* octets = reinterpret_cast<const uint8_t*>(&address);
    BoundedPrintf(text, ADDRESS_TEXT_SIZE, "%u.%u.%u.%u", octets[0], octets[1], octets[2],
                  octets[3]);
    return text;
}

int buf_append_printf(char* buffer, size_t size, const char* format, ...) {
    if (buffer == nullptr || size == 0) {
        return -1;
    }
    int length = BoundedStrlen(buffer, static_cast<int>(size));
    if (length < 0) {
        return -1;
    }
    va_list ap;
    va_start(ap, format);
    int count = vsnprintf(buffer + length, size - static_cast<size_t>(length), format, ap);
    va_end(ap);
    buffer[size - 1] = '\0';
    return count;
}
