// Intrusive doubly linked list steps and row iteration shared by the
// foundation containers.
//
// The pointer lists, the caller-node lists, the LRU table's recency and free
// lists and the hash tables' row walks all link records through their own
// next/previous fields; these templates do the linking once, given which
// fields to use.  Header only; everything inlines.
#pragma once

namespace kvlink {

// A list reached through `head` and `tail`, linked through the node fields
// `Next` and `Prev`.
template <typename Node, Node* Node::*Next, Node* Node::*Prev>
struct DoublyLinked {
    static void Unlink(Node*& head, Node*& tail, Node* node) {
        if (node->*Prev != nullptr) {
            (node->*Prev)->*Next = node->*Next;
        } else {
            head = node->*Next;
        }
        if (node->*Next != nullptr) {
            (node->*Next)->*Prev = node->*Prev;
        } else {
            tail = node->*Prev;
        }
    }

    static void LinkHead(Node*& head, Node*& tail, Node* node) {
        node->*Prev = nullptr;
        node->*Next = head;
        if (head != nullptr) {
            head->*Prev = node;
        } else {
            tail = node;
        }
        head = node;
    }

    static void LinkTail(Node*& head, Node*& tail, Node* node) {
        node->*Next = nullptr;
        node->*Prev = tail;
        if (tail != nullptr) {
            tail->*Next = node;
        } else {
            head = node;
        }
        tail = node;
    }

    // Links `node` before `at`, which is on the list (a new head when it is the head).
    static void LinkBefore(Node*& head, Node* at, Node* node) {
        node->*Next = at;
        node->*Prev = at->*Prev;
        if (at->*Prev != nullptr) {
            (at->*Prev)->*Next = node;
        } else {
            head = node;
        }
        at->*Prev = node;
    }
};

// Row-by-row iteration of a chained table with fields `table` (row heads),
// `nrows`, `crow` (iteration row) and `cnode` (the node the iteration returns
// next); rows chain through `next`.

// Head of the first non-empty row at or after `row`, leaving crow on it.
template <typename Table>
auto FirstNodeFrom(Table* t, int row) -> decltype(t->cnode) {
    for (t->crow = row; t->crow < t->nrows; ++t->crow) {
        if (t->table[t->crow] != nullptr) {
            return t->table[t->crow];
        }
    }
    return nullptr;
}

// Answers the iteration node after moving the iteration past it, so the
// caller may free what it is given.
template <typename Table>
auto TakeIterationNode(Table* t) -> decltype(t->cnode) {
    auto current = t->cnode;
    if (current != nullptr) {
        t->cnode = current->next != nullptr ? current->next : FirstNodeFrom(t, t->crow + 1);
    }
    return current;
}

}  // namespace kvlink
