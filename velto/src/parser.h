// The configuration file reader, its top-level keywords, variables and the
// policy directives.
//
// A configuration is read twice over the same files: the configuration pass
// (ParseRulesFile) builds a new VeltoConfig from `config` directives,
// variables, bindings, declarations and rule types; the rules pass
// (BuildRuleChains), run after the command line has been merged in, builds
// the rules.  Every error is fatal through ReportParseFatal and names the
// file and line (parse_file_name, parse_file_line).  One parse at a time:
// the position, the policy being parsed and the expansion buffer are
// process-wide.
#pragma once

#include <cstdint>
#include <cstdio>

#include "messages_alloc.h"
#include "parse_report.h"

struct VeltoConfig;
struct PolicyConfig;
struct DynamicLibPathList;
struct IpAddrList;

// Reader limits: a read takes at most 32767 characters (line end included),
// a joined continued line at most 65533, a variable expansion 65534.
inline constexpr int CONFIG_LINE_READ_SIZE = 32768;
inline constexpr int CONFIG_JOINED_LINE_LIMIT = 65535;
inline constexpr int VARIABLE_EXPANSION_SIZE = 65535;
inline constexpr int VARIABLE_REFERENCE_MAX = 127;
// Includes open at once; a deeper chain is refused rather than running the
// process out of descriptors or stack.
inline constexpr int INCLUDE_DEPTH_MAX = 64;
inline constexpr int INTERFACE_ADDRESS_VARS_MAX = 128;
// Items of one `config binding` list.
inline constexpr int BINDING_ITEMS_MAX = 512;
inline constexpr int VLAN_ID_MAX = 4095;

// Policy modes (PolicyConfig::policy_mode).
inline constexpr uint32_t POLICY_MODE_TAP = 1;
inline constexpr uint32_t POLICY_MODE_INLINE = 2;

// 0 in the configuration pass, 1 in the rules pass.
extern int parse_rules_pass;
// Indices of the rules of the configuration being built; remade by every
// configuration pass.
struct RuleIndexMap;
extern RuleIndexMap* rule_index_map;

// One top-level keyword: the pass that reads it, whether its argument is
// expanded first, whether only the default policy reads it, and its handler
// (nullptr only for `ruletype`, whose block the reader reads itself).
enum KeywordPass : int { PASS_CONFIGURATION = 0, PASS_RULES = 1, PASS_BOTH = 2 };
using TopLevelKeywordHandler = void (*)(VeltoConfig* config, uint32_t policy_id,
                                        const char* argument);
struct TopLevelKeyword {
    const char* name;
    int pass;
    int expand;
    int default_only;
    TopLevelKeywordHandler handler;
};

// Rules, rule types, the filters and the rule state belong to detection,
// which hands the reader this record (kRuleReader, rules.h); the driver
// installs it at start-up (InstallEngineHooks).
struct RuleReader {
    // Detection's keywords (the rule keywords, the filters, rule_state),
    // searched after the reader's own; the table ends with a row without name.
    const TopLevelKeyword* keywords;
    // A line of the rules pass whose keyword is in no table: a rule of a
    // declared rule type.  Fatal for an unknown type.
    void (*declared_type_rule)(VeltoConfig* config, const char* keyword, const char* argument);
    // A `ruletype` block read in the default policy's configuration pass,
    // from the line after the keyword on (through ReadNextConfigLine).
    void (*rule_type_block)(VeltoConfig* config, FILE* file, const char* argument);
    // Before a configuration pass: the rule records and built-in rule types.
    void (*prepare)(VeltoConfig* config);
    // At the end of the rules pass: the rule chains.
    void (*finish)(VeltoConfig* config);
    // What FreeParsedConfig releases of detection: the rule records and
    // types, the classification and reference lists.
    void (*release)(VeltoConfig* config);
};
extern const RuleReader* rule_reader;

// One plain variable of a policy; the entries form a circular doubly linked
// list whose first entry is the policy's `variables` head.
struct VarEntry {
    char* name;             // as written
    char* value;            // already expanded
    IpAddrList* addr_list;  // cached parse of the value as a rule address; owned
    uint32_t id;            // identifies the value for rule-header sharing; never 0
    VarEntry* prev;
    VarEntry* next;
};

// The configuration pass over `path` (the -c file) and every bound policy
// file: a new configuration, which the caller owns.  Without a path the
// result holds only the default policy.  Errors are fatal.
VeltoConfig* ParseRulesFile(const char* path);
// The rules pass over the same files; nothing for an absent configuration
// or when there is no main file.
void BuildRuleChains(VeltoConfig* config);
// Reads one file completely for `policy_id`, dispatching every keyword line.
// Fatal when the file cannot be opened or is already being read.
void ReadConfigurationFile(VeltoConfig* config, uint32_t policy_id, const char* path);
// The next line of `file` that is neither blank nor a comment, with its
// trailing white space cut: a new string the caller frees, or nullptr at the
// end of the file.  Counts the lines it reads.
char* ReadNextConfigLine(FILE* file);
// The `include` handler: reads `path`, or the main configuration directory
// followed by `path` when `path` names nothing.  Also reads bound policy
// files.
void OnKeywordInclude(VeltoConfig* config, uint32_t policy_id, const char* path);
// "%s(%d) %s\n" with the file and line (or "%s\n" outside a file) through
// ReportInfo; the text is cut to 1023 characters.
void ReportParseWarning(const char* format, ...) VELTO_PRINTF(1, 2);
// Replaces, in place, every ',' outside square brackets by `separator` and
// returns the first non-blank character.  With a keyword, a text already
// holding the separator is fatal.
char* ReplaceTopLevelCommas(char* text, char separator, const char* keyword);
// Appends one library entry ("path", "file path" or "directory path"; none
// means the working directory) to `list`; fatal for a full list, a bad
// specifier or a path that does not exist.
void ParseDynamicLibSpec(DynamicLibPathList* list, const char* specifier, const char* keyword);
// Releases what the reader adds to a configuration (variables, port
// variable tables, the policy map, rule types and the classification and
// reference lists); the rest goes with VeltoConfigFree.  Accepts nullptr.
void FreeParsedConfig(VeltoConfig* config);
// The main configuration directory: the main path up to its last '/', or
// "./" (a new string).
char* MainConfigDirectory(const char* main_path);

// --- Variables -----------------------------------------------------------

void OnKeywordVar(VeltoConfig* config, uint32_t policy_id, const char* argument);
void OnKeywordPortvar(VeltoConfig* config, uint32_t policy_id, const char* argument);
// Defines `name` in the policy being parsed; fatal on a bad value or a
// clash with a variable of the other kind.  The entry stays the policy's.
VarEntry* DefineVariable(VeltoConfig* config, const char* name, const char* value);
void DefinePortVar(VeltoConfig* config, const char* name, const char* value);
// kind 0 plain, 1 port: fatal when `name` exists as the other kind.
void CheckVariableTypeClash(VeltoConfig* config, const char* name, int kind);
// The plain variable `name` (any case) of the policy being parsed, or nullptr.
VarEntry* FindVariable(VeltoConfig* config, const char* name);
// Expands $NAME, $(NAME), $(NAME:-default) and $(NAME:?message) outside
// double quotes.  The result lives in one static buffer until the next call
// (the text itself when there is nothing to expand).  Undefined names are
// fatal.
const char* SubstituteVariables(VeltoConfig* config, const char* text);
// Defines NAME_ADDRESS for every capture device with an IPv4 network; the
// device list is read once per process and cached.
void DefineInterfaceAddressVars(VeltoConfig* config);
void DefineInterfaceAddressVar(VeltoConfig* config, const char* interface, const uint8_t* address,
                               const uint8_t* netmask);
// Defines every -S variable in the policy being parsed.
void DefineCommandLineVars(VeltoConfig* config);
// Fresh variable list, id counter and port variable table for a policy.
void CreatePortVarTables(PolicyConfig* policy);
void FreeVariableList(VarEntry* head);
void FreePolicyVariables(VeltoConfig* config);

// --- Policy directives ---------------------------------------------------

void ApplyConfigBinding(VeltoConfig* config, const char* value);
void ApplyConfigPolicyId(VeltoConfig* config, const char* value);
void ApplyConfigPolicyMode(VeltoConfig* config, const char* value);
void ApplyConfigPolicyVersion(VeltoConfig* config, const char* value);
void FreePolicyVersion(PolicyConfig* policy);

// The path of the main configuration file of the parse in progress, or
// nullptr when there is none.
const char* MainConfigPath();
