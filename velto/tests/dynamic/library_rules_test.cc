// Library rules registered as an outside library registers them, against
// configurations with stub rules read by the real reader and rule builder:
// conversion into the engine's own options, the dynamic option for rules
// that cannot be converted, stubs shared by generator and signature id,
// missing stubs, the queries stream tracking makes, and the frees at
// shutdown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "detection-plugins/detection_options.h"
#include "detection-plugins/vp_asn1.h"
#include "detection-plugins/vp_byte_jump.h"
#include "detection-plugins/vp_byte_test.h"
#include "detection-plugins/vp_content.h"
#include "detection-plugins/vp_flow.h"
#include "detection-plugins/vp_flowbits.h"
#include "detection-plugins/vp_isdataat.h"
#include "detection-plugins/vp_pcre.h"
#include "dynamic/dynamic_fixture.h"

namespace {

using dynamic_test::library;
using dynamic_test::LibraryRule;
using dynamic_test::Stub;

constexpr uint32_t kKindOnlyTheLibraryKnows = 10;

DynamicContent ContentRecord(const char* pattern, uint32_t flags, int32_t offset = 0,
                             uint32_t depth = 0) {
    DynamicContent content{};
    content.pattern = pattern;
    content.flags = flags;
    content.offset = offset;
    content.depth = depth;
    return content;
}

DynamicByteTest ByteTestRecord(uint32_t op, uint32_t flags) {
    DynamicByteTest test{};
    test.bytes = 2;
    test.op = op;
    test.value = 0x1234;
    test.offset = 4;
    test.flags = flags;
    return test;
}

DynamicPcre PcreRecord(const char* expression, uint32_t flags) {
    DynamicPcre pcre{};
    pcre.expression = expression;
    pcre.flags = flags;
    return pcre;
}

class LibraryRules : public dynamic_test::LibraryRulesTest {};

TEST_F(LibraryRules, AContentAndAByteTestAreConvertedBehindTheStubsEnd) {
    Load(Stub(10));
    LibraryRule library_rule;
    library_rule.Add(DYNAMIC_OPTION_CONTENT, ContentRecord("abc", DYNAMIC_FLAG_NOCASE))
        .Add(DYNAMIC_OPTION_BYTE_TEST, ByteTestRecord(DYNAMIC_BYTE_TEST_NOT_EQUAL, 0));
    ASSERT_EQ(Register(library_rule, 10), 0);

    OptTreeNode* stub = StubOf(10);
    EXPECT_EQ(Types(stub),
              (std::vector<uint32_t>{0, RULE_OPTION_TYPE_CONTENT, RULE_OPTION_TYPE_BYTE_TEST}));
    EXPECT_EQ(stub->shared, 0u);
    EXPECT_EQ(stub->ds_list[PLUGIN_DYNAMIC], nullptr);
    auto* content = DataOf<ContentOptionData>(stub, RULE_OPTION_TYPE_CONTENT);
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(content->pattern_buf), content->pattern_size),
              "ABC");
    EXPECT_EQ(content->nocase, 1);
    EXPECT_EQ(content->search, ContentSearchNocase);
    auto* test = DataOf<ByteTestOptionData>(stub, RULE_OPTION_TYPE_BYTE_TEST);
    EXPECT_EQ(test->op, BYTE_TEST_EQUAL);
    EXPECT_EQ(test->negated, 1);
    ASSERT_NE(RegisteredDynamicRules(), nullptr);
    EXPECT_EQ(RegisteredDynamicRules()->converted, 1);
    // Not disabled as unregistered once the rule states are applied.
    ApplyRuleStates(parsed);
    EXPECT_EQ(stub->rule_state, RULE_STATE_ENABLED);
}

TEST_F(LibraryRules, RulesTheEngineCannotConvertGetTheDynamicOptionLast) {
    Load(Stub(20, "dsize:>0; ") + Stub(21) + Stub(22));
    LibraryRule own_code;
    own_code.Add(DYNAMIC_OPTION_CONTENT, ContentRecord("abc", 0)).OwnEvaluation();
    LibraryRule unknown_kind;
    unknown_kind.Add(DYNAMIC_OPTION_CONTENT, ContentRecord("abc", 0))
        .Add(kKindOnlyTheLibraryKnows, DynamicFlow{0});
    ASSERT_EQ(Register(own_code, 20, DYNAMIC_FAST_PATTERN_CONTENT), 0);
    ASSERT_EQ(Register(unknown_kind, 21), 0);

    for (uint32_t sid : {20u, 21u}) {
        OptTreeNode* stub = StubOf(sid);
        std::vector<uint32_t> types = Types(stub);
        ASSERT_GE(types.size(), 2u) << sid;
        // The dynamic option runs after every other option, nothing is converted.
        EXPECT_EQ(types[types.size() - 2], RULE_OPTION_TYPE_DYNAMIC) << sid;
        EXPECT_EQ(types.back(), 0u) << sid;
        EXPECT_EQ(NodeOf(stub, RULE_OPTION_TYPE_CONTENT), nullptr) << sid;
        EXPECT_EQ(stub->shared, 1u) << sid;
        EXPECT_EQ(RegisteredDynamicRules()->converted, 0);
    }
    EXPECT_EQ(Types(StubOf(20)).front(), RULE_OPTION_TYPE_DSIZE);
    auto* data = DynamicOptionOf(StubOf(20));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->rule, own_code.rule());
    EXPECT_EQ(data->fast_pattern_flags, DYNAMIC_FAST_PATTERN_CONTENT);

    // The option is the library's check; stream tracking's queries ask the
    // library.
    library.check_result = 0;
    EXPECT_EQ(DynamicOptionEval(data, nullptr), 0);
    library.check_result = 7;
    EXPECT_EQ(DynamicOptionEval(data, nullptr), 1);
    EXPECT_EQ(library.checks, 2);
    EXPECT_EQ(DynamicRuleHasContent(StubOf(21)), 1);
    EXPECT_EQ(DynamicRuleHasFlow(StubOf(21)), 0);
    EXPECT_EQ(DynamicRuleHasPcre(StubOf(21)), 0);
    EXPECT_EQ(DynamicRuleHasContent(StubOf(22)), 0);  // no library record

    // Registered stubs stay; the stub no library took is disabled.
    ApplyRuleStates(parsed);
    EXPECT_EQ(StubOf(20)->rule_state, RULE_STATE_ENABLED);
    EXPECT_EQ(StubOf(22)->rule_state, RULE_STATE_DISABLED);
}

TEST_F(LibraryRules, EqualRegistrationsShareOneRecord) {
    Load(Stub(30) + Stub(31) + Stub(32));
    LibraryRule rule;
    rule.Add(kKindOnlyTheLibraryKnows, DynamicFlow{0});
    LibraryRule other;
    other.Add(kKindOnlyTheLibraryKnows, DynamicFlow{0});
    ASSERT_EQ(Register(rule, 30), 0);
    ASSERT_EQ(Register(rule, 31), 0);
    ASSERT_EQ(Register(other, 32), 0);
    EXPECT_EQ(DynamicOptionOf(StubOf(30)), DynamicOptionOf(StubOf(31)));
    EXPECT_NE(DynamicOptionOf(StubOf(30)), DynamicOptionOf(StubOf(32)));
    // Every registration made while initialising is freed, converted or not.
    FreeRegisteredDynamicRules();
    EXPECT_EQ(library.freed,
              (std::vector<const DynamicRule*>{rule.rule(), rule.rule(), other.rule()}));
    EXPECT_EQ(RegisteredDynamicRules(), nullptr);
}

TEST_F(LibraryRules, AStubInTwoPoliciesGetsOneDynamicOption) {
    Write("bound.conf", Stub(40));
    Load("config binding: bound.conf vlan 5\n" + Stub(40));
    LibraryRule rule;
    rule.Add(kKindOnlyTheLibraryKnows, DynamicFlow{0});
    ASSERT_EQ(Register(rule, 40), 0);
    OptTreeNode* stub = StubOf(40);
    ASSERT_EQ(stub->proto_node_num, 2u);
    EXPECT_NE(GetRuleHeader(stub, 0), nullptr);
    EXPECT_NE(GetRuleHeader(stub, 1), nullptr);
    EXPECT_EQ(Types(stub), (std::vector<uint32_t>{RULE_OPTION_TYPE_DYNAMIC, 0}));
    EXPECT_EQ(DynamicOptionOf(stub)->rule, rule.rule());
}

TEST_F(LibraryRules, ARuleWithoutStubIsReportedOrFatal) {
    Load(Stub(50));
    LibraryRule rule;
    rule.Add(kKindOnlyTheLibraryKnows, DynamicFlow{0});
    command_line->logging_flags &= ~LOGGING_FLAG_QUIET;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Register(rule, 51), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "DynamicPlugin: Rule [3:51] not enabled in configuration, rule will not be used.\n");
    command_line->run_flags |= RUN_FLAG_CONF_ERROR_OUT;
    EXPECT_EXIT(Register(rule, 51), testing::ExitedWithCode(1),
                "DynamicPlugin: Rule \\[3:51\\] not enabled in configuration.\n");
}

TEST_F(LibraryRules, ContentFlagsChooseTheListBufferWindowAndFastPattern) {
    struct Case {
        const char* name;
        DynamicContent record;
        uint32_t type;
        uint32_t buffers;
        int32_t offset, depth, distance, within;
        uint8_t fp, fp_only, negated;
        int rawbytes;
    };
    const Case cases[] = {
        {"plain", ContentRecord("\"x|41|\"", 0, 3, 9), RULE_OPTION_TYPE_CONTENT, 0, 3, 9, 0, 0, 0,
         0, 0, 0},
        {"uri", ContentRecord("xA", DYNAMIC_FLAG_URI), RULE_OPTION_TYPE_CONTENT_URI, 0x001, 0, 0, 0,
         0, 0, 0, 0, 0},
        {"header and cookie", ContentRecord("xA", DYNAMIC_FLAG_HEADER | DYNAMIC_FLAG_COOKIE),
         RULE_OPTION_TYPE_CONTENT_URI, 0x044, 0, 0, 0, 0, 0, 0, 0, 0},
        {"relative window", ContentRecord("xA", DYNAMIC_FLAG_RELATIVE, 2, 5),
         RULE_OPTION_TYPE_CONTENT, 0, 0, 0, 2, 5, 0, 0, 0, 0},
        {"fast pattern only",
         ContentRecord("xA", DYNAMIC_FLAG_FAST_PATTERN | DYNAMIC_FLAG_FAST_PATTERN_ONLY),
         RULE_OPTION_TYPE_CONTENT, 0, 0, 0, 0, 0, 1, 1, 0, 0},
        {"negated raw", ContentRecord("xA", DYNAMIC_FLAG_NEGATED | DYNAMIC_FLAG_RAW),
         RULE_OPTION_TYPE_CONTENT, 0, 0, 0, 0, 0, 0, 0, 1, 1},
    };
    uint32_t sid = 100;
    for (const Case& c : cases) {
        Load(Stub(sid));
        EnableHttpInspect();
        LibraryRule rule;
        rule.Add(DYNAMIC_OPTION_CONTENT, c.record);
        ASSERT_EQ(Register(rule, sid), 0) << c.name;
        OptTreeNode* stub = StubOf(sid);
        auto* content = DataOf<ContentOptionData>(stub, c.type);
        ASSERT_NE(content, nullptr) << c.name;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(content->pattern_buf), content->pattern_size),
                  "xA")
            << c.name;
        EXPECT_EQ(content->http_buffers, c.buffers) << c.name;
        EXPECT_EQ(content->kind,
                  c.type == RULE_OPTION_TYPE_CONTENT_URI ? CONTENT_KIND_URI : CONTENT_KIND_NORMAL);
        EXPECT_EQ(content->offset, c.offset) << c.name;
        EXPECT_EQ(content->depth, c.depth) << c.name;
        EXPECT_EQ(content->distance, c.distance) << c.name;
        EXPECT_EQ(content->within, c.within) << c.name;
        EXPECT_EQ(NodeOf(stub, c.type)->relative, c.distance != 0 ? 1 : 0) << c.name;
        EXPECT_EQ(content->fp, c.fp) << c.name;
        EXPECT_EQ(content->fp_only, c.fp_only) << c.name;
        EXPECT_EQ(content->exception_flag, c.negated) << c.name;
        EXPECT_EQ(content->rawbytes, c.rawbytes) << c.name;
        EXPECT_EQ(content->option_node, NodeOf(stub, c.type)) << c.name;
        sid++;
    }
}

TEST_F(LibraryRules, ByteOptionsTakeNegationEndiannessAndBaseFromTheFlags) {
    struct TestCase {
        uint32_t op, flags;
        uint32_t expected_op;
        uint8_t negated, endianness;
        uint32_t base;
    };
    const TestCase tests[] = {
        {DYNAMIC_BYTE_TEST_NOT_EQUAL, 0, BYTE_TEST_EQUAL, 1, 1, 0},
        {DYNAMIC_BYTE_TEST_NOT_EQUAL, DYNAMIC_FLAG_NEGATED, BYTE_TEST_EQUAL, 0, 1, 0},
        {BYTE_TEST_LESS, DYNAMIC_FLAG_NEGATED | DYNAMIC_FLAG_BIG_ENDIAN, BYTE_TEST_LESS, 1, 0, 0},
        // Of several base bits the later test wins: 10, then 8, then 16.
        {BYTE_TEST_GREATER, DYNAMIC_FLAG_STRING | DYNAMIC_FLAG_BASE10 | DYNAMIC_FLAG_BASE16,
         BYTE_TEST_GREATER, 0, 1, 16},
        {BYTE_TEST_GREATER, DYNAMIC_FLAG_STRING | DYNAMIC_FLAG_BASE10 | DYNAMIC_FLAG_BASE8,
         BYTE_TEST_GREATER, 0, 1, 8},
    };
    uint32_t sid = 200;
    for (const TestCase& t : tests) {
        Load(Stub(sid));
        LibraryRule rule;
        rule.Add(DYNAMIC_OPTION_BYTE_TEST, ByteTestRecord(t.op, t.flags));
        ASSERT_EQ(Register(rule, sid), 0);
        auto* data = DataOf<ByteTestOptionData>(StubOf(sid), RULE_OPTION_TYPE_BYTE_TEST);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->op, t.expected_op) << sid;
        EXPECT_EQ(data->negated, t.negated) << sid;
        EXPECT_EQ(data->endianness, t.endianness) << sid;
        EXPECT_EQ(data->base, t.base) << sid;
        sid++;
    }
    struct JumpCase {
        uint32_t flags;
        uint32_t base;
    };
    // byte_jump tests 16, then 10, then 8.
    const JumpCase jumps[] = {
        {DYNAMIC_FLAG_STRING | DYNAMIC_FLAG_BASE16 | DYNAMIC_FLAG_BASE10, 10},
        {DYNAMIC_FLAG_STRING | DYNAMIC_FLAG_BASE10 | DYNAMIC_FLAG_BASE8, 8},
        {DYNAMIC_FLAG_STRING | DYNAMIC_FLAG_BASE16, 16},
    };
    for (const JumpCase& j : jumps) {
        Load(Stub(sid));
        DynamicByteJump record{};
        record.bytes = 4;
        record.offset = -2;
        record.multiplier = 3;
        record.post_offset = 7;
        record.flags =
            j.flags | DYNAMIC_FLAG_RELATIVE | DYNAMIC_FLAG_ALIGN | DYNAMIC_FLAG_FROM_BEGINNING;
        LibraryRule rule;
        rule.Add(DYNAMIC_OPTION_BYTE_JUMP, record);
        ASSERT_EQ(Register(rule, sid), 0);
        OptTreeNode* stub = StubOf(sid);
        auto* data = DataOf<ByteJumpOptionData>(stub, RULE_OPTION_TYPE_BYTE_JUMP);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->base, j.base) << sid;
        EXPECT_EQ(data->offset, -2);
        EXPECT_EQ(data->multiplier, 3u);
        EXPECT_EQ(data->post_offset, 7);
        EXPECT_EQ(data->relative + data->align + data->from_beginning + data->string, 4);
        EXPECT_EQ(NodeOf(stub, RULE_OPTION_TYPE_BYTE_JUMP)->relative, 1);
        sid++;
    }
}

TEST_F(LibraryRules, FlowFlagsSetTheRecordAndTheStubsMarkers) {
    struct Case {
        uint32_t flags;
        uint8_t to_server, established, unestablished, only_reassembled;
    };
    const Case cases[] = {
        {DYNAMIC_FLAG_TO_SERVER | DYNAMIC_FLAG_ESTABLISHED, 1, 1, 0, 0},
        {DYNAMIC_FLAG_TO_SERVER, 1, 0, 1, 0},
        {DYNAMIC_FLAG_ONLY_REASSEMBLED, 0, 0, 1, FLOW_REBUILT_STREAM},
    };
    uint32_t sid = 300;
    for (const Case& c : cases) {
        Load(Stub(sid));
        LibraryRule rule;
        rule.Add(DYNAMIC_OPTION_FLOW, DynamicFlow{c.flags});
        ASSERT_EQ(Register(rule, sid), 0);
        OptTreeNode* stub = StubOf(sid);
        auto* flow = DataOf<FlowData>(stub, RULE_OPTION_TYPE_FLOW);
        ASSERT_NE(flow, nullptr);
        EXPECT_EQ(flow->to_server, c.to_server) << sid;
        EXPECT_EQ(flow->to_client, 0) << sid;
        EXPECT_EQ(flow->established, c.established) << sid;
        EXPECT_EQ(flow->unestablished, c.unestablished) << sid;
        EXPECT_EQ(flow->only_reassembled, c.only_reassembled) << sid;
        EXPECT_EQ(stub->ds_list[PLUGIN_CLIENTSERVER], flow);
        EXPECT_EQ(stub->established, c.established);
        EXPECT_EQ(stub->unestablished, c.unestablished);
        EXPECT_EQ(stub->stateless, 0);
        sid++;
    }
}

TEST_F(LibraryRules, PcreFlagsBecomeModifiers) {
    struct Case {
        uint32_t flags;
        uint32_t options;  // less the anchoring mark
    };
    const Case cases[] = {
        {DYNAMIC_FLAG_RELATIVE, PCRE_RELATIVE},
        {DYNAMIC_FLAG_NEGATED, PCRE_NEGATED},
        {DYNAMIC_FLAG_RAW, PCRE_RAWBYTES},
        {DYNAMIC_FLAG_RAW | DYNAMIC_FLAG_NOT_RAW, 0},
        {DYNAMIC_FLAG_URI | DYNAMIC_FLAG_CLIENT_BODY, PCRE_HTTP_URI | PCRE_HTTP_BODY},
        {DYNAMIC_FLAG_HEADER | DYNAMIC_FLAG_METHOD | DYNAMIC_FLAG_COOKIE,
         PCRE_HTTP_HEADER | PCRE_HTTP_METHOD | PCRE_HTTP_COOKIE},
        {DYNAMIC_FLAG_RAW_URI | DYNAMIC_FLAG_RAW_HEADER | DYNAMIC_FLAG_RAW_COOKIE,
         PCRE_HTTP_RAW_URI | PCRE_HTTP_RAW_HEADER | PCRE_HTTP_RAW_COOKIE},
        {DYNAMIC_FLAG_STAT_CODE | DYNAMIC_FLAG_STAT_MSG, PCRE_HTTP_STAT_CODE | PCRE_HTTP_STAT_MSG},
    };
    uint32_t sid = 400;
    for (const Case& c : cases) {
        Load(Stub(sid));
        EnableHttpInspect();
        LibraryRule rule;
        rule.Add(DYNAMIC_OPTION_PCRE, PcreRecord("ab+c", c.flags));
        ASSERT_EQ(Register(rule, sid), 0);
        OptTreeNode* stub = StubOf(sid);
        auto* pcre = DataOf<PcreOptionData>(stub, RULE_OPTION_TYPE_PCRE);
        ASSERT_NE(pcre, nullptr);
        EXPECT_EQ(pcre->options & ~PCRE_ANCHORED_EXPRESSION, c.options) << std::hex << c.flags;
        EXPECT_STREQ(pcre->expression, "ab+c");
        EXPECT_EQ(NodeOf(stub, RULE_OPTION_TYPE_PCRE)->relative,
                  (c.options & PCRE_RELATIVE) ? 1 : 0);
        EXPECT_EQ(stub->ds_list[PLUGIN_PCRE], pcre);
        sid++;
    }
}

TEST_F(LibraryRules, AnExpressionLibpcreRefusesKeepsWhatWasConvertedAndAddsTheDynamicOption) {
    Load(Stub(500));
    LibraryRule rule;
    rule.Add(DYNAMIC_OPTION_CONTENT, ContentRecord("abc", 0))
        .Add(DYNAMIC_OPTION_PCRE, PcreRecord("a(b", 0))
        .Add(DYNAMIC_OPTION_BYTE_TEST, ByteTestRecord(BYTE_TEST_LESS, 0));
    ASSERT_EQ(Register(rule, 500), 0);
    OptTreeNode* stub = StubOf(500);
    EXPECT_EQ(Types(stub),
              (std::vector<uint32_t>{RULE_OPTION_TYPE_DYNAMIC, 0, RULE_OPTION_TYPE_CONTENT}));
    EXPECT_EQ(stub->shared, 1u);
    EXPECT_NE(DynamicOptionOf(stub), nullptr);
    EXPECT_EQ(RegisteredDynamicRules()->converted, 0);
}

TEST_F(LibraryRules, IsDataAtAsn1FlowbitsAndHeaderChecksConvert) {
    Load(Stub(600));
    DynamicAsn1 asn1{};
    asn1.bitstring_overflow = 1;
    asn1.offset = 3;
    asn1.offset_type = ASN1_OFFSET_RELATIVE;
    DynamicFlowbits bits{};
    bits.name = "library.bit";
    bits.operation = DYNAMIC_FLOWBIT_ISSET;
    bits.id = 17;
    HeaderCheckOptionData check{HEADER_CHECK_IP_TTL, 0, HEADER_CHECK_LT, 10, 0, 0};
    LibraryRule rule;
    rule.Add(DYNAMIC_OPTION_ISDATAAT,
             DynamicIsDataAt{5, DYNAMIC_FLAG_RELATIVE | DYNAMIC_FLAG_RAW | DYNAMIC_FLAG_NEGATED})
        .Add(DYNAMIC_OPTION_ASN1, asn1)
        .Add(DYNAMIC_OPTION_FLOWBITS, bits)
        .Add(DYNAMIC_OPTION_HEADER_CHECK, check);
    ASSERT_EQ(Register(rule, 600), 0);
    OptTreeNode* stub = StubOf(600);
    auto* isdataat = DataOf<IsDataAtOptionData>(stub, RULE_OPTION_TYPE_IS_DATA_AT);
    ASSERT_NE(isdataat, nullptr);
    EXPECT_EQ(isdataat->offset, 5u);
    EXPECT_EQ(isdataat->flags, ISDATAAT_RELATIVE_FLAG | ISDATAAT_RAWBYTES_FLAG | ISDATAAT_NOT_FLAG);
    EXPECT_EQ(NodeOf(stub, RULE_OPTION_TYPE_IS_DATA_AT)->relative, 1);
    auto* words = DataOf<Asn1OptionData>(stub, RULE_OPTION_TYPE_ASN1);
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(words->bitstring_overflow, 1u);
    EXPECT_EQ(words->offset, 3);
    EXPECT_EQ(NodeOf(stub, RULE_OPTION_TYPE_ASN1)->relative, 1);
    auto* flowbit = DataOf<FlowBitsOptionData>(stub, RULE_OPTION_TYPE_FLOWBIT);
    ASSERT_NE(flowbit, nullptr);
    EXPECT_EQ(flowbit->id, 17u);
    EXPECT_EQ(flowbit->operation, DYNAMIC_FLOWBIT_ISSET);
    EXPECT_STREQ(flowbit->name, "library.bit");
    EXPECT_EQ(flowbit->group, nullptr);
    EXPECT_EQ(stub->ds_list[PLUGIN_FLOWBIT], flowbit);
    // The header check uses the library's record in place; an equal record
    // of another rule shares it.
    EXPECT_EQ(DataOf<HeaderCheckOptionData>(stub, RULE_OPTION_TYPE_HEADER_CHECK),
              rule.RecordAt<HeaderCheckOptionData>(3));
    EXPECT_EQ(stub->shared, 0u);
    LibraryRule twin;
    twin.Add(DYNAMIC_OPTION_HEADER_CHECK, check);
    Load(Stub(600) + Stub(601));
    ASSERT_EQ(Register(rule, 600), 0);
    ASSERT_EQ(Register(twin, 601), 0);
    EXPECT_EQ(DataOf<HeaderCheckOptionData>(StubOf(601), RULE_OPTION_TYPE_HEADER_CHECK),
              rule.RecordAt<HeaderCheckOptionData>(3));
}

int OtherCheck(void*, DynamicRule*) {
    return 0;
}

// lookup3's mix and final over the record's words in the order the option
// table hashes them (the primitives are checked against lookup3's published
// values with the session key hash); the pattern getter takes no part.
TEST(DynamicOptionRecords, HashAndCompareFollowRuleFunctionsAndFlags) {
    DynamicRule rule{};
    DynamicOptionData data{
        &rule,  dynamic_test::LibraryCheck, dynamic_test::LibraryHasOption, 0x3, nullptr, nullptr,
        nullptr};
    auto low = [](auto pointer) {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
    };
    uint32_t a = 0, b = low(&rule), c = 0;
    DetectOptHashMix(a, b, c);
    a += low(data.check);
    b += low(data.fast_pattern);
    c += low(data.has_option) + data.fast_pattern_flags;
    DetectOptHashMix(a, b, c);
    a += RULE_OPTION_TYPE_DYNAMIC;
    DetectOptHashFinal(a, b, c);
    EXPECT_EQ(DynamicOptionHash(&data), c);

    DynamicOptionData same = data;
    same.pattern_getter = reinterpret_cast<DynamicRulePatternGetter>(&OtherCheck);
    EXPECT_EQ(DynamicOptionCompare(&data, &same), 0);
    DynamicOptionData other_check = data;
    other_check.check = OtherCheck;
    DynamicOptionData other_flags = data;
    other_flags.fast_pattern_flags = 0x1;
    DynamicRule other_rule{};
    DynamicOptionData other_rule_data = data;
    other_rule_data.rule = &other_rule;
    for (const DynamicOptionData* other : {&other_check, &other_flags, &other_rule_data}) {
        EXPECT_EQ(DynamicOptionCompare(&data, other), 1);
    }
    EXPECT_EQ(DynamicOptionCompare(&data, nullptr), 1);
}

}  // namespace
