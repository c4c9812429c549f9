// Stand-ins for the content and ip_proto options (see rule_support.h).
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
