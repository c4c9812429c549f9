// Stand-ins for the threshold option and the event filter table (see
// rule_support.h).
#include "standins/rule_support.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kvutil/parse_services.h"
#include "plugbase.h"
#include "util.h"
#include "velto_config.h"

PendingThreshold* ParseRuleThreshold(const char* argument) {
    auto* pending = static_cast<PendingThreshold*>(ZeroAlloc(sizeof(PendingThreshold)));
    pending->argument = DupStringOrDie(argument);
    return pending;
}

void PendingThresholdFree(PendingThreshold* pending) {
    if (pending != nullptr) {
        free(pending->argument);
        free(pending);
    }
}

namespace {

EventFilterSettings* Settings(VeltoConfig* config) {
    if (config->event_filter_settings == nullptr) {
        config->event_filter_settings =
            static_cast<EventFilterSettings*>(ZeroAlloc(sizeof(EventFilterSettings)));
    }
    return config->event_filter_settings;
}

int AddThreshold(VeltoConfig* config, uint32_t gid, uint32_t sid, int from_rule,
                 ThresholdEntry** created) {
    EventFilterSettings* settings = Settings(config);
    for (ThresholdEntry* entry = settings->thresholds; entry != nullptr; entry = entry->next) {
        if (entry->gid == gid && entry->sid == sid) {
            return THRESHOLD_ONE_PER_SID;
        }
    }
    auto* entry = static_cast<ThresholdEntry*>(ZeroAlloc(sizeof(ThresholdEntry)));
    entry->gid = gid;
    entry->sid = sid;
    entry->from_rule = from_rule;
    entry->next = settings->thresholds;
    settings->thresholds = entry;
    if (created != nullptr) {
        *created = entry;
    }
    return 0;
}

}  // namespace

int ThresholdCreate(VeltoConfig* config, const PendingThreshold*, uint32_t gid, uint32_t sid,
                    ThresholdEntry** created) {
    return AddThreshold(config, gid, sid, 1, created);
}

int ThresholdCreateFromLine(VeltoConfig* config, uint32_t gid, uint32_t sid) {
    return AddThreshold(config, gid, sid, 0, nullptr);
}

void ThresholdRemove(VeltoConfig* config, ThresholdEntry* entry) {
    if (config->event_filter_settings == nullptr || entry == nullptr) {
        return;
    }
    for (ThresholdEntry** link = &config->event_filter_settings->thresholds; *link != nullptr;
         link = &(*link)->next) {
        if (*link == entry) {
            *link = entry->next;
            free(entry);
            return;
        }
    }
}

void EventFilterSettingsFree(VeltoConfig* config) {
    if (config->event_filter_settings == nullptr) {
        return;
    }
    ThresholdEntry* entry = config->event_filter_settings->thresholds;
    while (entry != nullptr) {
        ThresholdEntry* next = entry->next;
        free(entry);
        entry = next;
    }
    free(config->event_filter_settings);
    config->event_filter_settings = nullptr;
}
