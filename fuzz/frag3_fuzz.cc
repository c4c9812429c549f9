// Fuzz target of IP defragmentation under a small memory cap (see
// frag3_fuzz.h): fragment sequences under each overlap policy.
#include "frag3_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return frag3_fuzz::Run("max_frags 16, memcap 16384", data, size);
}
