// Shared fixture of the rule tests: the reader fixture with the built-in
// plug-ins registered, and the report output of both passes captured when
// asked for.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "parser/parser_fixture.h"
#include "plugbase.h"
#include "rules.h"
#include "signature.h"
#include "support/scoped_engine.h"

namespace rules_test {

using parser_test::FatalOutput;

class RulesTest : public parser_test::ParserTest {
  protected:
    std::unique_ptr<velto_test::ScopedRegistries> registries_;

    void SetUp() override {
        ParserTest::SetUp();
        registries_ = std::make_unique<velto_test::ScopedRegistries>();
    }
    void TearDown() override {
        ParserTest::TearDown();
        registries_.reset();
    }
    // The reader fixture's passes, releasing the configuration of an earlier
    // parse in the same test first.
    VeltoConfig* Parse(const std::string& text) {
        FreeParsedConfig(parsed);
        VeltoConfigFree(parsed);
        parsed = nullptr;
        return ParserTest::Parse(text);
    }
    // Both passes, and the rule states applied as the driver applies them.
    VeltoConfig* ParseBoth(const std::string& text) {
        Parse(text);
        BuildRuleChains(parsed);
        ApplyRuleStates(parsed);
        return parsed;
    }
    // Both passes with the reports written to standard error and returned.
    std::string ParseBothReporting(const std::string& text) {
        command_line->logging_flags &= ~LOGGING_FLAG_QUIET;
        testing::internal::CaptureStderr();
        ParseBoth(text);
        std::string output = testing::internal::GetCapturedStderr();
        command_line->logging_flags |= LOGGING_FLAG_QUIET;
        return output;
    }
    const OptTreeNode* Rule(uint32_t sid, uint32_t gid = 1) const {
        return OtnLookup(parsed->otn_map, gid, sid);
    }
    // A fatal of the rules pass at `line` of main.conf.
    std::string FatalAt(int line, const std::string& message) const {
        return FatalOutput(Main() + "(" + std::to_string(line) + ") " + message + "\n");
    }
};

}  // namespace rules_test
