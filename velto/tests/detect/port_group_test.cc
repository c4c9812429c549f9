// Fast-pattern choice and the compilation of a port object's rules into a
// port group: which matcher each rule's pattern enters, the no-content list,
// the printed choice, and detection through the compiled matcher's trees.
#include <gtest/gtest.h>

#include <string>

#include "detect_fixture.h"
#include "fpcreate.h"
#include "kvutil/mpse.h"
#include "kvutil/port_table.h"
#include "kvutil/rule_index_map.h"
#include "parser.h"

namespace detect_test {
namespace {

using Options = std::vector<std::pair<const char*, const char*>>;

class PortGroupTest : public DetectFixture {
  protected:
    PortGroupTest() { in_force_ = velto_test::ScopedConfig::InForce::kYes; }
    void SetUp() override {
        DetectFixture::SetUp();
        rule_index_map = RuleIndexMapNew(1024);
        config_->detection = fpConfigNew();
        object_ = PortObjectNew();
    }
    void TearDown() override {
        if (group_object_ != nullptr) {
            PortObject2Delete(group_object_);
        }
        PortObjectDelete(object_);
        RuleIndexMapFree(&rule_index_map);
        DetectFixture::TearDown();
    }

    // Adds an indexed rule to the port object.
    OptTreeNode* Add(const Options& options, uint32_t sid, uint32_t proto = RULE_PROTO_TCP) {
        OptTreeNode* rule = IndexedRule(options, sid, proto);
        PortObjectInsertRule(object_, RuleIndexMapAdd(rule_index_map, 1, sid));
        return rule;
    }

    // Compiles the object's group; answers what the build printed.
    std::string Compile() {
        group_object_ = PortObjectCloneAs2(object_);
        testing::internal::CaptureStderr();
        EXPECT_EQ(fpCreatePortObject2PortGroup(config_, group_object_, nullptr), 0);
        return testing::internal::GetCapturedStderr();
    }

    PortGroup* Group() { return static_cast<PortGroup*>(group_object_->data); }

    int Patterns(int type) { return MultiSearchPatternCount(Group()->pattern_matchers[type]); }

    // Runs the normal-content matcher over the payload and the trees of every
    // state it reports; answers the sids queued.
    std::vector<uint32_t> Detect(const std::string& payload) {
        Packet& packet = PacketOver(payload);
        match_slot_.count = 0;
        context_ = {&queue_, reinterpret_cast<PatternRuleRef*>(&queue_), &packet, 0, 0};
        uint32_t state = 0;
        MultiSearch* matcher = Group()->pattern_matchers[PM_TYPE_CONTENT];
        if (matcher != nullptr) {
            MultiSearchScan(matcher, packet.payload, packet.payload_size, OnMatch, &context_,
                            &state);
        }
        if (Group()->nocontent_trees != nullptr) {
            for (int32_t i = 0; i < Group()->nocontent_trees->num_roots; i++) {
                detection_cursor = nullptr;
                DetectOptNodeEvaluate(Group()->nocontent_trees->roots[i], &context_);
            }
        }
        std::vector<uint32_t> sids;
        for (int i = 0; i < match_slot_.count; i++) {
            sids.push_back(match_slot_.rules[i]->sid);
        }
        return sids;
    }

    static int OnMatch(void*, void* tree, int, void* data, void*) {
        auto* list = static_cast<DetectOptRootList*>(tree);
        for (int32_t i = 0; list != nullptr && i < list->num_roots; i++) {
            detection_cursor = nullptr;
            DetectOptNodeEvaluate(list->roots[i], static_cast<DetectOptEvalContext*>(data));
        }
        return 0;
    }

    PortObject* object_ = nullptr;
    PortObject2* group_object_ = nullptr;
    DetectOptEvalContext context_{};
};

TEST_F(PortGroupTest, FastPatternChoice) {
    struct Case {
        Options options;
        std::string chosen;
    };
    const Case cases[] = {
        {{{"content", "\"abc\""}, {"content", "\"defgh\""}}, "defgh"},
        {{{"content", "\"abc\""}, {"fast_pattern", nullptr}, {"content", "\"defgh\""}}, "abc"},
        {{{"content", "\"abc\""}, {"content", "\"xyz\""}}, "abc"},
        {{{"content", "\"|00 00 00 00|\""}, {"content", "\"|00 00 00|a\""}},
         std::string("\0\0\0a", 4)},
        {{{"content", "!\"abcdef\""}, {"nocase", nullptr}, {"content", "\"ab\""}}, "ab"},
        {{{"content", "!\"abcdef\""}, {"nocase", nullptr}}, "ABCDEF"},
        {{{"content", "!\"abcdef\""}}, ""},
        {{{"content", "!\"abcdef\""}, {"nocase", nullptr}, {"offset", "1"}}, ""},
    };
    uint32_t sid = 1;
    for (const auto& c : cases) {
        OptTreeNode* rule = Rule(c.options, sid++);
        ContentOptionData* chosen = fpSelectContentFastPattern(rule, FP_CONTENT_LIST);
        std::string bytes =
            chosen != nullptr
                ? std::string(reinterpret_cast<char*>(chosen->pattern_buf), chosen->pattern_size)
                : "";
        EXPECT_EQ(bytes, c.chosen) << sid - 1;
    }
}

TEST_F(PortGroupTest, RulesEnterTheMatcherOfTheirFastPattern) {
    EnableHttpInspect();
    config_->detection->debug_print_fast_pattern = 1;
    config_->detection->flags |= FP_FLAG_PRINT_GROUP_BUILD_DETAILS;
    Add({{"content", "\"abc\""}, {"content", "\"defgh\""}}, 1);
    Add({{"uricontent", "\"/x\""}, {"content", "\"abcdef\""}}, 2);
    Add({{"content", "!\"xyz\""}, {"nocase", nullptr}}, 3);
    Add({{"content", "!\"xyz\""}}, 4);
    Add({{"content", "\"|00 00 00|ab\""}}, 5);
    Add({{"content", "\"Host\""}, {"http_header", nullptr}}, 6);
    std::string printed = Compile();
    EXPECT_EQ(Patterns(PM_TYPE_CONTENT), 3);
    EXPECT_EQ(Patterns(PM_TYPE_HTTP_URI), 1);
    EXPECT_EQ(Patterns(PM_TYPE_HTTP_HEADER), 1);
    EXPECT_EQ(Group()->pattern_matchers[PM_TYPE_HTTP_METHOD], nullptr);
    EXPECT_EQ(Group()->no_content_rules.count, 2);  // the two negated contents
    EXPECT_EQ(config_->detection->num_patterns_trimmed, 1);
    EXPECT_NE(printed.find("1:1\n  Fast pattern matcher: Normal Content\n  Fast pattern set: no\n"
                           "  Fast pattern only: no\n  Negated: no\n  Pattern offset,length: none\n"
                           "  Pattern truncated: no\n  Original pattern\n    \"defgh\"\n"
                           "  Final pattern\n    \"defgh\"\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("1:2\n  Fast pattern matcher: HTTP Uri content\n"), std::string::npos);
    EXPECT_NE(printed.find("1:3\n  Fast pattern matcher: Normal Content\n  Fast pattern set: no\n"
                           "  Fast pattern only: no\n  Negated: yes\n"),
              std::string::npos);
    EXPECT_EQ(printed.find("1:4\n"), std::string::npos);
    EXPECT_NE(
        printed.find("  Original pattern\n    \"|00 00 00|ab\"\n  Final pattern\n    \"ab\"\n"),
        std::string::npos);
    EXPECT_NE(printed.find("1:6\n  Fast pattern matcher: HTTP Header content\n"),
              std::string::npos);
    EXPECT_NE(
        printed.find("\tContent: 3\n\tHttp Uri Content: 1\n\tHttp Header Content: 1\n"
                     "\tHttp Client Body Content: 0\n\tHttp Method Content: 0\n\tNo content: 2\n"),
        std::string::npos);
}

TEST_F(PortGroupTest, LongPatternsAreCutToTheMaximumLength) {
    config_->detection->max_pattern_len = 4;
    config_->detection->debug_print_fast_pattern = 1;
    Add({{"content", "\"abcdefgh\""}}, 1);
    std::string printed = Compile();
    EXPECT_EQ(config_->detection->num_patterns_truncated, 1);
    EXPECT_NE(printed.find("  Pattern truncated: 8 to 4 bytes\n"), std::string::npos);
    EXPECT_NE(printed.find("  Final pattern\n    \"abcd\"\n"), std::string::npos);
}

TEST_F(PortGroupTest, DisabledRulesAndIpProtoOnlyRulesGetNoGroup) {
    OptTreeNode* disabled = Add({{"content", "\"abc\""}}, 1);
    disabled->rule_state = RULE_STATE_DISABLED;
    OptTreeNode* decoder = Add({{"content", "\"abd\""}}, 2);
    decoder->rule_class = RULE_CLASS_DECODE;
    Compile();
    EXPECT_EQ(group_object_->data, nullptr);

    OptTreeNode* proto_only = IndexedRule({{"ip_proto", "17"}}, 3, RULE_PROTO_IP);
    PortObjectInsertRule(object_, RuleIndexMapAdd(rule_index_map, 1, 3));
    OptTreeNode* proto_disabled = IndexedRule({{"ip_proto", "6"}}, 4, RULE_PROTO_IP);
    proto_disabled->rule_state = RULE_STATE_DISABLED;
    PortObjectInsertRule(object_, RuleIndexMapAdd(rule_index_map, 1, 4));
    PortObject2Delete(group_object_);
    Compile();
    EXPECT_EQ(group_object_->data, nullptr);
    ASSERT_NE(config_->ip_proto_rules[17], nullptr);
    EXPECT_EQ(ptrlist_first(config_->ip_proto_rules[17]), proto_only);
    EXPECT_EQ(config_->ip_proto_rules[6], nullptr);  // disabled: never filed
}

TEST_F(PortGroupTest, DetectionThroughTheCompiledGroup) {
    Add({{"content", "\"abc\""}, {"content", "\"defgh\""}}, 1);
    Add({{"content", "\"defgh\""}, {"content", "\"zz\""}}, 2);
    Add({{"content", "!\"evil\""}}, 3);
    Compile();
    EXPECT_EQ(Detect("..abc..defgh.."), (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(Detect("..zzdefgh..evil"), (std::vector<uint32_t>{2}));
    EXPECT_EQ(Detect("nothing here"), (std::vector<uint32_t>{3}));
}

TEST_F(PortGroupTest, AnyAnyRulesJoinAGroupOnlyWhenGiven) {
    Add({{"content", "\"port80\""}}, 1);
    OptTreeNode* any = IndexedRule({{"content", "\"anyany\""}}, 2);
    PortObject* any_object = PortObjectNew();
    PortObjectInsertRule(any_object, RuleIndexMapAdd(rule_index_map, 1, 2));
    PortObject2* any_any = PortObjectCloneAs2(any_object);

    group_object_ = PortObjectCloneAs2(object_);
    ASSERT_EQ(fpCreatePortObject2PortGroup(config_, group_object_, any_any), 0);
    EXPECT_EQ(Patterns(PM_TYPE_CONTENT), 2);
    EXPECT_EQ(Detect("..anyany.."), (std::vector<uint32_t>{2}));
    PortObject2Delete(group_object_);

    // Split any-any: the port group holds its own rules only.
    group_object_ = PortObjectCloneAs2(object_);
    ASSERT_EQ(fpCreatePortObject2PortGroup(config_, group_object_, nullptr), 0);
    EXPECT_EQ(Patterns(PM_TYPE_CONTENT), 1);
    EXPECT_TRUE(Detect("..anyany..").empty());
    (void)any;
    PortObject2Delete(any_any);
    PortObjectDelete(any_object);
}

TEST_F(PortGroupTest, PatternText) {
    const std::pair<std::string, std::string> cases[] = {
        {"abc", "\"abc\""},
        {std::string("a\0b", 3), "\"a|00|b\""},
        {"a b;c|d\"", "\"a|20|b|3B|c|7C|d|22|\""},
        {"\x01\x02", "\"|01 02|\""},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(fpPatternToText(reinterpret_cast<const uint8_t*>(bytes.data()),
                                  static_cast<int>(bytes.size())),
                  text);
    }
    std::string huge(2000, 'a');
    std::string cut = fpPatternToText(reinterpret_cast<const uint8_t*>(huge.data()), 2000);
    EXPECT_EQ(cut.size(), 960 + strlen(" ... \" (pattern too large)"));
    EXPECT_EQ(fpPatternToText(nullptr, 0), std::string());
}

}  // namespace
}  // namespace detect_test
