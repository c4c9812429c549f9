// Handlers of the shared `config` directives (see config_directives.h).
//
// Numbers follow one rule: strtol/strtoul in base 0 with errno cleared; a
// range error or anything left after the number makes the value invalid.
#include "config_directives.h"

#include <arpa/inet.h>
#include <grp.h>
#include <pwd.h>
#include <strings.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <netdb.h>

#include "engine_util.h"
#include "kvutil/str_search.h"
#include "messages_alloc.h"
#include "parser.h"
#include "parser_declarations.h"
#include "velto_config.h"
#include "wire.h"

namespace {

PolicyConfig* ParsedPolicyOf(VeltoConfig* config);
void ClearAlert(VeltoConfig* config, uint32_t bit);
void ClearDrop(VeltoConfig* config, uint32_t bit);
void SetAlert(VeltoConfig* config, uint32_t bit);
void SetDrop(VeltoConfig* config, uint32_t bit);

constexpr uint32_t kDecode = DECODE_EVENT_FLAG_DECODE;
constexpr uint32_t kOversized = DECODE_EVENT_FLAG_OVERSIZED;
constexpr uint32_t kExperimental = DECODE_EVENT_FLAG_TCPOPT_EXPERIMENTAL;
constexpr uint32_t kObsolete = DECODE_EVENT_FLAG_TCPOPT_OBSOLETE;
constexpr uint32_t kTtcp = DECODE_EVENT_FLAG_TCPOPT_TTCP;
constexpr uint32_t kTcpOpt = DECODE_EVENT_FLAG_TCPOPT;
constexpr uint32_t kIpOpt = DECODE_EVENT_FLAG_IPOPT;

// The reader's own 67 directives, in the order they are searched; those of
// detection follow, from the table it registers (RegisterConfigDirectives).
// clang-format off
const ConfigDirective kConfigDirectives[] = {
    {.name = "alertfile", .args_required = 1, .once = 1, .default_only = 1, .handler = ApplyConfigAlertfile},
    {.name = "alert_with_interface_name", .args_required = 0, .once = 1, .default_only = 1, .handler = ApplyConfigAlertWithInterfaceName},
    {.name = "asn1", .args_required = 1, .once = 1, .default_only = 1, .handler = ApplyConfigAsn1},
    {.name = "binding", .args_required = 1, .once = 0, .default_only = 1, .handler = ApplyConfigBinding},
    {.name = "bpf_file", .args_required = 1, .once = 1, .default_only = 1, .handler = ApplyConfigBpfFile},
    {.name = "checksum_drop", .args_required = 0, .once = 0, .default_only = 0, .handler = ApplyConfigChecksumDrop},
    {.name = "checksum_mode", .args_required = 0, .once = 0, .default_only = 0, .handler = ApplyConfigChecksumMode},
    {.name = "chroot", .args_required = 1, .once = 1, .default_only = 1, .handler = ApplyConfigChroot},
    {.name = "daemon", .args_required = 0, .once = 1, .default_only = 1, .handler = ApplyConfigDaemon},
    {.name = "decode_data_link", .args_required = 0, .once = 1, .default_only = 1, .handler = ApplyConfigDecodeDataLink},
    {.name = "default_rule_state", .args_required = 0, .once = 1, .default_only = 1, .handler = ApplyConfigDefaultRuleState},
    {.name = "disable_decode_alerts", .args_required = 0, .once = 1, .default_only = 1, .handler = [](VeltoConfig* c, const char*) { ClearAlert(c, kDecode); }},
    {.name = "disable_decode_drops", .args_required = 0, .once = 1, .default_only = 1, .handler = [](VeltoConfig* c, const char*) { ClearDrop(c, kDecode); }},
    {.name = "disable_ipopt_alerts", .args_required = 0, .once = 1, .default_only = 1, .handler = [](VeltoConfig* c, const char*) { ClearAlert(c, kIpOpt); }},
    {.name = "disable_ipopt_drops", .args_required = 0, .once = 1, .default_only = 1, .handler = [](VeltoConfig* c, const char*) { ClearDrop(c, kIpOpt); }},
    {.name = "disable_tcpopt_alerts", .args_required = 0, .once = 1, .default_only = 1, .handler = [](VeltoConfig* c, const char*) { ClearAlert(c, kTcpOpt); }},
    {.name = "disable_tcpopt_drops", .args_required = 0, .once = 1, .default_only = 1, .handler = [](VeltoConfig* c, const char*) { ClearDrop(c, kTcpOpt); }},
    {.name = "disable_tcpopt_experimental_alerts", .args_required = 0, .once = 1, .default_only = 1, .handler = [](VeltoConfig* c, const char*) { ClearAlert(c, kExperimental); }},
    {.name = "disable_tcpopt_experimental_drops", .args_required = 0, .once = 1, .default_only = 1, .handler = [](VeltoConfig* c, const char*) { ClearDrop(c, kExperimental); }},
    {.name = "disable_tcpopt_obsolete_alerts", .args_required = 0, .once = 1, .default_only = 1, .handler = [](VeltoConfig* c, const char*) { ClearAlert(c, kObsolete); }},
    {.name = "disable_tcpopt_obsolete_drops", .args_required = 0, .once = 1, .default_only = 1, .handler = [](VeltoConfig* c, const char*) { ClearDrop(c, kObsolete); }},
    {.name = "disable_ttcp_alerts", .args_required = 0, .once = 1, .default_only = 1, .handler = [](VeltoConfig* c, const char*) { ClearAlert(c, kTtcp); }},
    {.name = "disable_tcpopt_ttcp_alerts", .args_required = 0, .once = 1, .default_only = 1, .handler = [](VeltoConfig* c, const char*) { ClearAlert(c, kTtcp); }},
    {.name = "disable_ttcp_drops", .args_required = 0, .once = 1, .default_only = 1, .handler = [](VeltoConfig* c, const char*) { ClearDrop(c, kTtcp); }},
    {.name = "dump_chars_only", .args_required = 0, .once = 1, .default_only = 1, .handler = ApplyConfigDumpCharsOnly},
    {.name = "dump_payload", .args_required = 0, .once = 1, .default_only = 1, .handler = ApplyConfigDumpPayload},
    {.name = "dump_payload_verbose", .args_required = 0, .once = 1, .default_only = 1, .handler = ApplyConfigDumpPayloadVerbose},
    {.name = "enable_decode_drops", .args_required = 0, .once = 1, .default_only = 1, .handler = [](VeltoConfig* c, const char*) { SetDrop(c, kDecode); }},
    {.name = "enable_decode_oversized_alerts", .args_required = 0, .once = 1, .default_only = 1, .handler = [](VeltoConfig* c, const char*) { SetAlert(c, kOversized); }},
    {.name = "enable_decode_oversized_drops", .args_required = 0, .once = 1, .default_only = 1, .handler = [](VeltoConfig* c, const char*) { SetDrop(c, kOversized); }},
    {.name = "enable_ipopt_drops", .args_required = 0, .once = 1, .default_only = 1, .handler = [](VeltoConfig* c, const char*) { SetDrop(c, kIpOpt); }},
    {.name = "enable_tcpopt_drops", .args_required = 0, .once = 1, .default_only = 1, .handler = [](VeltoConfig* c, const char*) { SetDrop(c, kTcpOpt); }},
    {.name = "enable_tcpopt_experimental_drops", .args_required = 0, .once = 1, .default_only = 1, .handler = [](VeltoConfig* c, const char*) { SetDrop(c, kExperimental); }},
    {.name = "enable_tcpopt_obsolete_drops", .args_required = 0, .once = 1, .default_only = 1, .handler = [](VeltoConfig* c, const char*) { SetDrop(c, kObsolete); }},
    {.name = "enable_ttcp_drops", .args_required = 0, .once = 1, .default_only = 1, .handler = [](VeltoConfig* c, const char*) { SetDrop(c, kTtcp); }},
    {.name = "enable_tcpopt_ttcp_drops", .args_required = 0, .once = 1, .default_only = 1, .handler = [](VeltoConfig* c, const char*) { SetDrop(c, kTtcp); }},
    {.name = "flowbits_size", .args_required = 1, .once = 1, .default_only = 1, .handler = ApplyConfigFlowbitsSize},
    {.name = "ignore_ports", .args_required = 1, .once = 0, .default_only = 1, .handler = ApplyConfigIgnorePorts},
    {.name = "include_vlan_in_alerts", .args_required = 0, .once = 1, .default_only = 1, .handler = [](VeltoConfig* c, const char*) { c->output_flags |= OUTPUT_FLAG_ALERT_VLAN; }},
    {.name = "interface", .args_required = 1, .once = 1, .default_only = 1, .handler = ApplyConfigInterface},
    {.name = "ipv6_frag", .args_required = 1, .once = 1, .default_only = 1, .handler = ApplyConfigIpv6Frag},
    {.name = "layer2resets", .args_required = 1, .once = 1, .default_only = 1, .handler = ApplyConfigLayer2Resets},
    {.name = "logdir", .args_required = 1, .once = 1, .default_only = 1, .handler = ApplyConfigLogdir},
    {.name = "min_ttl", .args_required = 1, .once = 1, .default_only = 1, .handler = ApplyConfigMinTtl},
    {.name = "nolog", .args_required = 0, .once = 1, .default_only = 1, .handler = ApplyConfigNoLog},
    {.name = "nopcre", .args_required = 0, .once = 1, .default_only = 1, .handler = ApplyConfigNoPcre},
    {.name = "no_promisc", .args_required = 0, .once = 1, .default_only = 1, .handler = ApplyConfigNoPromisc},
    {.name = "obfuscate", .args_required = 0, .once = 1, .default_only = 1, .handler = ApplyConfigObfuscate},
    {.name = "pkt_count", .args_required = 1, .once = 1, .default_only = 1, .handler = ApplyConfigPktCount},
    {.name = "snaplen", .args_required = 1, .once = 1, .default_only = 1, .handler = ApplyConfigSnaplen},
    {.name = "pcre_match_limit", .args_required = 1, .once = 1, .default_only = 1, .handler = ApplyConfigPcreMatchLimit},
    {.name = "pcre_match_limit_recursion", .args_required = 1, .once = 1, .default_only = 1, .handler = ApplyConfigPcreMatchLimitRecursion},
    {.name = "policy_id", .args_required = 1, .once = 1, .default_only = 0, .handler = ApplyConfigPolicyId},
    {.name = "policy_mode", .args_required = 1, .once = 1, .default_only = 0, .handler = ApplyConfigPolicyMode},
    {.name = "policy_version", .args_required = 1, .once = 0, .default_only = 0, .handler = ApplyConfigPolicyVersion},
    {.name = "quiet", .args_required = 0, .once = 1, .default_only = 1, .handler = ApplyConfigQuiet},
    {.name = "read_bin_file", .args_required = 1, .once = 1, .default_only = 1, .handler = ApplyConfigReadBinFile},
    {.name = "reference_net", .args_required = 1, .once = 1, .default_only = 1, .handler = ApplyConfigReferenceNet},
    {.name = "set_gid", .args_required = 1, .once = 1, .default_only = 1, .handler = ApplyConfigSetGid},
    {.name = "set_uid", .args_required = 1, .once = 1, .default_only = 1, .handler = ApplyConfigSetUid},
    {.name = "show_year", .args_required = 0, .once = 1, .default_only = 1, .handler = ApplyConfigShowYear},
    {.name = "stateful", .args_required = 0, .once = 1, .default_only = 1, .handler = ApplyConfigStateful},
    {.name = "tagged_packet_limit", .args_required = 1, .once = 1, .default_only = 1, .handler = ApplyConfigTaggedPacketLimit},
    {.name = "umask", .args_required = 1, .once = 1, .default_only = 1, .handler = ApplyConfigUmask},
    {.name = "utc", .args_required = 0, .once = 1, .default_only = 1, .handler = ApplyConfigUtc},
    {.name = "verbose", .args_required = 0, .once = 1, .default_only = 1, .handler = ApplyConfigVerbose},
    {.name = "dump-dynamic-rules-path", .args_required = 1, .once = 1, .default_only = 1, .handler = ApplyConfigDumpDynamicRulesPath},
    {.name = nullptr},
};
// clang-format on

constexpr size_t kDirectiveCount = sizeof kConfigDirectives / sizeof kConfigDirectives[0] - 1;
static_assert(kDirectiveCount == 67, "the configuration reader has 67 directives of its own");

// One mark per row: the directive was given in the policy being parsed.
uint8_t directive_marks[kDirectiveCount];

// Tables registered by the layers above, each with its rows' marks.
constexpr size_t kMaxDirectiveTables = 4;
constexpr size_t kMaxTableDirectives = 16;
struct RegisteredDirectives {
    const ConfigDirective* rows;
    size_t count;
    uint8_t marks[kMaxTableDirectives];
};
RegisteredDirectives registered_directives[kMaxDirectiveTables];
size_t registered_directive_tables = 0;

struct FoundDirective {
    const ConfigDirective* directive;  // nullptr for an unknown name
    uint8_t* mark;
};

FoundDirective FindDirective(const char* name) {
    for (size_t row = 0; row < kDirectiveCount; row++) {
        if (strcasecmp(kConfigDirectives[row].name, name) == 0) {
            return {&kConfigDirectives[row], &directive_marks[row]};
        }
    }
    for (size_t table = 0; table < registered_directive_tables; table++) {
        RegisteredDirectives& registered = registered_directives[table];
        for (size_t row = 0; row < registered.count; row++) {
            if (strcasecmp(registered.rows[row].name, name) == 0) {
                return {&registered.rows[row], &registered.marks[row]};
            }
        }
    }
    return {nullptr, nullptr};
}

}  // namespace

namespace {

constexpr unsigned long kMinSnaplen = 68;
constexpr unsigned long kMaxSnaplen = 65535;
constexpr unsigned long kMaxPacketCount = 4294967295UL;
constexpr long kMaxUmask = 0777;
constexpr int kMaxChecksumWords = 10;
constexpr uint32_t kChecksumIp = 0x1;
constexpr uint32_t kChecksumTcp = 0x2;
constexpr uint32_t kChecksumUdp = 0x4;
constexpr uint32_t kChecksumIcmp = 0x8;

// Converts with strtoul in base 0; false for a range error or trailing text.
bool ParseUnsigned(const char* text, unsigned long* value) {
    char* end = nullptr;
    errno = 0;
    *value = strtoul(text, &end, 0);
    return errno != ERANGE && end != text && *end == '\0';
}

bool IsAllDigits(const char* text) {
    if (*text == '\0') {
        return false;
    }
    for (; *text != '\0'; text++) {
        if (!isdigit(static_cast<unsigned char>(*text))) {
            return false;
        }
    }
    return true;
}

void KeepFirstString(char** field, const char* value) {
    if (*field == nullptr && value != nullptr) {
        *field = DupStringOrDie(value);
    }
}

struct CidrMessages {
    const char* no_netmask;   // no '/'
    const char* bad_bits;     // %s bits, %s whole text
    const char* bad_address;  // %s address
};

// Reads a.b.c.d/N: the network (address AND mask) and the netmask, both in
// network byte order.
void ParseCidr(const char* text, const CidrMessages& messages, uint32_t* network,
               uint32_t* netmask) {
    const char* slash = strchr(text, '/');
    if (slash == nullptr) {
        ReportParseFatal("%s", messages.no_netmask);
    }
    const char* bits_text = slash + 1;
    long bits = 0;
    if (!ParseConfigSigned(bits_text, 10, &bits) || bits < 1 || bits > 32) {
        ReportParseFatal(messages.bad_bits, bits_text, text);
    }
    char* address_text = BoundedStrdup(text, static_cast<size_t>(slash - text));
    in_addr_t address = inet_addr(address_text);
    if (address == INADDR_NONE && strcmp(address_text, "255.255.255.255") != 0) {
        ReportParseFatal(messages.bad_address, address_text);
    }
    free(address_text);
    *netmask = htonl(PrefixToNetmask(static_cast<int>(bits)));
    *network = address & *netmask;
}

struct ChecksumWord {
    const char* word;
    uint32_t bit;
    bool negative;
};

const ChecksumWord kChecksumWords[] = {
    {"ip", kChecksumIp, false},     {"tcp", kChecksumTcp, false},    {"udp", kChecksumUdp, false},
    {"icmp", kChecksumIcmp, false}, {"noip", kChecksumIp, true},     {"notcp", kChecksumTcp, true},
    {"noudp", kChecksumUdp, true},  {"noicmp", kChecksumIcmp, true},
};

void SetChecksumFields(VeltoConfig* config, const char* value, bool drop) {
    uint32_t flags = ParseChecksumFlags(value);
    uint32_t* target = drop ? &config->checksum_drop_flags : &config->checksum_flags;
    uint32_t* target_set = drop ? &config->checksum_drop_flags_set : &config->checksum_flags_set;
    if (config->num_policies > 0 && parse_policy_id < config->num_policies) {
        PolicyConfig* policy = config->policies[parse_policy_id];
        target = drop ? &policy->checksum_drop_flags : &policy->checksum_flags;
        target_set = drop ? &policy->checksum_drop_flags_set : &policy->checksum_flags_set;
    }
    *target = flags;
    *target_set = 1;
}

}  // namespace

void ApplyConfigAlertWithInterfaceName(VeltoConfig* config, const char*) {
    config->output_flags |= OUTPUT_FLAG_ALERT_INTERFACE;
}
void ApplyConfigDaemon(VeltoConfig* config, const char*) {
    config->run_flags |= RUN_FLAG_DAEMON;
    config->logging_flags |= LOGGING_FLAG_QUIET;
}
void ApplyConfigDecodeDataLink(VeltoConfig* config, const char*) {
    config->output_flags |= OUTPUT_FLAG_SHOW_DATA_LINK;
}
void ApplyConfigDumpCharsOnly(VeltoConfig* config, const char*) {
    config->output_flags |= OUTPUT_FLAG_CHAR_DATA;
}
void ApplyConfigDumpPayload(VeltoConfig* config, const char*) {
    config->output_flags |= OUTPUT_FLAG_APP_DATA;
}
void ApplyConfigDumpPayloadVerbose(VeltoConfig* config, const char*) {
    config->output_flags |= OUTPUT_FLAG_VERBOSE_DUMP;
}
void ApplyConfigNoLog(VeltoConfig* config, const char*) {
    config->no_log = 1;
}
void ApplyConfigNoPromisc(VeltoConfig* config, const char*) {
    config->run_flags |= RUN_FLAG_NO_PROMISCUOUS;
}
void ApplyConfigObfuscate(VeltoConfig* config, const char*) {
    config->output_flags |= OUTPUT_FLAG_OBFUSCATE;
}
void ApplyConfigQuiet(VeltoConfig* config, const char*) {
    config->logging_flags |= LOGGING_FLAG_QUIET;
}
void ApplyConfigShowYear(VeltoConfig* config, const char*) {
    config->output_flags |= OUTPUT_FLAG_INCLUDE_YEAR;
}
void ApplyConfigUtc(VeltoConfig* config, const char*) {
    config->output_flags |= OUTPUT_FLAG_USE_UTC;
}
void ApplyConfigVerbose(VeltoConfig* config, const char*) {
    config->logging_flags |= LOGGING_FLAG_VERBOSE;
}

void ApplyConfigLogdir(VeltoConfig* config, const char* value) {
    KeepFirstString(&config->log_dir, value);
}
void ApplyConfigInterface(VeltoConfig* config, const char* value) {
    KeepFirstString(&config->interface, value);
}
void ApplyConfigChroot(VeltoConfig* config, const char* value) {
    KeepFirstString(&config->chroot_dir, value);
}
void ApplyConfigBpfFile(VeltoConfig* config, const char* value) {
    if (config->bpf_file == nullptr && value != nullptr && parse_file_name != nullptr) {
        // A configuration line's file is refused at its line rather than
        // when the filter is read (-F's when it is read).
        const char* reason = nullptr;
        int fd = OpenRegularFileForReading(value, &reason);
        if (fd < 0) {
            ReportParseFatal("can't open %s: %s", value, reason);
        }
        close(fd);
    }
    KeepFirstString(&config->bpf_file, value);
}

uint32_t ParseChecksumFlags(const char* text) {
    if (text == nullptr) {
        return CHECKSUM_MODE_ALL;
    }
    uint32_t on = 0;
    uint32_t off = 0;
    bool positive = false;
    bool negative = false;
    char* copy = DupStringOrDie(text);
    char* cursor = copy;
    for (int count = 0; count < kMaxChecksumWords; count++) {
        cursor += strspn(cursor, " \t");
        if (*cursor == '\0') {
            break;
        }
        // The tenth word takes the rest of the text, as the tokenizer does.
        size_t length = count == kMaxChecksumWords - 1 ? strlen(cursor) : strcspn(cursor, " \t");
        char* word = cursor;
        cursor += length;
        if (*cursor != '\0') {
            *cursor++ = '\0';
        }
        if (strcasecmp(word, "all") == 0) {
            off = 0;
            on = CHECKSUM_MODE_ALL;
            positive = true;
            continue;
        }
        if (strcasecmp(word, "none") == 0) {
            off = CHECKSUM_MODE_ALL;
            on = 0;
            negative = true;
            continue;
        }
        const ChecksumWord* match = nullptr;
        for (const auto& row : kChecksumWords) {
            if (strcasecmp(word, row.word) == 0) {
                match = &row;
            }
        }
        if (match == nullptr) {
            ReportParseFatal("Unknown command line checksum option: %s.", word);
        }
        if (match->negative) {
            on &= ~match->bit;
            off |= match->bit;
            negative = true;
        } else {
            off &= ~match->bit;
            on |= match->bit;
            positive = true;
        }
    }
    free(copy);
    if (!positive) {
        return ~off & CHECKSUM_MODE_ALL;
    }
    if (!negative) {
        return on;
    }
    return on & ~off;
}

void ApplyConfigChecksumMode(VeltoConfig* config, const char* value) {
    SetChecksumFields(config, value, false);
}
void ApplyConfigChecksumDrop(VeltoConfig* config, const char* value) {
    SetChecksumFields(config, value, true);
}

void ApplyConfigReferenceNet(VeltoConfig* config, const char* value) {
    static const CidrMessages kMessages = {
        "No netmask specified for home network!",
        "Bad CIDR block (%s) in home network %s. 1 to 32 please!", "Homenet (%s) didn't translate"};
    ParseCidr(value, kMessages, &config->homenet, &config->homenet_mask);
}

void SetObfuscationMask(VeltoConfig* config, const char* value) {
    static const CidrMessages kMessages = {
        "No netmask specified for obsucation mask!",
        "Bad CIDR block (%s) in obfuscation mask %s. 1 to 32 please!",
        "Obfuscation mask (%s) didn't translate."};
    config->output_flags |= OUTPUT_FLAG_OBFUSCATE;
    uint32_t netmask = 0;
    ParseCidr(value, kMessages, &config->obfuscation_net, &netmask);
    config->obfuscation_mask = ~netmask;
}

void ApplyConfigSnaplen(VeltoConfig* config, const char* value) {
    unsigned long snaplen = 0;
    if (!ParseUnsigned(value, &snaplen) ||
        (snaplen != 0 && (snaplen < kMinSnaplen || snaplen > kMaxSnaplen))) {
        ReportParseFatal(
            "Invalid snaplen: %s.  Snaplen must be between %u and %u inclusive or 0 for max snaplen.",
            value, static_cast<unsigned>(kMinSnaplen), static_cast<unsigned>(kMaxSnaplen));
    }
    config->snaplen = static_cast<int32_t>(snaplen == 0 ? kMaxSnaplen : snaplen);
}

void ApplyConfigPktCount(VeltoConfig* config, const char* value) {
    unsigned long count = 0;
    // strtoul accepts a sign and wraps it; a leading '-' is never a count.
    if (strchr(value, '-') != nullptr || !ParseUnsigned(value, &count) || count > kMaxPacketCount) {
        ReportParseFatal(
            "Invalid packet count: %s.  Packet count must be between 0 and %u inclusive.", value,
            static_cast<unsigned>(kMaxPacketCount));
    }
    config->packet_count = count;
}

void ApplyConfigUmask(VeltoConfig* config, const char* value) {
    long mask = 0;
    if (!ParseConfigSigned(value, 0, &mask) || mask < 0 || mask > kMaxUmask) {
        ReportParseFatal("Bad umask: %s", value);
    }
    config->file_mask = static_cast<uint32_t>(mask);
}

void ApplyConfigSetUid(VeltoConfig* config, const char* value) {
    const passwd* user = nullptr;
    if (IsAllDigits(value)) {
        long uid = 0;
        if (!ParseConfigSigned(value, 10, &uid) || uid > INT32_MAX) {
            ReportParseFatal("User id \"%s\" out of range.", value);
        }
        config->user_id = static_cast<int32_t>(uid);
        if (config->group_id != -1) {
            return;
        }
        user = getpwuid(static_cast<uid_t>(uid));
    } else {
        user = getpwnam(value);
        if (user != nullptr) {
            config->user_id = static_cast<int32_t>(user->pw_uid);
        }
    }
    if (user == nullptr) {
        ReportParseFatal("User \"%s\" unknown.", value);
    }
    if (config->group_id == -1) {
        config->group_id = static_cast<int32_t>(user->pw_gid);
    }
}

void ApplyConfigSetGid(VeltoConfig* config, const char* value) {
    if (IsAllDigits(value)) {
        long gid = 0;
        if (!ParseConfigSigned(value, 10, &gid) || gid > INT32_MAX) {
            ReportParseFatal("Group id \"%s\" out of range.", value);
        }
        config->group_id = static_cast<int32_t>(gid);
        return;
    }
    const group* found = getgrnam(value);
    if (found == nullptr) {
        ReportParseFatal("Group \"%s\" unknown.", value);
    }
    config->group_id = static_cast<int32_t>(found->gr_gid);
}

void ApplyConfigDumpDynamicRulesPath(VeltoConfig* config, const char* value) {
    config->mode_flags |= MODE_FLAG_DUMP_DYNAMIC_RULES;
    if (value != nullptr) {
        free(config->dynamic_rules_dump_path);
        config->dynamic_rules_dump_path = DupStringOrDie(value);
    }
}

void SetPerfmonFile(VeltoConfig* config, const char* path) {
    free(config->perfmon_file);
    config->perfmon_file = DupStringOrDie(path);
}

void SetPidPath(VeltoConfig* config, const char* path) {
    ReportInfo("Found pid path directive (%s)\n", path);
    config->run_flags |= RUN_FLAG_CREATE_PID_FILE;
    if (BoundedStrcpy(config->pid_path, path, sizeof config->pid_path) != 0) {
        ReportParseFatal("Pid path too long.");
    }
}

void ApplyConfigAlertfile(VeltoConfig* config, const char* value) {
    KeepFirstString(&config->alert_file, value);
}

void ApplyConfigAsn1(VeltoConfig* config, const char* value) {
    long count = 0;
    if (!ParseConfigSigned(value, 0, &count) || count <= 0 || count > INT32_MAX) {
        ReportParseFatal("Invalid argument to 'asn1' configuration.  Must be a positive integer.");
    }
    config->asn1_mem = static_cast<uint32_t>(count);
}

void ApplyConfigDefaultRuleState(VeltoConfig* config, const char* value) {
    ReportInfo("Found rule_state config directive\n");
    config->default_rule_state = value != nullptr && strcasecmp(value, "disabled") == 0 ? 0 : 1;
}

void ApplyConfigFlowbitsSize(VeltoConfig* config, const char* value) {
    long size = 0;
    if (!ParseConfigSigned(value, 0, &size) || size < 0 || size > UINT8_MAX) {
        ReportParseFatal(
            "Invalid argument to 'flowbits_size': %s.  Must be a positive integer and less than 256.",
            value);
    }
    config->flowbits_size = static_cast<uint8_t>(size);
}

uint16_t ParsePortNumber(const char* text, const char* protocol) {
    if (isalpha(static_cast<unsigned char>(text[0]))) {
        const servent* service = getservbyname(text, protocol);
        if (service == nullptr) {
            ReportParseFatal("getservbyname() failed on \"%s\".", text);
        }
        return ntohs(static_cast<uint16_t>(service->s_port));
    }
    if (!IsAllDigits(text)) {
        ReportParseFatal("Invalid port: %s.", text);
    }
    long port = 0;
    if (!ParseConfigSigned(text, 10, &port) || port > UINT16_MAX) {
        ReportParseFatal("Bad port number: %s.", text);
    }
    return static_cast<uint16_t>(port);
}

long StrtolClearErrno(const char* text, char** end, int base) {
    errno = 0;
    return strtol(text, end, base);
}

namespace {

struct PortRange {
    uint16_t low;
    uint16_t high;
};

// One port item of `ignore_ports`: N, N:M, N: or :N.
PortRange ParseIgnoredPortItem(const char* word, const char* protocol) {
    const char* colon = strchr(word, ':');
    if (colon == nullptr) {
        uint16_t port = ParsePortNumber(word, protocol);
        return PortRange{port, port};
    }
    if (strchr(colon + 1, ':') != nullptr || strcmp(word, ":") == 0) {
        ReportParseFatal("Port conversion failed on \"%s\".", word);
    }
    char* low_text = BoundedStrdup(word, static_cast<size_t>(colon - word));
    PortRange range{0, UINT16_MAX};
    if (low_text[0] != '\0') {
        range.low = ParsePortNumber(low_text, protocol);
    }
    free(low_text);
    if (colon[1] != '\0') {
        range.high = ParsePortNumber(colon + 1, protocol);
    }
    return range;
}

void MarkIgnoredPorts(VeltoConfig* config, PortRange range, uint8_t protocol) {
    config->any_port_ignored = 1;
    for (uint32_t port = range.low; port <= range.high; port++) {
        config->ignore_ports[port] = protocol;
    }
}

}  // namespace

void ApplyConfigIgnorePorts(VeltoConfig* config, const char* value) {
    ReportInfo("Found ignore_ports config directive (%s)\n", value);
    int count = 0;
    char** words = str_split(value, " \t", 0, &count, 0);
    if (count == 0) {
        ReportParseFatal("config ignore_ports: Empty port list.");
    }
    uint8_t protocol = 0;
    if (strcasecmp(words[0], "tcp") == 0) {
        protocol = IP_PROTOCOL_TCP;
    } else if (strcasecmp(words[0], "udp") == 0) {
        protocol = IP_PROTOCOL_UDP;
    } else {
        ReportParseFatal("Invalid protocol: %s.", words[0]);
    }
    const char* protocol_name = protocol == IP_PROTOCOL_TCP ? "tcp" : "udp";
    PortRange previous{0, 0};
    for (int i = 1; i < count; i++) {
        const char* word = words[i];
        if (word[0] == '$') {
            word = LookupVarValue(word + 1);
        }
        if (word[0] == '(') {
            ReportParseFatal("Bad port number: \"%s\".", word);
        }
        // What `any` and negation mean here is not settled: `any` marks only
        // port 0, a leading '!' is dropped, and `!any` marks the previous
        // item again after its warning.
        PortRange range{0, 0};
        if (strcasecmp(word, "!any") == 0) {
            ReportInfo("Warning: Negating \"any\" is invalid. Rule will be ignored.\n");
            range = previous;
        } else if (strcasecmp(word, "any") != 0) {
            range = ParseIgnoredPortItem(word[0] == '!' ? word + 1 : word, protocol_name);
        }
        MarkIgnoredPorts(config, range, protocol);
        previous = range;
    }
    str_split_free(&words, count);
}

namespace {

constexpr long kMaxFragTimeout = 3600;

bool IsOff(const char* value) {
    return strcasecmp(value, "off") == 0;
}

void ApplyIpv6FragOption(VeltoConfig* config, const char* name, const char* value) {
    PolicyConfig* policy =
        parse_policy_id < config->num_policies ? config->policies[parse_policy_id] : nullptr;
    long number = 0;
    if (strcasecmp(name, "bsd_icmp_frag_alert") == 0) {
        if (IsOff(value) && policy != nullptr) {
            policy->decoder_alert_flags &= ~DECODE_EVENT_FLAG_IPV6_BSD_ICMP_FRAG;
        }
    } else if (strcasecmp(name, "bad_ipv6_frag_alert") == 0) {
        if (IsOff(value) && policy != nullptr) {
            policy->decoder_alert_flags &= ~DECODE_EVENT_FLAG_IPV6_BAD_FRAG;
        }
    } else if (strcasecmp(name, "drop_bad_ipv6_frag") == 0) {
        if (IsOff(value) && policy != nullptr) {
            policy->decoder_drop_flags &= ~DECODE_EVENT_FLAG_IPV6_BAD_FRAG;
        }
    } else if (strcasecmp(name, "frag_timeout") == 0) {
        if (!ParseConfigSigned(value, 0, &number)) {
            ReportParseFatal("ipv6_frag_timeout: Invalid argument '%s'.", value);
        }
        if (number < 1 || number > kMaxFragTimeout) {
            ReportParseFatal(
                "ipv6_frag_timeout: Invalid argument '%s'.  Must be greater that 0 and less than 3600 secnods.",
                value);
        }
        config->ipv6_frag_timeout = static_cast<uint32_t>(number);
    } else if (strcasecmp(name, "max_frag_sessions") == 0) {
        if (!ParseConfigSigned(value, 0, &number)) {
            ReportParseFatal("ipv6_max_frag_sessions: Invalid number of sessions '%s'.", value);
        }
        if (number <= 0 || number > UINT32_MAX) {
            ReportParseFatal(
                "ipv6_max_frag_sessions: Invalid number of sessions '%s'. Must be greater than 0.",
                value);
        }
        config->ipv6_max_frag_sessions = static_cast<uint32_t>(number);
    } else {
        ReportParseFatal("Invalid option to ipv6_frag '%s %s'.", name, value);
    }
}

}  // namespace

void ApplyConfigIpv6Frag(VeltoConfig* config, const char* value) {
    int count = 0;
    char** parts = str_split(value, ",", 0, &count, 0);
    for (int i = 0; i < count; i++) {
        int words_count = 0;
        char** words = str_split(parts[i], " \t", 2, &words_count, 0);
        if (words_count < 2) {
            ReportParseFatal("ipv6_frag option '%s' requires an argument.",
                             words_count > 0 ? words[0] : parts[i]);
        }
        ApplyIpv6FragOption(config, words[0], words[1]);
        str_split_free(&words, words_count);
    }
    str_split_free(&parts, count);
}

void ApplyConfigLayer2Resets(VeltoConfig*, const char*) {
    ReportError("%s(%d) 'layer2resets' can only be used with an inline velto.\n",
                parse_file_name != nullptr ? parse_file_name : "", parse_file_line);
}

void ApplyConfigMinTtl(VeltoConfig* config, const char* value) {
    long ttl = 0;
    if (!ParseConfigSigned(value, 0, &ttl) || ttl < 0 || ttl > UINT8_MAX) {
        ReportParseFatal(
            "Invalid argument to 'min_ttl' configuration: %s.  Must be a positive integer.", value);
    }
    config->min_ttl = static_cast<uint8_t>(ttl);
}

void ApplyConfigNoPcre(VeltoConfig* config, const char*) {
    config->run_flags |= RUN_FLAG_NO_PCRE;
}

void ApplyConfigStateful(VeltoConfig* config, const char*) {
    config->run_flags |= RUN_FLAG_STATEFUL;
}

void ApplyConfigPcreMatchLimit(VeltoConfig* config, const char* value) {
    long limit = 0;
    if (!ParseConfigSigned(value, 0, &limit) || limit < -1) {
        ReportParseFatal("pcre_match_limit: Invalid value '%s'.", value);
    }
    config->pcre_match_limit = limit;
}

void ApplyConfigPcreMatchLimitRecursion(VeltoConfig* config, const char* value) {
    long limit = 0;
    if (!ParseConfigSigned(value, 0, &limit) || limit < -1) {
        ReportParseFatal("pcre_match_limit_recursion: Invalid value '%s'.", value);
    }
    config->pcre_match_limit_recursion = limit;
}

void ApplyConfigReadBinFile(VeltoConfig* config, const char* value) {
    // The capture file belongs to the configuration in force (the command
    // line's while the file is read), which chooses the capture source.
    VeltoConfig* target = current_config != nullptr ? current_config : config;
    target->run_flags |= RUN_FLAG_READ_CAPTURE_FILES;
    free(target->read_bin_file);
    target->read_bin_file = DupStringOrDie(value);
}

void ApplyConfigTaggedPacketLimit(VeltoConfig* config, const char* value) {
    long limit = 0;
    if (!ParseConfigSigned(value, 0, &limit) || limit < 0) {
        ReportParseFatal("Invalid tagged_packet_limit: %s.  Must be a positive integer.", value);
    }
    config->tagged_packet_limit = static_cast<uint64_t>(limit);
}

namespace {

PolicyConfig* ParsedPolicyOf(VeltoConfig* config) {
    if (parse_policy_id >= config->num_policies) {
        ReportFatal("%s(%d) No policy is being parsed.\n", __FILE__, __LINE__);
    }
    return config->policies[parse_policy_id];
}

void ClearAlert(VeltoConfig* config, uint32_t bit) {
    ParsedPolicyOf(config)->decoder_alert_flags &= ~bit;
}
void ClearDrop(VeltoConfig* config, uint32_t bit) {
    ParsedPolicyOf(config)->decoder_drop_flags &= ~bit;
}
void SetAlert(VeltoConfig* config, uint32_t bit) {
    ParsedPolicyOf(config)->decoder_alert_flags |= bit;
}
void SetDrop(VeltoConfig* config, uint32_t bit) {
    ParsedPolicyOf(config)->decoder_drop_flags |= bit;
}

}  // namespace

bool ParseConfigSigned(const char* text, int base, long* value) {
    char* end = nullptr;
    errno = 0;
    *value = strtol(text, &end, base);
    return errno != ERANGE && end != text && *end == '\0';
}

void RegisterConfigDirectives(const ConfigDirective* directives, size_t count) {
    for (size_t table = 0; table < registered_directive_tables; table++) {
        if (registered_directives[table].rows == directives) {
            return;
        }
    }
    if (registered_directive_tables == kMaxDirectiveTables || count > kMaxTableDirectives) {
        ReportFatal("%s(%d) Too many config directive tables or directives.\n", __FILE__, __LINE__);
    }
    registered_directives[registered_directive_tables++] = {directives, count, {}};
}

void ClearConfigDirectiveMarks() {
    memset(directive_marks, 0, sizeof directive_marks);
    for (size_t table = 0; table < registered_directive_tables; table++) {
        memset(registered_directives[table].marks, 0, sizeof registered_directives[table].marks);
    }
}

void OnKeywordConfig(VeltoConfig* config, uint32_t, const char* argument) {
    int count = 0;
    char** tokens = str_split(argument, ":", 2, &count, 0);
    const char* name = count > 0 ? tokens[0] : "";
    const char* value = count > 1 ? tokens[1] : nullptr;
    FoundDirective found = FindDirective(name);
    if (found.directive == nullptr) {
        ReportParseFatal("Unknown config directive: %s.", name);
    }
    const ConfigDirective& directive = *found.directive;
    if (parse_policy_id != 0 && directive.default_only) {
        str_split_free(&tokens, count);
        return;
    }
    if (directive.once && *found.mark) {
        ReportParseFatal("Config option \"%s\" can only be configured once.", directive.name);
    }
    if (value == nullptr && directive.args_required) {
        ReportParseFatal("Config option \"%s\" requires arguments.", directive.name);
    }
    directive.handler(config, value);
    *found.mark = 1;
    str_split_free(&tokens, count);
}
