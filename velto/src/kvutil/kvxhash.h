// Least-recently-used hash table under a memory cap.
//
// Tags, filter trackers, the detection option table, stream sessions,
// fragment trackers and port-scan trackers live here: state that grows with
// traffic.  Keys have a fixed size; each node holds a copy of its key and,
// with a data size above 0, a data area of that size (with 0 it holds the
// caller's data pointer).  Every node sits on a recency list (most recent
// first); when no node can be had the table may take back its least recently
// used node (the reuse flag), asking the reuse callback first.  Not reentrant.
//
// Memory charged to the table's cap: the row array costs rows x 8 + 8 bytes,
// each node key size + data size + 64 bytes (its fields and the cap's size
// header).  Finds and reuse allocate nothing; an add allocates only when no
// node is free or recyclable and the cap still has room.
//
// Reused and recycled nodes keep their old bytes: whoever gets a node from
// kvxhash_add without data or from kvxhash_get_node must initialise its data.
#pragma once

#include <cstdint>

#include "kvhashfcn.h"
#include "kvmemcap.h"

// 0 lets the node be reused; nonzero keeps it (the next older one is asked).
using XHashReuseFn = int (*)(void* key, void* data);
// Called with a node's key and data when the table frees it.
using XHashFreeFn = int (*)(void* key, void* data);

struct XHashNode {
    XHashNode* gnext;  // recency list, towards the least recent
    XHashNode* gprev;  // recency list, towards the most recent
    XHashNode* next;   // row
    XHashNode* prev;   // row
    int rindex;
    void* key;   // the key bytes that follow this record
    void* data;  // the data area after the key, or the caller's pointer
};
// Part of the 64 bytes each node is charged, with the cap's size header.
static_assert(sizeof(XHashNode) + MEMCAP_HEADER_SIZE == 64);

struct XHashTable {
    HashFunc* hashfcn;  // owned
    int keysize;
    int datasize;
    XHashNode** table;
    int nrows;
    int count;  // nodes in use
    int crow;
    XHashNode* cnode;  // the node the next findfirst/findnext returns
    int max_nodes;     // 0: only the cap limits
    MemCap mc;
    XHashNode* ghead;  // most recently used
    XHashNode* gtail;  // least recently used
    XHashNode* fhead;  // free list (recycling tables)
    XHashNode* ftail;
    int recycle_nodes;
    int anr_flag;  // reuse the least recent node when none can be had
    XHashReuseFn anrfree;
    XHashFreeFn usrfree;
};

// Bytes the memory cap of a table of `rows` (a power of two) is charged for
// its row array and `nodes` nodes of `keysize` + `datasize`, each block with
// the cap's header: a cap below this cannot hold that many entries.
uint64_t kvxhash_footprint(int rows, int keysize, int datasize, int nodes);

// New table.  A positive `rows` is rounded up to a power of two; a negative
// one gives exactly its magnitude.  Nothing for rows 0 or INT_MIN, a
// rounded count beyond 2^30, a key size below 1, a negative data size, a
// failed hash object, or a row array that does not fit `maxmem` (bytes, 0 =
// no limit).  Fatal when the system has no memory.  Free with kvxhash_delete.
XHashTable* kvxhash_new(int rows, int keysize, int datasize, uint32_t maxmem, int anr_flag,
                        XHashReuseFn anrfree, XHashFreeFn usrfree, int recycle_flag);
// Free callback on every node in use, then frees everything; accepts nothing.
void kvxhash_delete(XHashTable* table);
// 0 added (key copied; data copied when given and the data size is above 0,
// else the pointer kept); 1 already present (its node becomes the iteration
// node; nothing changes); -2 no node available.
int kvxhash_add(XHashTable* table, const void* key, void* data);
// The key's node (made most recent), else a new node holding the key, its
// data left to the caller (with data size 0 its pointer is empty); nothing
// when no node is available.
XHashNode* kvxhash_get_node(XHashTable* table, const void* key);
// The key's data / node, made most recent; nothing when absent.
void* kvxhash_find(XHashTable* table, const void* key);
XHashNode* kvxhash_find_node(XHashTable* table, const void* key);
// 0 removed through kvxhash_free_node; -1 not found.
int kvxhash_remove(XHashTable* table, const void* key);
// Unlinks the node, calls the free callback, and recycles it or gives it back
// to the cap; 0.  Safe during an iteration.
int kvxhash_free_node(XHashTable* table, XHashNode* node);
// Frees every node as kvxhash_free_node does; 0, -1 for an absent table.
int kvxhash_make_empty(XHashTable* table);
// Iteration row by row; the node just returned may be freed before the next call.
XHashNode* kvxhash_findfirst(XHashTable* table);
XHashNode* kvxhash_findnext(XHashTable* table);
// Inline: the tag check asks it of every packet.
inline int kvxhash_count(const XHashTable* table) {
    return table->count;
}
void kvxhash_set_max_nodes(XHashTable* table, int max_nodes);
// Replaces the hash and key-compare callbacks; 0, or -1 for an absent argument.
int kvxhash_set_keyops(XHashTable* table, HashFuncHashFn hash_fcn, HashFuncCompareFn keycmp_fcn);
void kvxhash_move_to_front(XHashTable* table, XHashNode* node);
XHashNode* kvxhash_most_recent_node(XHashTable* table);
void* kvxhash_most_recent_data(XHashTable* table);
XHashNode* kvxhash_least_recent_node(XHashTable* table);
void* kvxhash_least_recent_data(XHashTable* table);

// Smallest power of two not below n; 0 for 0.
uint32_t next_power_of_two(uint32_t n);
