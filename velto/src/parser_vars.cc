// Variables of the configuration language: `var` and `portvar`, the -S
// variables, the interface address variables and the expansion of $NAME
// references.
//
// Each policy has its own plain variables (a circular list headed by the
// policy's `variables`) and port variables (its port variable table).  A
// variable's id lets rule headers that name the same value share one header;
// an id is shared only while both variables keep the values they had when
// the sharing was made, so every redefinition takes a new id.
#include <pcap.h>
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "command_line.h"
#include "kvutil/addrlist.h"
#include "kvutil/parse_services.h"
#include "kvutil/str_search.h"
#include "messages_alloc.h"
#include "parser.h"
#include "parser_portvar.h"
#include "velto_config.h"

namespace {

// A configuration without policies (a bare record, as the foundation
// library's tests use) keeps its plain variables here instead.
VarEntry* unattached_variables = nullptr;
uint32_t unattached_next_id = 1;

struct InterfaceAddress {
    char name[128];
    uint8_t network[4];
    uint8_t netmask[4];
};
InterfaceAddress interface_cache[INTERFACE_ADDRESS_VARS_MAX];
int interface_cache_count = 0;

bool IsPortVariableName(const char* name) {
    return strstr(name, "_PORT") != nullptr || strstr(name, "PORT_") != nullptr;
}

PolicyConfig* ParsedPolicy(VeltoConfig* config) {
    if (config == nullptr || parse_policy_id >= config->num_policies) {
        return nullptr;
    }
    return config->policies[parse_policy_id];
}

VarEntry** VariableHead(VeltoConfig* config) {
    PolicyConfig* policy = ParsedPolicy(config);
    return policy != nullptr ? &policy->variables : &unattached_variables;
}

uint32_t NextVariableId(VeltoConfig* config) {
    PolicyConfig* policy = ParsedPolicy(config);
    uint32_t* counter = policy != nullptr ? &policy->variables_initialized : &unattached_next_id;
    if (*counter == 0) {
        *counter = 1;
    }
    return (*counter)++;
}

PortVarTable* PortTableOf(VeltoConfig* config) {
    PolicyConfig* policy = ParsedPolicy(config);
    return policy != nullptr ? policy->port_var_table : nullptr;
}

void FreeVarEntry(VarEntry* entry) {
    free(entry->name);
    free(entry->value);
    if (entry->addr_list != nullptr) {
        IpAddrListFreeNodes(entry->addr_list);
        free(entry->addr_list);
    }
    free(entry);
}

// The value of a reference in the policy being parsed: a port variable
// stands for its own name; nullptr when nothing of that name exists.
const char* ReferenceValue(VeltoConfig* config, const char* name) {
    PortVarTable* ports = PortTableOf(config);
    if (ports != nullptr && PortVarTableHasName(ports, name)) {
        return name;
    }
    VarEntry* entry = FindVariable(config, name);
    return entry != nullptr ? entry->value : nullptr;
}

[[noreturn]] void UndefinedReference(const char* operator_text, const char* name,
                                     const char* default_text) {
    if (operator_text != nullptr && *operator_text == '?') {
        ReportError("%s(%d): ", parse_file_name != nullptr ? parse_file_name : "", parse_file_line);
        if (default_text[0] != '\0') {
            ReportFatal("%s\n", default_text);
        }
        ReportFatal("Undefined variable \"%s\".\n", name);
    }
    ReportParseFatal("Undefined variable name: %s.", name);
}

// Resolves one reference text (NAME, NAME:-default, NAME:?message).
const char* ResolveReference(VeltoConfig* config, char* reference) {
    char* colon = strchr(reference, ':');
    const char* operator_text = nullptr;
    const char* default_text = "";
    if (colon != nullptr) {
        *colon = '\0';
        operator_text = colon + 1;
        if (*operator_text != '\0') {
            default_text = operator_text + 1;
        }
    }
    const char* value = ReferenceValue(config, reference);
    bool has_value = value != nullptr && value[0] != '\0';
    if (operator_text != nullptr && *operator_text == '-') {
        if (has_value) {
            return value;
        }
        if (default_text[0] == '\0') {
            ReportParseFatal("Undefined variable name: %s.", reference);
        }
        return default_text;
    }
    if (!has_value) {
        UndefinedReference(operator_text, reference, default_text);
    }
    return value;
}

bool IsNameCharacter(char c) {
    return isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Reads the reference after a '$' at `start` into `reference`; returns the
// position after it, or nullptr when the reference text reached its limit
// with text still following (then it is no reference at all).
const char* ReadReference(const char* start, char* reference) {
    bool parenthesised = *start == '(';
    const char* cursor = parenthesised ? start + 1 : start;
    int length = 0;
    for (;;) {
        if (*cursor == '\0') {
            break;
        }
        if (length == VARIABLE_REFERENCE_MAX) {
            return nullptr;
        }
        if (parenthesised && *cursor == ')') {
            cursor++;
            break;
        }
        if (!parenthesised && !IsNameCharacter(*cursor)) {
            break;
        }
        reference[length++] = *cursor++;
    }
    reference[length] = '\0';
    return cursor;
}

void SplitVariableLine(const char* argument, char*** words) {
    int count = 0;
    *words = str_split(argument, " \t", 0, &count, 0);
    if (count != 2) {
        char first[REPORT_BUFFER_SIZE];
        BoundedStrcpy(first, count > 0 ? (*words)[0] : "", sizeof first);
        str_split_free(words, count);
        ReportParseFatal("Missing argument to %s", first);
    }
}

bool IsCommandLineVar(const char* name) {
    for (const CommandLineVar* var = command_line_vars; var != nullptr; var = var->next) {
        if (strcasecmp(var->name, name) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

VarEntry* FindVariable(VeltoConfig* config, const char* name) {
    VarEntry* head = *VariableHead(config);
    if (head == nullptr || name == nullptr) {
        return nullptr;
    }
    VarEntry* entry = head;
    do {
        if (strcasecmp(entry->name, name) == 0) {
            return entry;
        }
        entry = entry->next;
    } while (entry != head);
    return nullptr;
}

const char* SubstituteVariables(VeltoConfig* config, const char* text) {
    if (text == nullptr || text[0] == '\0' || strchr(text, '$') == nullptr) {
        return text;
    }
    static char output[VARIABLE_EXPANSION_SIZE];
    const size_t limit = sizeof output - 1;
    size_t length = 0;
    bool quoted = false;
    const char* cursor = text;
    while (*cursor != '\0' && length < limit) {
        char c = *cursor;
        if (c == '"') {
            quoted = !quoted;
        }
        if (c != '$' || quoted) {
            output[length++] = c;
            cursor++;
            continue;
        }
        char reference[VARIABLE_REFERENCE_MAX + 1];
        const char* after = ReadReference(cursor + 1, reference);
        if (after == nullptr) {
            output[length++] = c;
            cursor++;
            continue;
        }
        const char* value = ResolveReference(config, reference);
        for (; *value != '\0' && length < limit; value++) {
            output[length++] = *value;
        }
        if (*value != '\0') {
            break;
        }
        cursor = after;
    }
    if (length == limit && *cursor != '\0') {
        // A cut expansion would be parsed as some other, shorter text.
        ReportParseFatal(
            "Variable expansion greater than or equal to %u characters which is more than the parser is willing to handle.",
            static_cast<unsigned>(VARIABLE_EXPANSION_SIZE));
    }
    output[length] = '\0';
    return output;
}

void CheckVariableTypeClash(VeltoConfig* config, const char* name, int kind) {
    if (kind == 1 || IsPortVariableName(name)) {
        if (FindVariable(config, name) != nullptr) {
            ReportParseFatal(
                "Can not redefine variable name %s to be of type 'portvar'. Use a different name.",
                name);
        }
        return;
    }
    PortVarTable* ports = PortTableOf(config);
    if (ports != nullptr && PortVarTableHasName(ports, name)) {
        ReportParseFatal(
            "Can not redefine variable name %s to be of type 'var'. Use a different name.", name);
    }
}

VarEntry* DefineVariable(VeltoConfig* config, const char* name, const char* value) {
    if (value == nullptr) {
        ReportParseFatal(
            "Bad value in variable definition!  Make sure you don't have a \"$\" in the var name.");
    }
    // A value naming another variable ("$A") shares that variable's id, so
    // rules on either name can share one header.
    VarEntry* shared = value[0] != '\0' ? FindVariable(config, value + 1) : nullptr;
    if (shared != nullptr && strcmp(shared->name, value + 1) != 0) {
        shared = nullptr;  // the sharing test is byte for byte
    }
    uint32_t shared_id = shared != nullptr ? shared->id : 0;
    const char* expanded = SubstituteVariables(config, value);
    CheckVariableTypeClash(config, name, 0);
    VarEntry* existing = FindVariable(config, name);
    if (existing != nullptr) {
        free(existing->value);
        existing->value = DupStringOrDie(expanded);
        ReportInfo("Var '%s' redefined\n", existing->name);
        // The old id and cached address list describe the old value; keeping
        // them would let rules on this variable share a header with rules on
        // a variable that still holds that old value.
        existing->id = shared != nullptr && shared != existing ? shared_id : NextVariableId(config);
        if (existing->addr_list != nullptr) {
            IpAddrListFreeNodes(existing->addr_list);
            free(existing->addr_list);
            existing->addr_list = nullptr;
        }
        return existing;
    }
    auto* entry = static_cast<VarEntry*>(ZeroAlloc(sizeof(VarEntry)));
    entry->name = DupStringOrDie(name);
    entry->value = DupStringOrDie(expanded);
    entry->id = shared != nullptr ? shared_id : NextVariableId(config);
    VarEntry** head = VariableHead(config);
    if (*head == nullptr) {
        entry->prev = entry;
        entry->next = entry;
        *head = entry;
    } else {
        entry->prev = *head;
        entry->next = (*head)->next;
        (*head)->next->prev = entry;
        (*head)->next = entry;
    }
    return entry;
}

void DefinePortVar(VeltoConfig* config, const char* name, const char* value) {
    CheckVariableTypeClash(config, name, 1);
    PortVarTable* table = PortTableOf(config);
    if (table == nullptr) {
        ReportFatal("%s(%d) No policy is being parsed for port variable %s.\n", __FILE__, __LINE__,
                    name);
    }
    PortVarDefineInTable(table, name, value);
}

void DefineVariableByName(VeltoConfig* config, const char* name, const char* value) {
    if (IsPortVariableName(name)) {
        DefinePortVar(config, name, value);
    } else {
        DefineVariable(config, name, value);
    }
}

namespace {

// The reader's services to the foundation library's list parsers, installed
// when the program starts.
const ParseHooks kReaderHooks = {
    .variable_value = LookupVarValue,
    .file_name = [] { return parse_file_name; },
    .file_line = [] { return parse_file_line; },
};
[[maybe_unused]] const bool reader_hooks_installed = (SetParseHooks(&kReaderHooks), true);

}  // namespace

const char* LookupVarValue(const char* name) {
    if (parse_config == nullptr) {
        return nullptr;
    }
    VarEntry* entry = FindVariable(parse_config, name);
    if (entry == nullptr || entry->value == nullptr || entry->value[0] == '\0') {
        ReportParseFatal("Undefined variable name: %s.", name == nullptr ? "" : name);
    }
    return entry->value;
}

void OnKeywordVar(VeltoConfig* config, uint32_t, const char* argument) {
    char** words = nullptr;
    SplitVariableLine(argument, &words);
    if (!IsCommandLineVar(words[0])) {
        DefineVariableByName(config, words[0], words[1]);
    }
    str_split_free(&words, 2);
}

void OnKeywordPortvar(VeltoConfig* config, uint32_t, const char* argument) {
    char** words = nullptr;
    SplitVariableLine(argument, &words);
    if (!IsCommandLineVar(words[0])) {
        DefinePortVar(config, words[0], words[1]);
    }
    str_split_free(&words, 2);
}

void DefineCommandLineVars(VeltoConfig* config) {
    for (const CommandLineVar* var = command_line_vars; var != nullptr; var = var->next) {
        DefineVariableByName(config, var->name, var->value);
    }
}

void DefineInterfaceAddressVar(VeltoConfig* config, const char* interface, const uint8_t* address,
                               const uint8_t* netmask) {
    if (address == nullptr || address[0] == 0) {
        return;
    }
    char name[sizeof interface_cache[0].name + sizeof "_ADDRESS"];
    char value[sizeof "255.255.255.255/255.255.255.255"];
    BoundedPrintf(name, sizeof name, "%s_ADDRESS", interface);
    BoundedPrintf(value, sizeof value, "%d.%d.%d.%d/%d.%d.%d.%d", address[0], address[1],
                  address[2], address[3], netmask[0], netmask[1], netmask[2], netmask[3]);
    DefineVariable(config, name, value);
}

void DefineInterfaceAddressVars(VeltoConfig* config) {
    if (interface_cache_count == 0) {
        char error[PCAP_ERRBUF_SIZE] = "";
        pcap_if_t* devices = nullptr;
        if (pcap_findalldevs(&devices, error) != 0) {
            return;
        }
        for (pcap_if_t* device = devices; device != nullptr; device = device->next) {
            bpf_u_int32 network = 0;
            bpf_u_int32 netmask = 0;
            if (pcap_lookupnet(device->name, &network, &netmask, error) != 0) {
                continue;
            }
            if (interface_cache_count == INTERFACE_ADDRESS_VARS_MAX) {
                break;
            }
            InterfaceAddress& entry = interface_cache[interface_cache_count++];
            BoundedStrcpy(entry.name, device->name, sizeof entry.name);
            memcpy(entry.network, &network, sizeof entry.network);  // network order
            memcpy(entry.netmask, &netmask, sizeof entry.netmask);
        }
        pcap_freealldevs(devices);
    }
    for (int i = 0; i < interface_cache_count; i++) {
        DefineInterfaceAddressVar(config, interface_cache[i].name, interface_cache[i].network,
                                  interface_cache[i].netmask);
    }
}

void FreeVariableList(VarEntry* head) {
    if (head == nullptr) {
        return;
    }
    head->prev->next = nullptr;
    while (head != nullptr) {
        VarEntry* next = head->next;
        FreeVarEntry(head);
        head = next;
    }
}

void CreatePortVarTables(PolicyConfig* policy) {
    FreeVariableList(policy->variables);
    policy->variables = nullptr;
    policy->variables_initialized = 1;
    PortVarTableRelease(policy->port_var_table);
    policy->port_var_table = PortVarTableCreate();
    if (policy->port_var_table == nullptr) {
        ReportFatal("%s(%d) Failed to create port variable tables.\n", __FILE__, __LINE__);
    }
}

void FreePolicyVariables(VeltoConfig* config) {
    for (uint32_t i = 0; config != nullptr && i < config->num_policies; i++) {
        PolicyConfig* policy = config->policies[i];
        FreeVariableList(policy->variables);
        policy->variables = nullptr;
        PortVarTableRelease(policy->port_var_table);
        policy->port_var_table = nullptr;
    }
}
