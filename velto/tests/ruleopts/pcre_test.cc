// pcre: the argument grammar and its refusals, evaluation over the payload,
// the alternate decode buffer and HTTP buffers, the cursor it leaves, the
// configured match limits, anchoring, and the re-search steps the option
// tree takes when options below a pcre fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "detection-plugins/vp_pcre.h"
#include "ruleopts/ruleopts_fixture.h"

namespace ruleopts_test {
namespace {

// HTTP buffer indices: 0 the URI, 5 the method.
constexpr int kUriBuffer = 0;
constexpr int kMethodBuffer = 5;

class PcreOption : public RuleOptionTest {
  protected:
    void TearDown() override {
        for (PcreOptionData* data : parsed_) {
            PcreOptionFree(data);
        }
        RuleOptionTest::TearDown();
    }
    PcreOptionData* Parse(const char* args) {
        auto* data = static_cast<PcreOptionData*>(calloc(1, sizeof(PcreOptionData)));
        PcreOptionParse(args, data);
        parsed_.push_back(data);
        return data;
    }
    int Eval(const char* args, const std::string& payload) {
        return PcreOptionEval(Parse(args), PayloadPacket(payload));
    }
    long CursorOffset() const { return detection_cursor ? detection_cursor - Payload() : -1; }

    std::vector<PcreOptionData*> parsed_;
};

TEST_F(PcreOption, ParsesLettersIntoFlagsAndKeepsTheText) {
    struct Case {
        const char* args;
        uint32_t flags;
        const char* text;
    } const cases[] = {
        {"\"/abc/\"", 0, "/abc/"},
        {"  \"/abc/i\"  ", 0, "/abc/i"},
        {"!\"/abc/\"", PCRE_NEGATED, "/abc/"},
        {"! \"/abc/R\"", PCRE_NEGATED | PCRE_RELATIVE, "/abc/R"},
        {"\"m#a/b#\"", 0, "#a/b#"},
        {"\"/x/UBPOHMCIDKSY\"", PCRE_HTTP_BUFS | PCRE_RAWBYTES | PCRE_NO_MATCH_LIMIT,
         "/x/UBPOHMCIDKSY"},
        {"\"/^abc/\"", PCRE_ANCHORED_EXPRESSION, "/^abc/"},
        {"\"/abc/A\"", PCRE_ANCHORED_EXPRESSION, "/abc/A"},
        {"\"/^abc/m\"", 0, "/^abc/m"},
        {"\"/a/smxEG\"", 0, "/a/smxEG"},
    };
    for (const Case& c : cases) {
        PcreOptionData* data = Parse(c.args);
        EXPECT_EQ(data->options, c.flags) << c.args;
        EXPECT_STREQ(data->expression, c.text) << c.args;
        EXPECT_EQ(data->search_start, 0);
    }
}

TEST_F(PcreOption, RefusesMalformedExpressions) {
    const std::string unable = std::string(kRuleFile) + " Line 7 => unable to parse pcre regex ";
    struct Case {
        const char* args;
        std::string message;
    } const cases[] = {
        {"\"//\"", unable + "\"//\"\n"},
        {"\"/abc\"", unable + "\"/abc\"\n"},
        {"\"abc\"", unable + "\"abc\"\n"},
        {"\"m abc \"", unable + "\"m abc \"\n"},
        {"\"/abc/q\"", At(" ") + ": unknown/extra pcre option encountered\n"},
        {"\"/x/RU\"",
         At() + ": PCRE unsupported configuration : both relative & uri options specified\n"},
        {"\"/a(b/\"", At() + " : pcre compile of \"a(b\" failed at offset 3 : missing )\n"},
    };
    for (const Case& c : cases) {
        PcreOptionData data{};
        EXPECT_EXIT(PcreOptionParse(c.args, &data), ::testing::ExitedWithCode(1),
                    FatalOutput(c.message))
            << c.args;
    }
    PcreOptionData data{};
    EXPECT_EXIT(PcreOptionParse(nullptr, &data), ::testing::ExitedWithCode(1),
                FatalOutput(At(" ") + ": pcre requires a regular expression\n"));
    // Without quotes the line on standard output says why.
    EXPECT_EXIT(PcreOptionParse("/abc/", &data), ::testing::ExitedWithCode(1),
                FatalOutput(unable + "/abc/\n"));
}

TEST_F(PcreOption, MatchesAndLeavesTheCursorAtTheMatchEnd) {
    EXPECT_EQ(Eval("\"/abc/i\"", "xABCx"), 1);
    EXPECT_EQ(CursorOffset(), 4);
    detection_cursor = nullptr;
    EXPECT_EQ(Eval("!\"/abc/\"", "xyz"), 1);
    EXPECT_EQ(CursorOffset(), -1);
    EXPECT_EQ(Eval("!\"/abc/\"", ""), 0);
    EXPECT_EQ(Eval("!\"/abc/\"", "abc"), 0);
    EXPECT_EQ(Eval("\"m#a/b#\"", "--a/b"), 1);
}

TEST_F(PcreOption, RelativeSearchStartsAtTheCursor) {
    PcreOptionData* data = Parse("\"/^b/R\"");
    Packet* packet = PayloadPacket(std::string("abab"));
    detection_cursor = Payload() + 1;
    EXPECT_EQ(PcreOptionEval(data, packet), 1);
    EXPECT_EQ(CursorOffset(), 2);
    detection_cursor = Payload() + 4;  // at the end: outside the buffer
    EXPECT_EQ(PcreOptionEval(data, packet), 0);
}

TEST_F(PcreOption, RawBytesIgnoresTheDecodeBuffer) {
    Packet* packet = PayloadPacket(std::string("raw"));
    memcpy(decode_buffer, "decoded", 7);
    packet->flags |= PKT_ALT_DECODE;
    packet->alternate_size = 7;
    EXPECT_EQ(PcreOptionEval(Parse("\"/decoded/\""), packet), 1);
    EXPECT_EQ(PcreOptionEval(Parse("\"/raw/\""), packet), 0);
    EXPECT_EQ(PcreOptionEval(Parse("\"/raw/B\""), packet), 1);
}

TEST_F(PcreOption, HttpLettersSearchOnlyTheirBuffers) {
    static const uint8_t kMethod[] = "GET";
    static const uint8_t kUri[] = "/index.php?id=1";
    PcreOptionData* method = Parse("\"/GET/M\"");
    PcreOptionData* uri = Parse("\"/GET/U\"");
    PcreOptionData* php = Parse("\"/\\.php/U\"");
    Packet* packet = PayloadPacket(std::string("GET /index.php HTTP/1.0"));
    EXPECT_EQ(PcreOptionEval(method, packet), 0);  // no HTTP buffers on this packet
    http_buffers[kUriBuffer] = {kUri, sizeof kUri - 1, 0};
    http_buffers[kMethodBuffer] = {kMethod, sizeof kMethod - 1, 0};
    packet->http_buffer_count = HTTP_BUFFER_COUNT;
    detection_cursor = nullptr;
    EXPECT_EQ(PcreOptionEval(method, packet), 1);
    EXPECT_EQ(PcreOptionEval(uri, packet), 0);
    EXPECT_EQ(PcreOptionEval(php, packet), 1);
    EXPECT_EQ(detection_cursor, nullptr);       // HTTP buffers never move the cursor
    packet->http_buffer_count = kMethodBuffer;  // the method is not valid this pass
    EXPECT_EQ(PcreOptionEval(method, packet), 0);
}

// Nested quantifiers over a long run of one letter that fails at the end:
// libpcre backtracks far past any small match limit.
const char kBacktracking[] = "\"/(a+)+b/\"";
const char kBacktrackingNoLimit[] = "\"/(a+)+b/O\"";

TEST_F(PcreOption, MatchLimitsStopBacktrackingUnlessTheLetterOSaysOtherwise) {
    std::string payload(24, 'a');
    payload += "b";  // a match exists, but only after long backtracking from the left
    // libpcre knows a "b" is needed and gives up at once without one: this
    // payload has its "b" too late to match, so it backtracks.
    std::string failing = std::string(24, 'a') + "cb";
    EXPECT_EQ(Eval(kBacktracking, payload), 1);
    config_->pcre_match_limit = 1;
    EXPECT_EQ(Eval(kBacktracking, payload), 0);
    EXPECT_EQ(Eval("!\"/(a+)+b/\"", failing), 0);  // an exhausted limit is no answer
    EXPECT_EQ(Eval(kBacktrackingNoLimit, payload), 1);
    config_->pcre_match_limit = -1;
    config_->pcre_match_limit_recursion = 1;
    EXPECT_EQ(Eval(kBacktracking, payload), 0);
    PcreOptionData* limited = parsed_.back();
    ASSERT_NE(limited->pe, nullptr);
    EXPECT_TRUE(limited->pe->flags & PCRE_EXTRA_MATCH_LIMIT_RECURSION);
    EXPECT_FALSE(limited->pe->flags & PCRE_EXTRA_MATCH_LIMIT);
}

TEST_F(PcreOption, NoPcreSwitchesEveryExpressionOff) {
    config_->run_flags |= RUN_FLAG_NO_PCRE;
    EXPECT_EQ(Eval("\"/abc/\"", "abc"), 0);
    EXPECT_EQ(Eval("!\"/abc/\"", "xyz"), 0);
}

TEST_F(PcreOption, NextSearchStartsAtTheMatchEndAndMovesOnAfterEmptyMatches) {
    Packet* packet = PayloadPacket(std::string("ab ab"));
    PcreOptionData copy{};
    PcreOptionCopy(Parse("\"/ab/\""), &copy);
    const uint8_t* next = nullptr;
    detection_cursor = Payload() + 2;  // the end of the first match
    EXPECT_EQ(PcreOptionNextSearch(&copy, nullptr, nullptr, &next), 1);
    EXPECT_EQ(next, Payload() + 2);
    EXPECT_TRUE(copy.options & PCRE_RELATIVE);
    EXPECT_EQ(copy.search_start, 0);
    // An empty match where the previous search started: one byte later.
    detection_cursor = Payload() + 3;
    EXPECT_EQ(PcreOptionNextSearch(&copy, nullptr, Payload() + 3, &next), 1);
    EXPECT_EQ(next, Payload() + 4);
    (void)packet;
    // Anchored, negated and HTTP expressions never search again.
    const char* never[] = {"\"/^ab/\"", "!\"/zz/\"", "\"/ab/U\""};
    for (const char* args : never) {
        PcreOptionCopy(Parse(args), &copy);
        next = nullptr;
        EXPECT_EQ(PcreOptionNextSearch(&copy, nullptr, nullptr, &next), 0) << args;
        EXPECT_EQ(next, nullptr);
        EXPECT_EQ(copy.options & PCRE_RELATIVE, 0u) << args;
    }
}

TEST_F(PcreOption, SearchRefusesUnusableArguments) {
    PcreOptionData* data = Parse("\"/a/\"");
    const uint8_t text[] = "aaa";
    int end = 99;
    EXPECT_EQ(PcreSearch(data, text, 3, 3, &end), 0);
    EXPECT_EQ(PcreSearch(data, text, 0, 0, &end), 0);
    EXPECT_EQ(PcreSearch(data, nullptr, 3, 0, &end), 0);
    EXPECT_EQ(PcreSearch(data, text, 3, -1, &end), 0);
    EXPECT_EQ(PcreSearch(data, text, 3, 2, &end), 1);
    EXPECT_EQ(end, 3);
}

TEST_F(PcreOption, HashAndCompareSeeTextAndFlags) {
    PcreOptionData* a = Parse("\"/abc/i\"");
    PcreOptionData* b = Parse("\"/abc/i\"");
    PcreOptionData* c = Parse("\"/abc/\"");
    PcreOptionData* d = Parse("!\"/abc/i\"");
    EXPECT_EQ(PcreOptionHash(a), PcreOptionHash(b));
    EXPECT_EQ(PcreOptionCompare(a, b), 0);
    EXPECT_EQ(PcreOptionCompare(a, c), 1);
    EXPECT_EQ(PcreOptionCompare(a, d), 1);
    EXPECT_NE(PcreOptionHash(a), PcreOptionHash(d));
}

}  // namespace
}  // namespace ruleopts_test
