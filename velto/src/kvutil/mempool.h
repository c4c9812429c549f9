// Pool of a fixed number of fixed-size objects.
//
// All memory is taken by `mempool_init`: one cleared block of count x size
// bytes, one bucket and one list node per object.  Allocation and release
// then only move a bucket between the free and used lists, so the decoder's
// event pool, the action queue and the stream preprocessors never allocate on
// the packet path.  Objects are handed out in array order at first; a freed
// object joins the end of the free list (first freed, first reused).
#pragma once

#include <cstddef>
#include <cstdint>

#include "kv_sdlist.h"

struct MemPoolBucket {
    SdListNode* key;  // this bucket's node in the pool's node array
    void* data;       // the object; the field callers use
};

struct MemPool {
    void* datapool;             // count x obj_size bytes
    MemPoolBucket* bucketpool;  // one per object
    SdListNode* listpool;       // one per object
    unsigned int free;
    unsigned int used;
    unsigned int total;
    SdList free_list;
    SdList used_list;
    size_t obj_size;
};

// Sets up `pool` for `count` objects of `obj_size` bytes.  0 ok; 1 for an
// absent pool, a zero count or size, or a failed allocation (a message
// through ReportError for the node and bucket arrays; what was allocated is
// freed again).
int mempool_init(MemPool* pool, uint32_t count, size_t obj_size);
// The first free bucket, moved to the used list with its object zeroed;
// nothing when every object is in use.
MemPoolBucket* mempool_alloc(MemPool* pool);
// Moves `bucket` (handed out by this pool) back to the end of the free list.
void mempool_free(MemPool* pool, MemPoolBucket* bucket);
// Every bucket back on the free list in array order; 0, -1 for an absent or
// uninitialised pool.
int mempool_clean(MemPool* pool);
// Frees the pool's arrays and clears the record; 0, 1 for an absent pool.
int mempool_destroy(MemPool* pool);
