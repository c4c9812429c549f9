// Event filters, thresholds and suppressions: the configuration keywords
// `event_filter`, `threshold` (standalone) and `suppress`, the rule option
// `threshold`, the `config event_filter` / `config threshold` memcap, and the
// question the rule logging step asks before it writes an event.
//
// A configuration owns its `EventFilterSettings` (memcap and filter table);
// the tracker that holds the counting state is process-wide and made by the
// first filter created in the run, with the memcap in force then.  Every
// definition error is a parse fatal naming the file and line.
//
// Also here: the option-pair helpers the rate- and detection-filter parsers
// share ("name value" parts, their enumerated words, memcap directives).
#pragma once

#include <cstddef>
#include <cstdint>

#include "filter_tables.h"

struct VeltoConfig;

inline constexpr int EVENT_FILTER_DEFAULT_MEMCAP = 1048576;

struct EventFilterSettings {
    int memcap;  // bytes of each tracking table
    EventFilterTable* table;
};

// What the keyword and option parsers fill in before a filter is created.
struct EventFilterSpec {
    uint32_t gen_id;
    uint32_t sig_id;
    int tracking;
    int type;
    int priority;
    int count;
    int seconds;
    IpAddrList* ip_address;  // owned until handed to EventFilterCreate
};

// Settings with the default memcap and an empty table (fatal when memory
// runs out) / frees both; accepts nullptr.
EventFilterSettings* EventFilterSettingsNew();
void EventFilterSettingsFree(EventFilterSettings* settings);

// Makes the process tracker on first use, then defines the filter of `spec`
// in the parse policy; the table takes the spec's address list.  0, or a
// THD_ERR_ code (THD_ERR_GENTABLE also when the tracker cannot be made).
int EventFilterCreate(EventFilterSettings* settings, const EventFilterSpec* spec);

// Whether to log one event of the current packet (runtime policy, packet
// time): -1 suppressed, 0 log, 1 filtered; 0 without filter settings in
// `current_config`.  The first answer is repeated until EventFilterClearMemo,
// so one event is counted once however often the logging step asks.
int EventFilterTest(uint32_t gen_id, uint32_t sig_id, uint32_t source, uint32_t destination,
                    uint64_t now);
// Forget the remembered answer: at the start of each packet and after each
// logged event.
void EventFilterClearMemo();
// Empties the tracking tables (a new capture file with the reset option).
void EventFilterResetTracking();
// Deletes the tracker (shutdown); filters defined later make a new one.
void EventFilterTrackingFree();
// The process tracker (nullptr before the first filter), for statistics and tests.
const EventFilterTracker* EventFilterTrackerInUse();
// The start-up print-out through ReportInfo.
void EventFilterPrintConfig(const EventFilterSettings* settings);

// Top-level keywords (configuration pass).  The configuration's settings are
// made here when it has none.  Every error is a parse fatal.
void EventFilterKeyword(VeltoConfig* config, uint32_t policy_id, const char* argument);
void ThresholdKeyword(VeltoConfig* config, uint32_t policy_id, const char* argument);
void SuppressKeyword(VeltoConfig* config, uint32_t policy_id, const char* argument);

// `config event_filter: memcap N` and the deprecated `config threshold`.
void ConfigEventFilterMemcap(VeltoConfig* config, const char* value);
void ConfigThresholdMemcap(VeltoConfig* config, const char* value);

// Rule option `threshold`: the pending spec (priority -1, ids unset; owned by
// the caller, free()) parsed from the option's argument (nullptr for none).
EventFilterSpec* RuleThresholdParse(const char* argument);
// Frees a spec that was not handed to EventFilterCreate; accepts nullptr.
void EventFilterSpecFree(EventFilterSpec* spec);
// When the rule is complete: defines the pending spec for the rule's ids in
// the configuration's settings and hands back the filter made (owned by the
// table), for EventFilterRemove when the rule is replaced.  0, or a THD_ERR_
// code (THD_ERR_NOT_UNIQUE: the signature has a counting filter already).
// The spec stays the caller's; its address list (none for rule thresholds)
// goes to the table.
int EventFilterCreateForRule(VeltoConfig* config, EventFilterSpec* spec, uint32_t gen_id,
                             uint32_t sig_id, EventFilterNode** created);
// Removes and frees a filter EventFilterCreateForRule made; nothing when the
// configuration does not hold it.
void EventFilterRemove(VeltoConfig* config, EventFilterNode* filter);

// Shared by the filter parsers.  One enumerated option value.
struct FilterWord {
    const char* word;
    int value;
};
// Splits one option part into its name and value (str_split on " \t" with
// `max_words`, 0 for no limit); fatal "<keyword> is missing an option or
// argument to go with: <first word>." unless there are exactly two words.
// The caller frees the two words with str_split_free(&words, 2).
char** FilterOptionSplit(const char* keyword, const char* part, int max_words);
// The value of `word` in `words` (any case, table ends with a nullptr word);
// fatal "<keyword> has unknown <option>: <word>." otherwise.
int FilterWordValue(const char* keyword, const char* option, const char* word,
                    const FilterWord* words);
// Marks option bit `bit` seen; fatal "<keyword> has extra option of type: <name>."
// when it was seen before.
void FilterOptionMark(const char* keyword, const char* name, unsigned* seen, unsigned bit);
// A number of a filter option, read as xatou / xatou_nonzero / xatol read
// it (strtol base 0, the whole text) and refused with their messages, but
// with the configuration file and line in front and above `max` too (a
// larger count or id would silently become another one).
enum class FilterNumberKind { kUnsigned, kPositive, kSigned };
long FilterNumber(const char* text, const char* name, FilterNumberKind kind, long max);
// Appends "| gen-id=... sig-id=..." of a print-out line ("global" for id 0).
void FilterAppendIds(char* line, size_t size, uint32_t gen_id, uint32_t sig_id);
// `memcap N` of a memcap directive: the byte count.  `noun` words the
// two-word check ("Threshold"), `area` the unknown argument ("threshold") and
// `invalid` the bad value ("threshold").  Fatal on error.  A count below
// `minimum` (0 included), the bytes one tracking entry needs, is raised to
// it with a warning.
int FilterMemcapValue(const char* value, const char* noun, const char* area, const char* invalid,
                      int minimum);
