// Building, merging and releasing configuration records (see velto_config.h).
//
// Two configurations exist at start-up: the command line's and the parsed
// file's.  MergeCommandLineConfig lets the command line win: its flags are
// OR-ed in, and every value it set replaces the file's.
#include "velto_config.h"

#include <cstdlib>
#include <cstring>

#include "alert_file.h"
#include "config_directives.h"
#include "kvutil/kvghash.h"
#include "messages_alloc.h"
#include "parser_declarations.h"
#include "plugbase.h"

namespace {

// Rows of a policy's registry of preprocessor rule options.
constexpr int kPreprocOptionRows = 10;

void FreePolicyConfig(PolicyConfig* policy) {
    if (policy == nullptr) {
        return;
    }
    FreePreprocEvalList(&policy->preproc_eval_funcs);
    FreeReassemblyFuncList(&policy->reassembly_funcs);
    FreePreprocOptionTable(policy->preproc_rule_options);
    free(policy->policy_version);
    free(policy);
}

// Replaces *field with a copy of `value` when the value is given.
void ReplaceString(char** field, const char* value) {
    if (value == nullptr) {
        return;
    }
    free(*field);
    *field = DupStringOrDie(value);
}

void MergeLibraryList(DynamicLibPathList** field, const DynamicLibPathList* command_line) {
    if (command_line == nullptr) {
        return;
    }
    FreeDynamicLibPaths(*field);
    *field = CopyDynamicLibPaths(command_line);
}

void MergeFlags(const VeltoConfig* command_line, VeltoConfig* parsed) {
    parsed->run_mode = command_line->run_mode;
    parsed->mode_flags |= command_line->mode_flags;
    // A test run must not fork into the background because the file says so.
    if (command_line->run_mode == RUN_MODE_TEST) {
        parsed->run_flags &= ~RUN_FLAG_DAEMON;
    }
    parsed->run_flags |= command_line->run_flags;
    parsed->output_flags |= command_line->output_flags;
    parsed->logging_flags |= command_line->logging_flags;
}

void MergeChecksumModes(const VeltoConfig* command_line, VeltoConfig* parsed) {
    for (uint32_t i = 0; i < parsed->num_policies; i++) {
        PolicyConfig* policy = parsed->policies[i];
        if (policy == nullptr) {
            continue;
        }
        if (command_line->checksum_flags_set) {
            policy->checksum_flags = command_line->checksum_flags;
            policy->checksum_flags_set = 1;
        }
        if (command_line->checksum_drop_flags_set) {
            policy->checksum_drop_flags = command_line->checksum_drop_flags;
            policy->checksum_drop_flags_set = 1;
        }
    }
}

void MergeNetworks(const VeltoConfig* command_line, VeltoConfig* parsed) {
    if (command_line->obfuscation_mask != 0) {
        parsed->obfuscation_net = command_line->obfuscation_net;
        parsed->obfuscation_mask = command_line->obfuscation_mask;
    }
    if (command_line->homenet_mask != 0) {
        parsed->homenet = command_line->homenet;
        parsed->homenet_mask = command_line->homenet_mask;
    }
}

void MergeCapture(const VeltoConfig* command_line, VeltoConfig* parsed) {
    ReplaceString(&parsed->interface, command_line->interface);
    ReplaceString(&parsed->bpf_file, command_line->bpf_file);
    ReplaceString(&parsed->bpf_filter, command_line->bpf_filter);
    if (command_line->snaplen != -1) {
        parsed->snaplen = command_line->snaplen;
    }
    if (command_line->packet_count != PACKET_COUNT_UNLIMITED) {
        parsed->packet_count = command_line->packet_count;
    }
    ReplaceString(&parsed->pcap_log_file, command_line->pcap_log_file);
}

void MergeProcess(const VeltoConfig* command_line, VeltoConfig* parsed) {
    if (command_line->group_id != -1) {
        parsed->group_id = command_line->group_id;
    }
    if (command_line->user_id != -1) {
        parsed->user_id = command_line->user_id;
    }
    if (command_line->file_mask != 0) {
        parsed->file_mask = command_line->file_mask;
    }
    if (command_line->pidfile_suffix[0] != '\0') {
        BoundedStrcpy(parsed->pidfile_suffix, command_line->pidfile_suffix,
                      sizeof parsed->pidfile_suffix);
    }
    if (command_line->pid_path[0] != '\0') {
        SetPidPath(parsed, command_line->pid_path);
    }
    ReplaceString(&parsed->chroot_dir, command_line->chroot_dir);
    ReplaceString(&parsed->perfmon_file, command_line->perfmon_file);
}

}  // namespace

const DetectionConfigParts* detection_config_parts = nullptr;

VeltoConfig* VeltoConfigNew() {
    auto* config = static_cast<VeltoConfig*>(ZeroAlloc(sizeof(VeltoConfig)));
    config->packet_count = PACKET_COUNT_UNLIMITED;
    config->snaplen = -1;
    config->user_id = -1;
    config->group_id = -1;
    config->checksum_flags = CHECKSUM_MODE_ALL;
    config->tagged_packet_limit = TAGGED_PACKET_LIMIT_DEFAULT;
    config->default_rule_state = DEFAULT_RULE_STATE_ENABLED;
    config->pcre_match_limit = PCRE_MATCH_LIMIT_DEFAULT;
    config->pcre_match_limit_recursion = PCRE_MATCH_LIMIT_RECURSION_DEFAULT;
    config->ipv6_max_frag_sessions = IPV6_MAX_FRAG_SESSIONS_DEFAULT;
    config->ipv6_frag_timeout = IPV6_FRAG_TIMEOUT_DEFAULT;
    return config;
}

PolicyConfig* PolicyConfigNew() {
    auto* policy = static_cast<PolicyConfig*>(ZeroAlloc(sizeof(PolicyConfig)));
    policy->decoder_alert_flags = DECODER_ALERT_FLAGS_DEFAULT;
    policy->decoder_drop_flags = DECODER_DROP_FLAGS_DEFAULT;
    policy->checksum_flags = CHECKSUM_MODE_ALL;
    policy->preproc_rule_options = NewPreprocOptionTable();
    if (policy->preproc_rule_options == nullptr) {
        ReportFatal("%s(%d) Could not allocate storage for preprocessor rule options.\n", __FILE__,
                    __LINE__);
    }
    return policy;
}

GHashTable* NewPreprocOptionTable() {
    return kvghash_new(kPreprocOptionRows, 0, 0, free);
}

void FreePreprocOptionTable(GHashTable* table) {
    kvghash_delete(table);
}

void VeltoConfigAddPolicy(VeltoConfig* config, PolicyConfig* policy) {
    size_t count = config->num_policies + 1;
    auto* grown = static_cast<PolicyConfig**>(ZeroAlloc(count * sizeof(PolicyConfig*)));
    if (config->policies != nullptr) {
        memcpy(grown, config->policies, config->num_policies * sizeof(PolicyConfig*));
        free(config->policies);
    }
    policy->policy_id = static_cast<uint16_t>(config->num_policies);
    grown[config->num_policies] = policy;
    config->policies = grown;
    config->num_policies = static_cast<uint32_t>(count);
}

void VeltoConfigFree(VeltoConfig* config) {
    if (config == nullptr) {
        return;
    }
    char* strings[] = {config->dynamic_rules_dump_path,
                       config->log_dir,
                       config->interface,
                       config->bpf_file,
                       config->pcap_log_file,
                       config->chroot_dir,
                       config->alert_file,
                       config->perfmon_file,
                       config->bpf_filter,
                       config->read_bin_file,
                       config->policy_version_buffer};
    for (char* text : strings) {
        free(text);
    }
    FreeDynamicLibPaths(config->dyn_engines);
    FreeDynamicLibPaths(config->dyn_rules);
    FreeDynamicLibPaths(config->dyn_preprocs);
    FreeOutputDeclarations(config->output_declarations);
    FreeOutputDeclarations(config->rule_type_output_declarations);
    detection_config_parts->release(config);
    FreeFuncDataList(&config->post_config_funcs);
    FreeFuncList(&config->config_check_funcs);
    FreeFuncDataList(&config->output_post_config_funcs);
    for (uint32_t i = 0; i < config->num_policies; i++) {
        FreePolicyConfig(config->policies[i]);
    }
    free(config->policies);
    free(config);
}

uint32_t MessageRoutingInForce() {
    if (current_config == nullptr) {
        return 0;
    }
    uint32_t routing = MESSAGE_ROUTING_CONFIGURED;
    if ((current_config->run_flags & RUN_FLAG_DAEMON) ||
        (current_config->logging_flags & LOGGING_FLAG_SYSLOG)) {
        routing |= MESSAGE_ROUTING_SYSLOG;
    }
    if (current_config->logging_flags & LOGGING_FLAG_QUIET) {
        routing |= MESSAGE_ROUTING_QUIET;
    }
    return routing;
}

AlertFileSettings AlertFileSettingsInForce() {
    AlertFileSettings settings = {DEFAULT_LOG_DIR, nullptr, DEFAULT_FILE_MASK, 0};
    if (current_config == nullptr) {
        return settings;
    }
    if (current_config->log_dir != nullptr) {
        settings.log_dir = current_config->log_dir;
    }
    settings.alert_file = current_config->alert_file;
    if (current_config->file_mask != 0) {
        settings.file_mask = current_config->file_mask;
    }
    settings.event_id_base = current_config->event_id_base;
    return settings;
}

VeltoConfig* MergeCommandLineConfig(VeltoConfig* command_line, VeltoConfig* parsed) {
    if (command_line == nullptr) {
        ReportFatal("%s(%d) Merging velto configs: velto conf is NULL.\n", __FILE__, __LINE__);
    }
    AddDefaultOutputs(command_line, parsed);
    if (parsed == nullptr) {
        if (command_line->log_dir == nullptr) {
            command_line->log_dir = DupStringOrDie(DEFAULT_LOG_DIR);
        }
        return command_line;
    }
    if (command_line->log_dir != nullptr) {
        ReplaceString(&parsed->log_dir, command_line->log_dir);
    } else if (parsed->log_dir == nullptr) {
        parsed->log_dir = DupStringOrDie(DEFAULT_LOG_DIR);
    }
    MergeFlags(command_line, parsed);
    MergeChecksumModes(command_line, parsed);
    parsed->event_id_base = command_line->event_id_base;
    parsed->exit_check = command_line->exit_check;
    if (command_line->dynamic_rules_dump_path != nullptr &&
        command_line->dynamic_rules_dump_path[0] != '\0') {
        ReplaceString(&parsed->dynamic_rules_dump_path, command_line->dynamic_rules_dump_path);
    }
    MergeLibraryList(&parsed->dyn_engines, command_line->dyn_engines);
    MergeLibraryList(&parsed->dyn_rules, command_line->dyn_rules);
    MergeLibraryList(&parsed->dyn_preprocs, command_line->dyn_preprocs);
    detection_config_parts->merge_search_method(command_line, parsed);
    MergeNetworks(command_line, parsed);
    MergeCapture(command_line, parsed);
    MergeProcess(command_line, parsed);
    return parsed;
}

DynamicLibPathList* CopyDynamicLibPaths(const DynamicLibPathList* list) {
    if (list == nullptr) {
        return nullptr;
    }
    auto* copy = static_cast<DynamicLibPathList*>(ZeroAlloc(sizeof(DynamicLibPathList)));
    copy->kind = list->kind;
    copy->count = list->count;
    for (uint32_t i = 0; i < list->count; i++) {
        auto* entry = static_cast<DynamicLibPath*>(ZeroAlloc(sizeof(DynamicLibPath)));
        entry->type = list->paths[i]->type;
        entry->path = DupStringOrDie(list->paths[i]->path);
        copy->paths[i] = entry;
    }
    return copy;
}

void FreeDynamicLibPaths(DynamicLibPathList* list) {
    if (list == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < list->count; i++) {
        free(list->paths[i]->path);
        free(list->paths[i]);
    }
    free(list);
}
