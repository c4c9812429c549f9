// Pool of a fixed number of fixed-size objects.
#include "mempool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "messages_alloc.h"

namespace {

void* ObjectAt(const MemPool* pool, size_t index) {
    return static_cast<uint8_t*>(pool->datapool) + index * pool->obj_size;
}

// Links every bucket to the free list in array order and resets the counts.
int FillFreeList(MemPool* pool) {
    if (kv_sdlist_init(&pool->used_list, nullptr) != 0) {
        ReportError("%s(%d) mempool_init(): Failed to initialize used list\n", __FILE__, __LINE__);
        return 1;
    }
    if (kv_sdlist_init(&pool->free_list, nullptr) != 0) {
        ReportError("%s(%d) mempool_init(): Failed to initialize free list\n", __FILE__, __LINE__);
        return 1;
    }
    for (unsigned int i = 0; i < pool->total; ++i) {
        MemPoolBucket* bucket = &pool->bucketpool[i];
        bucket->key = &pool->listpool[i];
        bucket->data = ObjectAt(pool, i);
        if (kv_sdlist_append(&pool->free_list, bucket, bucket->key) != 0) {
            ReportError("%s(%d) mempool_init(): Failed to add to free list\n", __FILE__, __LINE__);
            return 1;
        }
    }
    pool->free = pool->total;
    pool->used = 0;
    return 0;
}

}  // namespace

int mempool_init(MemPool* pool, uint32_t count, size_t obj_size) {
    if (pool == nullptr || count == 0 || obj_size == 0) {
        return 1;
    }
    memset(pool, 0, sizeof *pool);
    pool->obj_size = obj_size;
    pool->datapool = calloc(count, obj_size);
    if (pool->datapool == nullptr) {
        return 1;
    }
    pool->listpool = static_cast<SdListNode*>(calloc(count, sizeof(SdListNode)));
    if (pool->listpool == nullptr) {
        ReportError("%s(%d) mempool_init(): listpool is null\n", __FILE__, __LINE__);
        mempool_destroy(pool);
        return 1;
    }
    pool->bucketpool = static_cast<MemPoolBucket*>(calloc(count, sizeof(MemPoolBucket)));
    if (pool->bucketpool == nullptr) {
        ReportError("%s(%d) mempool_init(): bucketpool is null\n", __FILE__, __LINE__);
        mempool_destroy(pool);
        return 1;
    }
    pool->total = count;
    if (FillFreeList(pool) != 0) {
        mempool_destroy(pool);
        return 1;
    }
    return 0;
}

MemPoolBucket* mempool_alloc(MemPool* pool) {
    if (pool == nullptr || pool->free_list.head == nullptr) {
        return nullptr;
    }
    SdListNode* node = pool->free_list.head;
    auto* bucket = static_cast<MemPoolBucket*>(node->data);
    if (kv_sdlist_remove(&pool->free_list, node) != 0) {
        printf("Failure on kv_sdlist_remove\n");
        return nullptr;
    }
    if (kv_sdlist_append(&pool->used_list, bucket, node) != 0) {
        printf("Failure on kv_sdlist_append\n");
        return nullptr;
    }
    --pool->free;
    ++pool->used;
    memset(bucket->data, 0, pool->obj_size);
    return bucket;
}

void mempool_free(MemPool* pool, MemPoolBucket* bucket) {
    if (pool == nullptr || bucket == nullptr) {
        return;
    }
    if (kv_sdlist_remove(&pool->used_list, bucket->key) != 0) {
        printf("failure on remove from used_list");
        return;
    }
    if (kv_sdlist_append(&pool->free_list, bucket, bucket->key) != 0) {
        printf("failure on add to free_list");
        return;
    }
    --pool->used;
    ++pool->free;
}

int mempool_clean(MemPool* pool) {
    if (pool == nullptr || pool->bucketpool == nullptr) {
        return -1;
    }
    return FillFreeList(pool) == 0 ? 0 : -1;
}

int mempool_destroy(MemPool* pool) {
    if (pool == nullptr) {
        return 1;
    }
    free(pool->listpool);
    free(pool->bucketpool);
    free(pool->datapool);
    memset(pool, 0, sizeof *pool);
    return 0;
}
