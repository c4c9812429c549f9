// Shared fixture of the library-rule tests: rules laid out at the offsets an
// outside library uses (velto_dynamic.h), the library functions handed with
// them (a check whose answer the test sets, a has-option query over the
// rule's own option kinds, a free that counts), and configurations with stub
// rules read by the real reader and rule builder, the rules registered as a
// library registers them while the engine initialises.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "detection-plugins/vp_dynamic_option.h"
#include "dynamic-plugins/dynamic_rules.h"
#include "dynamic-plugins/velto_dynamic.h"
#include "plugbase.h"
#include "process.h"
#include "rules/rules_fixture.h"
#include "signature.h"

namespace dynamic_test {

// What the library functions saw and answer.
struct LibraryLog {
    int checks = 0;
    int check_result = 1;
    std::vector<const DynamicRule*> freed;
};
inline LibraryLog library;

inline int LibraryCheck(void*, DynamicRule*) {
    library.checks++;
    return library.check_result;
}
inline int LibraryHasOption(DynamicRule* rule, uint32_t kind, int) {
    for (uint32_t i = 0; i < rule->num_options; i++) {
        if (rule->options[i]->kind == kind) {
            return 1;
        }
    }
    return 0;
}
inline void LibraryFree(DynamicRule* rule) {
    library.freed.push_back(rule);
}
// The library's own evaluation code, for a rule that is never converted.
inline int LibraryEvaluate(void*, DynamicRule*) {
    return 1;
}

// One library rule: its records are copied and kept at stable addresses.
class LibraryRule {
  public:
    template <typename Record>
    LibraryRule& Add(uint32_t kind, const Record& record) {
        auto& bytes = records_.emplace_back(new uint8_t[sizeof(Record)]);
        memcpy(bytes.get(), &record, sizeof(Record));
        options_.push_back(DynamicRuleOption{kind, 0, bytes.get()});
        return *this;
    }
    LibraryRule& OwnEvaluation() {
        rule_.evaluate = LibraryEvaluate;
        return *this;
    }
    DynamicRule* rule() {
        pointers_.clear();
        for (DynamicRuleOption& option : options_) {
            pointers_.push_back(&option);
        }
        rule_.options = pointers_.data();
        rule_.num_options = static_cast<uint32_t>(pointers_.size());
        return &rule_;
    }
    template <typename Record>
    Record* RecordAt(size_t index) {
        return reinterpret_cast<Record*>(records_[index].get());
    }

  private:
    DynamicRule rule_{};
    std::deque<std::unique_ptr<uint8_t[]>> records_;
    std::deque<DynamicRuleOption> options_;
    std::vector<DynamicRuleOption*> pointers_;
};

inline constexpr uint32_t kLibraryGid = 3;
inline constexpr uint32_t kHttpInspectId = 5;
inline void HttpInspectStandIn(Packet*, void*) {}

// A stub rule line of `sid` (generator 3) with the header and options given.
inline std::string Stub(uint32_t sid, const std::string& options = "",
                        const std::string& header = "alert tcp any any -> any 80") {
    return header + " (msg:\"stub " + std::to_string(sid) +
           "\"; gid:3; sid:" + std::to_string(sid) + "; " + options + "metadata: engine shared;)\n";
}

class LibraryRulesTest : public rules_test::RulesTest {
  protected:
    void SetUp() override {
        RulesTest::SetUp();
        library = LibraryLog{};
        saved_initializing_ = initializing;
        initializing = 1;
    }
    void TearDown() override {
        FreeRegisteredDynamicRules();
        initializing = saved_initializing_;
        RulesTest::TearDown();
    }
    // Both passes over the configuration, as before the libraries load.
    void Load(const std::string& text) {
        Parse(text);
        BuildRuleChains(parsed);
    }
    // HTTP inspection registered in the default policy, as the HTTP
    // buffers of converted contents require.
    void EnableHttpInspect() {
        Enter(parsed);
        AddPreprocEvalFunc(HttpInspectStandIn, 0, kHttpInspectId, 0xFFFF);
        Leave();
    }
    // The addRule call of a library, with the configuration being parsed.
    int Register(LibraryRule& rule, uint32_t sid, uint32_t fast_pattern_flags = 0,
                 DynamicRuleFastPatternFunc fast_pattern = nullptr,
                 DynamicRulePatternGetter pattern_getter = nullptr) {
        Enter(parsed);
        int result = AddDynamicRule(sid, kLibraryGid, rule.rule(), LibraryCheck, LibraryHasOption,
                                    fast_pattern_flags, fast_pattern, LibraryFree, pattern_getter);
        Leave();
        return result;
    }
    OptTreeNode* StubOf(uint32_t sid) { return OtnLookup(parsed->otn_map, kLibraryGid, sid); }
    // The option types of the stub in list order, the terminator as 0.
    static std::vector<uint32_t> Types(const OptTreeNode* rule) {
        std::vector<uint32_t> types;
        for (const OptionCheckNode* node = rule->opt_func; node != nullptr; node = node->next) {
            types.push_back(node->func == OptListEnd ? 0 : node->type);
        }
        return types;
    }
    // The node of the stub's first option of `type`, or nullptr.
    static OptionCheckNode* NodeOf(const OptTreeNode* rule, uint32_t type) {
        for (OptionCheckNode* node = rule->opt_func; node != nullptr; node = node->next) {
            if (node->func != OptListEnd && node->type == type) {
                return node;
            }
        }
        return nullptr;
    }
    template <typename Data>
    static Data* DataOf(const OptTreeNode* rule, uint32_t type) {
        OptionCheckNode* node = NodeOf(rule, type);
        return node != nullptr ? static_cast<Data*>(node->option_data) : nullptr;
    }

  private:
    int saved_initializing_ = 0;
};

}  // namespace dynamic_test
