// The option-data hash every built-in rule option gives the option table, so
// that rules with equal option records share one.
//
// An option lists its record as 32-bit words (byte flags packed into one
// word, first flag in the highest byte) with its kind number among them; the
// words are folded three at a time with the mix and final steps of Bob
// Jenkins' lookup3 hash.  The first three words seed a, b and c; each further
// group is added after a mix; final closes and the hash is c.  A list of at
// most three words therefore goes through final only.  Nothing allocates.
#pragma once

#include <cstdint>

// Folds words one at a time; Hash() may be taken once all are in.
class OptionHashState {
  public:
    void Add(uint32_t word);
    uint32_t Hash() const;

  private:
    uint32_t a_ = 0, b_ = 0, c_ = 0;
    uint32_t pending_[3] = {0, 0, 0};
    int pending_count_ = 0;
    bool seeded_ = false;
};

// Hash of `count` words, as described above.
uint32_t OptionDataHash(const uint32_t* words, int count);

// Four flag bytes in one word, the first in the highest byte.
inline uint32_t PackFlagBytes(uint8_t first, uint8_t second, uint8_t third, uint8_t fourth) {
    return (static_cast<uint32_t>(first) << 24) | (static_cast<uint32_t>(second) << 16) |
           (static_cast<uint32_t>(third) << 8) | fourth;
}
