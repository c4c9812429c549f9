// Byte budget for memory that grows with traffic.
//
// Every block handed out carries an 8-byte header recording what it was
// charged, so freeing gives exactly that back.  The LRU hash table draws its
// row array and nodes from one of these; the cap is what keeps session,
// fragment and tag tables inside their configured memory under a flood.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes of the size header in front of every block, charged with the block.
inline constexpr uint32_t MEMCAP_HEADER_SIZE = 8;

struct MemCap {
    uint32_t memused;  // bytes charged now, headers included
    uint32_t memcap;   // limit in bytes; 0 = no limit
    int nblocks;       // blocks handed out and not yet freed
};

// Sets the limit; use and block count start at 0.
void memcap_init(MemCap* cap, uint32_t limit);
// Zeroed block of n bytes charged n + 8, or nothing when the limit is nonzero
// and the charge would pass it (reaching it exactly is allowed), or when the
// use would no longer fit in 32 bits.  Fatal when the system has no memory.
void* memcap_alloc(MemCap* cap, uint32_t n);
// As memcap_alloc, charging n + 8 but making `extra` more bytes room for the
// caller's alignment padding; the padding is not charged.
void* memcap_alloc_padded(MemCap* cap, uint32_t n, uint32_t extra);
// Gives the block's charge back and releases it; accepts an absent block.
void memcap_free(MemCap* cap, void* block);
