// Rate filter definitions, the per-event rate test with its state machine
// (new -> inactive <-> active) and the start-up print-out.
#include "rate_filter.h"

#include <pcap/pcap.h>
#include <strings.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "addrlist.h"
#include "decode.h"
#include "event_filter.h"
#include "messages_alloc.h"
#include "parse_report.h"
#include "parser.h"
#include "str_search.h"
#include "velto_config.h"

namespace {

constexpr const char* kRateFilterName = "rate_filter";
constexpr uint32_t kTrackingEntrySize = sizeof(RateTrackingKey) + sizeof(RateTrackingEntry);
constexpr uint32_t kInternalMaskBits = 32;
constexpr size_t kPrintBufferSize = 1024;
// Rule type numbers of the new actions.
constexpr int kActionAlert = 2;
constexpr int kActionDrop = 3;
constexpr int kActionLog = 5;
constexpr int kActionPass = 6;

enum : unsigned {
    kOptGenId = 1u << 0,
    kOptSigId = 1u << 1,
    kOptTrack = 1u << 2,
    kOptCount = 1u << 3,
    kOptSeconds = 1u << 4,
    kOptNewAction = 1u << 5,
    kOptTimeout = 1u << 6,
    kOptApplyTo = 1u << 7,
};
constexpr unsigned kRequiredOptions =
    kOptGenId | kOptSigId | kOptTrack | kOptCount | kOptSeconds | kOptNewAction | kOptTimeout;

constexpr FilterWord kTrackWords[] = {{"by_src", RF_TRACK_BY_SRC},
                                      {"by_dst", RF_TRACK_BY_DST},
                                      {"by_rule", RF_TRACK_BY_RULE},
                                      {nullptr, 0}};
constexpr FilterWord kActionWords[] = {{"alert", kActionAlert},
                                       {"drop", kActionDrop},
                                       {"pass", kActionPass},
                                       {"log", kActionLog},
                                       {nullptr, 0}};

XHashTable* rate_tracking = nullptr;

void FreeRateFilterNode(void* data) {
    auto* filter = static_cast<RateFilterNode*>(data);
    if (filter->apply_to != nullptr) {
        IpAddrListFreeNodes(filter->apply_to);
        free(filter->apply_to);
    }
    free(filter);
}

void FreeRateSigEntry(void* data) {
    auto* entry = static_cast<FilterSigEntry*>(data);
    ptrlist_free_all(entry->filters, FreeRateFilterNode);
    free(entry);
}

XHashTable* NewTrackingTable(int memcap) {
    const uint32_t bytes = memcap < static_cast<int>(kTrackingEntrySize)
                               ? kTrackingEntrySize
                               : static_cast<uint32_t>(memcap);
    const int rows = static_cast<int>(next_power_of_two(bytes / kTrackingEntrySize));
    return kvxhash_new(rows, sizeof(RateTrackingKey), sizeof(RateTrackingEntry), bytes, 1, nullptr,
                       nullptr, 1);
}

// The entry of `key`; a new one (also on a reused node) starts all zero.
RateTrackingEntry* TrackingEntry(const RateTrackingKey* key) {
    auto* entry = static_cast<RateTrackingEntry*>(kvxhash_find(rate_tracking, key));
    if (entry != nullptr) {
        return entry;
    }
    RateTrackingEntry fresh{};
    if (kvxhash_add(rate_tracking, key, &fresh) != 0) {
        return nullptr;
    }
    return static_cast<RateTrackingEntry*>(kvxhash_most_recent_data(rate_tracking));
}

void UpdateWindow(const RateFilterNode* filter, RateTrackingEntry* entry, uint64_t now) {
    if (filter->seconds == 0) {
        entry->over_rate = entry->count > filter->count;
    } else if (kvthresh_elapsed(now, entry->window_start) >= filter->seconds) {
        entry->window_start = now;
        // A rate exceeded in the last window carries over unless traffic paused.
        entry->over_rate = kvthresh_elapsed(now, entry->last_event) <= filter->seconds &&
                           entry->count > filter->count;
        entry->count = 0;
    }
    entry->last_event = now;
}

void ApplyOperation(const RateFilterNode* filter, RateTrackingEntry* entry, int operation) {
    switch (operation) {
        case RF_OP_INCREMENT:
            if (entry->count != UINT32_MAX) {
                entry->count++;
            }
            break;
        case RF_OP_DECREMENT:
            if (filter->seconds == 0 && entry->count > 0) {
                entry->count--;
            }
            break;
        case RF_OP_RESET:
            entry->count = 0;
            break;
        default:
            break;
    }
}

int StateAnswer(const RateFilterNode* filter, RateTrackingEntry* entry, uint64_t now) {
    const bool over = entry->count > filter->count || entry->over_rate != 0;
    if (entry->state == RF_STATE_ACTIVE) {
        if (filter->timeout == 0 || kvthresh_elapsed(now, entry->activation) < filter->timeout) {
            return filter->new_action;
        }
        if (over) {
            entry->activation = now;
            return filter->new_action;
        }
        entry->state = RF_STATE_INACTIVE;
        return -1;
    }
    if (over) {
        entry->activation = now;
        entry->state = RF_STATE_ACTIVE;
        entry->over_rate = 1;
        return filter->new_action + RF_ACTIVATED;
    }
    return -1;
}

// Sets the stream-event bits of a gen_id 135 filter; sids the 32-bit mask
// cannot hold are left out (shifting by them is undefined).
void MarkInternalEvent(RateFilterTable* table, uint32_t sig_id) {
    if (sig_id < kInternalMaskBits) {
        table->internal_event_mask |= 1u << sig_id;
    }
    // Counting added sessions needs their removals to count down again.
    if (sig_id == INTERNAL_EVENT_SESSION_ADD) {
        table->internal_event_mask |= 1u << INTERNAL_EVENT_SESSION_DEL;
    }
}

bool FilterApplies(const RateFilterNode* filter, uint32_t address) {
    return filter->apply_to == nullptr || IpAddrListContains(filter->apply_to, address);
}

void PrintRateFilterNode(const RateFilterNode* filter) {
    char line[kPrintBufferSize] = "";
    FilterAppendIds(line, sizeof line, filter->gen_id, filter->sig_id);
    BoundedAppendf(line, sizeof line, " policyId=%-10d", static_cast<int>(filter->policy_id));
    const char* tracking = filter->tracking == RF_TRACK_BY_SRC    ? "src"
                           : filter->tracking == RF_TRACK_BY_DST  ? "dst"
                           : filter->tracking == RF_TRACK_BY_RULE ? "rule"
                                                                  : "?";
    BoundedAppendf(line, sizeof line, " tracking=%s", tracking);
    BoundedAppendf(line, sizeof line, " count=%-3d", static_cast<int>(filter->count));
    BoundedAppendf(line, sizeof line, " seconds=%-3d", static_cast<int>(filter->seconds));
    ReportInfo("%s\n", line);
}

RateFilterTable* TableOf(VeltoConfig* config) {
    if (config->rate_filter_settings == nullptr) {
        config->rate_filter_settings = RateFilterTableNew();
    }
    return config->rate_filter_settings;
}

void ParseRateFilterOption(char** words, RateFilterNode* filter, unsigned* seen) {
    const char* name = words[0];
    const char* value = words[1];
    if (strcasecmp(name, "gen_id") == 0) {
        FilterOptionMark(kRateFilterName, name, seen, kOptGenId);
        filter->gen_id = static_cast<uint32_t>(
            FilterNumber(value, "rate_filter: gen_id", FilterNumberKind::kUnsigned, UINT32_MAX));
    } else if (strcasecmp(name, "sig_id") == 0) {
        FilterOptionMark(kRateFilterName, name, seen, kOptSigId);
        filter->sig_id = static_cast<uint32_t>(
            FilterNumber(value, "rate_filter: sig_id", FilterNumberKind::kUnsigned, UINT32_MAX));
    } else if (strcasecmp(name, "track") == 0) {
        FilterOptionMark(kRateFilterName, name, seen, kOptTrack);
        filter->tracking = FilterWordValue(kRateFilterName, name, value, kTrackWords);
    } else if (strcasecmp(name, "count") == 0) {
        FilterOptionMark(kRateFilterName, name, seen, kOptCount);
        filter->count = static_cast<uint32_t>(
            FilterNumber(value, "rate_filter: count", FilterNumberKind::kPositive, UINT32_MAX));
    } else if (strcasecmp(name, "seconds") == 0) {
        FilterOptionMark(kRateFilterName, name, seen, kOptSeconds);
        filter->seconds = static_cast<uint32_t>(
            FilterNumber(value, "rate_filter: seconds", FilterNumberKind::kUnsigned, UINT32_MAX));
    } else if (strcasecmp(name, "new_action") == 0) {
        FilterOptionMark(kRateFilterName, name, seen, kOptNewAction);
        filter->new_action = FilterWordValue(kRateFilterName, name, value, kActionWords);
    } else if (strcasecmp(name, "timeout") == 0) {
        FilterOptionMark(kRateFilterName, name, seen, kOptTimeout);
        filter->timeout = static_cast<uint32_t>(
            FilterNumber(value, "rate_filter: timeout", FilterNumberKind::kUnsigned, UINT32_MAX));
    } else if (strcasecmp(name, "apply_to") == 0) {
        FilterOptionMark(kRateFilterName, name, seen, kOptApplyTo);
        filter->apply_to = IpAddrListNew(value);
    } else {
        ReportParseFatal("%s has unknown option: %s.", kRateFilterName, name);
    }
}

}  // namespace

RateFilterTable* RateFilterTableNew() {
    auto* table = static_cast<RateFilterTable*>(ZeroAlloc(sizeof(RateFilterTable)));
    table->memcap = RATE_FILTER_DEFAULT_MEMCAP;
    return table;
}

void RateFilterTableFree(RateFilterTable* table) {
    if (table == nullptr) {
        return;
    }
    for (GHashTable* sig_table : table->sig_tables) {
        kvghash_delete(sig_table);
    }
    free(table);
}

int kvrf_add(RateFilterTable* table, const RateFilterNode* filter) {
    if (rate_tracking == nullptr) {
        rate_tracking = NewTrackingTable(table->memcap);
        if (rate_tracking == nullptr) {
            return -1;
        }
    }
    if (filter->gen_id == 0 || filter->gen_id > THD_MAX_GENID_VALUE || filter->sig_id == 0 ||
        filter->count == 0) {
        return -1;
    }
    if (filter->timeout == 0) {
        if (table->no_timeout_count >= RF_MAX_NO_TIMEOUT_FILTERS) {
            return -1;
        }
        table->no_timeout_count++;
    }
    GHashTable* sig_table = kvthresh_sig_table(table->sig_tables, filter->gen_id, FreeRateSigEntry);
    if (sig_table == nullptr) {
        return THD_ERR_GENTABLE;
    }
    FilterSigEntry* entry = nullptr;
    int status =
        kvthresh_sig_entry(sig_table, parse_policy_id, filter->gen_id, filter->sig_id, &entry);
    if (status != 0) {
        return status;
    }
    auto* copy = static_cast<RateFilterNode*>(malloc(sizeof(RateFilterNode)));
    if (copy == nullptr) {
        return THD_ERR_NODE;
    }
    *copy = *filter;
    copy->id = ++table->id_counter;
    copy->policy_id = parse_policy_id;
    if (ptrlist_add_tail(entry->filters, copy) != 0) {
        free(copy);
        return THD_ERR_NODE;
    }
    return 0;
}

int RateFilterCreate(RateFilterTable* table, const RateFilterNode* filter) {
    const int status = kvrf_add(table, filter);
    if (status == 0 && filter->gen_id == GENERATOR_INTERNAL) {
        MarkInternalEvent(table, filter->sig_id);
    }
    return status;
}

int kvrf_test_node(RateFilterNode* filter, uint32_t address, uint64_t now, int operation) {
    RateTrackingKey key{runtime_policy_id, filter->id, address};
    RateTrackingEntry* entry = TrackingEntry(&key);
    if (entry == nullptr) {
        return -1;
    }
    if (entry->state == RF_STATE_NEW) {
        entry->window_start = now;
        entry->last_event = now;
        entry->state = RF_STATE_INACTIVE;
    }
    UpdateWindow(filter, entry, now);
    ApplyOperation(filter, entry, operation);
    const int answer = StateAnswer(filter, entry, now);
    // A session dropped for passing a concurrent-session bound never became
    // one, so it does not keep occupying the count.
    if (filter->seconds == 0 && entry->count > filter->count && filter->new_action == kActionDrop) {
        entry->count--;
    }
    return answer;
}

int kvrf_test(RateFilterTable* table, uint32_t gen_id, uint32_t sig_id, uint32_t source,
              uint32_t destination, uint64_t now, int operation) {
    if (table == nullptr || gen_id > THD_MAX_GENID_VALUE || rate_tracking == nullptr) {
        return -1;
    }
    if (gen_id == GENERATOR_INTERNAL && sig_id == INTERNAL_EVENT_SESSION_DEL) {
        kvrf_test(table, gen_id, INTERNAL_EVENT_SESSION_ADD, source, destination, now,
                  RF_OP_DECREMENT);
    }
    GHashTable* sig_table = table->sig_tables[gen_id];
    if (sig_table == nullptr) {
        return -1;
    }
    const uint32_t key[2] = {runtime_policy_id, sig_id};
    auto* entry = static_cast<FilterSigEntry*>(kvghash_find(sig_table, key));
    if (entry == nullptr) {
        return -1;
    }
    int answer = -1;
    // Every applicable filter is tested so that all their counters move.
    for (PtrListNode* node = entry->filters->head; node != nullptr; node = node->next) {
        auto* filter = static_cast<RateFilterNode*>(node->data);
        int status = -1;
        if (filter->tracking == RF_TRACK_BY_SRC) {
            if (FilterApplies(filter, source)) {
                status = kvrf_test_node(filter, source, now, operation);
            }
        } else if (filter->tracking == RF_TRACK_BY_DST) {
            if (FilterApplies(filter, destination)) {
                status = kvrf_test_node(filter, destination, now, operation);
            }
        } else {
            status = kvrf_test_node(filter, 0, now, operation);
        }
        if (answer < 0 && status >= 0) {
            answer = status;
        }
    }
    return answer;
}

int RateFilterTest(uint32_t gen_id, uint32_t sig_id, const Packet* packet) {
    if (current_config == nullptr || current_config->rate_filter_settings == nullptr) {
        return -1;
    }
    uint32_t source = PacketIpv4Address(packet, IPV4_SOURCE_OFFSET);
    uint32_t destination = PacketIpv4Address(packet, IPV4_DESTINATION_OFFSET);
    // Session events count clients: a packet from the server side is turned round.
    if (gen_id == GENERATOR_INTERNAL && (packet->flags & PKT_FROM_SERVER) != 0) {
        const uint32_t swap = source;
        source = destination;
        destination = swap;
    }
    const uint64_t now = packet->capture_header != nullptr
                             ? static_cast<uint64_t>(packet->capture_header->ts.tv_sec)
                             : 0;
    return kvrf_test(current_config->rate_filter_settings, gen_id, sig_id, source, destination, now,
                     RF_OP_INCREMENT);
}

const XHashTable* RateFilterTrackingTable() {
    return rate_tracking;
}

void RateFilterReset() {
    kvxhash_make_empty(rate_tracking);
}

void RateFilterCleanup() {
    kvxhash_delete(rate_tracking);
    rate_tracking = nullptr;
}

void RateFilterPrintConfig(const RateFilterTable* table) {
    ReportInfo("\n");
    ReportInfo("+-----------------------[rate-filter-config]-----------------------------------\n");
    ReportInfo("| memory-cap : %d bytes\n",
               table != nullptr ? table->memcap : RATE_FILTER_DEFAULT_MEMCAP);
    ReportInfo("+-----------------------[rate-filter-rules]------------------------------------\n");
    int printed = 0;
    for (uint32_t gen = 0; table != nullptr && gen < THD_MAX_GENID; gen++) {
        GHashTable* sig_table = table->sig_tables[gen];
        for (GHashNode* node = kvghash_findfirst(sig_table); node != nullptr;
             node = kvghash_findnext(sig_table)) {
            auto* entry = static_cast<FilterSigEntry*>(node->data);
            for (PtrListNode* item = entry->filters->head; item != nullptr; item = item->next) {
                PrintRateFilterNode(static_cast<RateFilterNode*>(item->data));
                printed++;
            }
        }
    }
    if (printed == 0) {
        ReportInfo("| none\n");
    }
    ReportInfo("-------------------------------------------------------------------------------\n");
}

void RateFilterKeyword(VeltoConfig* config, uint32_t, const char* argument) {
    char* text = DupStringOrDie(argument != nullptr ? argument : "");
    ReplaceTopLevelCommas(text, ';', kRateFilterName);
    int part_count = 0;
    char** parts = str_split(text, ";", 0, &part_count, 0);
    if (part_count == 0) {
        ReportParseFatal("%s has incorrect argument count.", kRateFilterName);
    }
    RateFilterNode filter{};
    unsigned seen = 0;
    for (int i = 0; i < part_count; i++) {
        char** words = FilterOptionSplit(kRateFilterName, parts[i], 2);
        ParseRateFilterOption(words, &filter, &seen);
        str_split_free(&words, 2);
    }
    str_split_free(&parts, part_count);
    free(text);
    if ((seen & kRequiredOptions) != kRequiredOptions) {
        ReportParseFatal("%s has incorrect argument count.", kRateFilterName);
    }
    // Only the concurrent-session bound has no window.
    if (filter.seconds == 0 &&
        !(filter.gen_id == GENERATOR_INTERNAL && filter.sig_id == INTERNAL_EVENT_SESSION_ADD)) {
        ReportParseFatal("rate_filter: seconds must be > 0");
    }
    if (RateFilterCreate(TableOf(config), &filter) != 0) {
        ReportParseFatal("%s could not be created.", kRateFilterName);
    }
}

void ConfigRateFilterMemcap(VeltoConfig* config, const char* value) {
    TableOf(config)->memcap =
        FilterMemcapValue(value, "Rate filter", "rate filter", "rate filter",
                          static_cast<int>(kvthresh_lru_min_bytes(sizeof(RateTrackingKey),
                                                                  sizeof(RateTrackingEntry))));
}
