// Byte budget for memory that grows with traffic.
#include "kvmemcap.h"

#include <cstdlib>
#include <cstring>

#include "messages_alloc.h"

namespace {

struct BlockHeader {
    uint64_t charged;
};
static_assert(sizeof(BlockHeader) == MEMCAP_HEADER_SIZE);

BlockHeader* HeaderOf(void* block) {
    return static_cast<BlockHeader*>(block) - 1;
}

}  // namespace

void memcap_init(MemCap* cap, uint32_t limit) {
    cap->memcap = limit;
    cap->memused = 0;
    cap->nblocks = 0;
}

void* memcap_alloc_padded(MemCap* cap, uint32_t n, uint32_t extra) {
    // 64-bit sums: a large block must not wrap around the 32-bit counters.
    uint64_t charge = uint64_t{n} + MEMCAP_HEADER_SIZE;
    uint64_t after = uint64_t{cap->memused} + charge;
    if ((cap->memcap != 0 && after > cap->memcap) || after > UINT32_MAX) {
        return nullptr;
    }
    auto* header = static_cast<BlockHeader*>(ZeroAlloc(charge + extra));
    header->charged = charge;
    cap->memused = static_cast<uint32_t>(after);
    ++cap->nblocks;
    return header + 1;
}

void* memcap_alloc(MemCap* cap, uint32_t n) {
    return memcap_alloc_padded(cap, n, 0);
}

void memcap_free(MemCap* cap, void* block) {
    if (block == nullptr) {
        return;
    }
    BlockHeader* header = HeaderOf(block);
    cap->memused -= static_cast<uint32_t>(header->charged);
    --cap->nblocks;
    free(header);
}
