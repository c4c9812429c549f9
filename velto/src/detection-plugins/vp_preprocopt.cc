// The registry of rule options defined by preprocessors and the option kind
// of their rules (see vp_preprocopt.h).
#include "detection-plugins/vp_preprocopt.h"

#include <cstdio>
#include <cstdlib>

#include "detection-plugins/detection_options.h"
#include "detection-plugins/rule_option.h"
#include "kvutil/kvghash.h"
#include "kvutil/str_search.h"
#include "messages_alloc.h"
#include "signature.h"
#include "velto_config.h"

// The kind only: the keywords are the preprocessors'.
constexpr RuleOptionDescriptor kPreprocOptionKind = {
    .keyword = nullptr,
    .kind = RULE_OPTION_TYPE_PREPROCESSOR,
    .kind_ops = {.hash = PreprocOptionHash,
                 .compare = PreprocOptionCompare,
                 .free_data = PreprocOptionFree},
};

namespace {

// "OWNER WORD" of an extension: two keywords and the blank.
constexpr size_t kExtensionKeySize = 256;

void RequireParseConfig() {
    if (parse_config == nullptr) {
        ReportFatal("%s(%d) Velto conf for parsing is NULL.\n", __FILE__, __LINE__);
    }
}

PolicyConfig* ParsePolicy() {
    return parse_policy_id < parse_config->num_policies ? parse_config->policies[parse_policy_id]
                                                        : nullptr;
}

// The parse policy's registry; fatal without one.
GHashTable* RegistryForRegistration() {
    RequireParseConfig();
    PolicyConfig* policy = ParsePolicy();
    if (policy == nullptr) {
        ReportFatal("%s(%d) Targeted policy is NULL.\n", __FILE__, __LINE__);
    }
    if (policy->preproc_rule_options == nullptr) {
        ReportFatal("Preprocessor Rule Option storage not initialized\n");
    }
    return policy->preproc_rule_options;
}

// The entry of `keyword` in the parse policy, or nullptr (also without a
// policy or storage).
const PreprocRuleOption* Registered(const char* keyword) {
    RequireParseConfig();
    PolicyConfig* policy = ParsePolicy();
    if (policy == nullptr || policy->preproc_rule_options == nullptr) {
        return nullptr;
    }
    return static_cast<const PreprocRuleOption*>(
        kvghash_find(policy->preproc_rule_options, keyword));
}

void ExtensionKey(char* key, size_t size, const char* owner, const char* word) {
    snprintf(key, size, "%s %s", owner, word);
}

uint32_t Low32(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

template <typename Function>
uint32_t Low32(Function function) {
    return Low32(reinterpret_cast<const void*>(function));
}

}  // namespace

void PreprocOptionSetup() {
    RegisterRuleOptionDescriptor(kPreprocOptionKind);
}

int RegisterPreprocOption(const char* keyword, PreprocOptionInitFunc init,
                          PreprocOptionEvalFunc eval, PreprocOptionCleanupFunc cleanup,
                          PreprocOptionHashFunc hash, PreprocOptionCompareFunc compare,
                          RuleOptionFinishFunc rule_handler,
                          PreprocOptionFastPatternFunc fast_pattern) {
    GHashTable* registry = RegistryForRegistration();
    if (kvghash_find(registry, keyword) != nullptr) {
        ReportFatal("Duplicate Preprocessor Rule Option '%s'\n", keyword);
    }
    auto* entry = static_cast<PreprocRuleOption*>(ZeroAlloc(sizeof(PreprocRuleOption)));
    *entry =
        PreprocRuleOption{init, eval, cleanup, nullptr, hash, compare, rule_handler, fast_pattern};
    if (kvghash_add(registry, keyword, entry) != 0) {
        free(entry);
        ReportFatal("Failed to initialize Preprocessor Rule Option '%s'\n", keyword);
    }
    return 0;
}

void RegisterPreprocOptionExtension(const char* owner, const char* word, PreprocOptionInitFunc init,
                                    PreprocOptionEvalFunc eval, PreprocOptionCleanupFunc cleanup,
                                    PreprocOptionHashFunc hash, PreprocOptionCompareFunc compare,
                                    RuleOptionFinishFunc rule_handler,
                                    PreprocOptionFastPatternFunc fast_pattern) {
    char key[kExtensionKeySize];
    ExtensionKey(key, sizeof key, owner, word);
    RegisterPreprocOption(key, init, eval, cleanup, hash, compare, rule_handler, fast_pattern);
    CallRuleOptionOverride(owner, word, PreprocOptionExtensionParse);
}

int FindPreprocOption(const char* keyword, PreprocOptionInitFunc* init, PreprocOptionEvalFunc* eval,
                      RuleOptionFinishFunc* rule_handler,
                      PreprocOptionFastPatternFunc* fast_pattern) {
    RequireParseConfig();
    PolicyConfig* policy = ParsePolicy();
    if (policy == nullptr) {
        return 0;
    }
    if (policy->preproc_rule_options == nullptr) {
        ReportFatal("Preprocessor Rule Option storage not initialized\n");
    }
    const auto* entry =
        static_cast<const PreprocRuleOption*>(kvghash_find(policy->preproc_rule_options, keyword));
    if (entry == nullptr) {
        return 0;
    }
    if (init != nullptr) {
        *init = entry->init;
    }
    if (eval != nullptr) {
        *eval = entry->eval;
    }
    if (rule_handler != nullptr) {
        *rule_handler = entry->rule_handler;
    }
    if (fast_pattern != nullptr) {
        *fast_pattern = entry->fast_pattern;
    }
    return 1;
}

int AddPreprocOptionToRule(const char* keyword, OptTreeNode* rule, void* data) {
    const PreprocRuleOption* entry = Registered(keyword);
    if (entry == nullptr) {
        return 0;
    }
    auto* copy = static_cast<PreprocRuleOption*>(ZeroAlloc(sizeof(PreprocRuleOption)));
    *copy = *entry;
    copy->data = data;
    OptionCheckNode* node = AddOptionCheckFunc(PreprocOptionEval, &rule->opt_func);
    node->type = RULE_OPTION_TYPE_PREPROCESSOR;
    node->option_data = copy;
    void* existing = nullptr;
    if (DetectOptTableAdd(RULE_OPTION_TYPE_PREPROCESSOR, copy, &existing) == 0 &&
        existing != nullptr) {
        // The node holds the kept record before the copy goes.
        node->option_data = existing;
        PreprocOptionFree(copy);
    }
    return 1;
}

int PreprocOptionExtensionParse(char* owner, char* word, char* args, OptTreeNode* rule) {
    RequireParseConfig();
    if (ParsePolicy() == nullptr) {
        ReportFatal("%s(%d) Targeted policy is NULL.\n", __FILE__, __LINE__);
    }
    char key[kExtensionKeySize];
    ExtensionKey(key, sizeof key, owner, word);
    const PreprocRuleOption* entry = Registered(key);
    if (entry == nullptr) {
        return 0;
    }
    void* data = nullptr;
    entry->init(owner, args, &data);
    AddPreprocOptionToRule(key, rule, data);
    return 0;
}

int PreprocOptionEval(void* option, Packet* packet) {
    const auto* preproc = static_cast<const PreprocRuleOption*>(option);
    const uint8_t* cursor = detection_cursor;
    int result = preproc->eval(packet, &cursor, preproc->data);
    if (cursor != nullptr) {
        detection_cursor = cursor;
    }
    return result != 0 ? DETECTION_OPTION_MATCH : DETECTION_OPTION_NO_MATCH;
}

uint32_t PreprocOptionHash(const void* option) {
    const auto* preproc = static_cast<const PreprocRuleOption*>(option);
    uint32_t a = preproc->hash != nullptr ? preproc->hash(preproc->data) : 0;
    uint32_t b = preproc->hash != nullptr ? 0 : Low32(preproc->data);
    uint32_t c = 0;
    DetectOptHashMix(a, b, c);
    a += Low32(preproc->init);
    c += Low32(preproc->eval);
    DetectOptHashMix(a, b, c);
    a += RULE_OPTION_TYPE_PREPROCESSOR;
    DetectOptHashFinal(a, b, c);
    return c;
}

int PreprocOptionCompare(const void* a, const void* b) {
    const auto* left = static_cast<const PreprocRuleOption*>(a);
    const auto* right = static_cast<const PreprocRuleOption*>(b);
    if (left == nullptr || right == nullptr || left->init != right->init ||
        left->eval != right->eval || left->hash != right->hash || left->compare != right->compare) {
        return 1;
    }
    if (left->compare != nullptr) {
        return left->compare(left->data, right->data) != 0 ? 1 : 0;
    }
    return left->data != right->data ? 1 : 0;
}

void PreprocOptionFree(void* option) {
    auto* preproc = static_cast<PreprocRuleOption*>(option);
    if (preproc == nullptr) {
        return;
    }
    if (preproc->cleanup != nullptr) {
        preproc->cleanup(preproc->data);
    }
    free(preproc);
}

int PreprocOptionFastPattern(void* option, int protocol, int direction,
                             FastPatternCandidate** list) {
    const auto* preproc = static_cast<const PreprocRuleOption*>(option);
    if (list == nullptr || preproc == nullptr || preproc->fast_pattern == nullptr) {
        return -1;
    }
    return preproc->fast_pattern(preproc->data, protocol, direction, list);
}
