// The lists of built-in plug-ins: every output, preprocessor and rule option
// compiled into the engine, as the set-up functions the registries run at
// start-up (SetupOutputPlugins, SetupPreprocessors, SetupRuleOptionPlugins
// of plugbase.h).  The order of each list is the order of its registry, and
// so the order in which the parser finds keywords and the engine runs what
// they register.  The dynamic loader reads the same lists.
#pragma once

#include <span>

#include "plugbase.h"

extern const std::span<const PluginSetupFunc> BUILTIN_OUTPUTS;
extern const std::span<const PluginSetupFunc> BUILTIN_PREPROCESSORS;
extern const std::span<const PluginSetupFunc> BUILTIN_RULE_OPTIONS;
