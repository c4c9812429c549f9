// General chained hash table.
#include "kvghash.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "kvlink.h"

namespace {

int KeyLength(const GHashTable* table, const void* key) {
    return table->keysize > 0 ? table->keysize
                              : static_cast<int>(strlen(static_cast<const char*>(key))) + 1;
}

bool KeysEqual(const GHashTable* table, const void* a, const void* b) {
    if (table->keysize == 0) {
        return strcmp(static_cast<const char*>(a), static_cast<const char*>(b)) == 0;
    }
    return table->hashfcn->keycmp_fcn(a, b, static_cast<size_t>(table->keysize)) == 0;
}

unsigned Row(const GHashTable* table, const void* key, int length) {
    uint32_t hash =
        table->hashfcn->hash_fcn(table->hashfcn, static_cast<const uint8_t*>(key), length);
    return hash % static_cast<unsigned>(table->nrows);
}

GHashNode* FindInRow(const GHashTable* table, unsigned row, const void* key) {
    for (GHashNode* node = table->table[row]; node != nullptr; node = node->next) {
        if (KeysEqual(table, node->key, key)) {
            return node;
        }
    }
    return nullptr;
}

void FreeNode(GHashTable* table, GHashNode* node) {
    if (table->userfree != nullptr && node->data != nullptr) {
        table->userfree(node->data);
    }
    free(node);  // a copied key lives in the same block
}

}  // namespace

GHashTable* kvghash_new(int nrows, int keysize, int userkeys, GHashFreeFn userfree) {
    if (nrows == 0 || nrows == INT_MIN || keysize < 0) {
        return nullptr;
    }
    int rows = nrows > 0 ? nearest_prime(nrows) : -nrows;
    auto* table = static_cast<GHashTable*>(calloc(1, sizeof(GHashTable)));
    if (table == nullptr) {
        return nullptr;
    }
    table->hashfcn = hashfunc_new(rows);
    table->table = static_cast<GHashNode**>(calloc(static_cast<size_t>(rows), sizeof(GHashNode*)));
    if (table->hashfcn == nullptr || table->table == nullptr) {
        hashfunc_free(table->hashfcn);
        free(table->table);
        free(table);
        return nullptr;
    }
    table->nrows = rows;
    table->keysize = keysize;
    table->userkey = userkeys;
    table->userfree = userfree;
    return table;
}

void kvghash_delete(GHashTable* table) {
    if (table == nullptr) {
        return;
    }
    for (int row = 0; row < table->nrows; ++row) {
        GHashNode* node = table->table[row];
        while (node != nullptr) {
            GHashNode* next = node->next;
            FreeNode(table, node);
            node = next;
        }
    }
    free(table->table);
    hashfunc_free(table->hashfcn);
    free(table);
}

int kvghash_add(GHashTable* table, const void* key, void* data) {
    if (table == nullptr) {
        return -1;
    }
    int length = KeyLength(table, key);
    unsigned row = Row(table, key, length);
    if (GHashNode* existing = FindInRow(table, row, key)) {
        table->cnode = existing;
        table->crow = static_cast<int>(row);
        return 1;
    }
    size_t key_bytes = table->userkey ? 0 : static_cast<size_t>(length);
    auto* node = static_cast<GHashNode*>(malloc(sizeof(GHashNode) + key_bytes));
    if (node == nullptr) {
        return -2;
    }
    if (table->userkey) {
        node->key = key;
    } else {
        memcpy(node + 1, key, key_bytes);
        node->key = node + 1;
    }
    node->data = data;
    node->prev = nullptr;
    node->next = table->table[row];
    if (node->next != nullptr) {
        node->next->prev = node;
    }
    table->table[row] = node;
    ++table->count;
    return 0;
}

int kvghash_remove(GHashTable* table, const void* key) {
    if (table == nullptr) {
        return -1;
    }
    unsigned row = Row(table, key, KeyLength(table, key));
    GHashNode* node = FindInRow(table, row, key);
    if (node == nullptr) {
        return -1;
    }
    if (node == table->cnode) {
        kvlink::TakeIterationNode(table);  // keep a running iteration off the freed node
    }
    if (node->prev != nullptr) {
        node->prev->next = node->next;
    } else {
        table->table[row] = node->next;
    }
    if (node->next != nullptr) {
        node->next->prev = node->prev;
    }
    FreeNode(table, node);
    --table->count;
    return 0;
}

void* kvghash_find(GHashTable* table, const void* key) {
    if (table == nullptr) {
        return nullptr;
    }
    GHashNode* node = FindInRow(table, Row(table, key, KeyLength(table, key)), key);
    return node != nullptr ? node->data : nullptr;
}

GHashNode* kvghash_findfirst(GHashTable* table) {
    if (table == nullptr) {
        return nullptr;
    }
    table->cnode = kvlink::FirstNodeFrom(table, 0);
    return kvlink::TakeIterationNode(table);
}

GHashNode* kvghash_findnext(GHashTable* table) {
    if (table == nullptr) {
        return nullptr;
    }
    return kvlink::TakeIterationNode(table);
}

int kvghash_set_keyops(GHashTable* table, HashFuncHashFn hash_fcn, HashFuncCompareFn keycmp_fcn) {
    if (table == nullptr) {
        return -1;
    }
    return hashfunc_set_keyops(table->hashfcn, hash_fcn, keycmp_fcn);
}
