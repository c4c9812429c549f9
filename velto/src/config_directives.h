// Handlers of the `config` directives that the command line shares with the
// configuration file, and the setters of the command-line-only options.
//
// Every handler takes the configuration to change and the directive's value
// (nullptr when none was given).  Bad values are fatal through
// ReportParseFatal, so inside a file they name the file and line.
#pragma once

#include <cstddef>
#include <cstdint>

struct VeltoConfig;

using ConfigDirectiveHandler = void (*)(VeltoConfig* config, const char* value);

// One row of a directive table: the name, whether a value is required,
// whether it may be given once per policy only, whether only the default
// policy takes it (other policies skip it silently), and its handler.
struct ConfigDirective {
    const char* name;
    int args_required;
    int once;
    int default_only;
    ConfigDirectiveHandler handler;
};

// The `config` keyword: "name[: value]" looked up in the reader's directive
// table, then in the registered ones, whose rules (value required, once per
// policy, default policy only) are enforced before the directive's handler
// runs.  Errors are fatal.
void OnKeywordConfig(VeltoConfig* config, uint32_t policy_id, const char* argument);
// Forgets which directives the policy being parsed has used.
void ClearConfigDirectiveMarks();
// Directives whose records belong above the reader (detection's settings,
// filters, event queue, rule order, classifications and references) come in
// a table their owner registers at start-up (through InstallEngineHooks);
// they are searched after the reader's own, by the same rules.  The table
// must outlive the process; registering it again changes nothing.  Fatal
// beyond 4 tables or 16 rows in one.
void RegisterConfigDirectives(const ConfigDirective* directives, size_t count);
// A whole number in `base` (0 for C prefixes), errno cleared first: false for
// a range error, an empty text or anything left after the number.
bool ParseConfigSigned(const char* text, int base, long* value);

// Flag directives: the value, when given, is ignored.
void ApplyConfigAlertWithInterfaceName(VeltoConfig* config, const char* value);
void ApplyConfigDaemon(VeltoConfig* config, const char* value);
void ApplyConfigDecodeDataLink(VeltoConfig* config, const char* value);
void ApplyConfigDumpCharsOnly(VeltoConfig* config, const char* value);
void ApplyConfigDumpPayload(VeltoConfig* config, const char* value);
void ApplyConfigDumpPayloadVerbose(VeltoConfig* config, const char* value);
void ApplyConfigNoLog(VeltoConfig* config, const char* value);
void ApplyConfigNoPromisc(VeltoConfig* config, const char* value);
void ApplyConfigObfuscate(VeltoConfig* config, const char* value);
void ApplyConfigQuiet(VeltoConfig* config, const char* value);
void ApplyConfigShowYear(VeltoConfig* config, const char* value);
void ApplyConfigUtc(VeltoConfig* config, const char* value);
void ApplyConfigVerbose(VeltoConfig* config, const char* value);

// Names kept only when none is set yet, so the first value wins.
void ApplyConfigLogdir(VeltoConfig* config, const char* value);
void ApplyConfigInterface(VeltoConfig* config, const char* value);
void ApplyConfigChroot(VeltoConfig* config, const char* value);
void ApplyConfigBpfFile(VeltoConfig* config, const char* value);

// Checksum words ("all", "none", "ip", "noip", ...): into the policy being
// parsed when the configuration has policies, else into the configuration.
void ApplyConfigChecksumMode(VeltoConfig* config, const char* value);
void ApplyConfigChecksumDrop(VeltoConfig* config, const char* value);
// Flag word of up to 10 blank-separated checksum words; nullptr gives all.
uint32_t ParseChecksumFlags(const char* text);

void ApplyConfigReferenceNet(VeltoConfig* config, const char* value);  // a.b.c.d/N
void ApplyConfigSnaplen(VeltoConfig* config, const char* value);       // 0 or 68..65535
void ApplyConfigPktCount(VeltoConfig* config, const char* value);      // 0..4294967295
void ApplyConfigUmask(VeltoConfig* config, const char* value);         // 0..0777
void ApplyConfigSetUid(VeltoConfig* config, const char* value);        // name or number
void ApplyConfigSetGid(VeltoConfig* config, const char* value);        // name or number
void ApplyConfigDumpDynamicRulesPath(VeltoConfig* config, const char* value);

void ApplyConfigAlertfile(VeltoConfig* config, const char* value);
void ApplyConfigAsn1(VeltoConfig* config, const char* value);
void ApplyConfigDefaultRuleState(VeltoConfig* config, const char* value);
void ApplyConfigFlowbitsSize(VeltoConfig* config, const char* value);
void ApplyConfigIgnorePorts(VeltoConfig* config, const char* value);
void ApplyConfigIpv6Frag(VeltoConfig* config, const char* value);
void ApplyConfigLayer2Resets(VeltoConfig* config, const char* value);
void ApplyConfigMinTtl(VeltoConfig* config, const char* value);
void ApplyConfigNoPcre(VeltoConfig* config, const char* value);
void ApplyConfigPcreMatchLimit(VeltoConfig* config, const char* value);
void ApplyConfigPcreMatchLimitRecursion(VeltoConfig* config, const char* value);
void ApplyConfigReadBinFile(VeltoConfig* config, const char* value);
void ApplyConfigStateful(VeltoConfig* config, const char* value);
void ApplyConfigTaggedPacketLimit(VeltoConfig* config, const char* value);
// A port number or service name of `protocol` ("tcp", "udp"); fatal when
// it is neither.
uint16_t ParsePortNumber(const char* text, const char* protocol);
// strtol with errno cleared first.
long StrtolClearErrno(const char* text, char** end, int base);

// Setters of options that only the command line has.
void SetPerfmonFile(VeltoConfig* config, const char* path);
void SetObfuscationMask(VeltoConfig* config, const char* value);  // a.b.c.d/N
void SetPidPath(VeltoConfig* config, const char* path);           // fatal when too long
