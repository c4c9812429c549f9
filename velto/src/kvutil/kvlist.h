// Doubly linked lists of data pointers, and the queue built on them.
//
// A `PtrList` holds the caller's data pointers (never copied, never freed
// unless a free callback is given) in nodes of its own, one allocation per
// node, and carries a built-in cursor for simple walks; walks that nest use a
// caller-held cursor instead.  The `ptrqueue_` forms use the same record as a
// first-in-first-out queue.  Port objects, address sets, filter, rule and
// output lists keep their items here; none of it is on a per-packet path.
// Every operation accepts an absent list and then does nothing (result 0 or
// nothing).
#pragma once

struct PtrListNode {
    PtrListNode* next;
    PtrListNode* prev;
    void* data;
};

struct PtrList {
    PtrListNode* head;
    PtrListNode* tail;
    PtrListNode* cursor;  // node of the last ptrlist_first/ptrlist_next step
    int count;
};

using PtrQueue = PtrList;
using PtrListFreeFn = void (*)(void* data);

// New empty list, or nothing when memory runs out.  Free with ptrlist_free
// or ptrlist_free_all.
PtrList* ptrlist_new();
// Empties a list record in place; nodes it held are not freed.
void ptrlist_init(PtrList* list);

// Add data; 0, or -1 when memory runs out (the list is then unchanged).
int ptrlist_add_tail(PtrList* list, void* data);
int ptrlist_add_head(PtrList* list, void* data);
// Inserts before `node` (a new head when it is the head); an absent node adds
// nothing and answers 0.
int ptrlist_add_before(PtrList* list, PtrListNode* node, void* data);

// Unlink the first / last node and return its data; nothing when empty.
void* ptrlist_remove_head(PtrList* list);
void* ptrlist_remove_tail(PtrList* list);

// Walk with the list's own cursor: data at the head / after the cursor, or
// nothing at the end.  Do not remove the cursor's node with ptrlist_remove_*
// during such a walk unless it is the last step.
void* ptrlist_first(PtrList* list);
void* ptrlist_next(PtrList* list);
// The same walk with a cursor held by the caller, so walks can nest.
void* ptrlist_cursor_first(PtrList* list, PtrListNode** cursor);
void* ptrlist_cursor_next(PtrList* list, PtrListNode** cursor);
// The same walk as ptrlist_first/ptrlist_next, returning the node.
PtrListNode* ptrlist_first_node(PtrList* list);
PtrListNode* ptrlist_next_node(PtrList* list);

int ptrlist_count(const PtrList* list);

// Removes every node from the head, passing each present data to `free_fn`
// (when given); the list record stays, empty.
void ptrlist_clear_with(PtrList* list, PtrListFreeFn free_fn);
// Removes every node (data untouched) and frees the record.
void ptrlist_free(PtrList* list);
// Removes every node, passes each present data to `free_fn`, frees the record.
void ptrlist_free_all(PtrList* list, PtrListFreeFn free_fn);

// Queue forms: add at the tail, remove the oldest from the head.
PtrQueue* ptrqueue_new();
int ptrqueue_add(PtrQueue* queue, void* data);
void* ptrqueue_remove(PtrQueue* queue);
int ptrqueue_count(const PtrQueue* queue);
void ptrqueue_free_all(PtrQueue* queue, PtrListFreeFn free_fn);
