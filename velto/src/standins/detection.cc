// Stand-in for the detection settings (see detection.h): defaults and the
// search-method keywords.
#include "standins/detection.h"

#include <strings.h>
#include <cstdlib>

#include "signature.h"
#include "util.h"

namespace {

constexpr int kDefaultSearchMethod = 10;  // AC-BNFA
constexpr int kDefaultMaxQueueEvents = 5;
constexpr int kDefaultBleedoverPortLimit = 1024;

struct SearchMethodRow {
    const char* keyword;
    int method;
    bool split_any_any;
    const char* message;
};

const SearchMethodRow kSearchMethods[] = {
    {"ac-std", 2, false, "   Search-Method = AC-Std\n"},
    {"ac-bnfa-q", 11, false, "   Search-Method = AC-BNFA-Q\n"},
    {"ac-bnfa", 11, false, "   Search-Method = AC-BNFA-Q\n"},
    {"ac-bnfa-nq", 10, false, "   Search-Method = AC-BNFA\n"},
    {"ac-q", 12, false, "   Search-Method = AC-Full-Q\n"},
    {"ac", 12, false, "   Search-Method = AC-Full-Q\n"},
    {"ac-split", 12, true, "   Search-Method = AC-Full-Q\n"},
    {"ac-nq", 6, false, "   Search-Method = AC-Full\n"},
    {"acs", 7, false, "   Search-Method = AC-Sparse\n"},
    {"ac-banded", 8, false, "   Search-Method = AC-Banded\n"},
    {"ac-sparsebands", 9, false, "   Search-Method = AC-Sparse-Bands\n"},
    {"mwm", 4, false, "   Search-Method = Low-Mem (MWM depracated)\n"},
    {"lowmem-q", 13, false, "   Search-Method = Low-Mem-Q\n"},
    {"lowmem", 13, false, "   Search-Method = Low-Mem-Q\n"},
    {"lowmem-nq", 4, false, "   Search-Method = Low-Mem\n"},
};

}  // namespace

DetectionSettings* DetectionSettingsNew() {
    auto* settings = static_cast<DetectionSettings*>(ZeroAlloc(sizeof(DetectionSettings)));
    settings->inspect_stream_inserts = 1;
    settings->search_method = kDefaultSearchMethod;
    settings->max_queue_events = kDefaultMaxQueueEvents;
    settings->bleedover_port_limit = kDefaultBleedoverPortLimit;
    return settings;
}

void DetectionSettingsFree(DetectionSettings* settings) {
    free(settings);
}

int fpConfigSetSearchMethod(DetectionSettings* settings, const char* keyword) {
    ReportInfo("Detection:\n");
    for (const auto& row : kSearchMethods) {
        if (strcasecmp(keyword, row.keyword) != 0) {
            continue;
        }
        settings->search_method = row.method;
        ReportInfo("%s", row.message);
        if (row.split_any_any) {
            settings->split_any_any = 1;
            ReportInfo("    Split Any/Any group = enabled\n");
        }
        return 0;
    }
    return -1;
}

int OptListEnd(void*, Packet*) {
    return 1;
}

int fpConfigSplitAnyAny(const DetectionSettings* settings) {
    return settings != nullptr && settings->split_any_any ? 1 : 0;
}
