// Stand-ins for the filter keywords and settings directives the reader
// hands to later subsystems (see parser.h).
#include "standins/parser.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "kvutil/parse_services.h"
#include "kvutil/str_search.h"
#include "standins/detection.h"
#include "standins/rule_support.h"
#include "velto_config.h"

namespace {

// The value of "NAME N" among the comma-separated fields, or false.
bool FieldValue(const char* argument, const char* name, uint32_t* value) {
    int count = 0;
    char** fields = str_split(argument, ",", 0, &count, 0);
    bool found = false;
    for (int i = 0; i < count && !found; i++) {
        int words = 0;
        char** pair = str_split(fields[i], " \t", 2, &words, 0);
        if (words == 2 && strcasecmp(pair[0], name) == 0) {
            found = ParseUnsigned32(pair[1], value);
        }
        str_split_free(&pair, words);
    }
    str_split_free(&fields, count);
    return found;
}

void AddLineThreshold(VeltoConfig* config, const char* argument) {
    uint32_t gid = 0;
    uint32_t sid = 0;
    if (FieldValue(argument, "gen_id", &gid) && FieldValue(argument, "sig_id", &sid)) {
        ThresholdCreateFromLine(config, gid, sid);
    }
}

}  // namespace

void OnKeywordEventFilter(VeltoConfig* config, uint32_t, const char* argument) {
    AddLineThreshold(config, argument);
}
void OnKeywordThreshold(VeltoConfig* config, uint32_t, const char* argument) {
    AddLineThreshold(config, argument);
}
void OnKeywordRateFilter(VeltoConfig*, uint32_t, const char*) {}
void OnKeywordSuppress(VeltoConfig*, uint32_t, const char*) {}

void ApplyConfigDetectionFilter(VeltoConfig*, const char*) {}
void ApplyConfigEventFilter(VeltoConfig*, const char*) {}
void ApplyConfigEventQueue(VeltoConfig*, const char*) {}
void ApplyConfigRateFilter(VeltoConfig*, const char*) {}
void ApplyConfigThreshold(VeltoConfig*, const char*) {}
