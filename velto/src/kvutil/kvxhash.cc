// Least-recently-used hash table under a memory cap.
#include "kvxhash.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "kvlink.h"
#include "messages_alloc.h"

namespace {

// Largest row count a positive request may round up to.
constexpr int64_t MAX_ROUNDED_ROWS = int64_t{1} << 30;
// The data area starts on this boundary so callers may keep any record there.
constexpr int DATA_ALIGNMENT = 8;
constexpr int ROW_POINTER_COST = 8;

int DataOffset(const XHashTable* table) {
    return (table->keysize + DATA_ALIGNMENT - 1) / DATA_ALIGNMENT * DATA_ALIGNMENT;
}

uint8_t* KeyArea(XHashNode* node) {
    return reinterpret_cast<uint8_t*>(node + 1);
}

// --- recency and free lists ---------------------------------------------

using GlobalLinks = kvlink::DoublyLinked<XHashNode, &XHashNode::gnext, &XHashNode::gprev>;

void UnlinkRecency(XHashTable* table, XHashNode* node) {
    GlobalLinks::Unlink(table->ghead, table->gtail, node);
}

void LinkRecencyHead(XHashTable* table, XHashNode* node) {
    GlobalLinks::LinkHead(table->ghead, table->gtail, node);
}

// --- rows ----------------------------------------------------------------

void UnlinkRow(XHashTable* table, XHashNode* node) {
    if (node->prev != nullptr) {
        node->prev->next = node->next;
    } else {
        table->table[node->rindex] = node->next;
    }
    if (node->next != nullptr) {
        node->next->prev = node->prev;
    }
}

void LinkRowHead(XHashTable* table, XHashNode* node, int row) {
    node->rindex = row;
    node->prev = nullptr;
    node->next = table->table[row];
    if (node->next != nullptr) {
        node->next->prev = node;
    }
    table->table[row] = node;
}

// Mixes every bit of the hash into the low bits the row mask keeps.  The
// seeded hash is a polynomial whose low k bits depend only on the low k bits
// of its scale: a scale near the power-of-two row count (131071 with 131072
// rows, which the random seeding can pick) would put 100,000 session keys into
// a few hundred rows.  The finaliser is a bijection, so keys whose full hashes
// differ are not pushed together by it.
uint32_t MixHash(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

int Row(const XHashTable* table, const void* key) {
    uint32_t hash =
        table->hashfcn->hash_fcn(table->hashfcn, static_cast<const uint8_t*>(key), table->keysize);
    return static_cast<int>(MixHash(hash) & static_cast<uint32_t>(table->nrows - 1));
}

XHashNode* Lookup(XHashTable* table, const void* key, int row) {
    const HashFuncCompareFn compare = table->hashfcn->keycmp_fcn;
    const size_t length = static_cast<size_t>(table->keysize);
    for (XHashNode* node = table->table[row]; node != nullptr; node = node->next) {
        if (compare(node->key, key, length) == 0) {
            if (node->prev != nullptr) {
                UnlinkRow(table, node);
                LinkRowHead(table, node, row);
            }
            kvxhash_move_to_front(table, node);
            return node;
        }
    }
    return nullptr;
}

// --- node supply ---------------------------------------------------------

XHashNode* TakeFreeListNode(XHashTable* table) {
    XHashNode* node = table->fhead;
    if (node != nullptr) {
        GlobalLinks::Unlink(table->fhead, table->ftail, node);
    }
    return node;
}

XHashNode* NewCappedNode(XHashTable* table) {
    if (table->max_nodes != 0 && table->count >= table->max_nodes) {
        return nullptr;
    }
    uint32_t charged = static_cast<uint32_t>(sizeof(XHashNode)) +
                       static_cast<uint32_t>(table->keysize) +
                       static_cast<uint32_t>(table->datasize);
    uint32_t padding = static_cast<uint32_t>(DataOffset(table) - table->keysize);
    return static_cast<XHashNode*>(memcap_alloc_padded(&table->mc, charged, padding));
}

// Takes back the least recent node the reuse callback lets go; its bytes and
// its data are left as they were (the callback had its chance to release them).
XHashNode* ReuseLeastRecentNode(XHashTable* table) {
    XHashNode* node = table->gtail;
    if (table->anrfree != nullptr) {
        while (node != nullptr && table->anrfree(node->key, node->data) != 0) {
            node = node->gprev;
        }
    }
    if (node == nullptr) {
        return nullptr;
    }
    if (node == table->cnode) {
        kvlink::TakeIterationNode(table);
    }
    UnlinkRecency(table, node);
    UnlinkRow(table, node);
    --table->count;
    return node;
}

XHashNode* ObtainNode(XHashTable* table) {
    if (XHashNode* node = TakeFreeListNode(table)) {
        return node;
    }
    if (XHashNode* node = NewCappedNode(table)) {
        return node;
    }
    return table->anr_flag ? ReuseLeastRecentNode(table) : nullptr;
}

// Places a node holding `key` at the head of its row and of the recency list.
XHashNode* InsertNewNode(XHashTable* table, const void* key, int row) {
    XHashNode* node = ObtainNode(table);
    if (node == nullptr) {
        return nullptr;
    }
    node->key = KeyArea(node);
    memcpy(node->key, key, static_cast<size_t>(table->keysize));
    if (table->datasize > 0) {
        node->data = KeyArea(node) + DataOffset(table);
    }
    LinkRowHead(table, node, row);
    LinkRecencyHead(table, node);
    ++table->count;
    return node;
}

void ReleaseNode(XHashTable* table, XHashNode* node) {
    if (table->recycle_nodes) {
        GlobalLinks::LinkHead(table->fhead, table->ftail, node);
    } else {
        memcap_free(&table->mc, node);
    }
}

}  // namespace

uint32_t next_power_of_two(uint32_t n) {
    n -= 1;
    n |= n >> 1;
    n |= n >> 2;
    n |= n >> 4;
    n |= n >> 8;
    n |= n >> 16;
    return n + 1;
}

XHashTable* kvxhash_new(int rows, int keysize, int datasize, uint32_t maxmem, int anr_flag,
                        XHashReuseFn anrfree, XHashFreeFn usrfree, int recycle_flag) {
    if (rows == 0 || rows == INT_MIN || keysize < 1 || datasize < 0 ||
        (rows > 0 && rows > MAX_ROUNDED_ROWS)) {
        return nullptr;
    }
    int nrows = rows > 0 ? static_cast<int>(next_power_of_two(static_cast<uint32_t>(rows))) : -rows;
    uint64_t row_bytes = uint64_t{static_cast<uint32_t>(nrows)} * ROW_POINTER_COST;
    uint64_t node_bytes = sizeof(XHashNode) + uint64_t{static_cast<uint32_t>(keysize)} +
                          static_cast<uint32_t>(datasize);
    if (row_bytes > UINT32_MAX || node_bytes > UINT32_MAX) {
        return nullptr;
    }
    auto* table = static_cast<XHashTable*>(ZeroAlloc(sizeof(XHashTable)));
    table->hashfcn = hashfunc_new(nrows);
    memcap_init(&table->mc, maxmem);
    if (table->hashfcn != nullptr) {
        table->table =
            static_cast<XHashNode**>(memcap_alloc(&table->mc, static_cast<uint32_t>(row_bytes)));
    }
    if (table->table == nullptr) {
        hashfunc_free(table->hashfcn);
        free(table);
        return nullptr;
    }
    table->nrows = nrows;
    table->keysize = keysize;
    table->datasize = datasize;
    table->anr_flag = anr_flag;
    table->anrfree = anrfree;
    table->usrfree = usrfree;
    table->recycle_nodes = recycle_flag;
    return table;
}

uint64_t kvxhash_footprint(int rows, int keysize, int datasize, int nodes) {
    uint64_t row_block =
        uint64_t{static_cast<uint32_t>(rows)} * ROW_POINTER_COST + MEMCAP_HEADER_SIZE;
    uint64_t node_block = sizeof(XHashNode) + uint64_t{static_cast<uint32_t>(keysize)} +
                          static_cast<uint32_t>(datasize) + MEMCAP_HEADER_SIZE;
    return row_block + node_block * static_cast<uint32_t>(nodes);
}

void kvxhash_delete(XHashTable* table) {
    if (table == nullptr) {
        return;
    }
    XHashNode* node = table->ghead;
    while (node != nullptr) {
        XHashNode* next = node->gnext;
        if (table->usrfree != nullptr) {
            table->usrfree(node->key, node->data);
        }
        memcap_free(&table->mc, node);
        node = next;
    }
    node = table->fhead;
    while (node != nullptr) {
        XHashNode* next = node->gnext;
        memcap_free(&table->mc, node);
        node = next;
    }
    memcap_free(&table->mc, table->table);
    hashfunc_free(table->hashfcn);
    free(table);
}

int kvxhash_add(XHashTable* table, const void* key, void* data) {
    int row = Row(table, key);
    if (XHashNode* existing = Lookup(table, key, row)) {
        table->cnode = existing;
        table->crow = row;
        return 1;
    }
    XHashNode* node = InsertNewNode(table, key, row);
    if (node == nullptr) {
        return -2;
    }
    if (table->datasize == 0) {
        node->data = data;
    } else if (data != nullptr) {
        memcpy(node->data, data, static_cast<size_t>(table->datasize));
    }
    return 0;
}

XHashNode* kvxhash_get_node(XHashTable* table, const void* key) {
    int row = Row(table, key);
    if (XHashNode* existing = Lookup(table, key, row)) {
        table->cnode = existing;
        table->crow = row;
        return existing;
    }
    XHashNode* node = InsertNewNode(table, key, row);
    if (node != nullptr && table->datasize == 0) {
        node->data = nullptr;  // a reused node must not hand out its old owner's pointer
    }
    return node;
}

XHashNode* kvxhash_find_node(XHashTable* table, const void* key) {
    return Lookup(table, key, Row(table, key));
}

void* kvxhash_find(XHashTable* table, const void* key) {
    XHashNode* node = kvxhash_find_node(table, key);
    return node != nullptr ? node->data : nullptr;
}

int kvxhash_remove(XHashTable* table, const void* key) {
    int row = Row(table, key);
    const size_t length = static_cast<size_t>(table->keysize);
    for (XHashNode* node = table->table[row]; node != nullptr; node = node->next) {
        if (table->hashfcn->keycmp_fcn(node->key, key, length) == 0) {
            return kvxhash_free_node(table, node);
        }
    }
    return -1;
}

int kvxhash_free_node(XHashTable* table, XHashNode* node) {
    if (node == table->cnode) {
        kvlink::TakeIterationNode(table);
    }
    UnlinkRow(table, node);
    UnlinkRecency(table, node);
    --table->count;
    if (table->usrfree != nullptr) {
        table->usrfree(node->key, node->data);
    }
    ReleaseNode(table, node);
    return 0;
}

int kvxhash_make_empty(XHashTable* table) {
    if (table == nullptr) {
        return -1;
    }
    while (table->ghead != nullptr) {
        kvxhash_free_node(table, table->ghead);
    }
    table->count = 0;
    table->crow = 0;
    table->cnode = nullptr;
    table->ghead = nullptr;
    table->gtail = nullptr;
    return 0;
}

XHashNode* kvxhash_findfirst(XHashTable* table) {
    if (table == nullptr) {
        return nullptr;
    }
    table->cnode = kvlink::FirstNodeFrom(table, 0);
    return kvlink::TakeIterationNode(table);
}

XHashNode* kvxhash_findnext(XHashTable* table) {
    if (table == nullptr) {
        return nullptr;
    }
    return kvlink::TakeIterationNode(table);
}

void kvxhash_set_max_nodes(XHashTable* table, int max_nodes) {
    if (table != nullptr) {
        table->max_nodes = max_nodes;
    }
}

int kvxhash_set_keyops(XHashTable* table, HashFuncHashFn hash_fcn, HashFuncCompareFn keycmp_fcn) {
    if (table == nullptr) {
        return -1;
    }
    return hashfunc_set_keyops(table->hashfcn, hash_fcn, keycmp_fcn);
}

void kvxhash_move_to_front(XHashTable* table, XHashNode* node) {
    if (table->ghead == node) {
        return;
    }
    UnlinkRecency(table, node);
    LinkRecencyHead(table, node);
}

XHashNode* kvxhash_most_recent_node(XHashTable* table) {
    return table->ghead;
}

void* kvxhash_most_recent_data(XHashTable* table) {
    return table->ghead != nullptr ? table->ghead->data : nullptr;
}

XHashNode* kvxhash_least_recent_node(XHashTable* table) {
    return table->gtail;
}

void* kvxhash_least_recent_data(XHashTable* table) {
    return table->gtail != nullptr ? table->gtail->data : nullptr;
}
