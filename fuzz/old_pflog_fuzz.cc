// Fuzz target of DecodeOldPfLogFrame: any control byte and frame (see decode_fuzz.h).
#include "decode_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return decode_fuzz::FuzzLinkDecoder(DecodeOldPfLogFrame, data, size);
}
