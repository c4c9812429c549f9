// Seeded hash-function object shared by the chained and the LRU hash tables,
// and the prime picker for row counts and seeds.
//
// Seeds come from the standard random generator (seeded once per process
// from the clock) so that an attacker cannot predict row placement; once the
// driver asks for fixed seeds (hashfunc_use_fixed_seeds, for -H) every new
// object gets the same fixed values, so row placement and iteration order
// repeat from run to run.
#pragma once

#include <cstddef>
#include <cstdint>

// The fixed values of hashfunc_set_fixed_seeds.
inline constexpr uint32_t HASHFUNC_FIXED_SEED = 3193;
inline constexpr uint32_t HASHFUNC_FIXED_SCALE = 719;
inline constexpr uint32_t HASHFUNC_FIXED_HARDENER = 0x7f9fff7;

struct HashFunc;

// Hash of `length` key bytes.
using HashFuncHashFn = uint32_t (*)(HashFunc* object, const uint8_t* key, int length);
// 0 when the two keys of `length` bytes are equal.
using HashFuncCompareFn = int (*)(const void* a, const void* b, size_t length);

struct HashFunc {
    uint32_t seed;
    uint32_t scale;
    uint32_t hardener;
    HashFuncHashFn hash_fcn;
    HashFuncCompareFn keycmp_fcn;
};

// With `on`, every object made from now on gets the fixed seeds; the driver
// sets it from the command line (-H).  Off by default.
void hashfunc_use_fixed_seeds(bool on);

// New object for a table of `m` rows, or nothing when m <= 0 or memory runs
// out.  Free with hashfunc_free.
HashFunc* hashfunc_new(int m);
// h = seed; h = h * scale + byte for every byte (32-bit wrap); h ^ hardener.
uint32_t hashfunc_hash(HashFunc* object, const uint8_t* key, int length);
// Replaces both callbacks; 0, or -1 when any argument is absent.
int hashfunc_set_keyops(HashFunc* object, HashFuncHashFn hash_fcn, HashFuncCompareFn keycmp_fcn);
// Seed 3193, scale 719, hardener 0x7f9fff7.
void hashfunc_set_fixed_seeds(HashFunc* object);
// Accepts an absent object.
void hashfunc_free(HashFunc* object);

// A prime near |n| from four tables of growing step: exact neighbours below
// 8192, then within 64, 1024 and 131072; from 2^27 to 2^30 a prime of about
// |n| / 8, and 134086639 beyond.
int nearest_prime(int n);
