// The policy directives: `binding` attaches a policy file to VLAN ids or
// networks through the configuration's policy map, `policy_id`,
// `policy_mode` and `policy_version` describe the policy being parsed.
//
// Bound files are read later, in policy id order, through the include
// rules, so a file name is kept exactly as written.
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "kvutil/ipaddr.h"
#include "kvutil/policy.h"
#include "kvutil/str_search.h"
#include "parser.h"
#include "velto_config.h"

namespace {

constexpr int kBindingWords = 3;
constexpr int kPolicyIdWords = 20;
constexpr int kPolicyModeWords = 10;

PolicyConfig* ParsedPolicy(VeltoConfig* config) {
    if (parse_policy_id >= config->num_policies) {
        ReportFatal("%s(%d) No policy is being parsed.\n", __FILE__, __LINE__);
    }
    return config->policies[parse_policy_id];
}

// A decimal VLAN id that fills the whole text; -1 when it does not.
long ParseVlanId(const char* text, size_t length) {
    if (length == 0) {
        return -1;
    }
    long id = 0;
    for (size_t i = 0; i < length; i++) {
        if (!isdigit(static_cast<unsigned char>(text[i]))) {
            return -1;
        }
        id = id * 10 + (text[i] - '0');
        if (id > VLAN_ID_MAX) {
            return -1;
        }
    }
    return id;
}

[[noreturn]] void BindingFormatError(const char* file) {
    ReportFatal("formating error in binding file: %s\n", file);
}

void BindVlanItem(PolicyMap* map, const char* item, const char* file) {
    const char* dash = strchr(item, '-');
    long low = 0;
    long high = 0;
    if (dash == nullptr) {
        low = high = ParseVlanId(item, strlen(item));
    } else {
        low = ParseVlanId(item, static_cast<size_t>(dash - item));
        high = ParseVlanId(dash + 1, strlen(dash + 1));
    }
    if (low < 0 || high < 0 || low > high) {
        BindingFormatError(file);
    }
    for (long vlan = low; vlan <= high; vlan++) {
        if (PolicyMapBindVlan(map, static_cast<int>(vlan), file) != 0) {
            BindingFormatError(file);
        }
    }
}

void BindNetItem(PolicyMap* map, const char* item, const char* file) {
    IpAddr* network = IpAddrNew(item, nullptr);
    if (network == nullptr) {
        BindingFormatError(file);
    }
    int result = PolicyMapBindNet(map, network, file);
    IpAddrFree(network);
    if (result != 0) {
        BindingFormatError(file);
    }
}

[[noreturn]] void VersionMismatch(const char* format, const char* recorded, const char* word) {
    ReportParseFatal(format, recorded, parse_file_name != nullptr ? parse_file_name : "", word);
}

}  // namespace

void ApplyConfigBinding(VeltoConfig* config, const char* value) {
    int count = 0;
    char** words = str_split(value, " \t", kBindingWords, &count, 0);
    if (count < kBindingWords) {
        str_split_free(&words, count);
        ReportParseFatal("Need at least two arguments to 'config binding'");
    }
    bool vlan = strcmp(words[1], "vlan") == 0;
    if (!vlan && strcmp(words[1], "net") != 0) {
        str_split_free(&words, count);
        ReportParseFatal("Invalid binding type in 'config binding'");
    }
    int item_count = 0;
    char** items = str_split(words[2], ",", 0, &item_count, 0);
    if (item_count == 0) {
        str_split_free(&words, count);
        ReportParseFatal(" Invalid arguments to 'config binding'");
    }
    if (item_count > BINDING_ITEMS_MAX) {
        str_split_free(&items, item_count);
        str_split_free(&words, count);
        ReportParseFatal(
            " Too many network addresses specified in 'config binding'.  Maximum is %d.\n",
            BINDING_ITEMS_MAX);
    }
    for (int i = 0; i < item_count; i++) {
        if (vlan) {
            BindVlanItem(config->policy_map, items[i], words[0]);
        } else {
            BindNetItem(config->policy_map, items[i], words[0]);
        }
    }
    str_split_free(&items, item_count);
    str_split_free(&words, count);
}

void ApplyConfigPolicyId(VeltoConfig* config, const char* value) {
    int count = 0;
    char** words = str_split(value, " \t,", kPolicyIdWords, &count, 0);
    if (count == 1) {
        // Stored in 16 bits as given; the id only labels the packets.
        ParsedPolicy(config)->policy_id = static_cast<uint16_t>(strtoul(words[0], nullptr, 10));
    }
    str_split_free(&words, count);
}

void ApplyConfigPolicyMode(VeltoConfig* config, const char* value) {
    int count = 0;
    char** words = str_split(value, " \t", kPolicyModeWords, &count, 0);
    uint32_t mode = 0;
    for (int i = 0; i < count; i++) {
        if (strcasecmp(words[i], "tap") == 0) {
            mode = POLICY_MODE_TAP;
        } else if (strcasecmp(words[i], "inline") == 0) {
            mode = POLICY_MODE_INLINE;
        } else {
            ReportParseFatal("Unknown command line policy mode option: %s.", words[i]);
        }
    }
    if (mode != 0) {
        ParsedPolicy(config)->policy_mode = mode;
    }
    str_split_free(&words, count);
}

void ApplyConfigPolicyVersion(VeltoConfig* config, const char* value) {
    const char* main_path = MainConfigPath();
    if (main_path == nullptr) {
        return;
    }
    int count = 0;
    char** words = str_split(value, " \t", 0, &count, 0);
    PolicyConfig* policy = ParsedPolicy(config);
    char*& base = config->policy_version_buffer;
    if (count == 1) {
        if (parse_policy_id != 0) {
            ReportParseFatal(
                "Targeted policies must have base policy version and targeted policy version.");
        }
        if (base == nullptr) {
            base = DupStringOrDie(words[0]);
        } else if (strcmp(base, words[0]) != 0) {
            VersionMismatch("Base policy version mismatch: Current base version: %s, %s: %s", base,
                            words[0]);
        }
    } else if (count == 2) {
        if (parse_policy_id == 0) {
            ReportParseFatal("Base policy must only have one policy version.");
        }
        if (base == nullptr) {
            ReportParseFatal("Config option \"%s\" must be configured in \"%s\"", "policy_version",
                             main_path);
        }
        if (strcmp(base, words[0]) != 0) {
            VersionMismatch("Base policy version mismatch: Current base version: %s, %s: %s", base,
                            words[0]);
        }
        if (policy->policy_version == nullptr) {
            policy->policy_version = DupStringOrDie(words[1]);
        } else if (strcmp(policy->policy_version, words[1]) != 0) {
            VersionMismatch(
                "Targeted policy version mismatch: Current targeted policy version: %s, %s: %s",
                policy->policy_version, words[1]);
        }
    } else {
        ReportParseFatal("Invalid number of arguments to \"%s\": %s.", "policy_version", value);
    }
    str_split_free(&words, count);
}

void FreePolicyVersion(PolicyConfig* policy) {
    if (policy != nullptr) {
        free(policy->policy_version);
        policy->policy_version = nullptr;
    }
}
