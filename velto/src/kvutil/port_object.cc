// Port objects, port arrays and the canonical form.
#include "port_object.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "messages_alloc.h"
#include "util_net.h"

namespace {

constexpr int RULES_PER_DUMP_LINE = 25;
constexpr size_t DUMP_BYTES_PER_ITEM = 32;
constexpr size_t DUMP_EXTRA_BYTES = 5;

// Work array of the canonical form; single-threaded, reused by every call.
uint8_t canonical_ports[PORT_COUNT];

PortObjectItem* ItemAt(PtrListNode* node) {
    return static_cast<PortObjectItem*>(node->data);
}

void FreeItem(void* item) {
    free(item);
}

int AppendItem(PortObject* object, int type, uint16_t low, uint16_t high, int negated) {
    if (object == nullptr) {
        return -1;
    }
    auto* item = static_cast<PortObjectItem*>(calloc(1, sizeof(PortObjectItem)));
    if (item == nullptr) {
        return -1;
    }
    *item = PortObjectItem{type, negated ? 1 : 0, high, low};
    if (ptrlist_add_tail(object->item_list, item) != 0) {
        free(item);
        return -1;
    }
    return 0;
}

PortObject* CloneObject(const PortObject* object, bool with_rules) {
    if (object == nullptr) {
        return nullptr;
    }
    PortObject* copy = PortObjectNew();
    if (copy == nullptr) {
        return nullptr;
    }
    if (PortObjectRename(copy, object->name != nullptr ? object->name : "dup") != 0) {
        PortObjectDelete(copy);
        return nullptr;
    }
    for (PtrListNode* node = object->item_list->head; node != nullptr; node = node->next) {
        PortObjectItem* item = PortObjectItemClone(ItemAt(node));
        if (item == nullptr) {
            PortObjectDelete(copy);
            return nullptr;
        }
        if (PortObjectInsertItem(copy, item, nullptr) != 0) {
            free(item);
        }
    }
    if (with_rules) {
        for (PtrListNode* node = object->rule_list->head; node != nullptr; node = node->next) {
            if (PortObjectInsertRule(copy, *static_cast<int*>(node->data)) != 0) {
                PortObjectDelete(copy);
                return nullptr;
            }
        }
    }
    return copy;
}

void MarkRange(uint8_t* array, unsigned low, unsigned high, uint8_t value, unsigned* count,
               bool counting_up) {
    for (unsigned port = low; port <= high; ++port) {
        if (array[port] != value) {
            array[port] = value;
            counting_up ? ++*count : --*count;
        }
    }
}

bool ItemRange(const PortObjectItem* item, unsigned* low, unsigned* high) {
    if (item->type == PORT_OBJECT_PORT) {
        *low = *high = item->lport;
        return true;
    }
    if (item->type == PORT_OBJECT_RANGE && item->hport >= item->lport) {
        *low = item->lport;
        *high = item->hport;
        return true;
    }
    return false;
}

int CompareItemsByLow(const void* a, const void* b) {
    auto* x = *static_cast<PortObjectItem* const*>(a);
    auto* y = *static_cast<PortObjectItem* const*>(b);
    return x->lport < y->lport   ? -1
           : x->lport > y->lport ? 1
           : x->hport < y->hport ? -1
                                 : x->hport > y->hport;
}

// Canonical form of a list of plain (never negated) single ports and
// ranges, rewritten in place by sorting and merging instead of a pass over
// a 64K port array: the port count, or -1 when the list holds other items
// or is empty (those take the array path).
int CanonicalizePlainItems(PtrList* items) {
    int n = items->count;
    if (n == 0) {
        return -1;
    }
    std::vector<PortObjectItem*> sorted;
    sorted.reserve(static_cast<size_t>(n));
    for (PtrListNode* node = items->head; node != nullptr; node = node->next) {
        PortObjectItem* item = ItemAt(node);
        bool plain = item->type == PORT_OBJECT_PORT ||
                     (item->type == PORT_OBJECT_RANGE && item->hport >= item->lport);
        if (item->negated || !plain) {
            return -1;
        }
        if (item->type == PORT_OBJECT_PORT) {
            item->hport = item->lport;
        }
        sorted.push_back(item);
    }
    qsort(sorted.data(), sorted.size(), sizeof(PortObjectItem*), CompareItemsByLow);
    // Merge overlapping and adjacent runs into the first items; free the rest.
    size_t kept = 0;
    for (size_t i = 1; i < sorted.size(); ++i) {
        PortObjectItem* last = sorted[kept];
        if (static_cast<unsigned>(sorted[i]->lport) <= static_cast<unsigned>(last->hport) + 1) {
            last->hport = std::max(last->hport, sorted[i]->hport);
            free(sorted[i]);
        } else {
            sorted[++kept] = sorted[i];
        }
    }
    sorted.resize(kept + 1);
    PtrListNode* node = items->head;
    int count = 0;
    for (PortObjectItem* item : sorted) {
        item->type = item->lport == item->hport ? PORT_OBJECT_PORT : PORT_OBJECT_RANGE;
        count += item->hport - item->lport + 1;
        node->data = item;
        node = node->next;
    }
    while (items->count > static_cast<int>(sorted.size())) {
        ptrlist_remove_tail(items);
    }
    return count;
}

int CompareInts(const void* a, const void* b) {
    int x = *static_cast<const int*>(a);
    int y = *static_cast<const int*>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

}  // namespace

PortObject* PortObjectNew() {
    auto* object = static_cast<PortObject*>(ZeroAlloc(sizeof(PortObject)));
    object->item_list = ptrlist_new();
    object->rule_list = ptrlist_new();
    if (object->item_list == nullptr || object->rule_list == nullptr) {
        ptrlist_free(object->item_list);
        ptrlist_free(object->rule_list);
        free(object);
        return nullptr;
    }
    return object;
}

void PortObjectDelete(PortObject* object) {
    if (object == nullptr) {
        return;
    }
    free(object->name);
    ptrlist_free_all(object->item_list, FreeItem);
    ptrlist_free_all(object->rule_list, free);
    if (object->data != nullptr && object->data_free != nullptr) {
        object->data_free(object->data);
    }
    free(object);
}

int PortObjectRename(PortObject* object, const char* name) {
    if (object == nullptr || name == nullptr) {
        return -1;
    }
    char* copy = strdup(name);
    if (copy == nullptr) {
        return -1;
    }
    free(object->name);
    object->name = copy;
    return 0;
}

PortObjectItem* PortObjectItemCreate() {
    return static_cast<PortObjectItem*>(ZeroAlloc(sizeof(PortObjectItem)));
}

PortObjectItem* PortObjectItemClone(const PortObjectItem* item) {
    if (item == nullptr) {
        return nullptr;
    }
    auto* copy = static_cast<PortObjectItem*>(malloc(sizeof(PortObjectItem)));
    if (copy != nullptr) {
        *copy = *item;
    }
    return copy;
}

int PortObjectInsertPort(PortObject* object, uint16_t port, int negated) {
    return AppendItem(object, PORT_OBJECT_PORT, port, port, negated);
}

int PortObjectInsertRange(PortObject* object, uint16_t low, uint16_t high, int negated) {
    return AppendItem(object, PORT_OBJECT_RANGE, low, high, negated);
}

int PortObjectInsertAny(PortObject* object) {
    if (AppendItem(object, PORT_OBJECT_ANY, 0, PORT_MAX, 0) != 0) {
        return -1;
    }
    return object->name == nullptr ? PortObjectRename(object, "any") : 0;
}

int PortObjectInsertItem(PortObject* object, PortObjectItem* item, int* error) {
    return object == nullptr ? 0 : PortItemsInsertUnique(object->item_list, item, error);
}

int PortItemsInsertUnique(PtrList* items, PortObjectItem* item, int* error) {
    if (items == nullptr || item == nullptr) {
        return 0;
    }
    for (PtrListNode* node = items->head; node != nullptr; node = node->next) {
        if (ItemAt(node)->lport == item->lport && ItemAt(node)->hport == item->hport) {
            if (error != nullptr) {
                *error = 9;
            }
            return -1;
        }
    }
    return ptrlist_add_tail(items, item) == 0 ? 0 : -1;
}

int PortObjectMergeItems(PortObject* target, const PortObject* source, int* error) {
    if (error != nullptr) {
        *error = 0;
    }
    if (target == nullptr || source == nullptr) {
        return 0;
    }
    for (PtrListNode* node = source->item_list->head; node != nullptr; node = node->next) {
        PortObjectItem* item = PortObjectItemClone(ItemAt(node));
        if (item == nullptr) {
            return -1;
        }
        if (PortObjectInsertItem(target, item, error) != 0) {
            free(item);
            return -1;
        }
    }
    return 0;
}

PortObject* PortObjectAppendItems(PortObject* target, const PortObject* source) {
    if (target == nullptr || source == nullptr ||
        PortItemsAppendClones(target->item_list, source->item_list) != 0) {
        return nullptr;
    }
    return target;
}

int PortItemsAppendClones(PtrList* target, const PtrList* source) {
    if (target == nullptr || source == nullptr) {
        return -1;
    }
    for (PtrListNode* node = source->head; node != nullptr; node = node->next) {
        PortObjectItem* item = PortObjectItemClone(ItemAt(node));
        if (item == nullptr || ptrlist_add_tail(target, item) != 0) {
            free(item);
            return -1;
        }
    }
    return 0;
}

int PortObjectInsertRule(PortObject* object, int rule_index) {
    if (object == nullptr || object->rule_list == nullptr) {
        return -1;
    }
    int* copy = static_cast<int*>(malloc(sizeof(int)));
    if (copy == nullptr) {
        return -1;
    }
    *copy = rule_index;
    if (ptrlist_add_tail(object->rule_list, copy) != 0) {
        free(copy);
        return -1;
    }
    return 0;
}

PortObject* PortObjectClone(const PortObject* object) {
    return CloneObject(object, true);
}

PortObject* PortObjectClonePorts(const PortObject* object) {
    return CloneObject(object, false);
}

int PortObjectContainsAny(const PortObject* object) {
    return object == nullptr ? 0 : PortItemsContainAny(object->item_list);
}

int PortItemsContainAny(const PtrList* items) {
    if (items == nullptr) {
        return 0;
    }
    for (PtrListNode* node = items->head; node != nullptr; node = node->next) {
        if (ItemAt(node)->type == PORT_OBJECT_ANY) {
            return 1;
        }
    }
    return 0;
}

int PortObjectAllNegated(const PortObject* object) {
    if (object == nullptr || object->item_list->count == 0) {
        return 0;
    }
    for (PtrListNode* node = object->item_list->head; node != nullptr; node = node->next) {
        if (!ItemAt(node)->negated) {
            return 0;
        }
    }
    return 1;
}

int PortObjectListsPort(const PortObject* object, uint16_t port) {
    return object == nullptr ? 0 : PortItemsListPort(object->item_list, port);
}

int PortItemsListPort(const PtrList* items, uint16_t port) {
    if (items == nullptr) {
        return 0;
    }
    for (PtrListNode* node = items->head; node != nullptr; node = node->next) {
        const PortObjectItem* item = ItemAt(node);
        if (item->type == PORT_OBJECT_ANY) {
            return 0;
        }
        if ((item->type == PORT_OBJECT_PORT && item->lport == port) ||
            (item->type == PORT_OBJECT_RANGE && item->lport <= port && port <= item->hport)) {
            return 1;
        }
    }
    return 0;
}

int PortObjectCountPorts(const PortObject* object) {
    if (object == nullptr) {
        return 0;
    }
    int total = 0;
    for (PtrListNode* node = object->item_list->head; node != nullptr; node = node->next) {
        const PortObjectItem* item = ItemAt(node);
        int ports = 0;
        if (item->type == PORT_OBJECT_ANY) {
            return -1;
        }
        if (item->type == PORT_OBJECT_PORT) {
            ports = 1;
        } else if (item->type == PORT_OBJECT_RANGE) {
            ports = item->hport - item->lport + 1;
        }
        total += item->negated ? -ports : ports;
    }
    return total < 0 ? total + PORT_COUNT : total;
}

int PortObjectSamePorts(const PortObject* a, const PortObject* b) {
    return a == nullptr || b == nullptr ? 0 : PortItemsSame(a->item_list, b->item_list);
}

int PortItemsSame(const PtrList* a, const PtrList* b) {
    if (a == nullptr || b == nullptr || a->count != b->count) {
        return 0;
    }
    PtrListNode* x = a->head;
    PtrListNode* y = b->head;
    for (; x != nullptr && y != nullptr; x = x->next, y = y->next) {
        const PortObjectItem* p = ItemAt(x);
        const PortObjectItem* q = ItemAt(y);
        if (p->type != q->type) {
            return 0;
        }
        bool same = (p->type == PORT_OBJECT_ANY) ||
                    (p->type == PORT_OBJECT_PORT && p->lport == q->lport) ||
                    (p->type == PORT_OBJECT_RANGE && p->lport == q->lport && p->hport == q->hport);
        if (!same) {
            return 0;
        }
    }
    return 1;
}

uint8_t* PortObjectToPortArray(uint8_t* array, const PortObject* object, unsigned* count) {
    return object == nullptr ? nullptr : PortItemsToPortArray(array, object->item_list, count);
}

uint8_t* PortItemsToPortArray(uint8_t* array, const PtrList* items, unsigned* count) {
    if (items == nullptr || PortItemsContainAny(items)) {
        return nullptr;
    }
    if (array == nullptr) {
        array = static_cast<uint8_t*>(calloc(PORT_COUNT, 1));
        if (array == nullptr) {
            return nullptr;
        }
    }
    unsigned marked = 0;
    unsigned low;
    unsigned high;
    for (PtrListNode* node = items->head; node != nullptr; node = node->next) {
        if (!ItemAt(node)->negated && ItemRange(ItemAt(node), &low, &high)) {
            MarkRange(array, low, high, 1, &marked, true);
        }
    }
    // Without a positive item the negations apply to every port.
    bool complement = true;
    for (PtrListNode* node = items->head; node != nullptr; node = node->next) {
        complement = complement && ItemAt(node)->negated;
    }
    if (complement) {
        MarkRange(array, 0, PORT_MAX, 1, &marked, true);
    }
    for (PtrListNode* node = items->head; node != nullptr; node = node->next) {
        if (ItemAt(node)->negated && ItemRange(ItemAt(node), &low, &high)) {
            MarkRange(array, low, high, 0, &marked, false);
        }
    }
    if (count != nullptr) {
        *count = marked;
    }
    return array;
}

PtrList* PortItemsFromArray(const uint8_t* array) {
    PtrList* items = ptrlist_new();
    if (items == nullptr || array == nullptr) {
        ptrlist_free(items);
        return nullptr;
    }
    for (int port = 0; port < PORT_COUNT; ++port) {
        if (!array[port]) {
            continue;
        }
        int last = port;
        while (last + 1 < PORT_COUNT && array[last + 1]) {
            ++last;
        }
        auto* item = static_cast<PortObjectItem*>(calloc(1, sizeof(PortObjectItem)));
        if (item == nullptr || ptrlist_add_tail(items, item) != 0) {
            free(item);
            ptrlist_free_all(items, FreeItem);
            return nullptr;
        }
        *item = PortObjectItem{last == port ? PORT_OBJECT_PORT : PORT_OBJECT_RANGE, 0,
                               static_cast<uint16_t>(last), static_cast<uint16_t>(port)};
        port = last;
    }
    return items;
}

int PortObjectCanonicalize(PortObject* object) {
    return object == nullptr ? -1 : PortItemsCanonicalize(&object->item_list);
}

int PortItemsCanonicalize(PtrList** items) {
    if (items == nullptr || *items == nullptr) {
        return -1;
    }
    if (PortItemsContainAny(*items)) {
        return 0;
    }
    if (int count = CanonicalizePlainItems(*items); count >= 0) {
        return count;
    }
    memset(canonical_ports, 0, sizeof canonical_ports);
    unsigned count = 0;
    PortItemsToPortArray(canonical_ports, *items, &count);
    PtrList* canonical = PortItemsFromArray(canonical_ports);
    if (canonical == nullptr) {
        return -1;
    }
    PortItemsFree(*items);
    *items = canonical;
    return static_cast<int>(count);
}

void PortItemsFree(PtrList* items) {
    ptrlist_free_all(items, FreeItem);
}

int* RuleListToSortedArray(PtrList* rules) {
    int count = ptrlist_count(rules);
    if (count == 0) {
        return nullptr;
    }
    int* sorted = static_cast<int*>(malloc(sizeof(int) * static_cast<size_t>(count)));
    if (sorted == nullptr) {
        return nullptr;
    }
    int i = 0;
    for (PtrListNode* node = rules->head; node != nullptr; node = node->next) {
        sorted[i++] = *static_cast<int*>(node->data);
    }
    qsort(sorted, static_cast<size_t>(count), sizeof(int), CompareInts);
    return sorted;
}

void RuleListSortUnique(PtrList* rules) {
    int* sorted = RuleListToSortedArray(rules);
    if (sorted == nullptr) {
        return;
    }
    int count = ptrlist_count(rules);
    int distinct = 0;
    for (int i = 0; i < count; ++i) {
        if (distinct == 0 || sorted[distinct - 1] != sorted[i]) {
            sorted[distinct++] = sorted[i];
        }
    }
    PtrListNode* node = rules->head;
    for (int i = 0; i < distinct; ++i, node = node->next) {
        *static_cast<int*>(node->data) = sorted[i];
    }
    while (ptrlist_count(rules) > distinct) {
        free(ptrlist_remove_tail(rules));
    }
    free(sorted);
}

void PortObjectItemFormat(const PortObjectItem* item, char* buffer, int size) {
    size_t length = static_cast<size_t>(size);
    buf_append_printf(buffer, length, " ");
    if (item->negated) {
        buf_append_printf(buffer, length, "!");
    }
    switch (item->type) {
        case PORT_OBJECT_PORT:
            buf_append_printf(buffer, length, "%u", item->lport);
            break;
        case PORT_OBJECT_RANGE:
            buf_append_printf(buffer, length, "%u:%u", item->lport, item->hport);
            break;
        case PORT_OBJECT_ANY:
            buf_append_printf(buffer, length, "any");
            break;
        default:
            buf_append_printf(buffer, length, " unknown port type @ %p",
                              static_cast<const void*>(item));
            break;
    }
}

void PortItemsFormat(PtrList* items, char* buffer, int size) {
    for (PtrListNode* node = items->head; node != nullptr; node = node->next) {
        if (ItemAt(node)->type == PORT_OBJECT_ANY) {
            buf_append_printf(buffer, static_cast<size_t>(size), "any");
            return;
        }
    }
    for (PtrListNode* node = items->head; node != nullptr; node = node->next) {
        PortObjectItemFormat(ItemAt(node), buffer, size);
    }
}

void RuleIndicesFormat(const int* sorted, int count, RuleIndexPrinter printer, char* buffer,
                       int size) {
    for (int i = 0; i < count; ++i) {
        if (printer != nullptr) {
            printer(sorted[i], buffer, size);
        } else {
            buf_append_printf(buffer, static_cast<size_t>(size), " %d", sorted[i]);
        }
        if ((i + 1) % RULES_PER_DUMP_LINE == 0) {
            buf_append_printf(buffer, static_cast<size_t>(size), " \n ");
        }
    }
}

char* PortDumpBegin(const char* kind, const char* name) {
    static char buffer[PORT_DUMP_BUFFER_SIZE];
    buffer[0] = '\0';
    buf_append_printf(buffer, sizeof buffer, " %s ", kind);
    if (name != nullptr) {
        buf_append_printf(buffer, sizeof buffer, "%s ", name);
    }
    return buffer;
}

void PortObjectDumpPorts(const PortObject* object) {
    if (object == nullptr) {
        return;
    }
    size_t size =
        DUMP_BYTES_PER_ITEM * static_cast<size_t>(object->item_list->count) + DUMP_EXTRA_BYTES;
    char* buffer = static_cast<char*>(calloc(1, size));
    if (buffer == nullptr) {
        return;
    }
    buf_append_printf(buffer, size, " [");
    for (PtrListNode* node = object->item_list->head; node != nullptr; node = node->next) {
        PortObjectItemFormat(ItemAt(node), buffer, static_cast<int>(size));
    }
    buf_append_printf(buffer, size, " ]");
    ReportInfo("%s", buffer);
    free(buffer);
}

void PortObjectDumpWithRules(const PortObject* object, RuleIndexPrinter printer) {
    if (object == nullptr || ptrlist_count(object->rule_list) == 0) {
        return;
    }
    char* buffer = PortDumpBegin("PortObject", object->name);
    int size = static_cast<int>(PORT_DUMP_BUFFER_SIZE);
    buf_append_printf(buffer, PORT_DUMP_BUFFER_SIZE, " Id:%d  Ports:%d Rules:%d\n {\n", object->id,
                      object->item_list->count, object->rule_list->count);
    buf_append_printf(buffer, PORT_DUMP_BUFFER_SIZE, "  Ports [\n  ");
    PortItemsFormat(object->item_list, buffer, size);
    buf_append_printf(buffer, PORT_DUMP_BUFFER_SIZE, "  ]\n");
    buf_append_printf(buffer, PORT_DUMP_BUFFER_SIZE, "  Rules [ \n ");
    int* sorted = RuleListToSortedArray(object->rule_list);
    if (sorted != nullptr) {
        RuleIndicesFormat(sorted, object->rule_list->count, printer, buffer, size);
        free(sorted);
    }
    buf_append_printf(buffer, PORT_DUMP_BUFFER_SIZE, "  ]\n }\n");
    ReportInfo("%s", buffer);
}
