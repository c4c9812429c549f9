// Doubly linked list over nodes the caller supplies.
#include "kv_sdlist.h"

#include "kvlink.h"

namespace {

using Links = kvlink::DoublyLinked<SdListNode, &SdListNode::next, &SdListNode::prev>;

}  // namespace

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
    Links::LinkTail(list->head, list->tail, node);
    ++list->size;
    return 0;
}

int kv_sdlist_remove(SdList* list, SdListNode* node) {
    if (list == nullptr || node == nullptr) {
        return -1;
    }
    Links::Unlink(list->head, list->tail, node);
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
