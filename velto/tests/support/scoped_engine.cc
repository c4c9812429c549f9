// Engine state in force for a test's scope (see scoped_engine.h).
#include "support/scoped_engine.h"

#include "builtin_plugins.h"
#include "plugbase.h"
#include "velto_config.h"

namespace velto_test {

ScopedConfig::ScopedConfig(Parsing parsing, Policies policies)
    : config_(VeltoConfigNew()),
      saved_current_(current_config),
      saved_parse_(parse_config),
      saved_parse_policy_(parse_policy_id),
      parsing_(parsing == Parsing::kYes) {
    if (policies == Policies::kDefault) {
        VeltoConfigAddPolicy(config_, PolicyConfigNew());
    }
    current_config = config_;
    if (parsing_) {
        parse_config = config_;
        parse_policy_id = 0;
    }
}

ScopedConfig::~ScopedConfig() {
    current_config = saved_current_;
    if (parsing_) {
        parse_config = saved_parse_;
        parse_policy_id = saved_parse_policy_;
    }
    VeltoConfigFree(config_);
}

ScopedRegistries::ScopedRegistries() {
    // The set-ups announce themselves; a quiet configuration keeps that out
    // of the test's output.
    VeltoConfig quiet{};
    quiet.logging_flags = LOGGING_FLAG_QUIET;
    VeltoConfig* saved = current_config;
    current_config = &quiet;
    SetupOutputPlugins(BUILTIN_OUTPUTS);
    SetupPreprocessors(BUILTIN_PREPROCESSORS);
    SetupRuleOptionPlugins(BUILTIN_RULE_OPTIONS);
    current_config = saved;
}

ScopedRegistries::~ScopedRegistries() {
    FreePluginRegistries();
}

}  // namespace velto_test
