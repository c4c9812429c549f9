// Strict parsing of unsigned numbers with optional size suffixes.  The result
// is classified instead of failing, so each caller words its own diagnostic.
#pragma once

#include <cstdint>

// Result of xstrtoul; the two middle values combine as bits.
enum XstrtoulResult : int {
    NUM_OK = 0,
    NUM_OVERFLOW = 1,             // value (or its scaling) overflowed; value is UINT64_MAX
    NUM_BAD_SUFFIX = 2,           // text follows the number that is not an allowed suffix
    NUM_BAD_SUFFIX_OVERFLOW = 3,  // both
    NUM_INVALID = 4,              // no number, a minus sign, or another conversion error
};

// Parses `text` in `base` (0 to 36; 0 takes C prefixes) into *value.  With
// `end` given, *end is left after the last byte used.  `suffixes` lists the
// allowed suffix letters (b B c w k K m M g G t T P E Z Y; a '0' in the list
// also admits the decimal "kB"/"kD" and binary "KiB" second suffixes); nullptr
// means trailing text is not examined.  *value is set for every result but
// NUM_INVALID.  A base outside 0-36 is an internal error (assertion).
XstrtoulResult xstrtoul(const char* text, char** end, int base, uint64_t* value,
                        const char* suffixes);
