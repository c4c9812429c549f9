// Rules of outside detection libraries and the services their evaluation
// calls (see dynamic_rules.h).
#include "dynamic-plugins/dynamic_rules.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "decode.h"
#include "detection-plugins/detection_options.h"
#include "detection-plugins/vp_asn1.h"
#include "detection-plugins/vp_dynamic_option.h"
#include "detection-plugins/vp_flowbits.h"
#include "detection-plugins/vp_pcre.h"
#include "detection-plugins/vp_preprocopt.h"
#include "dynamic-plugins/dynamic_convert.h"
#include "fpcreate.h"
#include "messages_alloc.h"
#include "plugbase.h"
#include "process.h"
#include "signature.h"
#include "stream_api.h"
#include "velto_config.h"

namespace {

RegisteredDynamicRule* registered_first = nullptr;
RegisteredDynamicRule* registered_last = nullptr;

static_assert(sizeof(DynamicAsn1) == sizeof(Asn1OptionData));

RegisteredDynamicRule* Register(const RegisteredDynamicRule& registration) {
    auto* node = static_cast<RegisteredDynamicRule*>(ZeroAlloc(sizeof(RegisteredDynamicRule)));
    *node = registration;
    node->next = nullptr;
    (registered_last != nullptr ? registered_last->next : registered_first) = node;
    registered_last = node;
    return node;
}

// Adds the dynamic option to the stub, just before the node that ends its
// option list, so it runs after every other option.
void AddDynamicNode(OptTreeNode* stub, DynamicOptionData* data) {
    stub->ds_list[PLUGIN_DYNAMIC] = data;
    OptionCheckNode* detached = nullptr;
    OptionCheckNode* node = AddOptionCheckFunc(DynamicOptionEval, &detached);
    node->type = RULE_OPTION_TYPE_DYNAMIC;
    node->option_data = data;
    OptionCheckNode** link = &stub->opt_func;
    while (*link != nullptr && (*link)->func != OptListEnd) {
        link = &(*link)->next;
    }
    node->next = *link;
    *link = node;
}

bool BitInRange(const FlowbitsArray* bits, uint32_t id) {
    return id < bits->bit_count;
}

uint8_t BitMask(uint32_t id) {
    constexpr uint8_t kHighBit = 0x80;
    return static_cast<uint8_t>(kHighBit >> (id & 7));
}

}  // namespace

RegisteredDynamicRule* RegisteredDynamicRules() {
    return registered_first;
}

int AddDynamicRule(uint32_t sid, uint32_t gid, DynamicRule* rule, DynamicRuleCheckFunc check,
                   DynamicRuleHasOptionFunc has_option, uint32_t fast_pattern_flags,
                   DynamicRuleFastPatternFunc fast_pattern, DynamicRuleFreeFunc free_rule,
                   DynamicRulePatternGetter pattern_getter) {
    if (parse_config == nullptr) {
        ReportFatal("%s(%d) Velto config is NULL.\n", __FILE__, __LINE__);
    }
    RegisteredDynamicRule* registration = nullptr;
    if (initializing) {
        registration = Register({rule, check, has_option, fast_pattern_flags, fast_pattern, 0,
                                 free_rule, pattern_getter, nullptr});
    }
    OptTreeNode* stub = SoOtnLookup(parse_config->so_rule_otn_map, gid, sid);
    if (stub == nullptr) {
        if (current_config != nullptr && (current_config->run_flags & RUN_FLAG_CONF_ERROR_OUT)) {
            ReportFatal("DynamicPlugin: Rule [%u:%u] not enabled in configuration.\n", gid, sid);
        }
        ReportInfo(
            "DynamicPlugin: Rule [%u:%u] not enabled in configuration, rule will not be used.\n",
            gid, sid);
        return -1;
    }
    if (ConvertDynamicRule(rule, stub) > 0) {
        if (registration != nullptr) {
            registration->converted = 1;
        }
        return 0;
    }
    auto* data = static_cast<DynamicOptionData*>(ZeroAlloc(sizeof(DynamicOptionData)));
    *data = {rule, check, has_option, fast_pattern_flags, fast_pattern, pattern_getter, nullptr};
    void* existing = nullptr;
    if (DetectOptTableAdd(RULE_OPTION_TYPE_DYNAMIC, data, &existing) == 0 && existing != nullptr) {
        fpFreeDynamicOptionData(data);
        data = static_cast<DynamicOptionData*>(existing);
    }
    for (; stub != nullptr; stub = SoOtnLookupNext()) {
        AddDynamicNode(stub, data);
    }
    return 0;
}

void FreeRegisteredDynamicRules() {
    RegisteredDynamicRule* node = registered_first;
    while (node != nullptr) {
        RegisteredDynamicRule* next = node->next;
        if (node->free_rule != nullptr) {
            node->free_rule(node->rule);
        }
        free(node);
        node = next;
    }
    registered_first = nullptr;
    registered_last = nullptr;
}

uint32_t DynamicRegisterFlowbit(const char* name, uint8_t operations) {
    return FlowBitsNameUse(name, operations)->id;
}

int DynamicCheckFlowbit(Packet* packet, uint32_t operation, uint32_t id) {
    FlowbitsArray* bits = packet != nullptr ? FlowBitsGetFlowBits(packet) : nullptr;
    if (bits == nullptr) {
        return 0;
    }
    const bool in_range = BitInRange(bits, id);
    uint8_t* byte = in_range ? &bits->bits[id >> 3] : nullptr;
    switch (operation) {
        case DYNAMIC_FLOWBIT_SET:
            if (in_range) {
                *byte |= BitMask(id);
            }
            return 1;
        case DYNAMIC_FLOWBIT_UNSET:
            if (in_range) {
                *byte &= static_cast<uint8_t>(~BitMask(id));
            }
            return 1;
        case DYNAMIC_FLOWBIT_TOGGLE:
            if (in_range) {
                *byte ^= BitMask(id);
            }
            return 1;
        case DYNAMIC_FLOWBIT_ISSET:
            return in_range && (*byte & BitMask(id)) != 0 ? 1 : 0;
        case DYNAMIC_FLOWBIT_ISNOTSET:
            return !in_range || (*byte & BitMask(id)) == 0 ? 1 : 0;
        case DYNAMIC_FLOWBIT_RESET:
            memset(bits->bits, 0, bits->byte_count);
            return 1;
        default:
            return 0;
    }
}

int DynamicDetectAsn1(Packet* packet, const void* asn1, const uint8_t* cursor) {
    if (packet == nullptr || asn1 == nullptr) {
        return 0;
    }
    return Asn1OptionDetect(packet->payload, packet->payload_size,
                            static_cast<const Asn1OptionData*>(asn1), cursor);
}

int DynamicGetPreprocOption(PreprocOptionRequest* request) {
    if (request == nullptr || request->option == nullptr) {
        return -1;
    }
    PreprocOptionInitFunc init = nullptr;
    PreprocOptionEvalFunc eval = nullptr;
    PreprocOptionFastPatternFunc fast_pattern = nullptr;
    if (FindPreprocOption(request->option, &init, &eval, nullptr, &fast_pattern) == 0 ||
        init == nullptr) {
        return -1;
    }
    request->init = reinterpret_cast<void*>(init);
    request->evaluate = reinterpret_cast<void*>(eval);
    request->fast_pattern = reinterpret_cast<void*>(fast_pattern);
    size_t keyword_length = 0;
    while (request->option[keyword_length] != '\0' &&
           isspace(static_cast<unsigned char>(request->option[keyword_length])) == 0) {
        keyword_length++;
    }
    char* keyword = DupStringOrDie(request->option);
    keyword[keyword_length] = '\0';
    char* arguments = request->arguments != nullptr ? DupStringOrDie(request->arguments) : nullptr;
    // This system's inits answer 0 on success.
    int result = init(keyword, arguments, &request->data) == 0 ? 0 : -1;
    free(keyword);
    free(arguments);
    return result;
}

pcre* DynamicPcreCompile(const char* pattern, int options, const char** error, int* error_offset,
                         const unsigned char* tables) {
    return pcre_compile(pattern, options & ~static_cast<int>(DYNAMIC_PCRE_NO_LIMITS), error,
                        error_offset, tables);
}

pcre_extra* DynamicPcreStudy(const pcre* expression, int options, const char** error) {
    pcre_extra* extra = pcre_study(expression, 0, error);
    if ((options & static_cast<int>(DYNAMIC_PCRE_NO_LIMITS)) == 0) {
        PcreApplyMatchLimits(&extra, current_config);
    }
    return extra;
}

int DynamicPcreExec(const pcre* expression, const pcre_extra* extra, const char* subject,
                    int length, int start, int options, int* vector, int vector_size) {
    return pcre_exec(expression, extra, subject, length, start, options, vector, vector_size);
}
