// General chained hash table.
//
// Rule lookup by generator and signature id, the option tables, variables,
// port objects, flowbit names and filter lists keep their entries here.  Keys
// are fixed-size byte strings, or NUL-terminated strings (key size 0: the NUL
// is hashed and stored, keys compare as strings).  Unless the table keeps user
// keys, each entry owns a copy of its key, allocated with its node in one
// block.  New entries go to the head of their row.  Not reentrant.
//
// Memory: one row array of row-count pointers, and one block per entry
// (node + key copy).  Lookups allocate nothing.
#pragma once

#include "kvhashfcn.h"

using GHashFreeFn = void (*)(void* data);

struct GHashNode {
    GHashNode* next;
    GHashNode* prev;
    const void* key;
    void* data;
};

struct GHashTable {
    HashFunc* hashfcn;  // owned
    int keysize;        // 0: NUL-terminated string keys
    int userkey;        // nonzero: the caller's key pointer is stored, never copied or freed
    GHashNode** table;
    int nrows;
    int count;
    GHashFreeFn userfree;  // called on the data of every entry removed or deleted; may be absent
    int crow;              // iteration row
    GHashNode* cnode;      // the entry the next findfirst/findnext returns
};

// New table of nearest_prime(nrows) rows (exactly -nrows rows when nrows is
// negative).  Nothing when nrows is 0 or INT_MIN (its magnitude does not fit)
// or memory runs out (everything made so far freed).  Free with kvghash_delete.
GHashTable* kvghash_new(int nrows, int keysize, int userkeys, GHashFreeFn userfree);
// Frees every key (unless user keys), passes every present data to the free
// callback, and frees the table; accepts an absent table.
void kvghash_delete(GHashTable* table);
// 0 added; 1 the key is already present (its entry becomes the iteration
// node, so cnode->data is the existing data; nothing changes); -2 out of
// memory (nothing added); -1 absent table.
int kvghash_add(GHashTable* table, const void* key, void* data);
// 0 removed (key freed unless user keys, data to the free callback); -1 not
// found or absent table.  Safe during an iteration.
int kvghash_remove(GHashTable* table, const void* key);
// The key's data, or nothing.
void* kvghash_find(GHashTable* table, const void* key);
// Iteration row by row, each row from its most recent entry; nothing at the
// end.  The entry just returned may be removed before the next call.
GHashNode* kvghash_findfirst(GHashTable* table);
GHashNode* kvghash_findnext(GHashTable* table);
// Replaces the hash and key-compare callbacks; 0, or -1 for an absent argument.
int kvghash_set_keyops(GHashTable* table, HashFuncHashFn hash_fcn, HashFuncCompareFn keycmp_fcn);
