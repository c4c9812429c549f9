// The rule records and option table as far as the rule options need them
// (see vp_rule_seam.h): a rule of option list and slots, and a table that
// shares equal records by kind, O(records of the kind) per offer at rule
// load time.
#include "detection-plugins/vp_rule_seam.h"

#include <cstdlib>

#include "util.h"

struct OptTreeNode {
    OptionCheckNode* option_list;
    void* slots[RULE_OPTION_SLOT_COUNT];
};

namespace {

constexpr uint32_t kKindCount = 36;

struct KindOps {
    OptionHashFunc hash;
    OptionCompareFunc compare;
    OptionFreeFunc free_data;
};
KindOps kind_ops[kKindCount];

struct StoredOption {
    uint32_t kind;
    void* data;
    StoredOption* next;
};
StoredOption* stored_options = nullptr;

}  // namespace

void** RuleOptionSlot(OptTreeNode* rule, int slot) {
    return &rule->slots[slot];
}

OptionCheckNode** RuleOptionListHead(OptTreeNode* rule) {
    return &rule->option_list;
}

void RegisterOptionKind(uint32_t kind, OptionHashFunc hash, OptionCompareFunc compare,
                        OptionFreeFunc free_data) {
    if (kind < kKindCount) {
        kind_ops[kind] = {hash, compare, free_data};
    }
}

int DetectOptTableAdd(uint32_t kind, void* data, void** existing) {
    if (data == nullptr) {
        return 0;
    }
    OptionCompareFunc compare = kind < kKindCount ? kind_ops[kind].compare : nullptr;
    for (StoredOption* entry = stored_options; entry != nullptr; entry = entry->next) {
        if (compare != nullptr && entry->kind == kind && compare(entry->data, data) == 0) {
            *existing = entry->data;
            return 0;
        }
    }
    auto* entry = static_cast<StoredOption*>(ZeroAlloc(sizeof(StoredOption)));
    entry->kind = kind;
    entry->data = data;
    entry->next = stored_options;
    stored_options = entry;
    return 1;
}

void* ShareOptionData(uint32_t kind, void* data) {
    void* existing = nullptr;
    if (DetectOptTableAdd(kind, data, &existing) == 0 && existing != nullptr) {
        OptionFreeFunc free_data = kind < kKindCount ? kind_ops[kind].free_data : nullptr;
        free_data != nullptr ? free_data(data) : free(data);
        return existing;
    }
    return data;
}

OptTreeNode* NewSeamRule() {
    return static_cast<OptTreeNode*>(ZeroAlloc(sizeof(OptTreeNode)));
}

void FreeSeamRule(OptTreeNode* rule) {
    if (rule == nullptr) {
        return;
    }
    while (rule->option_list != nullptr) {
        OptionCheckNode* next = rule->option_list->next;
        free(rule->option_list);
        rule->option_list = next;
    }
    free(rule);
}

void FreeSeamOptionTable() {
    while (stored_options != nullptr) {
        StoredOption* next = stored_options->next;
        uint32_t kind = stored_options->kind;
        OptionFreeFunc free_data = kind < kKindCount ? kind_ops[kind].free_data : nullptr;
        free_data != nullptr ? free_data(stored_options->data) : free(stored_options->data);
        free(stored_options);
        stored_options = next;
    }
}
