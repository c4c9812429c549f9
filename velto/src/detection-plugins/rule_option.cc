// Registration of rule-option descriptors (see rule_option.h).
#include "detection-plugins/rule_option.h"

void RegisterRuleOptionDescriptor(const RuleOptionDescriptor& option) {
    if (option.keyword != nullptr) {
        RegisterRuleOption(option.keyword, option.init, option.override_registrar,
                           option.option_class, option.finish);
    }
    if (option.kind != RULE_OPTION_NO_KIND) {
        DetectOptRegisterKind(option.kind, option.kind_ops);
    }
    if (option.clean_exit != nullptr) {
        AddPluginCleanExitFunc(option.clean_exit, nullptr);
    }
    if (option.post_rule_build != nullptr) {
        AddPostRuleBuildFunc(option.post_rule_build);
    }
}
