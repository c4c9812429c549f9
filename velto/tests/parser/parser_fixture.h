// Shared fixture of the reader tests: configuration files in a temporary
// directory, a quiet command-line configuration in force, both passes run
// in process, and the exact fatal output expected of a broken file.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "command_line.h"
#include "event_queue.h"
#include "kvutil/kvghash.h"
#include "parser.h"
#include "parser_declarations.h"
#include "rules.h"
#include "signature.h"
#include "support/scoped_engine.h"
#include "support/temp_dir.h"
#include "velto_config.h"

namespace parser_test {

inline std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (strchr("()[]{}.*+?^$|\\", c) != nullptr) {
            out += '\\';
        }
        out += c;
    }
    return out;
}

// The whole standard error of a fatal message (ReportFatal's frame).
inline std::string FatalOutput(const std::string& message) {
    return "^ERROR: " + Escaped(message) + "Fatal Error, Quitting\\.\\.\n$";
}

class ParserTest : public ::testing::Test {
  protected:
    velto_test::TempDir dir;
    std::unique_ptr<velto_test::ScopedConfig> scoped_command_line_;
    VeltoConfig* command_line = nullptr;
    VeltoConfig* parsed = nullptr;

    void SetUp() override {
        scoped_command_line_ =
            std::make_unique<velto_test::ScopedConfig>(velto_test::ScopedConfig::Policies::kNone);
        command_line = scoped_command_line_->get();
        command_line->logging_flags |= LOGGING_FLAG_QUIET;
    }
    void TearDown() override {
        FreeParsedConfig(parsed);
        VeltoConfigFree(parsed);
        parsed = nullptr;
        scoped_command_line_.reset();
        FreeCommandLineVars(command_line_vars);
        command_line_vars = nullptr;
        parse_policy_id = 0;
    }

    std::string Write(const std::string& name, const std::string& text) {
        return dir.WriteFile(name, text);
    }
    // The configuration pass over `text` written as main.conf.
    VeltoConfig* Parse(const std::string& text) {
        std::string path = Write("main.conf", text);
        parsed = ParseRulesFile(path.c_str());
        return parsed;
    }
    // Both passes.
    VeltoConfig* ParseBoth(const std::string& text) {
        Parse(text);
        BuildRuleChains(parsed);
        return parsed;
    }
    std::string Main() const { return dir.PathOf("main.conf"); }
    // Makes the configuration current for direct calls into the parser.
    void Enter(VeltoConfig* config, uint32_t policy_id = 0) {
        parse_config = config;
        parse_policy_id = policy_id;
    }
    void Leave() { parse_config = nullptr; }
    // Rules of the parsed configuration whose header in `policy` has the
    // rule type `mode`.
    int RulesOfType(int mode, uint32_t policy = 0) const {
        int count = 0;
        for (GHashNode* node = kvghash_findfirst(parsed->otn_map); node != nullptr;
             node = kvghash_findnext(parsed->otn_map)) {
            RuleHeaderNode* header = GetRuleHeader(static_cast<OptTreeNode*>(node->data), policy);
            count += header != nullptr && header->type == static_cast<uint32_t>(mode) ? 1 : 0;
        }
        return count;
    }
};

}  // namespace parser_test
