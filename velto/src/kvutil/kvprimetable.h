// Prime tables behind nearest_prime (see kvhashfcn.h).
#pragma once

#include <cstdint>

inline constexpr int PRIME_TABLE_ENTRIES = 1024;

// Entry k is a prime next to k * 8, k * 64, and the largest prime below
// (k + 1) * 1024 and (k + 1) * 131072.
extern const int32_t kPrimeTable8[PRIME_TABLE_ENTRIES];
extern const int32_t kPrimeTable64[PRIME_TABLE_ENTRIES];
extern const int32_t kPrimeTable1024[PRIME_TABLE_ENTRIES];
extern const int32_t kPrimeTable131072[PRIME_TABLE_ENTRIES];
