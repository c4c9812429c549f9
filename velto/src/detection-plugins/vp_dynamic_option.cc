// The dynamic option of library rules (see vp_dynamic_option.h).
#include "detection-plugins/vp_dynamic_option.h"

#include "detection-plugins/detection_options.h"
#include "detection-plugins/rule_option.h"
#include "fpcreate.h"
#include "messages_alloc.h"
#include "signature.h"

constexpr RuleOptionDescriptor kDynamicOptionKind = {
    .keyword = nullptr,
    .kind = RULE_OPTION_TYPE_DYNAMIC,
    .kind_ops = {.hash = DynamicOptionHash,
                 .compare = DynamicOptionCompare,
                 .free_data = fpFreeDynamicOptionData},
};

namespace {

template <typename Pointer>
uint32_t Low32(Pointer pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

int HasOption(OptTreeNode* rule, uint32_t kind) {
    DynamicOptionData* data = DynamicOptionOf(rule);
    if (data == nullptr || data->has_option == nullptr) {
        return 0;
    }
    return data->has_option(data->rule, kind, 0);
}

}  // namespace

void DynamicOptionSetup() {
    RegisterRuleOptionDescriptor(kDynamicOptionKind);
}

int DynamicOptionEval(void* option_data, Packet* packet) {
    const auto* data = static_cast<const DynamicOptionData*>(option_data);
    if (data == nullptr) {
        ReportInfo("Dynamic Rule with no context data available");
        return 0;
    }
    return data->check(packet, data->rule) != 0 ? 1 : 0;
}

uint32_t DynamicOptionHash(const void* option_data) {
    const auto* data = static_cast<const DynamicOptionData*>(option_data);
    uint32_t a = 0;
    uint32_t b = Low32(data->rule);
    uint32_t c = 0;
    DetectOptHashMix(a, b, c);
    a += Low32(data->check);
    b += Low32(data->fast_pattern);
    c += Low32(data->has_option) + data->fast_pattern_flags;
    DetectOptHashMix(a, b, c);
    a += RULE_OPTION_TYPE_DYNAMIC;
    DetectOptHashFinal(a, b, c);
    return c;
}

int DynamicOptionCompare(const void* a, const void* b) {
    const auto* left = static_cast<const DynamicOptionData*>(a);
    const auto* right = static_cast<const DynamicOptionData*>(b);
    if (left == nullptr || right == nullptr) {
        return 1;
    }
    bool equal = left->rule == right->rule && left->check == right->check &&
                 left->has_option == right->has_option &&
                 left->fast_pattern == right->fast_pattern &&
                 left->fast_pattern_flags == right->fast_pattern_flags;
    return equal ? 0 : 1;
}

DynamicOptionData* DynamicOptionOf(const OptTreeNode* rule) {
    return rule != nullptr ? static_cast<DynamicOptionData*>(rule->ds_list[PLUGIN_DYNAMIC])
                           : nullptr;
}

int DynamicRuleHasContent(OptTreeNode* rule) {
    return HasOption(rule, DYNAMIC_OPTION_CONTENT);
}
int DynamicRuleHasPcre(OptTreeNode* rule) {
    return HasOption(rule, DYNAMIC_OPTION_PCRE);
}
int DynamicRuleHasFlowbits(OptTreeNode* rule) {
    return HasOption(rule, DYNAMIC_OPTION_FLOWBITS);
}
int DynamicRuleHasFlow(OptTreeNode* rule) {
    return HasOption(rule, DYNAMIC_OPTION_FLOW);
}
int DynamicRuleHasByteTest(OptTreeNode* rule) {
    return HasOption(rule, DYNAMIC_OPTION_BYTE_TEST);
}
