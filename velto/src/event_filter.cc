// Event-filter definitions from the configuration, the per-event question
// with its memo, and the start-up print-out.  The counting itself is
// filter_tables.cc's.
#include "event_filter.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "addrlist.h"
#include "messages_alloc.h"
#include "parse_report.h"
#include "parser.h"
#include "str_search.h"
#include "velto_config.h"

namespace {

constexpr const char* kEventFilterName = "event_filter";
constexpr const char* kStandaloneName = "standalone threshold";
constexpr const char* kSuppressName = "suppress";
constexpr const char* kRuleThresholdName = "rule threshold";
constexpr int kRuleThresholdPairs = 4;
constexpr size_t kPrintBufferSize = 1024;

// Option bits of the parsers.
enum : unsigned {
    kOptGenId = 1u << 0,
    kOptSigId = 1u << 1,
    kOptType = 1u << 2,
    kOptTrack = 1u << 3,
    kOptCount = 1u << 4,
    kOptSeconds = 1u << 5,
    kOptIp = 1u << 6,
};
constexpr unsigned kEventFilterOptions =
    kOptGenId | kOptSigId | kOptType | kOptTrack | kOptCount | kOptSeconds;
constexpr unsigned kRuleThresholdOptions = kOptType | kOptTrack | kOptCount | kOptSeconds;

constexpr FilterWord kTypeWords[] = {{"limit", THD_TYPE_LIMIT},
                                     {"threshold", THD_TYPE_THRESHOLD},
                                     {"both", THD_TYPE_BOTH},
                                     {nullptr, 0}};
constexpr FilterWord kTrackWords[] = {
    {"by_src", THD_TRK_SRC}, {"by_dst", THD_TRK_DST}, {nullptr, 0}};

EventFilterTracker* event_filter_tracker = nullptr;
bool memo_set = false;
int memo_answer = 0;
bool standalone_warned = false;
bool rule_threshold_warned = false;
bool config_threshold_warned = false;

EventFilterSettings* SettingsOf(VeltoConfig* config) {
    if (config->event_filter_settings == nullptr) {
        config->event_filter_settings = EventFilterSettingsNew();
    }
    return config->event_filter_settings;
}

// The counting options shared by event_filter, standalone threshold and the
// rule option; false when `name` is none of them.
bool ParseCountingOption(const char* keyword, char** words, EventFilterSpec* spec, unsigned* seen,
                         bool rule_option) {
    const char* name = words[0];
    const char* value = words[1];
    if (strcasecmp(name, "type") == 0) {
        FilterOptionMark(keyword, name, seen, kOptType);
        spec->type = FilterWordValue(keyword, name, value, kTypeWords);
    } else if (strcasecmp(name, "track") == 0) {
        FilterOptionMark(keyword, name, seen, kOptTrack);
        spec->tracking = FilterWordValue(keyword, name, value, kTrackWords);
    } else if (strcasecmp(name, "count") == 0) {
        FilterOptionMark(keyword, name, seen, kOptCount);
        if (rule_option) {
            spec->count = static_cast<int>(
                FilterNumber(value, "threshold: count", FilterNumberKind::kPositive, INT_MAX));
        } else {
            spec->count = static_cast<int>(
                FilterNumber(value, "event_filter: count", FilterNumberKind::kSigned, INT_MAX));
            if (spec->count != THD_NO_LIMIT && spec->count <= 0) {
                ReportParseFatal("event_filter: count must be > 0 or %d\n", THD_NO_LIMIT);
            }
        }
    } else if (strcasecmp(name, "seconds") == 0) {
        FilterOptionMark(keyword, name, seen, kOptSeconds);
        spec->seconds = static_cast<int>(
            FilterNumber(value, rule_option ? "threshold: seconds" : "event_filter: seconds",
                         FilterNumberKind::kPositive, INT_MAX));
    } else {
        return false;
    }
    return true;
}

// The two ids of event_filter and suppress; false for another name.
bool ParseIdOption(const char* keyword, char** words, EventFilterSpec* spec, unsigned* seen,
                   const char* gen_tag, const char* sig_tag) {
    if (strcasecmp(words[0], "gen_id") == 0) {
        FilterOptionMark(keyword, words[0], seen, kOptGenId);
        spec->gen_id = static_cast<uint32_t>(
            FilterNumber(words[1], gen_tag, FilterNumberKind::kUnsigned, UINT32_MAX));
    } else if (strcasecmp(words[0], "sig_id") == 0) {
        FilterOptionMark(keyword, words[0], seen, kOptSigId);
        spec->sig_id = static_cast<uint32_t>(
            FilterNumber(words[1], sig_tag, FilterNumberKind::kUnsigned, UINT32_MAX));
    } else {
        return false;
    }
    return true;
}

// `track` and `ip` of a suppression; false for another name.
bool ParseSuppressAddressOption(char** words, EventFilterSpec* spec, unsigned* seen) {
    if (strcasecmp(words[0], "track") == 0) {
        FilterOptionMark(kSuppressName, words[0], seen, kOptTrack);
        spec->tracking = FilterWordValue(kSuppressName, words[0], words[1], kTrackWords);
    } else if (strcasecmp(words[0], "ip") == 0) {
        FilterOptionMark(kSuppressName, words[0], seen, kOptIp);
        spec->ip_address = IpAddrListNew(words[1]);
    } else {
        return false;
    }
    return true;
}

// event_filter and standalone threshold: six comma-separated pairs.
void ParseEventFilterArgument(VeltoConfig* config, const char* keyword, const char* argument) {
    int part_count = 0;
    char** parts = str_split(argument, ",", 0, &part_count, 0);
    if (part_count == 0) {
        ReportParseFatal("%s has incorrect argument count.", keyword);
    }
    EventFilterSpec spec{};
    unsigned seen = 0;
    for (int i = 0; i < part_count; i++) {
        char** words = FilterOptionSplit(keyword, parts[i], 0);
        if (!ParseIdOption(keyword, words, &spec, &seen, "event_filter: gen_id",
                           "event_filter: sig_id") &&
            !ParseCountingOption(keyword, words, &spec, &seen, false)) {
            ReportParseFatal("%s has unknown option: %s.", keyword, words[0]);
        }
        str_split_free(&words, 2);
    }
    str_split_free(&parts, part_count);
    if (seen != kEventFilterOptions) {
        ReportParseFatal("%s has incorrect argument count.", keyword);
    }
    spec.priority = 0;
    if (EventFilterCreate(SettingsOf(config), &spec) == 0) {
        return;
    }
    if (spec.gen_id > THD_MAX_GENID_VALUE) {
        ReportParseFatal("%s could not be created: gen_id %u is out of range (0-%u).", keyword,
                         spec.gen_id, THD_MAX_GENID_VALUE);
    }
    const char* reason = "only one per gen_id != 0";
    if (spec.sig_id != 0) {
        reason =
            spec.gen_id != 0 ? "gen_id, sig_id must be unique" : "gen_id = 0 requires sig_id = 0";
    }
    ReportParseFatal("%s could not be created: %s.", keyword, reason);
}

void PrintFilterNode(const EventFilterNode* filter) {
    char line[kPrintBufferSize] = "";
    FilterAppendIds(line, sizeof line, filter->gen_id, filter->sig_id);
    static const char* const kTypeText[] = {" type=Limit    ", " type=Threshold",
                                            " type=Both     "};
    if (filter->type >= THD_TYPE_LIMIT && filter->type <= THD_TYPE_BOTH) {
        BoundedAppendf(line, sizeof line, "%s", kTypeText[filter->type]);
    }
    const char* tracking = filter->tracking == THD_TRK_SRC   ? "src"
                           : filter->tracking == THD_TRK_DST ? "dst"
                                                             : "none";
    BoundedAppendf(line, sizeof line, " tracking=%s", tracking);
    if (filter->type != THD_TYPE_SUPPRESS) {
        BoundedAppendf(line, sizeof line, " count=%-3d", filter->count);
        BoundedAppendf(line, sizeof line, " seconds=%-3d", filter->seconds);
    } else if (filter->tracking != THD_TRK_NONE) {
        BoundedAppendf(line, sizeof line, "-ip=%-16s", "<list>");
    }
    ReportInfo("%s\n", line);
}

void PrintGlobalSection(const EventFilterTable* table) {
    ReportInfo("+-----------------------[event-filter-global]----------------------------------\n");
    if (table == nullptr) {
        ReportInfo("| none\n");
        return;
    }
    for (uint32_t policy = 0; policy < table->policy_count; policy++) {
        EventFilterNode** slots = table->policy_slots[policy];
        if (slots == nullptr) {
            continue;
        }
        bool empty = true;
        // A global filter stands in every slot: print it once.
        const uint32_t last = slots[0] != nullptr ? 0 : THD_MAX_GENID_VALUE;
        for (uint32_t gen = 0; gen <= last; gen++) {
            if (slots[gen] == nullptr) {
                continue;
            }
            empty = false;
            if (slots[gen]->type != THD_TYPE_SUPPRESS) {
                PrintFilterNode(slots[gen]);
            }
        }
        if (empty) {
            ReportInfo("| none\n");
        }
    }
}

// Per-signature filters of one kind (suppressions or counting filters) in
// policy, generator and table order; "| none" when there is none.
void PrintSignatureSection(const EventFilterTable* table, bool suppressions) {
    int printed = 0;
    for (uint32_t policy = 0; table != nullptr && policy < table->policy_count; policy++) {
        for (uint32_t gen = 0; gen < THD_MAX_GENID; gen++) {
            GHashTable* sig_table = table->sig_tables[gen];
            for (GHashNode* node = kvghash_findfirst(sig_table); node != nullptr;
                 node = kvghash_findnext(sig_table)) {
                auto* entry = static_cast<FilterSigEntry*>(node->data);
                if (entry->policy_id != policy) {
                    continue;
                }
                for (PtrListNode* item = entry->filters->head; item != nullptr; item = item->next) {
                    auto* filter = static_cast<EventFilterNode*>(item->data);
                    if ((filter->type == THD_TYPE_SUPPRESS) == suppressions) {
                        PrintFilterNode(filter);
                        printed++;
                    }
                }
            }
        }
    }
    if (printed == 0) {
        ReportInfo("| none\n");
    }
}

// The per-signature filter of the parse policy with id `id`, or nothing.
EventFilterNode* FindFilterById(EventFilterTable* table, uint32_t gen_id, uint32_t sig_id, int id) {
    const uint32_t key[2] = {parse_policy_id, sig_id};
    auto* entry = static_cast<FilterSigEntry*>(kvghash_find(table->sig_tables[gen_id], key));
    for (PtrListNode* node = entry != nullptr ? entry->filters->head : nullptr; node != nullptr;
         node = node->next) {
        if (static_cast<EventFilterNode*>(node->data)->id == id) {
            return static_cast<EventFilterNode*>(node->data);
        }
    }
    return nullptr;
}

}  // namespace

EventFilterSettings* EventFilterSettingsNew() {
    auto* settings = static_cast<EventFilterSettings*>(ZeroAlloc(sizeof(EventFilterSettings)));
    settings->memcap = EVENT_FILTER_DEFAULT_MEMCAP;
    settings->table = kvthresh_table_new();
    return settings;
}

void EventFilterSettingsFree(EventFilterSettings* settings) {
    if (settings == nullptr) {
        return;
    }
    kvthresh_table_free(settings->table);
    free(settings);
}

int EventFilterCreate(EventFilterSettings* settings, const EventFilterSpec* spec) {
    if (event_filter_tracker == nullptr) {
        const auto bytes = static_cast<uint32_t>(settings->memcap);
        event_filter_tracker = kvthresh_tracker_new(bytes, bytes);
        if (event_filter_tracker == nullptr) {
            return THD_ERR_GENTABLE;
        }
    }
    return kvthresh_create(settings->table, spec->gen_id, spec->sig_id, spec->tracking, spec->type,
                           spec->priority, spec->count, spec->seconds, spec->ip_address);
}

int EventFilterTest(uint32_t gen_id, uint32_t sig_id, uint32_t source, uint32_t destination,
                    uint64_t now) {
    if (memo_set) {
        return memo_answer;
    }
    if (current_config == nullptr || current_config->event_filter_settings == nullptr) {
        return 0;
    }
    memo_set = true;
    memo_answer = kvthresh_test(current_config->event_filter_settings->table, event_filter_tracker,
                                gen_id, sig_id, source, destination, now);
    return memo_answer;
}

void EventFilterClearMemo() {
    memo_set = false;
}

void EventFilterResetTracking() {
    if (event_filter_tracker == nullptr) {
        return;
    }
    kvxhash_make_empty(event_filter_tracker->local);
    kvxhash_make_empty(event_filter_tracker->global);
}

void EventFilterTrackingFree() {
    kvthresh_tracker_free(event_filter_tracker);
    event_filter_tracker = nullptr;
}

const EventFilterTracker* EventFilterTrackerInUse() {
    return event_filter_tracker;
}

void EventFilterPrintConfig(const EventFilterSettings* settings) {
    const EventFilterTable* table = settings != nullptr ? settings->table : nullptr;
    ReportInfo("\n");
    ReportInfo("+-----------------------[event-filter-config]----------------------------------\n");
    ReportInfo("| memory-cap : %d bytes\n",
               settings != nullptr ? settings->memcap : EVENT_FILTER_DEFAULT_MEMCAP);
    PrintGlobalSection(table);
    ReportInfo("+-----------------------[event-filter-local]-----------------------------------\n");
    PrintSignatureSection(table, false);
    ReportInfo("+-----------------------[suppression]------------------------------------------\n");
    PrintSignatureSection(table, true);
    ReportInfo("-------------------------------------------------------------------------------\n");
}

void EventFilterKeyword(VeltoConfig* config, uint32_t, const char* argument) {
    ParseEventFilterArgument(config, kEventFilterName, argument);
}

void ThresholdKeyword(VeltoConfig* config, uint32_t, const char* argument) {
    if (!standalone_warned) {
        standalone_warned = true;
        ReportInfo(
            "Warning: %s(%d) => threshold (standalone) is deprecated; use event_filter instead.\n",
            parse_file_name != nullptr ? parse_file_name : "", parse_file_line);
    }
    ParseEventFilterArgument(config, kStandaloneName, argument);
}

void SuppressKeyword(VeltoConfig* config, uint32_t, const char* argument) {
    char* text = DupStringOrDie(argument != nullptr ? argument : "");
    ReplaceTopLevelCommas(text, ';', kSuppressName);
    int part_count = 0;
    char** parts = str_split(text, ";", 0, &part_count, 0);
    EventFilterSpec spec{};
    unsigned seen = 0;
    for (int i = 0; i < part_count; i++) {
        char** words = FilterOptionSplit(kSuppressName, parts[i], 2);
        if (!ParseIdOption(kSuppressName, words, &spec, &seen, "suppress: gen_id",
                           "suppress: sig_id") &&
            !ParseSuppressAddressOption(words, &spec, &seen)) {
            ReportParseFatal("%s has unknown option: %s.", kSuppressName, words[0]);
        }
        str_split_free(&words, 2);
    }
    str_split_free(&parts, part_count);
    free(text);
    const unsigned ids = kOptGenId | kOptSigId;
    const unsigned address = kOptTrack | kOptIp;
    if ((seen & ids) != ids || ((seen & address) != 0 && (seen & address) != address)) {
        ReportParseFatal("%s has incorrect argument count.", kSuppressName);
    }
    spec.type = THD_TYPE_SUPPRESS;
    spec.priority = THD_PRIORITY_SUPPRESS;
    if (EventFilterCreate(SettingsOf(config), &spec) == 0) {
        return;
    }
    if (spec.gen_id > THD_MAX_GENID_VALUE) {
        ReportParseFatal("%s could not be created: gen_id %u is out of range (0-%u).",
                         kSuppressName, spec.gen_id, THD_MAX_GENID_VALUE);
    }
    ReportParseFatal("%s could not be created.", kSuppressName);
}

void ConfigEventFilterMemcap(VeltoConfig* config, const char* value) {
    SettingsOf(config)->memcap =
        FilterMemcapValue(value, "Threshold", "threshold", "threshold",
                          static_cast<int>(kvthresh_event_filter_min_bytes()));
}

void ConfigThresholdMemcap(VeltoConfig* config, const char* value) {
    if (!config_threshold_warned) {
        config_threshold_warned = true;
        ReportInfo(
            "Warning: %s(%d) => config threshold is deprecated use config event_filter instead.\n",
            parse_file_name != nullptr ? parse_file_name : "", parse_file_line);
    }
    ConfigEventFilterMemcap(config, value);
}

EventFilterSpec* RuleThresholdParse(const char* argument) {
    if (argument == nullptr || *argument == '\0') {
        ReportParseFatal("Threshold rule option requires an argument.");
    }
    if (!rule_threshold_warned) {
        rule_threshold_warned = true;
        ReportInfo(
            "Warning: %s(%d) => threshold (in rule) is deprecated; use detection_filter instead.\n",
            parse_file_name != nullptr ? parse_file_name : "", parse_file_line);
    }
    int part_count = 0;
    char** parts = str_split(argument, ",", 0, &part_count, 0);
    if (part_count != kRuleThresholdPairs) {
        ReportParseFatal("%s has incorrect argument count; should be %d pairs.", kRuleThresholdName,
                         kRuleThresholdPairs);
    }
    auto* spec = static_cast<EventFilterSpec*>(ZeroAlloc(sizeof(EventFilterSpec)));
    unsigned seen = 0;
    for (int i = 0; i < part_count; i++) {
        char** words = FilterOptionSplit(kRuleThresholdName, parts[i], 0);
        if (!ParseCountingOption(kRuleThresholdName, words, spec, &seen, true)) {
            ReportParseFatal("%s has unknown option: %s.", kRuleThresholdName, words[0]);
        }
        str_split_free(&words, 2);
    }
    str_split_free(&parts, part_count);
    if (seen != kRuleThresholdOptions) {
        ReportParseFatal("%s has incorrect argument count.", kRuleThresholdName);
    }
    spec->priority = -1;
    return spec;
}

void EventFilterSpecFree(EventFilterSpec* spec) {
    if (spec == nullptr) {
        return;
    }
    if (spec->ip_address != nullptr) {
        IpAddrListFreeNodes(spec->ip_address);
        free(spec->ip_address);
    }
    free(spec);
}

int EventFilterCreateForRule(VeltoConfig* config, EventFilterSpec* spec, uint32_t gen_id,
                             uint32_t sig_id, EventFilterNode** created) {
    spec->gen_id = gen_id;
    spec->sig_id = sig_id;
    EventFilterSettings* settings = SettingsOf(config);
    const int status = EventFilterCreate(settings, spec);
    spec->ip_address = nullptr;
    if (status == 0 && created != nullptr) {
        *created = FindFilterById(settings->table, gen_id, sig_id, settings->table->id_counter);
    }
    return status;
}

void EventFilterRemove(VeltoConfig* config, EventFilterNode* filter) {
    if (config->event_filter_settings != nullptr) {
        kvthresh_remove(config->event_filter_settings->table, filter);
    }
}

char** FilterOptionSplit(const char* keyword, const char* part, int max_words) {
    int count = 0;
    char** words = str_split(part, " \t", max_words, &count, 0);
    if (count != 2) {
        ReportParseFatal("%s is missing an option or argument to go with: %s.", keyword,
                         count > 0 ? words[0] : part);
    }
    return words;
}

int FilterWordValue(const char* keyword, const char* option, const char* word,
                    const FilterWord* words) {
    for (const FilterWord* row = words; row->word != nullptr; row++) {
        if (strcasecmp(row->word, word) == 0) {
            return row->value;
        }
    }
    ReportParseFatal("%s has unknown %s: %s.", keyword, option, word);
}

long FilterNumber(const char* text, const char* name, FilterNumberKind kind, long max) {
    if (text == nullptr) {
        ReportParseFatal("%s: String is NULL", name);
    }
    const char* start = text;
    while (isspace(static_cast<unsigned char>(*start))) {
        start++;
    }
    if (*start == '\0') {
        ReportParseFatal("%s: String is empty", name);
    }
    if (kind != FilterNumberKind::kSigned && *start == '-') {
        ReportParseFatal("%s: Invalid unsigned integer - negative sign found, input: %s", name,
                         text);
    }
    errno = 0;
    char* end = nullptr;
    long value = strtol(start, &end, 0);
    if (errno == ERANGE || end == start || *end != '\0' || value > max) {
        ReportParseFatal("%s: Invalid integer input: %s", name, text);
    }
    if (kind == FilterNumberKind::kPositive && value == 0) {
        ReportParseFatal("%s: must be > 0", name);
    }
    return value;
}

void FilterOptionMark(const char* keyword, const char* name, unsigned* seen, unsigned bit) {
    if ((*seen & bit) != 0) {
        ReportParseFatal("%s has extra option of type: %s.", keyword, name);
    }
    *seen |= bit;
}

void FilterAppendIds(char* line, size_t size, uint32_t gen_id, uint32_t sig_id) {
    if (gen_id == 0) {
        BoundedAppendf(line, size, "| gen-id=global");
    } else {
        BoundedAppendf(line, size, "| gen-id=%-6d", static_cast<int>(gen_id));
    }
    if (sig_id == 0) {
        BoundedAppendf(line, size, " sig-id=global");
    } else {
        BoundedAppendf(line, size, " sig-id=%-10d", static_cast<int>(sig_id));
    }
}

int FilterMemcapValue(const char* value, const char* noun, const char* area, const char* invalid,
                      int minimum) {
    int count = 0;
    char** words = str_split(value, " \t", 2, &count, 0);
    if (count != 2) {
        ReportParseFatal("%s memcap requires a positive integer argument.", noun);
    }
    if (strcasecmp(words[0], "memcap") != 0) {
        ReportParseFatal("Unknown argument to %s configuration: %s.", area, words[0]);
    }
    errno = 0;
    char* end = nullptr;
    const long bytes = strtol(words[1], &end, 0);
    if (errno == ERANGE || end == words[1] || *end != '\0' || bytes < 0 || bytes > INT_MAX) {
        ReportParseFatal("Invalid %s memcap: %s.  Must be a positive integer.", invalid, words[1]);
    }
    str_split_free(&words, count);
    if (bytes < minimum) {
        // A smaller table holds no entry: every event would go untracked,
        // and a filter would limit nothing (a detection filter never fire).
        ReportParseWarning(
            "Warning: %s memcap %ld is too small for one tracking entry; using %d bytes.", invalid,
            bytes, minimum);
        return minimum;
    }
    return static_cast<int>(bytes);
}
