// Engine state a test puts in force for its own scope and takes back at the
// end, in place of set-up written out by hand in each fixture.
//
// ScopedConfig: a new configuration (VeltoConfigNew) with its default
// policy (or none, as the command line's configuration has), in force as
// `current_config` (unless asked not to be) and, when asked, the one being
// parsed; the previous pointers come back and the record is freed when the
// object goes.  ScopedRegistries: the built-in outputs, preprocessors and
// rule options registered as at start-up (or only the rule options given),
// quietly, and every registry and callback list released when the object
// goes.
#pragma once

#include <cstdint>
#include <span>

#include "plugbase.h"

struct VeltoConfig;

namespace velto_test {

class ScopedConfig {
  public:
    enum class Parsing { kNo, kYes };         // kYes: also `parse_config`, policy 0
    enum class Policies { kDefault, kNone };  // kNone: as the command line makes it
    enum class InForce { kYes, kNo };         // kNo: `current_config` is left as it is
    explicit ScopedConfig(Parsing parsing = Parsing::kNo, Policies policies = Policies::kDefault,
                          InForce in_force = InForce::kYes);
    explicit ScopedConfig(Policies policies) : ScopedConfig(Parsing::kNo, policies) {}
    // A configuration only parsed (Parsing::kYes) or only held, never in force.
    explicit ScopedConfig(InForce in_force, Parsing parsing = Parsing::kNo)
        : ScopedConfig(parsing, Policies::kDefault, in_force) {}
    ~ScopedConfig();
    ScopedConfig(const ScopedConfig&) = delete;
    ScopedConfig& operator=(const ScopedConfig&) = delete;

    VeltoConfig* get() const { return config_; }
    VeltoConfig& config() const { return *config_; }
    VeltoConfig* operator->() const { return config_; }

  private:
    VeltoConfig* config_;
    VeltoConfig* saved_current_;
    VeltoConfig* saved_parse_;
    uint32_t saved_parse_policy_;
    bool parsing_;
    bool in_force_;
};

class ScopedRegistries {
  public:
    ScopedRegistries();
    // Only these rule options (a built-in list or a few set-ups); nothing
    // else is registered.
    explicit ScopedRegistries(std::span<const PluginSetupFunc> rule_options);
    ~ScopedRegistries();
    ScopedRegistries(const ScopedRegistries&) = delete;
    ScopedRegistries& operator=(const ScopedRegistries&) = delete;
};

}  // namespace velto_test
