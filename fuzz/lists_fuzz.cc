// Fuzz target for the port-list and address-list languages of rule headers
// and `portvar`/`var` values.
//
// Input: one selector byte (even: port list, odd: address list), then the
// list text.  A few variables of each kind are defined, so references,
// nesting and negation of variables are reached.  Refused texts end in the
// fatal path, which the target turns into a return (SetFatalHandler).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kvutil/addrlist.h"
#include "kvutil/port_object.h"
#include "kvutil/port_var.h"
#include "messages_alloc.h"
#include "parser.h"
#include "parser_portvar.h"
#include "velto_config.h"

namespace {

struct FatalEnd {};

[[noreturn]] void ThrowFatal(const char*) {
    throw FatalEnd{};
}

VeltoConfig* config = nullptr;
PortVarTable* ports = nullptr;

void DefineVariables() {
    config = VeltoConfigNew();
    VeltoConfigAddPolicy(config, PolicyConfigNew());
    config->logging_flags |= LOGGING_FLAG_QUIET;
    current_config = config;
    parse_config = config;
    parse_policy_id = 0;
    DefineVariable(config, "HOME_NET", "[10.0.0.0/8,192.168.1.0/24]");
    DefineVariable(config, "EXTERNAL_NET", "!$HOME_NET");
    DefineVariable(config, "DNS_SERVERS", "[$HOME_NET,!10.1.1.1]");
    ports = PortVarTableCreate();
    PortVarDefineInTable(ports, "HTTP_PORTS", "[80,8080:8090]");
    PortVarDefineInTable(ports, "SHELLCODE_PORTS", "!80");
    PortVarDefineInTable(ports, "ORACLE_PORTS", "[1521:,$HTTP_PORTS]");
}

void ParsePorts(const std::string& text) {
    PortParseState state{};
    PortObject* object = PortObjectFromText(ports, &state, "fuzz", text.c_str(), 0);
    if (object != nullptr) {
        PortObjectDelete(object);
    }
}

void ParseAddresses(const std::string& text) {
    IpAddrList* list = IpAddrListNew(text.c_str());
    if (list != nullptr) {
        IpAddrListContains(list, 0x0100000a);
        IpAddrListFreeNodes(list);
        free(list);
    }
}

}  // namespace

extern "C" const char* __asan_default_options() {
    // A refused text leaves what it had allocated behind, as the program
    // would at its exit; only the sanitizers' other checks apply.
    return "detect_leaks=0";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetFatalHandler(ThrowFatal);
    DefineVariables();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (text.find('\0') != std::string::npos) {
        return 0;  // configuration lines are C strings
    }
    try {
        if (data[0] % 2 == 0) {
            ParsePorts(text);
        } else {
            ParseAddresses(text);
        }
    } catch (const FatalEnd&) {
    }
    return 0;
}
