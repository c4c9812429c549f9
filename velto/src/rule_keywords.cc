// The fifteen rule options built into the rule builder: they describe the
// rule (identity, message, class, priority, references, metadata, log file,
// activate/dynamic pairing) rather than test the packet, and are looked up
// before the rule option registry.  Every error is a parse fatal naming the
// rule's file and line.
#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "detection-plugins/vp_content.h"
#include "detection-plugins/vp_ip_proto.h"
#include "detection_filter.h"
#include "event_filter.h"
#include "kvutil/str_search.h"
#include "messages_alloc.h"
#include "parse_report.h"
#include "parser.h"
#include "rules_internal.h"
#include "signature.h"
#include "tag.h"
#include "velto_config.h"

namespace {

void RuleOptActivatedBy(VeltoConfig*, RuleHeaderNode*, OptTreeNode*, int, const char*);
void RuleOptActivates(VeltoConfig*, RuleHeaderNode*, OptTreeNode*, int, const char*);
void RuleOptClasstype(VeltoConfig*, RuleHeaderNode*, OptTreeNode*, int, const char*);
void RuleOptCount(VeltoConfig*, RuleHeaderNode*, OptTreeNode*, int, const char*);
void RuleOptDetectionFilter(VeltoConfig*, RuleHeaderNode*, OptTreeNode*, int, const char*);
void RuleOptGid(VeltoConfig*, RuleHeaderNode*, OptTreeNode*, int, const char*);
void RuleOptLogto(VeltoConfig*, RuleHeaderNode*, OptTreeNode*, int, const char*);
void RuleOptMetadata(VeltoConfig*, RuleHeaderNode*, OptTreeNode*, int, const char*);
void RuleOptMsg(VeltoConfig*, RuleHeaderNode*, OptTreeNode*, int, const char*);
void RuleOptPriority(VeltoConfig*, RuleHeaderNode*, OptTreeNode*, int, const char*);
void RuleOptReference(VeltoConfig*, RuleHeaderNode*, OptTreeNode*, int, const char*);
void RuleOptRev(VeltoConfig*, RuleHeaderNode*, OptTreeNode*, int, const char*);
void RuleOptSid(VeltoConfig*, RuleHeaderNode*, OptTreeNode*, int, const char*);
void RuleOptTag(VeltoConfig*, RuleHeaderNode*, OptTreeNode*, int, const char*);
void RuleOptThreshold(VeltoConfig*, RuleHeaderNode*, OptTreeNode*, int, const char*);

// Searched in order, names compared without regard to case.
const BuiltinRuleOption kBuiltinRuleOptions[] = {
    {"activated_by", 1, 1, RuleOptActivatedBy},
    {"activates", 1, 1, RuleOptActivates},
    {"classtype", 1, 1, RuleOptClasstype},
    {"count", 1, 1, RuleOptCount},
    {"detection_filter", 1, 1, RuleOptDetectionFilter},
    {"gid", 1, 1, RuleOptGid},
    {"logto", 1, 1, RuleOptLogto},
    {"metadata", 1, 0, RuleOptMetadata},
    {"msg", 1, 1, RuleOptMsg},
    {"priority", 1, 1, RuleOptPriority},
    {"reference", 1, 0, RuleOptReference},
    {"rev", 1, 1, RuleOptRev},
    {"sid", 1, 1, RuleOptSid},
    {"tag", 1, 1, RuleOptTag},
    {"threshold", 1, 1, RuleOptThreshold},
};
static_assert(sizeof kBuiltinRuleOptions / sizeof kBuiltinRuleOptions[0] ==
              BUILTIN_RULE_OPTION_COUNT);

constexpr int kMetadataItemsMax = 100;
constexpr long kActivationMax = INT32_MAX;

uint32_t ReadIdentityNumber(const char* argument, const char* option) {
    uint32_t value = 0;
    if (!ParseUnsigned32(argument, &value)) {
        ReportParseFatal("Invalid argument to '%s' rule option: %s.  Must be a positive integer.",
                         option, argument);
    }
    return value;
}

// strtol in base 0 with nothing left over; false for a negative value, a
// range error or trailing characters.
bool ReadNonNegative(const char* argument, long limit, long* value) {
    char* end = nullptr;
    errno = 0;
    long result = strtol(argument, &end, 0);
    if (end == argument || *end != '\0' || errno != 0 || result < 0 || result > limit) {
        return false;
    }
    *value = result;
    return true;
}

// The number of an activation option, after checking the rule type it
// belongs to; fatal with the option's own wording otherwise.
long ReadActivationOption(int rule_type, int required_type, const char* option,
                          const char* type_name, const char* argument, long limit) {
    if (rule_type != required_type) {
        ReportParseFatal("Can only use '%s' rule option with '%s' rules.", option, type_name);
    }
    long value = 0;
    if (!ReadNonNegative(argument, limit, &value)) {
        ReportParseFatal("Invalid argument to '%s' rule option: %s.  Must be a positive integer.",
                         option, argument);
    }
    return value;
}

void RuleOptSid(VeltoConfig*, RuleHeaderNode*, OptTreeNode* rule, int, const char* argument) {
    rule->sid = ReadIdentityNumber(argument, "sid");
    rule->event_data.sig_id = rule->sid;
}

void RuleOptRev(VeltoConfig*, RuleHeaderNode*, OptTreeNode* rule, int, const char* argument) {
    rule->rev = ReadIdentityNumber(argument, "rev");
    rule->event_data.sig_rev = rule->rev;
}

void RuleOptGid(VeltoConfig*, RuleHeaderNode*, OptTreeNode* rule, int, const char* argument) {
    rule->gid = ReadIdentityNumber(argument, "gid");
    rule->event_data.sig_generator = rule->gid;
}

void RuleOptPriority(VeltoConfig*, RuleHeaderNode*, OptTreeNode* rule, int, const char* argument) {
    uint32_t value = 0;
    if (!ParseUnsigned32(argument, &value)) {
        ReportParseFatal(
            "Invalid argument to 'priority' rule option: %s.  Must be a positive integer.",
            argument);
    }
    rule->priority = value;
    rule->event_data.priority = value;
}

void RuleOptClasstype(VeltoConfig* config, RuleHeaderNode*, OptTreeNode* rule, int,
                      const char* argument) {
    ClassificationEntry* entry = ClassificationLookupByName(config, argument);
    if (entry == nullptr) {
        ReportParseFatal("Unknown ClassType: %s", argument);
    }
    rule->classification = entry;
    rule->class_id = entry->id;
    rule->event_data.classification = entry->id;
    if (rule->priority == 0) {
        rule->priority = entry->priority;
    }
    if (rule->event_data.priority == 0) {
        rule->event_data.priority = entry->priority;
    }
}

void RuleOptMsg(VeltoConfig*, RuleHeaderNode*, OptTreeNode* rule, int, const char* argument) {
    const char* text = argument;
    size_t length = strlen(text);
    if (text[0] == '"') {
        if (length <= 2) {
            ReportParseFatal("Empty argument passed to rule option 'msg'.");
        }
        if (text[length - 1] != '"') {
            ReportParseFatal("Unmatch quote in rule option 'msg'.");
        }
        text++;
        length -= 2;
        // An odd backslash before the closing quote escaped it.
        if (length > 1 && text[length - 1] == '\\' && text[length - 2] != '\\') {
            ReportParseFatal("Unmatch quote in rule option 'msg'.");
        }
    }
    char message[RULE_MESSAGE_SIZE];
    size_t used = 0;
    bool escaped = false;
    for (size_t i = 0; i < length && used < RULE_MESSAGE_SIZE; i++) {
        if (!escaped && text[i] == '\\') {
            escaped = true;
            continue;
        }
        escaped = false;
        message[used++] = text[i];
    }
    if (escaped) {
        ReportParseFatal("Message in 'msg' rule option has invalid escape character\n");
    }
    if (used == RULE_MESSAGE_SIZE) {
        ReportParseFatal("Message in 'msg' rule option too long.  Please limit to %d characters.",
                         static_cast<int>(RULE_MESSAGE_SIZE));
    }
    message[used] = '\0';
    free(rule->message);
    rule->message = DupStringOrDie(message);
}

void RuleOptReference(VeltoConfig* config, RuleHeaderNode*, OptTreeNode* rule, int,
                      const char* argument) {
    int count = 0;
    char** parts = str_split(argument, ",", 2, &count, 0);
    if (count == 2) {
        RuleReferenceAdd(config, &rule->references, parts[0], parts[1]);
    } else {
        ReportParseWarning("WARNING: Ignoring invalid Reference spec '%s'.", argument);
    }
    str_split_free(&parts, count);
}

// A rule's log file joins the log directory; a name from a rule feed must
// not reach outside it.
void RuleOptLogto(VeltoConfig*, RuleHeaderNode*, OptTreeNode* rule, int, const char* argument) {
    const char* first = strchr(argument, '"');
    char* name = nullptr;
    if (first == nullptr) {
        name = DupStringOrDie(argument);
    } else {
        const char* last = strrchr(argument, '"');
        size_t length = last > first ? static_cast<size_t>(last - first - 1) : strlen(first + 1);
        name = BoundedStrdup(first + 1, length);
    }
    if (strchr(name, '/') != nullptr || strstr(name, "..") != nullptr) {
        char copy[REPORT_BUFFER_SIZE];
        BoundedStrcpy(copy, name, sizeof copy);
        free(name);
        ReportParseFatal("logto file name must not contain '/' or '..': %s", copy);
    }
    free(rule->logto);
    rule->logto = name;
}

void SetMetadataValue(OptTreeNode* rule, const char* key, const char* value) {
    if (strcasecmp(key, "engine") == 0) {
        if (value == nullptr) {
            ReportParseFatal("Metadata key '%s' requires a value", key);
        }
        if (strcasecmp(value, "shared") != 0) {
            ReportParseFatal("Metadata key '%s', passed an invalid value '%s'.", key, value);
        }
        rule->shared = 1;
        return;
    }
    bool flushing = strcasecmp(key, "rule-flushing") == 0;
    bool type = strcasecmp(key, "rule-type") == 0;
    bool soid = strcasecmp(key, "soid") == 0;
    if (!flushing && !type && !soid) {
        return;
    }
    if (value == nullptr) {
        ReportParseFatal("Metadata key '%s' requires a value.", key);
    }
    if (flushing) {
        if (strcasecmp(value, "enabled") == 0 || strcasecmp(value, "on") == 0) {
            rule->rule_flushing = 1;
        } else if (strcasecmp(value, "disabled") == 0 || strcasecmp(value, "off") == 0) {
            rule->rule_flushing = 0;
        } else {
            ReportParseFatal("Metadata key '%s', passed an invalid value '%s'.", key, value);
        }
    } else if (type) {
        if (strcasecmp(value, "preproc") == 0) {
            rule->rule_class = RULE_CLASS_PREPROC;
            rule->rule_flushing = 0;
        } else if (strcasecmp(value, "decode") == 0) {
            rule->rule_class = RULE_CLASS_DECODE;
            rule->rule_flushing = 0;
        } else if (strcasecmp(value, "detect") == 0) {
            rule->rule_class = RULE_CLASS_DETECT;
            rule->rule_flushing = 1;
        } else {
            ReportParseFatal("Metadata key '%s', passed an invalid value '%s'.", key, value);
        }
    } else {
        int count = 0;
        char** ids = str_split(value, "|", 0, &count, 0);
        if (count != 2) {
            str_split_free(&ids, count);
            ReportParseFatal("Metadata Key '%s' Invalid Value. Must be a pipe (|) separated pair.",
                             key);
        }
        char* end = nullptr;
        errno = 0;
        unsigned long long gid = strtoull(ids[0], &end, 10);
        if (end == ids[0] || *end != '\0' || errno != 0 || gid > UINT32_MAX || ids[0][0] == '-') {
            ReportParseFatal("Bogus gid %s", ids[0]);
        }
        errno = 0;
        unsigned long long sid = strtoull(ids[1], &end, 10);
        if (end == ids[1] || *end != '\0' || errno != 0 || sid > UINT32_MAX || ids[1][0] == '-') {
            ReportParseFatal("Bogus sid %s", ids[1]);
        }
        rule->so_gid = static_cast<uint32_t>(gid);
        rule->so_sid = static_cast<uint32_t>(sid);
        str_split_free(&ids, count);
    }
}

void RuleOptMetadata(VeltoConfig*, RuleHeaderNode*, OptTreeNode* rule, int, const char* argument) {
    int count = 0;
    char** items = str_split(argument, ",", kMetadataItemsMax, &count, 0);
    for (int i = 0; i < count; i++) {
        int pieces = 0;
        char** pair = str_split(items[i], "= \t", 2, &pieces, 0);
        if (pieces > 0) {
            SetMetadataValue(rule, pair[0], pieces == 2 ? pair[1] : nullptr);
        }
        str_split_free(&pair, pieces);
    }
    str_split_free(&items, count);
}

void RuleOptActivates(VeltoConfig*, RuleHeaderNode*, OptTreeNode* rule, int rule_type,
                      const char* argument) {
    long value = ReadActivationOption(rule_type, RULE_TYPE_ACTIVATE, "activates", "activate",
                                      argument, kActivationMax);
    rule->activates = static_cast<int32_t>(value);
}

void RuleOptActivatedBy(VeltoConfig*, RuleHeaderNode* header, OptTreeNode*, int rule_type,
                        const char* argument) {
    long value = ReadActivationOption(rule_type, RULE_TYPE_DYNAMIC, "activated_by", "dynamic",
                                      argument, kActivationMax);
    auto* entry = static_cast<ActivationEntry*>(ZeroAlloc(sizeof(ActivationEntry)));
    entry->activation_number = static_cast<int32_t>(value);
    ActivationEntry** tail = &header->activation_list;
    while (*tail != nullptr) {
        tail = &(*tail)->next;
    }
    *tail = entry;
}

void RuleOptCount(VeltoConfig*, RuleHeaderNode*, OptTreeNode* rule, int rule_type,
                  const char* argument) {
    long value = ReadActivationOption(rule_type, RULE_TYPE_DYNAMIC, "count", "dynamic", argument,
                                      UINT32_MAX);
    rule->activation_counter = static_cast<uint32_t>(value);
}

void RuleOptTag(VeltoConfig*, RuleHeaderNode*, OptTreeNode* rule, int, const char* argument) {
    rule->tag = TagOptionParse(rule->tag, argument);
}

void RuleOptDetectionFilter(VeltoConfig* config, RuleHeaderNode*, OptTreeNode* rule, int,
                            const char* argument) {
    rule->detection_filter = DetectionFilterOptionParse(config, argument);
}

void RuleOptThreshold(VeltoConfig*, RuleHeaderNode*, OptTreeNode*, int, const char* argument) {
    EventFilterSpecFree(rule_pending_threshold);
    rule_pending_threshold = RuleThresholdParse(argument);
}

}  // namespace

const BuiltinRuleOption* FindBuiltinRuleOption(const char* keyword, int* position) {
    for (int i = 0; i < BUILTIN_RULE_OPTION_COUNT; i++) {
        if (strcasecmp(kBuiltinRuleOptions[i].name, keyword) == 0) {
            *position = i;
            return &kBuiltinRuleOptions[i];
        }
    }
    return nullptr;
}
