// Content options: the pattern language, the search window, the jump size,
// finalisation refusals and sharing through the option table.
#include <gtest/gtest.h>

#include <string>

#include "detect_fixture.h"
#include "http_buffers.h"

namespace detect_test {
namespace {

using ContentTest = DetectFixture;

std::string Bytes(const ContentOptionData* content) {
    return std::string(reinterpret_cast<const char*>(content->pattern_buf), content->pattern_size);
}

TEST_F(ContentTest, PatternLanguage) {
    struct Case {
        const char* text;
        std::string bytes;
        uint8_t negated;
    };
    const Case cases[] = {
        {"\"|41 42|c\"", "ABc", 0},
        {"\"a\\\"b\"", "a\"b", 0},
        {"\"a\\;b\\:\\\\\"", "a;b:\\", 0},
        {"! \"abc\"", "abc", 1},
        {"  \"x|00 0a|y\"  ", std::string("x\0\ny", 4), 0},
        {"\"|4142|\"", "AB", 0},
    };
    for (const auto& c : cases) {
        OptTreeNode* rule = Rule({{"content", c.text}});
        ContentOptionData* content = FirstContent(rule);
        EXPECT_EQ(Bytes(content), c.bytes) << c.text;
        EXPECT_EQ(content->exception_flag, c.negated) << c.text;
    }
}

TEST_F(ContentTest, PatternErrorsAreFatal) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"\"|4|\"", "invalid number of hex digits"},
        {"\"||\"", "invalid number of hex digits"},
        {"\"a\\xb\"", "Bad escape sequence starting with"},
        {"abc", "enclosed in quotation marks"},
        {"\"abc", "enclosed in quotation marks"},
        {"\"abc\" x", "Bad data \\(possibly due to missing semicolon\\)"},
        {"\"\"", "Bad pattern length!"},
        {"\"a\"b\"", "Non-escaped '\"' character!"},
        {"\"|4G|\"", "What is this \"G\"\\(0x47\\) doing in your binary buffer"},
        {"\"a\tb\"", "Character value out of range"},
        {"\"a\\\"", "Backslash escape is not completed."},
        {"\"|41\"", "Hexmode is not completed."},
        {"\"abc\", bogus", "Invalid Content parameter specified!"},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(Rule({{"content", c.text}}), testing::ExitedWithCode(1), c.message) << c.text;
    }
    std::string huge = "\"" + std::string(CONTENT_PATTERN_MAX + 1, 'a') + "\"";
    EXPECT_EXIT(Rule({{"content", huge.c_str()}}), testing::ExitedWithCode(1),
                "dummy buffer overflow");
    EXPECT_EXIT(Rule({{"content", nullptr}}), testing::ExitedWithCode(1),
                "No Content Pattern specified!");
}

TEST_F(ContentTest, ModifierErrorsAreFatal) {
    using Options = std::vector<std::pair<const char*, const char*>>;
    struct Case {
        Options options;
        const char* message;
    };
    const Case cases[] = {
        {{{"nocase", nullptr}}, "Please place \"content\" rules before \"nocase\" modifier"},
        {{{"content", "\"abc\""}, {"depth", "2"}},
         "The depth \\(2\\) is less than the size of the content\\(3\\)!"},
        {{{"content", "\"abc\""}, {"within", "2"}},
         "within \\(2\\) is smaller than size of pattern"},
        {{{"content", "\"abc\""}, {"offset", nullptr}}, "Missing argument to 'offset' option"},
        {{{"content", "\"abc\""}, {"offset", "5x"}}, "Invalid 'offset' format."},
        {{{"content", "\"abc\""}, {"offset", "65536"}}, "'offset' must in -65535:65535"},
        {{{"content", "\"abc\""}, {"distance", "99999999999999999999"}},
         "Range problem on 'distance' value."},
        {{{"content", "\"abc\""}, {"nocase", "x"}}, "'nocase' does not take an argument"},
        {{{"content", "\"abc\""}, {"rawbytes", "x"}}, "'rawbytes' does not take an argument"},
        {{{"content", "\"abc\""}, {"fast_pattern", "2,2"}}, "Invalid parameter: \"2,2\""},
        {{{"content", "\"abc\""}, {"fast_pattern", "sometimes"}},
         "Invalid parameter: \"sometimes\""},
        {{{"content", "\"abc\""}, {"fast_pattern", nullptr}, {"fast_pattern", nullptr}},
         "more than once for the same"},
        {{{"content", "\"abc\""},
          {"fast_pattern", nullptr},
          {"content", "\"def\""},
          {"fast_pattern", nullptr}},
         "Can only use the fast_pattern modifier once in a rule."},
        {{{"content", "!\"abc\""}, {"offset", "1"}, {"fast_pattern", nullptr}},
         "for negated, relative or non-zero offset/depth"},
        {{{"content", "\"abc\""}, {"offset", "1"}, {"fast_pattern", "only"}},
         "Fast pattern only contents cannot be relative"},
        {{{"content", "!\"abc\""}, {"fast_pattern", "only"}},
         "Fast pattern only contents cannot be negated."},
        {{{"content", "\"abc\""}, {"http_uri", nullptr}},
         "Please enable the HTTP Inspect preprocessor"},
        {{{"uricontent", "\"/x\""}}, "Please enable the HTTP Inspect preprocessor"},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(Rule(c.options), testing::ExitedWithCode(1), c.message) << c.message;
    }
}

TEST_F(ContentTest, HttpModifierConflictsAreFatal) {
    EnableHttpInspect();
    using Options = std::vector<std::pair<const char*, const char*>>;
    const std::pair<Options, const char*> cases[] = {
        {{{"content", "\"a\""}, {"http_uri", nullptr}, {"http_raw_uri", nullptr}},
         "'http_uri' and 'http_raw_uri'"},
        {{{"content", "\"a\""}, {"http_header", nullptr}, {"http_raw_header", nullptr}},
         "'http_header' and 'http_raw_header'"},
        {{{"content", "\"a\""}, {"http_cookie", nullptr}, {"http_raw_cookie", nullptr}},
         "'http_cookie' and 'http_raw_cookie'"},
        {{{"content", "\"a\""}, {"rawbytes", nullptr}, {"http_uri", nullptr}},
         "Cannot use 'rawbytes' and http"},
        {{{"content", "\"a\""}, {"http_cookie", nullptr}, {"fast_pattern", nullptr}},
         "lone http cookie"},
    };
    for (const auto& [options, message] : cases) {
        EXPECT_EXIT(Rule(options), testing::ExitedWithCode(1), message) << message;
    }
    OptTreeNode* rule =
        Rule({{"content", "\"GET\""}, {"http_method", nullptr}, {"uricontent", "\"/x\""}});
    EXPECT_EQ(rule->opt_func->type, RULE_OPTION_TYPE_CONTENT_URI);
    EXPECT_EQ(FirstContent(rule)->http_buffers, HTTP_BUFFER_METHOD);
    EXPECT_EQ(rule->ds_list[PLUGIN_PATTERN_MATCH], nullptr);
    EXPECT_NE(rule->ds_list[PLUGIN_PATTERN_MATCH_URI], nullptr);
}

TEST_F(ContentTest, JumpSizeNeverSkipsAnOverlappingOccurrence) {
    const std::pair<const char*, uint32_t> cases[] = {
        {"abaab", 3}, {"abab", 2}, {"aaaa", 1}, {"abc", 3}, {"a", 1}, {"aabaa", 3}, {"abcab", 3},
    };
    for (const auto& [pattern, jump] : cases) {
        EXPECT_EQ(ContentJumpSize(reinterpret_cast<const uint8_t*>(pattern), strlen(pattern)), jump)
            << pattern;
    }
}

TEST_F(ContentTest, SearchWindows) {
    using Options = std::vector<std::pair<const char*, const char*>>;
    struct Case {
        Options options;
        const char* payload;
        int matches;
    };
    const Case cases[] = {
        {{{"content", "\"abc\""}}, "xxabcxx", 1},
        {{{"content", "\"ABC\""}}, "xxabcxx", 0},
        {{{"content", "\"ABC\""}, {"nocase", nullptr}}, "xxabcxx", 1},
        {{{"content", "\"abc\""}, {"offset", "5"}, {"depth", "3"}}, "abc..abc", 1},
        {{{"content", "\"abc\""}, {"offset", "5"}, {"depth", "3"}}, "abc...abc", 0},
        {{{"content", "\"abc\""}, {"depth", "0"}}, "........abc", 1},
        {{{"content", "\"abc\""}, {"depth", "4"}}, "..abc", 0},
        {{{"content", "\"abc\""}, {"offset", "20"}}, "abc", 0},
        {{{"content", "\"abc\""}, {"offset", "-2"}}, "abc", 0},
        {{{"content", "!\"abc\""}}, "xyz", 1},
        {{{"content", "!\"abc\""}}, "xabc", 0},
        {{{"content", "\"abc\", offset 1, depth 4"}}, "xabc", 1},
        {{{"content", "\"abc\", offset 2"}}, "xabc", 0},
    };
    for (const auto& c : cases) {
        OptTreeNode* rule = Rule(c.options);
        Packet& packet = PacketOver(c.payload);
        detection_cursor = nullptr;
        EXPECT_EQ(ContentOptionEval(FirstContent(rule), &packet), c.matches) << c.payload;
    }
}

TEST_F(ContentTest, RelativeContentsFollowTheCursor) {
    using Options = std::vector<std::pair<const char*, const char*>>;
    const Options ab = {
        {"content", "\"a\""}, {"content", "\"b\""}, {"distance", "0"}, {"within", "1"}};
    struct Case {
        const char* payload;
        int matches;
    };
    const Case cases[] = {{"ab", 1}, {"a b", 0}, {"xxab", 1}, {"b a", 0}, {"a ab", 1}};
    for (const auto& c : cases) {
        OptTreeNode* rule = Rule(ab);
        DetectOptRootList* list = nullptr;
        fpAddRuleToOptionTree(rule, &list);
        EXPECT_EQ(EvaluateRoots(list, PacketOver(c.payload)), c.matches) << c.payload;
        DetectOptTreeFree(list->roots[0]);
        DetectOptRootListFree(list);
    }
}

TEST_F(ContentTest, CursorInAnotherBufferIsOutsideTheWindow) {
    OptTreeNode* rule = Rule({{"content", "\"a\""}, {"content", "\"b\""}, {"distance", "0"}});
    auto* relative = static_cast<ContentOptionData*>(rule->opt_func->next->option_data);
    const uint8_t elsewhere[8] = {};
    detection_cursor = elsewhere + 4;
    EXPECT_EQ(ContentSearchCase(reinterpret_cast<const uint8_t*>("ab"), 2, relative), -1);
    const uint8_t buffer[] = {'x', 'b'};
    detection_cursor = buffer + 1;
    EXPECT_EQ(ContentSearchCase(buffer, 2, relative), 1);
    EXPECT_EQ(detection_cursor, buffer + 2);
}

TEST_F(ContentTest, UriContentSearchesTheHttpBuffers) {
    EnableHttpInspect();
    OptTreeNode* rule = Rule({{"uricontent", "\"/x\""}});
    OptTreeNode* far = Rule({{"uricontent", "\"/x\""}, {"offset", "100"}}, 2);
    const std::string uri = "/index/x1";
    http_buffers[0] = {reinterpret_cast<const uint8_t*>(uri.data()),
                       static_cast<uint16_t>(uri.size()), 0};
    Packet& packet = PacketOver("no uri here");
    packet.http_buffer_count = 1;
    EXPECT_EQ(UriContentOptionEval(FirstContent(rule), &packet), 1);
    EXPECT_EQ(UriContentOptionEval(FirstContent(far), &packet), 0);
    packet.http_buffer_count = 0;
    EXPECT_EQ(UriContentOptionEval(FirstContent(rule), &packet), 0);
    http_buffers[0] = {};
}

TEST_F(ContentTest, EqualContentsShareOneRecord) {
    OptTreeNode* first = Rule({{"content", "\"abc\""}, {"nocase", nullptr}}, 1);
    OptTreeNode* second = Rule({{"content", "\"ABC\""}, {"nocase", nullptr}}, 2);
    OptTreeNode* other = Rule({{"content", "\"abc\""}}, 3);
    OptTreeNode* offset = Rule({{"content", "\"abc\""}, {"offset", "1"}}, 4);
    EXPECT_EQ(FirstContent(first), FirstContent(second));
    EXPECT_EQ(second->ds_list[PLUGIN_PATTERN_MATCH], FirstContent(first));
    EXPECT_NE(FirstContent(first), FirstContent(other));
    EXPECT_NE(FirstContent(other), FirstContent(offset));
    EXPECT_EQ(ContentOptionHash(FirstContent(first)), ContentOptionHash(FirstContent(second)));
}

TEST_F(ContentTest, FastPatternArguments) {
    OptTreeNode* rule = Rule({{"content", "\"abc\""}, {"fast_pattern", "1,2"}});
    EXPECT_EQ(FirstContent(rule)->fp_offset, 1);
    EXPECT_EQ(FirstContent(rule)->fp_length, 2);
    OptTreeNode* inline_rule = Rule({{"content", "\"abcd\", fast_pattern 0x1,3, nocase"}}, 2);
    EXPECT_EQ(FirstContent(inline_rule)->fp_offset, 1);
    EXPECT_EQ(FirstContent(inline_rule)->fp_length, 3);
    EXPECT_EQ(FirstContent(inline_rule)->nocase, 1);
    OptTreeNode* only = Rule({{"content", "\"abc\""}, {"fast_pattern", "ONLY"}}, 3);
    EXPECT_EQ(FirstContent(only)->fp_only, 1);
}

}  // namespace
}  // namespace detect_test
