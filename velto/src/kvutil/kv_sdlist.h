// Doubly linked list over nodes the caller supplies.
//
// The list never allocates: `MemPool` hands it the nodes of its own node
// array, so moving an object between the pool's free and used lists costs no
// allocation.  A linked node always has both neighbours pointing back at it.
#pragma once

using SdListDestroyFn = void (*)(void* data);

struct SdListNode {
    void* data;
    SdListNode* next;
    SdListNode* prev;
};

struct SdList {
    int size;
    SdListNode* head;
    SdListNode* tail;
    SdListDestroyFn destroy;  // called on the data of removed nodes; may be absent
};

// Empties the record and sets the destroy callback; 0.
int kv_sdlist_init(SdList* list, SdListDestroyFn destroy);
// Links `node` holding `data` after the tail; 0, or -1 without a list or node.
int kv_sdlist_append(SdList* list, void* data, SdListNode* node);
// Unlinks `node` (which must be on this list) and passes its data to the
// destroy callback; 0, or -1 without a list or node.
int kv_sdlist_remove(SdList* list, SdListNode* node);
// Unlinks every node from the head, with the destroy callback on each; 0.
int kv_sdlist_delete_all(SdList* list);
