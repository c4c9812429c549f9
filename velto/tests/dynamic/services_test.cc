// The services outside libraries call while registering and evaluating
// their rules: flowbit names in the flowbits option's id space, flowbit
// operations on a session's bits, preprocessor rule options looked up by
// their whole text, and libpcre with the engine's match limits.
#include <gtest/gtest.h>

#include <string>

#include "detection-plugins/vp_flowbits.h"
#include "detection-plugins/vp_preprocopt.h"
#include "dynamic-plugins/dynamic_rules.h"
#include "kvutil/kvghash.h"
#include "preprocessors/Stream5/stream_size.h"
#include "ruleopts/session_fixture.h"

namespace {

class LibraryServices : public ruleopts_test::SessionOptionTest {
  protected:
    void TearDown() override {
        FlowBitsCleanup(0, nullptr);
        SessionOptionTest::TearDown();
    }
};

TEST_F(LibraryServices, FlowbitNamesShareTheOptionsIdsUpTo512) {
    uint32_t first = DynamicRegisterFlowbit("lib.first", DYNAMIC_FLOWBIT_SET);
    EXPECT_EQ(DynamicRegisterFlowbit("lib.first", DYNAMIC_FLOWBIT_ISSET), first);
    auto* name = static_cast<FlowBitsName*>(kvghash_find(FlowBitsNameTable(), "lib.first"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->usage, DYNAMIC_FLOWBIT_SET | DYNAMIC_FLOWBIT_ISSET);
    for (int i = 1; i < 512; i++) {
        DynamicRegisterFlowbit(("lib." + std::to_string(i)).c_str(), DYNAMIC_FLOWBIT_SET);
    }
    EXPECT_EXIT(DynamicRegisterFlowbit("lib.513", DYNAMIC_FLOWBIT_SET), testing::ExitedWithCode(1),
                "FLOWBITS: The number of flowbit IDs in the current ruleset \\(513\\) exceed the "
                "maximum number of IDs that are allowed \\(512\\).");
}

TEST_F(LibraryServices, CheckFlowbitOperations) {
    struct Case {
        uint32_t operation;
        uint32_t id;
        int expected;
        bool bit_after;  // of id 3
    };
    const Case cases[] = {
        {DYNAMIC_FLOWBIT_ISSET, 3, 0, false},
        {DYNAMIC_FLOWBIT_ISNOTSET, 3, 1, false},
        {DYNAMIC_FLOWBIT_SET, 3, 1, true},
        {DYNAMIC_FLOWBIT_ISSET, 3, 1, true},
        {DYNAMIC_FLOWBIT_ISNOTSET, 3, 0, true},
        {DYNAMIC_FLOWBIT_TOGGLE, 3, 1, false},
        {DYNAMIC_FLOWBIT_TOGGLE, 3, 1, true},
        {DYNAMIC_FLOWBIT_UNSET, 3, 1, false},
        {DYNAMIC_FLOWBIT_SET, 3, 1, true},
        {DYNAMIC_FLOWBIT_RESET, 0, 1, false},
        // Past the 512 bits: nothing touched, tests answer clear.
        {DYNAMIC_FLOWBIT_ISNOTSET, 600, 1, false},
        {DYNAMIC_FLOWBIT_ISSET, 600, 0, false},
        {DYNAMIC_FLOWBIT_SET, 600, 1, false},
        {DYNAMIC_FLOWBIT_UNSET, 600, 1, false},
        {DYNAMIC_FLOWBIT_TOGGLE, 600, 1, false},
        // Unknown operations.
        {3, 3, 0, false},
        {64, 3, 0, false},
    };
    Packet* packet = SessionPacket(0);
    bits_[10] = 0x5A;  // a neighbour the single-bit operations leave alone
    for (const Case& c : cases) {
        bool reset = c.operation == DYNAMIC_FLOWBIT_RESET;
        EXPECT_EQ(DynamicCheckFlowbit(packet, c.operation, c.id), c.expected)
            << c.operation << " " << c.id;
        EXPECT_EQ((bits_[0] & 0x10) != 0, c.bit_after) << c.operation << " " << c.id;
        EXPECT_EQ(bits_[10], reset ? 0 : 0x5A);
        if (reset) {
            bits_[10] = 0x5A;
        }
    }
    Packet* no_session = SessionPacket(0);
    no_session->session = nullptr;
    EXPECT_EQ(DynamicCheckFlowbit(no_session, DYNAMIC_FLOWBIT_ISNOTSET, 3), 0);
}

int ExtensionInit(char* keyword, char* args, void** data) {
    *data = strdup((std::string(keyword) + "|" + (args != nullptr ? args : "-")).c_str());
    return 0;
}
int FailingInit(char*, char*, void**) {
    return 1;
}
int NoEval(Packet*, const uint8_t**, void*) {
    return 0;
}

TEST_F(LibraryServices, PreprocOptionsAreFoundByTheirWholeText) {
    StreamSizeSetup();
    RegisterPreprocOptionExtension("byte_test", "lib_order", ExtensionInit, NoEval, free, nullptr,
                                   nullptr, nullptr, nullptr);
    RegisterPreprocOption("failing", FailingInit, NoEval, free);

    PreprocOptionRequest size{};
    size.option = "stream_size";
    size.arguments = "client,>,10";
    ASSERT_EQ(DynamicGetPreprocOption(&size), 0);
    EXPECT_EQ(size.init, reinterpret_cast<void*>(StreamSizeInit));
    EXPECT_EQ(size.evaluate, reinterpret_cast<void*>(StreamSizeEval));
    ASSERT_NE(size.data, nullptr);
    EXPECT_EQ(static_cast<StreamSizeData*>(size.data)->size, 10u);
    StreamSizeFree(size.data);

    // An extension is found by owner and word; its init sees the owner alone.
    PreprocOptionRequest extension{};
    extension.option = "byte_test lib_order";
    ASSERT_EQ(DynamicGetPreprocOption(&extension), 0);
    EXPECT_STREQ(static_cast<char*>(extension.data), "byte_test|-");
    free(extension.data);

    PreprocOptionRequest with_arguments{};
    with_arguments.option = "stream_size client,>,10";
    EXPECT_EQ(DynamicGetPreprocOption(&with_arguments), -1);
    PreprocOptionRequest failing{};
    failing.option = "failing";
    EXPECT_EQ(DynamicGetPreprocOption(&failing), -1);
    PreprocOptionRequest unknown{};
    unknown.option = "nothing";
    EXPECT_EQ(DynamicGetPreprocOption(&unknown), -1);
    EXPECT_EQ(DynamicGetPreprocOption(nullptr), -1);
}

TEST_F(LibraryServices, PcreStudyCarriesTheConfiguredLimits) {
    const char* error = nullptr;
    int offset = 0;
    // The engine's own bit never reaches libpcre, which refuses it at
    // compile time.
    ASSERT_EQ(
        pcre_compile("abc", static_cast<int>(DYNAMIC_PCRE_NO_LIMITS), &error, &offset, nullptr),
        nullptr);
    pcre* re = DynamicPcreCompile("(?:)", static_cast<int>(DYNAMIC_PCRE_NO_LIMITS), &error, &offset,
                                  nullptr);
    ASSERT_NE(re, nullptr) << error;

    // No limits configured: study gives nothing for an empty expression.
    EXPECT_EQ(DynamicPcreStudy(re, 0, &error), nullptr);
    config_->pcre_match_limit = 500;
    config_->pcre_match_limit_recursion = 200;
    pcre_extra* extra = DynamicPcreStudy(re, 0, &error);
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(extra->flags, static_cast<unsigned long>(PCRE_EXTRA_MATCH_LIMIT |
                                                       PCRE_EXTRA_MATCH_LIMIT_RECURSION));
    EXPECT_EQ(extra->match_limit, 500u);
    EXPECT_EQ(extra->match_limit_recursion, 200u);
    EXPECT_EQ(extra->study_data, nullptr);
    int vector[3];
    EXPECT_EQ(DynamicPcreExec(re, extra, "x", 1, 0, 0, vector, 3), 1);
    pcre_free_study(extra);
    // The marker keeps the limits off.
    EXPECT_EQ(DynamicPcreStudy(re, static_cast<int>(DYNAMIC_PCRE_NO_LIMITS), &error), nullptr);
    pcre* studied = DynamicPcreCompile("abc", 0, &error, &offset, nullptr);
    extra = DynamicPcreStudy(studied, 0, &error);
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(extra->match_limit, 500u);
    EXPECT_NE(extra->flags & PCRE_EXTRA_STUDY_DATA, 0u);
    pcre_free_study(extra);
    pcre_free(studied);
    pcre_free(re);
}

}  // namespace
