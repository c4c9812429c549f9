// Handlers of the shared `config` directives (see config_directives.h).
//
// Numbers follow one rule: strtol/strtoul in base 0 with errno cleared; a
// range error or anything left after the number makes the value invalid.
#include "config_directives.h"

#include <arpa/inet.h>
#include <grp.h>
#include <pwd.h>
#include <strings.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine_util.h"
#include "standins/parser.h"
#include "util.h"
#include "velto_config.h"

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

bool ParseSigned(const char* text, int base, long* value) {
    char* end = nullptr;
    errno = 0;
    *value = strtol(text, &end, base);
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
    if (!ParseSigned(bits_text, 10, &bits) || bits < 1 || bits > 32) {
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
            "Invalid snaplen: %s.  Snaplen must be between %u and %u inclusive or 0 for max "
            "snaplen.",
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
    if (!ParseSigned(value, 0, &mask) || mask < 0 || mask > kMaxUmask) {
        ReportParseFatal("Bad umask: %s", value);
    }
    config->file_mask = static_cast<uint32_t>(mask);
}

void ApplyConfigSetUid(VeltoConfig* config, const char* value) {
    const passwd* user = nullptr;
    if (IsAllDigits(value)) {
        long uid = 0;
        if (!ParseSigned(value, 10, &uid) || uid > INT32_MAX) {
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
        if (!ParseSigned(value, 10, &gid) || gid > INT32_MAX) {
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

void SetAlertBeforePass(VeltoConfig* config) {
    config->run_flags |= RUN_FLAG_ALERT_BEFORE_PASS;
}
void SetCreatePidFile(VeltoConfig* config) {
    config->run_flags |= RUN_FLAG_CREATE_PID_FILE;
}
void SetNoTimestamps(VeltoConfig* config) {
    config->output_flags |= OUTPUT_FLAG_NO_TIMESTAMP;
}
void SetProcessAllEvents(VeltoConfig* config) {
    config->run_flags |= RUN_FLAG_PROCESS_ALL_EVENTS;
}
void SetTreatDropAsAlert(VeltoConfig* config) {
    config->run_flags |= RUN_FLAG_TREAT_DROP_AS_ALERT;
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
