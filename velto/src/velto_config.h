// The engine's configuration records.
//
// A `VeltoConfig` is one loaded configuration: what the command line and the
// configuration file set and what the parser and detection engine build from
// them.  Three process-wide pointers name the configurations in play:
// `cmdline_config` (built by the command line), `parse_config` (the one being
// parsed) and `current_config` (the one in force, read by every subsystem).
// `PolicyConfig` holds what differs between the policies of one
// configuration (a policy applies to given VLANs or networks).
//
// The records reach everything a configuration owns through pointers to
// types that their own subsystems define; this header only names them, so it
// can be included anywhere without pulling in the parser, the detection
// engine or the foundation library.  A subsystem that adds state to the
// configuration adds a field here and its release to VeltoConfigFree.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kvutil/mpse_common.h"  // MultiSearchQueueStats

// Run modes (VeltoConfig::run_mode).
inline constexpr uint32_t RUN_MODE_NONE = 0;
inline constexpr uint32_t RUN_MODE_VERSION = 1;
inline constexpr uint32_t RUN_MODE_RULE_DUMP = 2;
inline constexpr uint32_t RUN_MODE_IDS = 3;
inline constexpr uint32_t RUN_MODE_TEST = 4;
inline constexpr uint32_t RUN_MODE_PACKET_LOG = 5;
inline constexpr uint32_t RUN_MODE_PACKET_DUMP = 6;

// Mode flags: what the command line asked for, before the mode is chosen.
inline constexpr uint32_t MODE_FLAG_VERSION = 0x1;
inline constexpr uint32_t MODE_FLAG_DUMP_DYNAMIC_RULES = 0x2;
inline constexpr uint32_t MODE_FLAG_CONFIG_FILE = 0x4;
inline constexpr uint32_t MODE_FLAG_TEST = 0x8;

// Run flags.
inline constexpr uint32_t RUN_FLAG_READ_CAPTURE_FILES = 0x1;
inline constexpr uint32_t RUN_FLAG_DAEMON = 0x2;
inline constexpr uint32_t RUN_FLAG_DAEMON_RESTART = 0x4;
inline constexpr uint32_t RUN_FLAG_NO_PROMISCUOUS = 0x8;
inline constexpr uint32_t RUN_FLAG_INLINE = 0x10;
inline constexpr uint32_t RUN_FLAG_STATIC_HASH = 0x20;
inline constexpr uint32_t RUN_FLAG_CREATE_PID_FILE = 0x40;
inline constexpr uint32_t RUN_FLAG_NO_LOCK_PID_FILE = 0x80;
inline constexpr uint32_t RUN_FLAG_TREAT_DROP_AS_ALERT = 0x100;
inline constexpr uint32_t RUN_FLAG_ALERT_BEFORE_PASS = 0x200;
inline constexpr uint32_t RUN_FLAG_CONF_ERROR_OUT = 0x400;
inline constexpr uint32_t RUN_FLAG_PROCESS_ALL_EVENTS = 0x2000;
inline constexpr uint32_t RUN_FLAG_STREAM_CONFIGURED = 0x8000;
inline constexpr uint32_t RUN_FLAG_DISABLE_INLINE_INIT = 0x80000;
inline constexpr uint32_t RUN_FLAG_PCAP_RESET = 0x200000;
inline constexpr uint32_t RUN_FLAG_PCAP_SHOW = 0x400000;
inline constexpr uint32_t RUN_FLAG_REQUIRE_RULE_SID = 0x800000;
inline constexpr uint32_t RUN_FLAG_NO_PCRE = 0x1000000;
inline constexpr uint32_t RUN_FLAG_STATEFUL = 0x2000000;

// Output flags.
inline constexpr uint32_t OUTPUT_FLAG_LINE_BUFFER = 0x1;
inline constexpr uint32_t OUTPUT_FLAG_VERBOSE_DUMP = 0x2;
inline constexpr uint32_t OUTPUT_FLAG_CHAR_DATA = 0x4;
inline constexpr uint32_t OUTPUT_FLAG_APP_DATA = 0x8;
inline constexpr uint32_t OUTPUT_FLAG_SHOW_DATA_LINK = 0x10;
inline constexpr uint32_t OUTPUT_FLAG_SHOW_WIFI_MGMT = 0x20;
inline constexpr uint32_t OUTPUT_FLAG_USE_UTC = 0x40;
inline constexpr uint32_t OUTPUT_FLAG_INCLUDE_YEAR = 0x80;
inline constexpr uint32_t OUTPUT_FLAG_OBFUSCATE = 0x100;
inline constexpr uint32_t OUTPUT_FLAG_ALERT_INTERFACE = 0x200;
inline constexpr uint32_t OUTPUT_FLAG_NO_TIMESTAMP = 0x400;
inline constexpr uint32_t OUTPUT_FLAG_ALERT_PACKET_COUNT = 0x800;
inline constexpr uint32_t OUTPUT_FLAG_ALERT_VLAN = 0x1000;

// Logging flags.
inline constexpr uint32_t LOGGING_FLAG_VERBOSE = 0x1;
inline constexpr uint32_t LOGGING_FLAG_QUIET = 0x2;
inline constexpr uint32_t LOGGING_FLAG_SYSLOG = 0x4;

// Every checksum test (the checksum mode words).
inline constexpr uint32_t CHECKSUM_MODE_ALL = 0x7FFFFFFF;

// Decoder alert and drop bits of a policy and their defaults.
inline constexpr uint32_t DECODE_EVENT_FLAG_DECODE = 0x1;
inline constexpr uint32_t DECODE_EVENT_FLAG_OVERSIZED = 0x2;
inline constexpr uint32_t DECODE_EVENT_FLAG_TCPOPT_EXPERIMENTAL = 0x4;
inline constexpr uint32_t DECODE_EVENT_FLAG_TCPOPT_OBSOLETE = 0x8;
inline constexpr uint32_t DECODE_EVENT_FLAG_TCPOPT_TTCP = 0x10;
inline constexpr uint32_t DECODE_EVENT_FLAG_TCPOPT = 0x20;
inline constexpr uint32_t DECODE_EVENT_FLAG_IPOPT = 0x40;
inline constexpr uint32_t DECODE_EVENT_FLAG_IPV6_BAD_FRAG = 0x80;
inline constexpr uint32_t DECODE_EVENT_FLAG_IPV6_BSD_ICMP_FRAG = 0x100;
inline constexpr uint32_t DECODER_ALERT_FLAGS_DEFAULT = 0x1FD;
inline constexpr uint32_t DECODER_DROP_FLAGS_DEFAULT = 0x80;

// Defaults of a new configuration.
inline constexpr uint32_t DEFAULT_RULE_STATE_ENABLED = 1;
inline constexpr uint64_t TAGGED_PACKET_LIMIT_DEFAULT = 256;
inline constexpr int64_t PCRE_MATCH_LIMIT_DEFAULT = 1500;
inline constexpr int64_t PCRE_MATCH_LIMIT_RECURSION_DEFAULT = 1500;
inline constexpr uint32_t IPV6_FRAG_TIMEOUT_DEFAULT = 60;
inline constexpr uint32_t IPV6_MAX_FRAG_SESSIONS_DEFAULT = 10000;
inline constexpr uint64_t PACKET_COUNT_UNLIMITED = UINT64_MAX;
// The umask once start-up is done when none is configured (file_mask 0).
inline constexpr uint32_t DEFAULT_FILE_MASK = 077;

// Field sizes.
inline constexpr size_t PID_PATH_SIZE = 1024;
inline constexpr size_t PID_FILE_NAME_SIZE = 1024;
inline constexpr size_t PID_FILE_SUFFIX_SIZE = 12;
inline constexpr size_t PID_FILE_SUFFIX_MAX = 10;
inline constexpr size_t IGNORED_PORTS_SIZE = 65536;
inline constexpr size_t IP_PROTOCOL_COUNT = 256;
inline constexpr size_t DECODER_RULE_PRESENT_COUNT = 6;
inline constexpr uint32_t MAX_DYNAMIC_LIBS = 16;

// Outside libraries to load: one list per kind, file or directory entries.
enum DynamicLibKind : uint32_t {
    DYNAMIC_LIB_ENGINE = 0,
    DYNAMIC_LIB_DETECTION = 1,
    DYNAMIC_LIB_PREPROCESSOR = 2,
};
enum DynamicLibPathType : uint32_t {
    DYNAMIC_LIB_PATH_FILE = 0,
    DYNAMIC_LIB_PATH_DIRECTORY = 1,
};
struct DynamicLibPath {
    uint32_t type;  // DynamicLibPathType
    char* path;     // owned
};
struct DynamicLibPathList {
    uint32_t kind;  // DynamicLibKind
    uint32_t count;
    DynamicLibPath* paths[MAX_DYNAMIC_LIBS];
};

// Records owned by a configuration and defined by the subsystems that fill
// them.  Each owner adds its release to VeltoConfigFree.
struct OutputDeclaration;
struct PreprocDeclaration;
struct RuleStateEntry;
struct ClassificationEntry;
struct ReferenceSystemNode;
struct GHashTable;
struct XHashTable;
struct DetectionSettings;
struct EventQueueSettings;
struct EventQueue;
struct FuncNode;
struct FuncDataNode;
struct EventFilterSettings;
struct RateFilterSettings;
struct DetectionFilterSettings;
struct PtrList;
struct RuleListNode;
struct RuleTypeOutputs;
struct RuleMatchQueue;
struct RulePortTables;
struct PortRuleMap;
struct PolicyMap;
struct VarEntry;

struct PreprocEvalNode;
struct ReassemblyFuncNode;

struct PolicyConfig {
    PreprocDeclaration* preproc_declarations;
    VarEntry* variables;
    uint32_t variables_initialized;
    GHashTable* port_var_table;           // PortVarTable (kvutil/port_var.h)
    GHashTable* unnamed_port_var_table;   // PortVarTable
    PreprocEvalNode* preproc_eval_funcs;  // sorted by priority
    ReassemblyFuncNode* reassembly_funcs;
    uint32_t preproc_proto_mask;
    GHashTable* preproc_rule_options;
    uint32_t num_preprocs;
    uint32_t policy_mode;  // 1 tap, 2 inline
    uint32_t preproc_bit_mask;
    uint16_t policy_id;
    char* policy_version;
    uint32_t checksum_flags;
    uint32_t checksum_flags_set;
    uint32_t checksum_drop_flags;
    uint32_t checksum_drop_flags_set;
    uint32_t decoder_alert_flags;
    uint32_t decoder_drop_flags;
    // Where stream tracking sets the two aside while it decodes stored
    // packets again, so that they raise no decoder alert or drop twice.
    uint32_t saved_decoder_alert_flags;
    uint32_t saved_decoder_drop_flags;
    uint8_t decoder_rule_present[DECODER_RULE_PRESENT_COUNT];  // sids 400 to 405
};

struct VeltoConfig {
    uint32_t run_mode;
    uint32_t mode_flags;
    uint32_t run_flags;
    uint32_t output_flags;
    uint32_t logging_flags;
    int32_t reopen_log_on_reset;
    int32_t no_log;
    int32_t no_alert;
    uint32_t checksum_flags;
    uint32_t checksum_flags_set;
    uint32_t checksum_drop_flags;
    uint32_t checksum_drop_flags_set;
    uint32_t event_id_base;  // the -G identifier shifted left by 16
    int32_t snaplen;         // -1 until set
    uint64_t packet_count;   // PACKET_COUNT_UNLIMITED for none
    // Read for every packet: together after the first line, which holds the
    // run, output and checksum flags, so a packet touches a few lines of the
    // configuration instead of one per field.
    uint64_t exit_check;       // 0 off
    uint8_t any_port_ignored;  // set with the first entry of ignore_ports
    uint8_t min_ttl;
    uint32_t active_dynamic_count;
    int32_t num_rule_types;
    uint32_t num_policies;
    uint64_t tagged_packet_limit;
    DetectionSettings* detection;
    EventQueueSettings* event_queue_settings;
    EventFilterSettings* event_filter_settings;
    RateFilterSettings* rate_filter_settings;
    DetectionFilterSettings* detection_filter_settings;
    EventQueue** event_queues;
    RuleMatchQueue* rule_match_queue;
    PortRuleMap* ip_rule_map;
    PortRuleMap* tcp_rule_map;
    PortRuleMap* udp_rule_map;
    PortRuleMap* icmp_rule_map;
    PolicyMap* policy_map;
    PolicyConfig** policies;  // indexed by policy id
    uint8_t ip_proto_has_rules[IP_PROTOCOL_COUNT];
    PtrList* ip_proto_rules[IP_PROTOCOL_COUNT];
    char* dynamic_rules_dump_path;
    DynamicLibPathList* dyn_engines;
    DynamicLibPathList* dyn_rules;
    DynamicLibPathList* dyn_preprocs;
    char pid_path[PID_PATH_SIZE];
    uint32_t homenet;  // network byte order
    uint32_t homenet_mask;
    uint32_t obfuscation_net;
    uint32_t obfuscation_mask;  // inverted netmask
    uint32_t ipv6_frag_timeout;
    uint32_t ipv6_max_frag_sessions;
    uint8_t flowbits_size;
    char pid_filename[PID_FILE_NAME_SIZE];
    char pidfile_suffix[PID_FILE_SUFFIX_SIZE];
    char* log_dir;
    char* interface;
    char* bpf_file;
    char* pcap_log_file;
    char* chroot_dir;
    char* alert_file;
    char* perfmon_file;
    char* bpf_filter;
    char* read_bin_file;
    int32_t local_time_zone_seconds;
    uint8_t ignore_ports[IGNORED_PORTS_SIZE];  // IP protocol per port, 0 for none
    int64_t pcre_match_limit;
    int64_t pcre_match_limit_recursion;
    int32_t user_id;  // -1 none
    int32_t group_id;
    uint32_t file_mask;  // umask, 0 none
    uint32_t default_rule_state;
    OutputDeclaration* output_declarations;
    OutputDeclaration* rule_type_output_declarations;
    uint32_t asn1_mem;
    RuleStateEntry* rule_state_list;
    ClassificationEntry* classifications;
    ReferenceSystemNode* references;
    GHashTable* so_rule_otn_map;
    GHashTable* otn_map;
    FuncDataNode* post_config_funcs;
    FuncNode* config_check_funcs;
    RuleListNode* rule_lists;
    RuleTypeOutputs* alert_outputs;
    RuleTypeOutputs* log_outputs;
    RuleTypeOutputs* pass_outputs;
    RuleTypeOutputs* activation_outputs;
    RuleTypeOutputs* dynamic_outputs;
    RuleTypeOutputs* drop_outputs;
    FuncDataNode* output_post_config_funcs;
    MultiSearchQueueStats mpse_queue_stats;
    RulePortTables* port_tables;
    XHashTable* detection_option_table;
    XHashTable* detection_option_tree_table;
    char* policy_version_buffer;
};

extern VeltoConfig* cmdline_config;
extern VeltoConfig* current_config;
extern VeltoConfig* parse_config;
extern uint32_t parse_policy_id;
extern uint32_t runtime_policy_id;

// New configuration with the engine's defaults (no policies yet).  Can't
// fail: allocation failure ends the process.  Release with VeltoConfigFree.
VeltoConfig* VeltoConfigNew();
// New policy record with the default policy's decoder and checksum defaults
// and an empty registry of preprocessor rule options.
PolicyConfig* PolicyConfigNew();
// The registry of preprocessor-defined rule options of one policy
// (detection-plugins/vp_preprocopt.h): 10 rows, keys copied, entries freed
// with free; nullptr when memory runs out.  The policy record frees it; the
// release accepts nullptr.
GHashTable* NewPreprocOptionTable();
void FreePreprocOptionTable(GHashTable* table);
// Appends a policy record to the configuration's array, which takes it over;
// its id is its index.  Can't fail.
void VeltoConfigAddPolicy(VeltoConfig* config, PolicyConfig* policy);
// Releases the configuration and everything it owns; nothing for nullptr.
void VeltoConfigFree(VeltoConfig* config);

// What detection owns in a configuration (its settings, rule tables, event
// queues and filters) is made, merged and released through the functions of
// this record, which detection exports (kDetectionConfigParts, fpcreate.h)
// and the driver installs at start-up (InstallEngineHooks): the code of the
// records names nothing of detection.
struct DetectionConfigParts {
    // Gives `config` new detection settings set to the search method word:
    // 0, or nonzero for a word that names no method (the settings stay).
    int (*set_search_method)(VeltoConfig* config, const char* method);
    // The command line's search method, when it gave one, into the parsed
    // configuration (see MergeCommandLineConfig).
    void (*merge_search_method)(const VeltoConfig* command_line, VeltoConfig* parsed);
    // Releases what detection owns in the configuration.
    void (*release)(VeltoConfig* config);
};
extern const DetectionConfigParts* detection_config_parts;

// The configuration in force as the messages and the alert file read it
// (message_routing, messages_alloc.h; alert_file_settings, alert_file.h):
// the driver installs these at start-up.  Without a configuration in force:
// routing 0, and the default log directory and umask.
struct AlertFileSettings;
uint32_t MessageRoutingInForce();
AlertFileSettings AlertFileSettingsInForce();

// Merges the command-line configuration into the parsed one (or, without a
// parsed one, completes the command-line one) and returns the configuration
// to put in force; the caller keeps both.  Fatal without a command-line
// configuration.
VeltoConfig* MergeCommandLineConfig(VeltoConfig* command_line, VeltoConfig* parsed);

// Deep copy of a library list (nullptr for nullptr); release with
// FreeDynamicLibPaths, which accepts nullptr.
DynamicLibPathList* CopyDynamicLibPaths(const DynamicLibPathList* list);
void FreeDynamicLibPaths(DynamicLibPathList* list);
