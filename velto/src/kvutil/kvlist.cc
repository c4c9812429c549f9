// Doubly linked lists of data pointers, and the queue built on them.
#include "kvlist.h"

#include <cstdlib>

#include "kvlink.h"

namespace {

PtrListNode* NewNode(void* data) {
    auto* node = static_cast<PtrListNode*>(calloc(1, sizeof(PtrListNode)));
    if (node != nullptr) {
        node->data = data;
    }
    return node;
}

// Unlinks and frees `node`, answering its data.  A cursor standing on it is
// cleared so that a later ptrlist_next ends the walk instead of reading freed
// memory.
using Links = kvlink::DoublyLinked<PtrListNode, &PtrListNode::next, &PtrListNode::prev>;

void* UnlinkNode(PtrList* list, PtrListNode* node) {
    Links::Unlink(list->head, list->tail, node);
    if (list->cursor == node) {
        list->cursor = nullptr;
    }
    void* data = node->data;
    free(node);
    --list->count;
    return data;
}

}  // namespace

PtrList* ptrlist_new() {
    return static_cast<PtrList*>(calloc(1, sizeof(PtrList)));
}

void ptrlist_init(PtrList* list) {
    if (list == nullptr) {
        return;
    }
    list->head = nullptr;
    list->tail = nullptr;
    list->cursor = nullptr;
    list->count = 0;
}

int ptrlist_add_tail(PtrList* list, void* data) {
    if (list == nullptr) {
        return 0;
    }
    PtrListNode* node = NewNode(data);
    if (node == nullptr) {
        return -1;
    }
    Links::LinkTail(list->head, list->tail, node);
    ++list->count;
    return 0;
}

int ptrlist_add_head(PtrList* list, void* data) {
    if (list == nullptr) {
        return 0;
    }
    PtrListNode* node = NewNode(data);
    if (node == nullptr) {
        return -1;
    }
    Links::LinkHead(list->head, list->tail, node);
    ++list->count;
    return 0;
}

int ptrlist_add_before(PtrList* list, PtrListNode* node, void* data) {
    if (list == nullptr || node == nullptr) {
        return 0;
    }
    PtrListNode* added = NewNode(data);
    if (added == nullptr) {
        return -1;
    }
    Links::LinkBefore(list->head, node, added);
    ++list->count;
    return 0;
}

void* ptrlist_remove_head(PtrList* list) {
    if (list == nullptr || list->head == nullptr) {
        return nullptr;
    }
    return UnlinkNode(list, list->head);
}

void* ptrlist_remove_tail(PtrList* list) {
    if (list == nullptr || list->tail == nullptr) {
        return nullptr;
    }
    return UnlinkNode(list, list->tail);
}

PtrListNode* ptrlist_first_node(PtrList* list) {
    if (list == nullptr) {
        return nullptr;
    }
    list->cursor = list->head;
    return list->cursor;
}

PtrListNode* ptrlist_next_node(PtrList* list) {
    if (list == nullptr || list->cursor == nullptr) {
        return nullptr;
    }
    list->cursor = list->cursor->next;
    return list->cursor;
}

void* ptrlist_first(PtrList* list) {
    PtrListNode* node = ptrlist_first_node(list);
    return node != nullptr ? node->data : nullptr;
}

void* ptrlist_next(PtrList* list) {
    PtrListNode* node = ptrlist_next_node(list);
    return node != nullptr ? node->data : nullptr;
}

void* ptrlist_cursor_first(PtrList* list, PtrListNode** cursor) {
    if (list == nullptr || cursor == nullptr) {
        return nullptr;
    }
    *cursor = list->head;
    return *cursor != nullptr ? (*cursor)->data : nullptr;
}

void* ptrlist_cursor_next(PtrList* list, PtrListNode** cursor) {
    if (list == nullptr || cursor == nullptr || *cursor == nullptr) {
        return nullptr;
    }
    *cursor = (*cursor)->next;
    return *cursor != nullptr ? (*cursor)->data : nullptr;
}

int ptrlist_count(const PtrList* list) {
    return list != nullptr ? list->count : 0;
}

void ptrlist_clear_with(PtrList* list, PtrListFreeFn free_fn) {
    if (list == nullptr) {
        return;
    }
    while (list->head != nullptr) {
        void* data = UnlinkNode(list, list->head);
        if (data != nullptr && free_fn != nullptr) {
            free_fn(data);
        }
    }
}

void ptrlist_free(PtrList* list) {
    ptrlist_clear_with(list, nullptr);
    free(list);
}

void ptrlist_free_all(PtrList* list, PtrListFreeFn free_fn) {
    ptrlist_clear_with(list, free_fn);
    free(list);
}

PtrQueue* ptrqueue_new() {
    return ptrlist_new();
}

int ptrqueue_add(PtrQueue* queue, void* data) {
    return ptrlist_add_tail(queue, data);
}

void* ptrqueue_remove(PtrQueue* queue) {
    return ptrlist_remove_head(queue);
}

int ptrqueue_count(const PtrQueue* queue) {
    return ptrlist_count(queue);
}

void ptrqueue_free_all(PtrQueue* queue, PtrListFreeFn free_fn) {
    ptrlist_free_all(queue, free_fn);
}
