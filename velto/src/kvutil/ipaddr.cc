// IP address values.
//
// The text rules follow the configuration language: a "/" introduces a
// prefix length or a dotted/colon mask; without it an IPv4 address takes a
// mask after ':' or a blank, an IPv6 address only after a blank.  Leading
// blanks and '[' are skipped so that list syntax can be handed in unchanged.
#include "ipaddr.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int WORD_BITS = 32;
constexpr int INVALID_PREFIX = -1;
constexpr size_t IPV4_TEXT_MINIMUM = 16;
constexpr size_t IPV6_TEXT_MINIMUM = 40;
constexpr int IPV6_GROUPS = 8;

bool IsBlank(char c) {
    return isspace(static_cast<unsigned char>(c)) != 0;
}

bool HasTwoColons(const char* text) {
    const char* first = strchr(text, ':');
    return first != nullptr && strchr(first + 1, ':') != nullptr;
}

int FamilyOfText(const char* text) {
    if (HasTwoColons(text)) {
        return IPADDR_FAMILY_IPV6;
    }
    if (strchr(text, '.') != nullptr) {
        return IPADDR_FAMILY_IPV4;
    }
    return 0;
}

int FullBits(int family) {
    return family == IPADDR_FAMILY_IPV4 ? IPADDR_IPV4_BITS : IPADDR_IPV6_BITS;
}

size_t FamilyBytes(int family) {
    return family == IPADDR_FAMILY_IPV4 ? IPADDR_IPV4_BYTES : IPADDR_IPV6_BYTES;
}

// Cuts blanks off the end of the address part that ends at `end`.
void CutTrailingBlanks(char* start, char* end) {
    *end = '\0';
    while (end > start && IsBlank(end[-1])) {
        *--end = '\0';
    }
}

char* SkipBlanks(char* text) {
    while (IsBlank(*text)) {
        ++text;
    }
    return text;
}

uint32_t LoadWord(const uint8_t* bytes, int word) {
    uint32_t value;
    memcpy(&value, bytes + word * 4, sizeof value);
    return ntohl(value);
}

void StoreWord(uint8_t* bytes, int word, uint32_t value) {
    value = htonl(value);
    memcpy(bytes + word * 4, &value, sizeof value);
}

// Leading `bits` one bits of a 32-bit word (bits 0..32).
uint32_t WordMask(int bits) {
    return bits <= 0 ? 0 : bits >= WORD_BITS ? 0xffffffffu : ~(0xffffffffu >> bits);
}

// Prefix length of a mask written as an address, or INVALID_PREFIX when it is
// unreadable or not a run of leading one bits.
int MaskTextPrefix(const char* text) {
    uint8_t bytes[IPADDR_IPV6_BYTES] = {};
    int family = HasTwoColons(text)             ? IPADDR_FAMILY_IPV6
                 : strchr(text, '.') != nullptr ? IPADDR_FAMILY_IPV4
                                                : 0;
    if (family == 0 ||
        inet_pton(family == IPADDR_FAMILY_IPV4 ? AF_INET : AF_INET6, text, bytes) != 1) {
        return INVALID_PREFIX;
    }
    int words = static_cast<int>(FamilyBytes(family) / 4);
    int prefix = 0;
    for (int word = 0; word < words; ++word) {
        prefix += __builtin_popcount(LoadWord(bytes, word));
    }
    for (int word = 0; word < words; ++word) {
        if (LoadWord(bytes, word) != WordMask(prefix - word * WORD_BITS)) {
            return INVALID_PREFIX;
        }
    }
    return prefix;
}

// Reads the text after "/": a decimal prefix length or a mask in address form.
int SlashMaskPrefix(const char* text, int family, int* status) {
    unsigned char first = static_cast<unsigned char>(*text);
    if (family == IPADDR_FAMILY_IPV4 ? !isdigit(first) : !isxdigit(first)) {
        *status = IPADDR_BAD_MASK_CHARACTER;
        return INVALID_PREFIX;
    }
    if (strchr(text, '.') == nullptr && strchr(text, ':') == nullptr) {
        long value = strtol(text, nullptr, 10);
        // Out-of-range values are refused later; keep them visibly out of range.
        return value > IPADDR_IPV6_BITS ? IPADDR_IPV6_BITS + 1 : static_cast<int>(value);
    }
    return MaskTextPrefix(text);
}

// Reads the mask after a ':' (IPv4) or blank separator.
int SeparatedMaskPrefix(const char* text, int family) {
    unsigned char first = static_cast<unsigned char>(*text);
    if (family == IPADDR_FAMILY_IPV4 && !isdigit(first)) {
        return IPADDR_IPV4_BITS;
    }
    if (family == IPADDR_FAMILY_IPV6 && !isxdigit(first) && first != ':') {
        return IPADDR_IPV6_BITS;
    }
    return MaskTextPrefix(text);
}

char* FindSeparator(char* text, int family) {
    if (family == IPADDR_FAMILY_IPV4) {
        char* colon = strchr(text, ':');
        if (colon != nullptr) {
            return colon;
        }
    }
    for (char* c = text; *c != '\0'; ++c) {
        if (IsBlank(*c)) {
            return c;
        }
    }
    return nullptr;
}

void MaskAddress(IpAddr* record) {
    int words = static_cast<int>(IPADDR_IPV6_BYTES / 4);
    for (int word = 0; word < words; ++word) {
        StoreWord(record->address, word,
                  LoadWord(record->address, word) & WordMask(record->bits - word * WORD_BITS));
    }
}

// Parses the working copy `text` (modified in place).
int ParseCopy(char* text, IpAddr* record) {
    int family = FamilyOfText(text);
    if (family == 0) {
        return IPADDR_BAD_ADDRESS;
    }
    while (IsBlank(*text) || *text == '[') {
        ++text;
    }
    int status = IPADDR_OK;
    int prefix = FullBits(family);
    char* slash = strchr(text, '/');
    if (slash != nullptr) {
        CutTrailingBlanks(text, slash);
        prefix = SlashMaskPrefix(SkipBlanks(slash + 1), family, &status);
        if (status != IPADDR_OK) {
            return status;
        }
    } else if (char* separator = FindSeparator(text, family); separator != nullptr) {
        char* mask = SkipBlanks(separator + 1);
        CutTrailingBlanks(text, separator);
        prefix = SeparatedMaskPrefix(mask, family);
    }
    memset(record->address, 0, sizeof record->address);
    if (inet_pton(family == IPADDR_FAMILY_IPV4 ? AF_INET : AF_INET6, text, record->address) != 1) {
        return IPADDR_BAD_ADDRESS;
    }
    if (prefix < 0 || prefix > FullBits(family)) {
        return IPADDR_BAD_PREFIX;
    }
    record->family = family;
    record->bits = prefix;
    MaskAddress(record);
    return IPADDR_OK;
}

}  // namespace

int IpAddrParse(const char* text, IpAddr* record) {
    if (text == nullptr || record == nullptr) {
        return IPADDR_BAD_ARGUMENT;
    }
    char* copy = strdup(text);
    if (copy == nullptr) {
        return IPADDR_NO_MEMORY;
    }
    int status = ParseCopy(copy, record);
    free(copy);
    return status;
}

IpAddr* IpAddrNew(const char* text, int* status) {
    int result = IPADDR_BAD_ARGUMENT;
    IpAddr* record = nullptr;
    if (text != nullptr) {
        record = static_cast<IpAddr*>(calloc(1, sizeof(IpAddr)));
        result = record == nullptr ? IPADDR_NO_MEMORY : IpAddrParse(text, record);
        if (result != IPADDR_OK) {
            free(record);
            record = nullptr;
        }
    }
    if (status != nullptr) {
        *status = result;
    }
    return record;
}

void IpAddrFree(IpAddr* record) {
    free(record);
}

int IpAddrCopy(IpAddr* destination, const IpAddr* source) {
    if (destination == nullptr || source == nullptr) {
        return IPADDR_BAD_ARGUMENT;
    }
    *destination = *source;
    return IPADDR_OK;
}

int IpAddrSetRaw(IpAddr* record, const uint8_t* bytes, int family) {
    if (record == nullptr || bytes == nullptr ||
        (family != IPADDR_FAMILY_IPV4 && family != IPADDR_FAMILY_IPV6)) {
        return IPADDR_BAD_ARGUMENT;
    }
    record->family = family;
    record->bits = FullBits(family);
    memset(record->address, 0, sizeof record->address);
    memcpy(record->address, bytes, FamilyBytes(family));
    return IPADDR_OK;
}

IpAddr* IpAddrNewRaw(const uint8_t* bytes, int family, int* status) {
    int result = IPADDR_BAD_ARGUMENT;
    IpAddr* record = nullptr;
    if (bytes != nullptr) {
        record = static_cast<IpAddr*>(calloc(1, sizeof(IpAddr)));
        result = record == nullptr ? IPADDR_NO_MEMORY : IpAddrSetRaw(record, bytes, family);
        if (result != IPADDR_OK) {
            free(record);
            record = nullptr;
        }
    }
    if (status != nullptr) {
        *status = result;
    }
    return record;
}

int IpAddrIsMapped(const IpAddr* record) {
    if (record == nullptr || record->family == IPADDR_FAMILY_IPV4) {
        return 0;
    }
    static const uint8_t zeros[10] = {};
    if (memcmp(record->address, zeros, sizeof zeros) != 0) {
        return 0;
    }
    uint8_t a = record->address[10];
    uint8_t b = record->address[11];
    return (a == 0xff && b == 0xff) || (a == 0 && b == 0) ? 1 : 0;
}

int IpAddrContains(const IpAddr* network, const IpAddr* address) {
    if (network == nullptr || address == nullptr) {
        return IPADDR_INSIDE;
    }
    const uint8_t* bytes = address->address;
    if (network->family != address->family) {
        if (network->family != IPADDR_FAMILY_IPV4 || !IpAddrIsMapped(address)) {
            return IPADDR_BAD_ARGUMENT;
        }
        bytes += IPADDR_IPV6_BYTES - IPADDR_IPV4_BYTES;  // the embedded IPv4 address
    }
    int full_words = network->bits / WORD_BITS;
    for (int word = 0; word < full_words; ++word) {
        if (LoadWord(network->address, word) != LoadWord(bytes, word)) {
            return IPADDR_OUTSIDE;
        }
    }
    int rest = network->bits % WORD_BITS;
    if (rest != 0 &&
        LoadWord(network->address, full_words) != (LoadWord(bytes, full_words) & WordMask(rest))) {
        return IPADDR_OUTSIDE;
    }
    return IPADDR_INSIDE;
}

void IpAddrFormatRaw(int family, const uint8_t* bytes, char* buffer, size_t length) {
    if (buffer == nullptr || length == 0) {
        return;
    }
    buffer[0] = '\0';
    if (bytes == nullptr) {
        return;
    }
    if (family == IPADDR_FAMILY_IPV4 && length >= IPV4_TEXT_MINIMUM) {
        snprintf(buffer, length, "%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
    } else if (family == IPADDR_FAMILY_IPV6 && length >= IPV6_TEXT_MINIMUM) {
        size_t used = 0;
        for (int group = 0; group < IPV6_GROUPS; ++group) {
            used +=
                static_cast<size_t>(snprintf(buffer + used, length - used, group ? ":%04x" : "%04x",
                                             bytes[2 * group] << 8 | bytes[2 * group + 1]));
        }
    }
}

const char* IpAddrToText(const IpAddr* record) {
    static char text[IPADDR_TEXT_SIZE];
    if (record == nullptr) {
        return nullptr;
    }
    IpAddrFormatRaw(record->family, record->address, text, sizeof text);
    return text;
}
