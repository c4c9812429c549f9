// Fuzz target of IP defragmentation with few preallocated nodes (see
// frag3_fuzz.h): fragment sequences under each overlap policy.
#include "frag3_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return frag3_fuzz::Run("max_frags 16, prealloc_frags 24", data, size);
}
