// Fast patterns of library rules and of rules whose options offer patterns,
// through the real parse and port-group build with debug-print-fast-pattern:
// the pattern a library rule's provider chose, the list its pattern getter
// gives when that is better than the rule's own content, and what the
// choice between them keeps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "detection-plugins/vp_content.h"
#include "dynamic/dynamic_fixture.h"
#include "fpcreate.h"
#include "kvutil/rule_index_map.h"

namespace {

using dynamic_test::LibraryRule;
using dynamic_test::Stub;

FastPatternCandidate* Candidate(const std::string& bytes, bool fast_pattern = false,
                                bool negated = false, FastPatternCandidate* next = nullptr) {
    auto* c = static_cast<FastPatternCandidate*>(calloc(1, sizeof(FastPatternCandidate)));
    c->bytes = static_cast<uint8_t*>(malloc(bytes.size() + 1));
    memcpy(c->bytes, bytes.data(), bytes.size());
    c->length = static_cast<uint32_t>(bytes.size());
    c->fast_pattern = fast_pattern ? 1 : 0;
    c->negated = negated ? 1 : 0;
    c->next = next;
    return c;
}

// Offers a short pattern, a negated long one and the longest plain one.
int OfferContents(DynamicRule*, int list_kind, FastPatternCandidate** list) {
    if (list_kind != DYNAMIC_FAST_PATTERN_LIST_CONTENT) {
        return -1;
    }
    *list = Candidate("ab", false, false,
                      Candidate("negated-longest", false, true, Candidate("library-best")));
    return 0;
}
int OfferMarked(DynamicRule*, int list_kind, FastPatternCandidate** list) {
    if (list_kind != DYNAMIC_FAST_PATTERN_LIST_CONTENT) {
        return -1;
    }
    *list = Candidate("longer-but-unmarked", false, false, Candidate("marked", true));
    return 0;
}
int OfferNothing(DynamicRule*, int, FastPatternCandidate**) {
    return -1;
}
int GetterPatterns(DynamicRule*, FastPatternCandidate** list) {
    *list = Candidate("from-the-getter");
    return 0;
}

class LibraryFastPatterns : public dynamic_test::LibraryRulesTest {
  protected:
    void TearDown() override {
        LibraryRulesTest::TearDown();
        RuleIndexMapFree(&rule_index_map);
    }
    // The group build's report.
    std::string BuildGroups() {
        command_line->logging_flags &= ~LOGGING_FLAG_QUIET;
        parsed->logging_flags &= ~LOGGING_FLAG_QUIET;
        VeltoConfig* previous = current_config;
        current_config = parsed;
        testing::internal::CaptureStderr();
        fpCreatePortGroupsAndRuleMaps(parsed);
        std::string out = testing::internal::GetCapturedStderr();
        current_config = previous;
        return out;
    }
};

TEST_F(LibraryFastPatterns, TheProvidersChoiceAndTheGettersListReachTheMatcher) {
    RuleIndexMapFree(&rule_index_map);
    Load("config detection: debug-print-fast-pattern\n" + Stub(10) + Stub(11) + Stub(12));
    LibraryRule longest;
    longest.Add(10, DynamicFlow{0});
    LibraryRule marked;
    marked.Add(10, DynamicFlow{0});
    LibraryRule getter;
    getter.Add(10, DynamicFlow{0});
    ASSERT_EQ(Register(longest, 10, DYNAMIC_FAST_PATTERN_CONTENT, OfferContents), 0);
    ASSERT_EQ(Register(marked, 11, DYNAMIC_FAST_PATTERN_CONTENT, OfferMarked), 0);
    ASSERT_EQ(Register(getter, 12, 0, OfferNothing, GetterPatterns), 0);
    std::string out = BuildGroups();
    for (const char* expected : {"3:10\n  Fast pattern matcher: Normal Content\n",
                                 "    \"library-best\"\n", "3:11\n", "    \"marked\"\n", "3:12\n",
                                 "  Fast pattern only: yes\n", "    \"from-the-getter\"\n"}) {
        EXPECT_NE(out.find(expected), std::string::npos) << expected << out;
    }
    EXPECT_EQ(out.find("negated-longest"), std::string::npos) << out;
    EXPECT_EQ(out.find("longer-but-unmarked"), std::string::npos) << out;
    // The chosen candidates stay with the provider, freed with it.
    ASSERT_NE(DynamicOptionOf(StubOf(10))->fast_pattern_contents, nullptr);
    ASSERT_NE(StubOf(12)->fast_pattern_contents, nullptr);
}

ContentOptionData Pattern(const char* text, uint8_t negated = 0, uint32_t buffers = 0,
                          int32_t nocase = 1) {
    ContentOptionData content{};
    content.pattern_buf = reinterpret_cast<uint8_t*>(const_cast<char*>(text));
    content.pattern_size = static_cast<uint32_t>(strlen(text));
    content.exception_flag = negated;
    content.http_buffers = buffers;
    content.nocase = nocase;
    return content;
}

TEST(OptionPatternsBetter, ReplaceOnlyAWeakerContent) {
    ContentOptionData longer = Pattern("longer");
    ContentOptionData shorter = Pattern("ab");
    ContentOptionData negated_long = Pattern("negated-long", 1);
    ContentOptionData negated_short = Pattern("ng", 1);
    ContentOptionData empty = Pattern("");
    ContentOptionData cookie = Pattern("cookie", 0, HTTP_BUFFER_COOKIE);
    ContentOptionData relative_negated = Pattern("rn", 1);
    relative_negated.relative = 1;
    struct Case {
        const char* name;
        const ContentOptionData* chosen;
        ContentOptionData* list;
        int expected;
    };
    const Case cases[] = {
        {"no content", nullptr, &shorter, 1},
        {"empty content", &empty, &shorter, 1},
        {"buffer without matcher", &cookie, &shorter, 1},
        {"negated content that cannot stand", &relative_negated, &shorter, 1},
        {"no list", &shorter, nullptr, 0},
        {"longer list pattern", &shorter, &longer, 1},
        {"shorter list pattern", &longer, &shorter, 0},
        {"equal lengths keep the content", &shorter, &shorter, 0},
        {"negated content, plain list pattern", &negated_short, &shorter, 1},
        {"negated list pattern longer than a plain content", &shorter, &negated_long, 0},
        {"both negated, list longer", &negated_short, &negated_long, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fpOptionPatternsBetter(c.chosen, c.list), c.expected) << c.name;
    }
}

}  // namespace
