// Detection filter definitions and the per-match test at a rule's leaf.
#include "detection_filter.h"

#include <strings.h>

#include <climits>
#include <cstdlib>

#include "event_filter.h"
#include "messages_alloc.h"
#include "parse_report.h"
#include "str_search.h"
#include "velto_config.h"

namespace {

constexpr const char* kDetectionFilterName = "detection_filter";
constexpr int kDetectionFilterPairs = 3;

enum : unsigned { kOptTrack = 1u << 0, kOptCount = 1u << 1, kOptSeconds = 1u << 2 };
constexpr unsigned kAllOptions = kOptTrack | kOptCount | kOptSeconds;

constexpr FilterWord kTrackWords[] = {
    {"by_src", THD_TRK_SRC}, {"by_dst", THD_TRK_DST}, {nullptr, 0}};

XHashTable* detection_tracking = nullptr;

DetectionFilterSettings* SettingsOf(VeltoConfig* config) {
    if (config->detection_filter_settings == nullptr) {
        config->detection_filter_settings = DetectionFilterSettingsNew();
    }
    return config->detection_filter_settings;
}

void ParseDetectionOption(char** words, DetectionFilterSpec* spec, unsigned* seen) {
    const char* name = words[0];
    if (strcasecmp(name, "count") == 0) {
        FilterOptionMark(kDetectionFilterName, name, seen, kOptCount);
        spec->count = static_cast<int>(FilterNumber(words[1], "detection_filter: count",
                                                    FilterNumberKind::kPositive, INT_MAX));
    } else if (strcasecmp(name, "seconds") == 0) {
        FilterOptionMark(kDetectionFilterName, name, seen, kOptSeconds);
        spec->seconds = static_cast<int>(FilterNumber(words[1], "detection_filter: seconds",
                                                      FilterNumberKind::kPositive, INT_MAX));
    } else if (strcasecmp(name, "track") == 0) {
        FilterOptionMark(kDetectionFilterName, name, seen, kOptTrack);
        spec->tracking = FilterWordValue(kDetectionFilterName, name, words[1], kTrackWords);
    } else {
        ReportParseFatal("%s has unknown option: %s.", kDetectionFilterName, name);
    }
}

}  // namespace

DetectionFilterSettings* DetectionFilterSettingsNew() {
    auto* settings =
        static_cast<DetectionFilterSettings*>(ZeroAlloc(sizeof(DetectionFilterSettings)));
    settings->memcap = DETECTION_FILTER_DEFAULT_MEMCAP;
    return settings;
}

void DetectionFilterSettingsFree(DetectionFilterSettings* settings) {
    free(settings);
}

EventFilterNode* DetectionFilterCreate(DetectionFilterSettings* settings,
                                       const DetectionFilterSpec* spec) {
    if (settings == nullptr) {
        return nullptr;
    }
    if (detection_tracking == nullptr) {
        detection_tracking = kvthresh_local_lru_new(static_cast<uint32_t>(settings->memcap));
        if (detection_tracking == nullptr) {
            return nullptr;
        }
    }
    settings->count++;
    return kvthresh_node_new(settings->count, spec->tracking, spec->type, spec->count,
                             spec->seconds);
}

int DetectionFilterTest(EventFilterNode* filter, uint32_t source, uint32_t destination,
                        uint64_t now) {
    if (filter == nullptr) {
        return 0;
    }
    if (detection_tracking == nullptr) {
        return 1;
    }
    return kvthresh_test_detection(detection_tracking, filter, source, destination, now);
}

void DetectionFilterPrintConfig(const DetectionFilterSettings* settings) {
    ReportInfo("\n");
    ReportInfo("+-----------------------[detection-filter-config]------------------------------\n");
    ReportInfo("| memory-cap : %d bytes\n",
               settings != nullptr ? settings->memcap : DETECTION_FILTER_DEFAULT_MEMCAP);
    ReportInfo("+-----------------------[detection-filter-rules]-------------------------------\n");
    if (settings == nullptr || settings->count == 0) {
        ReportInfo("| none\n");
    }
    ReportInfo("-------------------------------------------------------------------------------\n");
}

const XHashTable* DetectionFilterTrackingTable() {
    return detection_tracking;
}

void DetectionFilterTrackingFree() {
    kvxhash_delete(detection_tracking);
    detection_tracking = nullptr;
}

EventFilterNode* DetectionFilterOptionParse(VeltoConfig* config, const char* argument) {
    int part_count = 0;
    char** parts = str_split(argument, ",", 0, &part_count, 0);
    if (part_count != kDetectionFilterPairs) {
        ReportParseFatal("%s has incorrect argument count; should be %d pairs.",
                         kDetectionFilterName, kDetectionFilterPairs);
    }
    DetectionFilterSpec spec{};
    spec.type = THD_TYPE_DETECT;
    unsigned seen = 0;
    for (int i = 0; i < part_count; i++) {
        char** words = FilterOptionSplit(kDetectionFilterName, parts[i], 0);
        ParseDetectionOption(words, &spec, &seen);
        str_split_free(&words, 2);
    }
    str_split_free(&parts, part_count);
    if (seen != kAllOptions) {
        ReportParseFatal("%s has incorrect argument count.", kDetectionFilterName);
    }
    DetectionFilterSettings* settings = SettingsOf(config);
    EventFilterNode* filter = DetectionFilterCreate(settings, &spec);
    if (filter == nullptr) {
        // Running the rule unfiltered would raise every match it was meant to hold back.
        ReportParseFatal("Unable to create the detection_filter table (memcap %d bytes).",
                         settings->memcap);
    }
    return filter;
}

void DetectionFilterFree(void* filter) {
    kvthresh_node_free(static_cast<EventFilterNode*>(filter));
}

void ConfigDetectionFilterMemcap(VeltoConfig* config, const char* value) {
    SettingsOf(config)->memcap =
        FilterMemcapValue(value, "Detection filter", "threshold", "detection filter",
                          static_cast<int>(kvthresh_detection_filter_min_bytes()));
}
