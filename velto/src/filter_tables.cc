// The event-filter counting engine: filter definitions per configuration,
// tracking entries per process.  See filter_tables.h for the layout; the order in
// which filters are tried is what makes suppressions win over counting.
#include "filter_tables.h"

#include <cstdlib>
#include <cstring>

#include "addrlist.h"
#include "messages_alloc.h"
#include "policy.h"
#include "velto_config.h"

namespace {

// {policy id, sig_id}: the key of every generator table.
struct SigKey {
    uint32_t policy_id;
    uint32_t sig_id;
};
static_assert(sizeof(SigKey) == 8);

void FreeSigEntry(void* data) {
    auto* entry = static_cast<FilterSigEntry*>(data);
    ptrlist_free_all(entry->filters,
                     [](void* node) { kvthresh_node_free(static_cast<EventFilterNode*>(node)); });
    free(entry);
}

uint32_t TrackedAddress(const EventFilterNode* filter, uint32_t source, uint32_t destination) {
    return filter->tracking == THD_TRK_SRC ? source : destination;
}

// Counts this event in `entry` (already including it) and says whether the
// filter's type lets it be logged.
bool TypeRuleLogs(const EventFilterNode* filter, ThdTrackingEntry* entry, uint64_t now) {
    const uint32_t seconds = static_cast<uint32_t>(filter->seconds);
    const bool window_over = kvthresh_elapsed(now, entry->window_start) >= seconds;
    switch (filter->type) {
        case THD_TYPE_LIMIT:
            if (window_over) {
                entry->window_start = now;
                entry->count = 1;
            }
            return entry->count <= filter->count;
        case THD_TYPE_THRESHOLD:
            if (window_over) {
                entry->window_start = now;
                entry->count = 1;
            }
            if (entry->count >= filter->count) {
                entry->count = 0;
                entry->window_start = now;
                return true;
            }
            return false;
        case THD_TYPE_BOTH:
            if (window_over) {
                entry->window_start = now;
                entry->count = 1;
            }
            return entry->count == filter->count;
        case THD_TYPE_DETECT:
            if (window_over) {
                entry->window_start = now;
                // A burst that carries on without a long gap keeps counting.
                entry->previous_count =
                    kvthresh_elapsed(now, entry->last_event) <= seconds ? entry->count - 1 : 0;
                entry->count = 1;
            }
            entry->last_event = now;
            return entry->count > filter->count || entry->previous_count > filter->count;
        default:
            return true;
    }
}

// The tracking entry of `key`, counted for this event: a new one starts at
// {1, 0, now, now}.  Nothing when the table has no entry to give.
ThdTrackingEntry* CountEvent(XHashTable* table, const void* key, uint64_t now) {
    auto* entry = static_cast<ThdTrackingEntry*>(kvxhash_find(table, key));
    if (entry != nullptr) {
        entry->count++;
        return entry;
    }
    ThdTrackingEntry fresh{1, 0, now, now};
    if (kvxhash_add(table, key, &fresh) != 0) {
        return nullptr;
    }
    return static_cast<ThdTrackingEntry*>(kvxhash_most_recent_data(table));
}

bool SuppressionApplies(const EventFilterNode* filter, uint32_t source, uint32_t destination) {
    return filter->ip_address == nullptr ||
           IpAddrListContains(filter->ip_address, TrackedAddress(filter, source, destination));
}

EventFilterNode* NewFilter(int id, uint32_t gen_id, uint32_t sig_id, int tracking, int type,
                           int priority, int count, int seconds, IpAddrList* ip_address) {
    EventFilterNode* filter = kvthresh_node_new(id, tracking, type, count, seconds);
    filter->gen_id = gen_id;
    filter->sig_id = sig_id;
    filter->priority = priority;
    filter->ip_address = ip_address;
    return filter;
}

// The policy's array of generator slots, made on first use.
EventFilterNode** PolicySlots(EventFilterTable* table, uint32_t policy_id) {
    if (PointerArrayReserve(reinterpret_cast<void***>(&table->policy_slots), policy_id,
                            &table->policy_count) != 0) {
        return nullptr;
    }
    if (table->policy_slots[policy_id] == nullptr) {
        table->policy_slots[policy_id] =
            static_cast<EventFilterNode**>(calloc(THD_MAX_GENID, sizeof(EventFilterNode*)));
    }
    return table->policy_slots[policy_id];
}

int CreateSignatureFilter(EventFilterTable* table, int id, uint32_t policy_id, uint32_t gen_id,
                          uint32_t sig_id, int tracking, int type, int priority, int count,
                          int seconds, IpAddrList* ip_address) {
    GHashTable* sig_table = kvthresh_sig_table(table->sig_tables, gen_id, FreeSigEntry);
    if (sig_table == nullptr) {
        return THD_ERR_GENTABLE;
    }
    FilterSigEntry* entry = nullptr;
    int status = kvthresh_sig_entry(sig_table, policy_id, gen_id, sig_id, &entry);
    if (status != 0) {
        return status;
    }
    PtrList* filters = entry->filters;
    if (filters->count > 0) {
        auto* last = static_cast<EventFilterNode*>(filters->tail->data);
        if (last == nullptr) {
            return THD_ERR_EMPTY_NODE;
        }
        // One counting filter per signature and policy; suppressions stack.
        if (last->type != THD_TYPE_SUPPRESS && type != THD_TYPE_SUPPRESS) {
            return THD_ERR_NOT_UNIQUE;
        }
    }
    if (priority > THD_PRIORITY_MAX_COUNTING) {
        priority = THD_PRIORITY_MAX_COUNTING;
    }
    if (type == THD_TYPE_SUPPRESS) {
        priority = THD_PRIORITY_SUPPRESS;
    }
    EventFilterNode* filter =
        NewFilter(id, gen_id, sig_id, tracking, type, priority, count, seconds, ip_address);
    PtrListNode* before = nullptr;
    for (PtrListNode* node = filters->head; node != nullptr; node = node->next) {
        if (static_cast<EventFilterNode*>(node->data)->priority < priority) {
            before = node;
            break;
        }
    }
    int added = before != nullptr ? ptrlist_add_before(filters, before, filter)
                                  : ptrlist_add_tail(filters, filter);
    if (added != 0) {
        kvthresh_node_free(filter);
        return THD_ERR_NODE;
    }
    return 0;
}

int CreateGeneratorFilter(EventFilterNode** slots, int id, uint32_t gen_id, int tracking, int type,
                          int priority, int count, int seconds, IpAddrList* ip_address) {
    if (gen_id != 0) {
        if (slots[gen_id] != nullptr) {
            return THD_ERR_NOT_UNIQUE;
        }
    } else {
        for (uint32_t gen = 0; gen < THD_MAX_GENID; gen++) {
            if (slots[gen] != nullptr) {
                return THD_ERR_NOT_UNIQUE;
            }
        }
    }
    EventFilterNode* filter =
        NewFilter(id, gen_id, 0, tracking, type, priority, count, seconds, ip_address);
    if (gen_id != 0) {
        slots[gen_id] = filter;
        return 0;
    }
    for (uint32_t gen = 0; gen < THD_MAX_GENID; gen++) {
        slots[gen] = filter;
    }
    return 0;
}

// Generator-wide and global filters: -1 suppressed, 0 log, 1 filtered.
int TestGeneratorFilter(EventFilterNode* filter, XHashTable* global, uint32_t sig_id,
                        uint32_t source, uint32_t destination, uint64_t now) {
    if (filter->type == THD_TYPE_SUPPRESS) {
        return SuppressionApplies(filter, source, destination) ? -1 : 0;
    }
    if (filter->count == THD_NO_LIMIT || global == nullptr) {
        return 0;
    }
    // Keyed by the event's sig_id: a generator-wide filter counts each
    // signature of its generator on its own.
    ThdGlobalKey key{filter->gen_id, sig_id, TrackedAddress(filter, source, destination),
                     runtime_policy_id};
    ThdTrackingEntry* entry = CountEvent(global, &key, now);
    if (entry == nullptr) {
        return 0;
    }
    return TypeRuleLogs(filter, entry, now) ? 0 : 1;
}

}  // namespace

EventFilterTable* kvthresh_table_new() {
    return static_cast<EventFilterTable*>(ZeroAlloc(sizeof(EventFilterTable)));
}

void kvthresh_table_free(EventFilterTable* table) {
    if (table == nullptr) {
        return;
    }
    for (GHashTable*& sig_table : table->sig_tables) {
        kvghash_delete(sig_table);
        sig_table = nullptr;
    }
    for (uint32_t policy = 0; policy < table->policy_count; policy++) {
        EventFilterNode** slots = table->policy_slots[policy];
        if (slots == nullptr) {
            continue;
        }
        if (slots[0] != nullptr) {
            // A global filter fills every slot of its policy and nothing else can.
            kvthresh_node_free(slots[0]);
        } else {
            for (uint32_t gen = 1; gen < THD_MAX_GENID; gen++) {
                kvthresh_node_free(slots[gen]);
            }
        }
        free(slots);
    }
    free(table->policy_slots);
    free(table);
}

XHashTable* kvthresh_lru_new(uint32_t bytes, int key_size, int data_size) {
    const uint32_t entry_size = static_cast<uint32_t>(key_size + data_size);
    if (bytes < entry_size) {
        bytes = entry_size;
    }
    const int rows = static_cast<int>(next_power_of_two(bytes / entry_size));
    return kvxhash_new(rows, key_size, data_size, bytes, 1, nullptr, nullptr, 1);
}

XHashTable* kvthresh_local_lru_new(uint32_t bytes) {
    return kvthresh_lru_new(bytes, sizeof(ThdLocalKey), sizeof(ThdTrackingEntry));
}

uint32_t kvthresh_lru_min_bytes(int key_size, int data_size) {
    const uint32_t entry_size = static_cast<uint32_t>(key_size + data_size);
    // The footprint grows by a row pointer per entry's worth of bytes while
    // the cap grows by the entry, so the search ends within a few hundred.
    for (uint32_t bytes = entry_size;; bytes++) {
        const int rows = static_cast<int>(next_power_of_two(bytes / entry_size));
        if (kvxhash_footprint(rows, key_size, data_size, 1) <= bytes) {
            return bytes;
        }
    }
}

uint32_t kvthresh_event_filter_min_bytes() {
    const uint32_t local = kvthresh_lru_min_bytes(sizeof(ThdLocalKey), sizeof(ThdTrackingEntry));
    const uint32_t global = kvthresh_lru_min_bytes(sizeof(ThdGlobalKey), sizeof(ThdTrackingEntry));
    return local > global ? local : global;
}

uint32_t kvthresh_detection_filter_min_bytes() {
    return kvthresh_lru_min_bytes(sizeof(ThdLocalKey), sizeof(ThdTrackingEntry));
}

EventFilterTracker* kvthresh_tracker_new(uint32_t local_bytes, uint32_t global_bytes) {
    auto* tracker = static_cast<EventFilterTracker*>(ZeroAlloc(sizeof(EventFilterTracker)));
    tracker->local = kvthresh_local_lru_new(local_bytes);
    if (tracker->local == nullptr) {
        free(tracker);
        return nullptr;
    }
    if (global_bytes == 0) {
        return tracker;
    }
    tracker->global =
        kvthresh_lru_new(global_bytes, sizeof(ThdGlobalKey), sizeof(ThdTrackingEntry));
    if (tracker->global == nullptr) {
        kvthresh_tracker_free(tracker);
        return nullptr;
    }
    return tracker;
}

void kvthresh_tracker_free(EventFilterTracker* tracker) {
    if (tracker == nullptr) {
        return;
    }
    kvxhash_delete(tracker->local);
    kvxhash_delete(tracker->global);
    free(tracker);
}

int kvthresh_create(EventFilterTable* table, uint32_t gen_id, uint32_t sig_id, int tracking,
                    int type, int priority, int count, int seconds, IpAddrList* ip_address) {
    const int id = ++table->id_counter;
    int status = THD_ERR_GENID;
    // Both branches index per-generator arrays, so both refuse generator ids
    // beyond them.
    if (gen_id <= THD_MAX_GENID_VALUE && (sig_id == 0 || gen_id != 0)) {
        EventFilterNode** slots = PolicySlots(table, parse_policy_id);
        if (slots == nullptr) {
            status = THD_ERR_GENTABLE;
        } else if (sig_id != 0) {
            status = CreateSignatureFilter(table, id, parse_policy_id, gen_id, sig_id, tracking,
                                           type, priority, count, seconds, ip_address);
            if (status == 0) {
                return 0;
            }
        } else {
            status = CreateGeneratorFilter(slots, id, gen_id, tracking, type, priority, count,
                                           seconds, ip_address);
            if (status == 0) {
                return 0;
            }
        }
    }
    if (ip_address != nullptr) {
        IpAddrListFreeNodes(ip_address);
        free(ip_address);
    }
    return status;
}

int kvthresh_remove(EventFilterTable* table, EventFilterNode* filter) {
    if (table == nullptr || filter == nullptr || filter->gen_id > THD_MAX_GENID_VALUE) {
        return -1;
    }
    GHashTable* sig_table = table->sig_tables[filter->gen_id];
    for (GHashNode* node = kvghash_findfirst(sig_table); node != nullptr;
         node = kvghash_findnext(sig_table)) {
        PtrList* filters = static_cast<FilterSigEntry*>(node->data)->filters;
        bool found = false;
        // The list offers no unlink in the middle: take every filter out and
        // put back all but this one, in their order.
        const int count = filters->count;
        for (int i = 0; i < count; i++) {
            void* data = ptrlist_remove_head(filters);
            if (data == filter) {
                found = true;
            } else {
                ptrlist_add_tail(filters, data);
            }
        }
        if (found) {
            kvthresh_node_free(filter);
            return 0;
        }
    }
    return -1;
}

int kvthresh_test_node(XHashTable* local, EventFilterNode* filter, uint32_t source,
                       uint32_t destination, uint64_t now) {
    if (filter->count == THD_NO_LIMIT) {
        return 0;
    }
    if (filter->type == THD_TYPE_SUPPRESS) {
        return SuppressionApplies(filter, source, destination) ? -1 : 1;
    }
    ThdLocalKey key{filter->id, TrackedAddress(filter, source, destination), runtime_policy_id};
    ThdTrackingEntry* entry = CountEvent(local, &key, now);
    if (entry == nullptr) {
        return 1;
    }
    return TypeRuleLogs(filter, entry, now) ? 0 : -2;
}

int kvthresh_test_detection(XHashTable* local, EventFilterNode* filter, uint32_t source,
                            uint32_t destination, uint64_t now) {
    int status = kvthresh_test_node(local, filter, source, destination, now);
    // No entry to count in means the rule has not been seen often enough.
    return status == 0 ? 0 : 1;
}

int kvthresh_test(EventFilterTable* table, EventFilterTracker* tracker, uint32_t gen_id,
                  uint32_t sig_id, uint32_t source, uint32_t destination, uint64_t now) {
    if (table == nullptr || tracker == nullptr || gen_id > THD_MAX_GENID_VALUE) {
        return 0;
    }
    const uint32_t policy_id = runtime_policy_id;
    if (GHashTable* sig_table = table->sig_tables[gen_id]; sig_table != nullptr) {
        SigKey key{policy_id, sig_id};
        if (auto* entry = static_cast<FilterSigEntry*>(kvghash_find(sig_table, &key))) {
            for (PtrListNode* node = entry->filters->head; node != nullptr; node = node->next) {
                auto* filter = static_cast<EventFilterNode*>(node->data);
                switch (kvthresh_test_node(tracker->local, filter, source, destination, now)) {
                    case 0:
                        return 0;
                    case -1:
                        return -1;
                    case -2:
                        return 1;
                    default:
                        break;  // not applicable: the next filter decides
                }
            }
        }
    }
    if (policy_id >= table->policy_count || table->policy_slots[policy_id] == nullptr) {
        return 0;
    }
    EventFilterNode* filter = table->policy_slots[policy_id][gen_id];
    if (filter == nullptr) {
        return 0;
    }
    return TestGeneratorFilter(filter, tracker->global, sig_id, source, destination, now);
}

EventFilterNode* kvthresh_node_new(int id, int tracking, int type, int count, int seconds) {
    auto* filter = static_cast<EventFilterNode*>(ZeroAlloc(sizeof(EventFilterNode)));
    filter->id = id;
    filter->tracking = tracking;
    filter->type = type;
    filter->count = count;
    filter->seconds = seconds;
    return filter;
}

void kvthresh_node_free(EventFilterNode* filter) {
    if (filter == nullptr) {
        return;
    }
    if (filter->ip_address != nullptr) {
        IpAddrListFreeNodes(filter->ip_address);
        free(filter->ip_address);
    }
    free(filter);
}

GHashTable* kvthresh_sig_table(GHashTable** tables, uint32_t gen_id, GHashFreeFn free_entry) {
    if (tables[gen_id] == nullptr) {
        const int rows = gen_id == 1 ? THD_RULE_GENERATOR_ROWS : THD_OTHER_GENERATOR_ROWS;
        tables[gen_id] = kvghash_new(rows, sizeof(SigKey), 0, free_entry);
    }
    return tables[gen_id];
}

int kvthresh_sig_entry(GHashTable* sig_table, uint32_t policy_id, uint32_t gen_id, uint32_t sig_id,
                       FilterSigEntry** entry) {
    SigKey key{policy_id, sig_id};
    *entry = static_cast<FilterSigEntry*>(kvghash_find(sig_table, &key));
    if (*entry != nullptr) {
        return 0;
    }
    auto* fresh = static_cast<FilterSigEntry*>(calloc(1, sizeof(FilterSigEntry)));
    if (fresh == nullptr) {
        return THD_ERR_ENTRY;
    }
    fresh->policy_id = policy_id;
    fresh->gen_id = gen_id;
    fresh->sig_id = sig_id;
    fresh->filters = ptrlist_new();
    if (fresh->filters == nullptr) {
        free(fresh);
        return THD_ERR_LIST;
    }
    if (kvghash_add(sig_table, &key, fresh) != 0) {
        ptrlist_free(fresh->filters);
        free(fresh);
        return THD_ERR_INSERT;
    }
    *entry = fresh;
    return 0;
}
