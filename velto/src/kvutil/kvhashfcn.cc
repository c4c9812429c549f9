// Seeded hash-function object and prime picker.
#include "kvhashfcn.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "kvprimetable.h"

namespace {

// Bases added to the random parts of seed and scale, so both stay large primes.
constexpr int SEED_BASE = 3191;
constexpr int SCALE_BASE = 709;

// Bounds of the four prime tables and the shifts that index them.
constexpr int64_t TABLE8_LIMIT = 8192;
constexpr int64_t TABLE64_LIMIT = 65536;
constexpr int64_t TABLE1024_LIMIT = int64_t{1} << 20;
constexpr int64_t TABLE131072_LIMIT = int64_t{1} << 27;
constexpr int64_t LARGEST_LIMIT = int64_t{1} << 30;
constexpr int LARGEST_PRIME = 134086639;

bool random_seeded = false;
bool fixed_seeds = false;

int ByteCompare(const void* a, const void* b, size_t length) {
    return memcmp(a, b, length);
}

}  // namespace

int nearest_prime(int n) {
    int64_t a = n < 0 ? -int64_t{n} : int64_t{n};
    if (a < TABLE8_LIMIT) {
        return kPrimeTable8[a >> 3];
    }
    if (a < TABLE64_LIMIT) {
        return kPrimeTable64[a >> 6];
    }
    if (a < TABLE1024_LIMIT) {
        return kPrimeTable1024[a >> 10];
    }
    if (a < TABLE131072_LIMIT) {
        return kPrimeTable131072[a >> 17];
    }
    if (a < LARGEST_LIMIT) {
        return kPrimeTable131072[a >> 20];
    }
    return LARGEST_PRIME;
}

void hashfunc_use_fixed_seeds(bool on) {
    fixed_seeds = on;
}

HashFunc* hashfunc_new(int m) {
    if (m <= 0) {
        return nullptr;
    }
    auto* object = static_cast<HashFunc*>(calloc(1, sizeof(HashFunc)));
    if (object == nullptr) {
        return nullptr;
    }
    if (!random_seeded) {
        srand(static_cast<unsigned>(time(nullptr)));
        random_seeded = true;
    }
    if (fixed_seeds) {
        hashfunc_set_fixed_seeds(object);
    } else {
        object->seed = static_cast<uint32_t>(nearest_prime(rand() % m + SEED_BASE));
        object->scale = static_cast<uint32_t>(nearest_prime(rand() % m + SCALE_BASE));
        uint32_t r3 = static_cast<uint32_t>(rand());
        uint32_t r4 = static_cast<uint32_t>(rand());
        object->hardener = r3 * r4 + HASHFUNC_FIXED_HARDENER;
    }
    object->hash_fcn = hashfunc_hash;
    object->keycmp_fcn = ByteCompare;
    return object;
}

uint32_t hashfunc_hash(HashFunc* object, const uint8_t* key, int length) {
    // h = h * scale + b, four bytes at a time: h * scale^4 plus a sum that does
    // not depend on h, so the multiplications of one step run side by side.
    // Same value as the byte loop, modulo 2^32.
    const uint32_t s1 = object->scale;
    const uint32_t s2 = s1 * s1;
    const uint32_t s3 = s2 * s1;
    const uint32_t s4 = s2 * s2;
    uint32_t h = object->seed;
    int i = 0;
    for (; i + 4 <= length; i += 4) {
        h = h * s4 + (key[i] * s3 + key[i + 1] * s2 + key[i + 2] * s1 + key[i + 3]);
    }
    for (; i < length; ++i) {
        h = h * s1 + key[i];
    }
    return h ^ object->hardener;
}

int hashfunc_set_keyops(HashFunc* object, HashFuncHashFn hash_fcn, HashFuncCompareFn keycmp_fcn) {
    if (object == nullptr || hash_fcn == nullptr || keycmp_fcn == nullptr) {
        return -1;
    }
    object->hash_fcn = hash_fcn;
    object->keycmp_fcn = keycmp_fcn;
    return 0;
}

void hashfunc_set_fixed_seeds(HashFunc* object) {
    object->seed = HASHFUNC_FIXED_SEED;
    object->scale = HASHFUNC_FIXED_SCALE;
    object->hardener = HASHFUNC_FIXED_HARDENER;
}

void hashfunc_free(HashFunc* object) {
    free(object);
}
