// Stand-ins for the ip_proto, tag, threshold and detection_filter
// options and the event filter table (see rule_support.h).
#include "standins/rule_support.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "kvutil/parse_services.h"
#include "plugbase.h"
#include "util.h"
#include "velto_config.h"

namespace {

// Option data the option table will own; until it exists the stand-in keeps
// every record it made here, so kept rules' data stays reachable and a
// discarded rule's data is freed once.
// Never destroyed, so the records stay reachable up to the process's end.
std::unordered_set<void*>& option_data = *new std::unordered_set<void*>;

template <typename T>
T* NewOptionData() {
    auto* data = static_cast<T*>(ZeroAlloc(sizeof(T)));
    option_data.insert(data);
    return data;
}
constexpr long kIpProtoMax = 255;

int IpProtoEval(void*, Packet*) {
    return 0;
}

void IpProtoParse(char* args, OptTreeNode* rule, int) {
    if (rule->ds_list[PLUGIN_IP_PROTO_CHECK] != nullptr) {
        ReportParseFatal("Multiple ip_proto options in rule.");
    }
    const char* text = args != nullptr ? args : "";
    while (*text == ' ' || *text == '\t') {
        text++;
    }
    auto* data = NewOptionData<IpProtoData>();
    switch (*text) {
        case '!':
            data->comparison = IP_PROTO_NOT_EQUAL;
            text++;
            break;
        case '>':
            data->comparison = IP_PROTO_GREATER;
            text++;
            break;
        case '<':
            data->comparison = IP_PROTO_LESS;
            text++;
            break;
        default:
            data->comparison = IP_PROTO_EQUAL;
    }
    char* end = nullptr;
    errno = 0;
    long value = strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || value < 0 || value > kIpProtoMax) {
        ReportParseFatal("Invalid ip_proto argument: %s.", args != nullptr ? args : "");
    }
    data->protocol = static_cast<uint8_t>(value);
    rule->ds_list[PLUGIN_IP_PROTO_CHECK] = data;
    OptionCheckNode* node = AddOptionCheckFunc(IpProtoEval, &rule->opt_func);
    node->option_data = data;
    node->type = RULE_OPTION_TYPE_IP_PROTO;
}

}  // namespace

void IpProtoOptionSetup() {
    RegisterRuleOption("ip_proto", IpProtoParse, nullptr, 2, nullptr);
}

int IpProtoRuleProtocol(const OptTreeNode* rule) {
    if (rule == nullptr || rule->ds_list[PLUGIN_IP_PROTO_CHECK] == nullptr) {
        return -1;
    }
    auto* data = static_cast<const IpProtoData*>(rule->ds_list[PLUGIN_IP_PROTO_CHECK]);
    return data->comparison == IP_PROTO_EQUAL ? data->protocol : -1;
}

int IpProtoFillMap(const IpProtoData* data, uint8_t* map, int size) {
    if (data == nullptr || map == nullptr) {
        return -1;
    }
    for (int p = 0; p < size; p++) {
        const bool accepted = data->comparison == IP_PROTO_EQUAL       ? p == data->protocol
                              : data->comparison == IP_PROTO_NOT_EQUAL ? p != data->protocol
                              : data->comparison == IP_PROTO_GREATER   ? p > data->protocol
                                                                       : p < data->protocol;
        if (accepted) {
            map[p] = 1;
        }
    }
    return 0;
}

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
