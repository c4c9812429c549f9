// Stand-ins for the content, ip_proto, tag, threshold and detection_filter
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

constexpr uint32_t kUriBuffer = 0x1;  // the normalised URI buffer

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

void AddContent(char* args, OptTreeNode* rule, int slot, OptionEvalFunc eval) {
    auto* data = NewOptionData<ContentOptionData>();
    data->pattern = DupStringOrDie(args != nullptr ? args : "");
    data->http_buffers = slot == PLUGIN_PATTERN_MATCH_URI ? kUriBuffer : 0;
    if (rule->ds_list[slot] == nullptr) {
        rule->ds_list[slot] = data;
    }
    OptionCheckNode* node = AddOptionCheckFunc(eval, &rule->opt_func);
    node->option_data = data;
    node->type =
        slot == PLUGIN_PATTERN_MATCH ? RULE_OPTION_TYPE_CONTENT : RULE_OPTION_TYPE_CONTENT_URI;
}

void ContentParse(char* args, OptTreeNode* rule, int) {
    AddContent(args, rule, PLUGIN_PATTERN_MATCH, ContentOptionEval);
}
void UriContentParse(char* args, OptTreeNode* rule, int) {
    AddContent(args, rule, PLUGIN_PATTERN_MATCH_URI, UriContentOptionEval);
}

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

int ContentOptionEval(void*, Packet*) {
    return 0;
}
int UriContentOptionEval(void*, Packet*) {
    return 0;
}

bool IsContentEvalFunc(OptionEvalFunc func) {
    return func == ContentOptionEval || func == UriContentOptionEval;
}

void ContentOptionFinalize(OptTreeNode*) {}

void ContentOptionFree(ContentOptionData* data) {
    if (data != nullptr) {
        option_data.erase(data);
        free(data->pattern);
        free(data);
    }
}

void ContentOptionFreeList(ContentOptionData* list) {
    while (list != nullptr) {
        ContentOptionData* next = list->next;
        ContentOptionFree(list);
        list = next;
    }
}

void ContentOptionSetup() {
    RegisterRuleOption("content", ContentParse, nullptr, 2, nullptr);
    RegisterRuleOption("uricontent", UriContentParse, nullptr, 2, nullptr);
}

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
