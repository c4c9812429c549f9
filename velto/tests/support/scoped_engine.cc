// Engine state in force for a test's scope (see scoped_engine.h).
#include "support/scoped_engine.h"

#include "builtin_plugins.h"
#include "plugbase.h"
#include "velto_config.h"

namespace velto_test {

namespace {

// Runs the set-ups, which announce themselves, under a quiet configuration
// that keeps that out of the test's output.
template <typename Setups>
void Quietly(Setups setups) {
    VeltoConfig quiet{};
    quiet.logging_flags = LOGGING_FLAG_QUIET;
    VeltoConfig* saved = current_config;
    current_config = &quiet;
    setups();
    current_config = saved;
}

}  // namespace

ScopedConfig::ScopedConfig(Parsing parsing, Policies policies, InForce in_force)
    : config_(VeltoConfigNew()),
      saved_current_(current_config),
      saved_parse_(parse_config),
      saved_parse_policy_(parse_policy_id),
      parsing_(parsing == Parsing::kYes),
      in_force_(in_force == InForce::kYes) {
    if (policies == Policies::kDefault) {
        VeltoConfigAddPolicy(config_, PolicyConfigNew());
    }
    if (in_force_) {
        current_config = config_;
    }
    if (parsing_) {
        parse_config = config_;
        parse_policy_id = 0;
    }
}

ScopedConfig::~ScopedConfig() {
    if (in_force_) {
        current_config = saved_current_;
    }
    if (parsing_) {
        parse_config = saved_parse_;
        parse_policy_id = saved_parse_policy_;
    }
    VeltoConfigFree(config_);
}

ScopedRegistries::ScopedRegistries() {
    Quietly([] {
        SetupOutputPlugins(BUILTIN_OUTPUTS);
        SetupPreprocessors(BUILTIN_PREPROCESSORS);
        SetupRuleOptionPlugins(BUILTIN_RULE_OPTIONS);
    });
}

ScopedRegistries::ScopedRegistries(std::span<const PluginSetupFunc> rule_options) {
    Quietly([rule_options] { SetupRuleOptionPlugins(rule_options); });
}

ScopedRegistries::~ScopedRegistries() {
    FreePluginRegistries();
}

}  // namespace velto_test
