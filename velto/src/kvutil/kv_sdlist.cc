// Doubly linked list over nodes the caller supplies.
#include "kv_sdlist.h"

int kv_sdlist_init(SdList* list, SdListDestroyFn destroy) {
    if (list == nullptr) {
        return -1;
    }
    list->size = 0;
    list->head = nullptr;
    list->tail = nullptr;
    list->destroy = destroy;
    return 0;
}

int kv_sdlist_append(SdList* list, void* data, SdListNode* node) {
    if (list == nullptr || node == nullptr) {
        return -1;
    }
    node->data = data;
    node->next = nullptr;
    node->prev = list->tail;
    if (list->tail != nullptr) {
        list->tail->next = node;
    } else {
        list->head = node;
    }
    list->tail = node;
    ++list->size;
    return 0;
}

int kv_sdlist_remove(SdList* list, SdListNode* node) {
    if (list == nullptr || node == nullptr) {
        return -1;
    }
    if (node->prev != nullptr) {
        node->prev->next = node->next;
    } else {
        list->head = node->next;
    }
    if (node->next != nullptr) {
        node->next->prev = node->prev;
    } else {
        list->tail = node->prev;
    }
    node->next = nullptr;
    node->prev = nullptr;
    if (list->destroy != nullptr) {
        list->destroy(node->data);
    }
    --list->size;
    return 0;
}

int kv_sdlist_delete_all(SdList* list) {
    if (list == nullptr) {
        return 0;
    }
    while (list->head != nullptr) {
        kv_sdlist_remove(list, list->head);
    }
    return 0;
}
