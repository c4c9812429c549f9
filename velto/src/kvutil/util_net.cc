// Address text and buffer appending.
#include "util_net.h"

#include <arpa/inet.h>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// INET6_ADDRSTRLEN bytes each, so an IPv6 form would fit as well.
constexpr size_t ADDRESS_TEXT_SIZE = 46;

// The decimal text of every octet value, so an address is four copies.
struct OctetText {
    char digits[3];
    uint8_t length;
};

constexpr auto kOctetTexts = [] {
    std::array<OctetText, 256> texts{};
    for (int value = 0; value < 256; value++) {
        OctetText& text = texts[value];
        text.length = value >= 100 ? 3 : value >= 10 ? 2 : 1;
        for (int i = text.length - 1, rest = value; i >= 0; i--, rest /= 10) {
            text.digits[i] = static_cast<char>('0' + rest % 10);
        }
    }
    return texts;
}();

}  // namespace

char* WriteIpv4Text(char* out, uint32_t address) {
    const auto* octets = reinterpret_cast<const uint8_t*>(&address);
    for (int i = 0; i < 4; i++) {
        if (i != 0) {
            *out++ = '.';
        }
        // All three bytes: those past the octet's length are overwritten by
        // what follows, and the last copy still ends within 15 bytes.
        const OctetText& text = kOctetTexts[octets[i]];
        memcpy(out, text.digits, sizeof text.digits);
        out += text.length;
    }
    return out;
}

const char* ipv4_to_str(uint32_t address) {
    static char buffers[2][ADDRESS_TEXT_SIZE];
    static int next = 0;
    char* text = buffers[next];
    next ^= 1;
    *WriteIpv4Text(text, address) = '\0';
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
