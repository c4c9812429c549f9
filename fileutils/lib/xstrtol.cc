// xstrtoul: strtoul with a sign check, classified errors and size suffixes.
#include "xstrtol.h"

#include <cassert>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kLargestBase = 36;
constexpr unsigned kBinaryBase = 1024;
constexpr unsigned kDecimalBase = 1000;
constexpr uint64_t kBlockSize = 512;

// Multiplies *value by factor, saturating at UINT64_MAX.
int scale_by(uint64_t* value, uint64_t factor) {
    if (*value > UINT64_MAX / factor) {
        *value = UINT64_MAX;
        return NUM_OVERFLOW;
    }
    *value *= factor;
    return NUM_OK;
}

int scale_by_power(uint64_t* value, unsigned base, int power) {
    int result = NUM_OK;
    for (int i = 0; i < power; ++i) {
        result |= scale_by(value, base);
    }
    return result;
}

// The power of the size base a suffix letter stands for, or -1 when the
// letter is not a power suffix.
int power_of_letter(char letter) {
    switch (letter) {
        case 'k':
        case 'K':
            return 1;
        case 'M':
        case 'm':
            return 2;
        case 'G':
        case 'g':
            return 3;
        case 'T':
        case 't':
            return 4;
        case 'P':
            return 5;
        case 'E':
            return 6;
        case 'Z':
            return 7;
        case 'Y':
            return 8;
        default:
            return -1;
    }
}

}  // namespace

XstrtoulResult xstrtoul(const char* text, char** end, int base, uint64_t* value,
                        const char* suffixes) {
    assert(0 <= base && base <= kLargestBase && "strtol_base");
    char* local_end;
    char** p = end != nullptr ? end : &local_end;

    const char* q = text;
    while (isspace(static_cast<unsigned char>(*q))) {
        ++q;
    }
    if (*q == '-') {
        return NUM_INVALID;
    }

    errno = 0;
    uint64_t number = strtoul(text, p, base);
    int result = NUM_OK;
    if (*p == text) {
        // No digits: a lone suffix letter stands for one unit of it ("k" is 1024).
        if (suffixes != nullptr && **p != '\0' && strchr(suffixes, **p) != nullptr) {
            number = 1;
        } else {
            return NUM_INVALID;
        }
    } else if (errno != 0) {
        if (errno != ERANGE) {
            return NUM_INVALID;
        }
        result = NUM_OVERFLOW;
    }

    if (suffixes == nullptr) {
        *value = number;
        return static_cast<XstrtoulResult>(result);
    }
    if (**p == '\0') {
        *value = number;
        return static_cast<XstrtoulResult>(result);
    }

    char letter = **p;
    if (strchr(suffixes, letter) == nullptr) {
        *value = number;
        return static_cast<XstrtoulResult>(result | NUM_BAD_SUFFIX);
    }

    unsigned size_base = kBinaryBase;
    int consumed = 1;
    if (strchr(suffixes, '0') != nullptr) {
        // "kB" and "kD" are powers of 1000; "KiB" stays a power of 1024.
        if ((*p)[1] == 'i' && (*p)[2] == 'B') {
            consumed = 3;
        } else if ((*p)[1] == 'B' || (*p)[1] == 'D') {
            size_base = kDecimalBase;
            consumed = 2;
        }
    }

    int scale_result;
    switch (letter) {
        case 'b':
            scale_result = scale_by(&number, kBlockSize);
            break;
        case 'B':
            scale_result = scale_by(&number, kBinaryBase);
            break;
        case 'c':
            scale_result = NUM_OK;
            break;
        case 'w':
            scale_result = scale_by(&number, 2);
            break;
        default: {
            int power = power_of_letter(letter);
            if (power < 0) {
                *value = number;
                return static_cast<XstrtoulResult>(result | NUM_BAD_SUFFIX);
            }
            scale_result = scale_by_power(&number, size_base, power);
        }
    }
    result |= scale_result;
    *p += consumed;
    if (**p != '\0') {
        result |= NUM_BAD_SUFFIX;
    }
    *value = number;
    return static_cast<XstrtoulResult>(result);
}
