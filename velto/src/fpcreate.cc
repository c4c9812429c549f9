// Detection settings, the `config detection` directive and fast-pattern
// selection (see fpcreate.h).
#include "fpcreate.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "detection-plugins/detection_options.h"
#include "detection-plugins/vp_content.h"
#include "kvutil/parse_services.h"
#include "kvutil/str_search.h"
#include "parser.h"
#include "signature.h"
#include "util.h"
#include "velto_config.h"

namespace {

constexpr int kDefaultSearchMethod = 10;  // AC-BNFA
constexpr int kDefaultMaxQueueEvents = 5;
constexpr int kDefaultBleedoverPortLimit = 1024;
constexpr int kMaxDetectionTokens = 20;
constexpr size_t kPatternTextSize = 1024;
// Rendered patterns are cut here, leaving room for the closing note.
constexpr size_t kPatternTextLimit = 960;

struct SearchMethodRow {
    const char* keyword;
    int method;
    bool split_any_any;
    const char* message;
};

const SearchMethodRow kSearchMethods[] = {
    {"ac-std", 2, false, "   Search-Method = AC-Std\n"},
    {"ac-bnfa-q", 11, false, "   Search-Method = AC-BNFA-Q\n"},
    {"ac-bnfa", 11, false, "   Search-Method = AC-BNFA-Q\n"},
    {"ac-bnfa-nq", 10, false, "   Search-Method = AC-BNFA\n"},
    {"ac-q", 12, false, "   Search-Method = AC-Full-Q\n"},
    {"ac", 12, false, "   Search-Method = AC-Full-Q\n"},
    {"ac-split", 12, true, "   Search-Method = AC-Full-Q\n"},
    {"ac-nq", 6, false, "   Search-Method = AC-Full\n"},
    {"acs", 7, false, "   Search-Method = AC-Sparse\n"},
    {"ac-banded", 8, false, "   Search-Method = AC-Banded\n"},
    {"ac-sparsebands", 9, false, "   Search-Method = AC-Sparse-Bands\n"},
    {"mwm", 4, false, "   Search-Method = Low-Mem (MWM depracated)\n"},
    {"lowmem-q", 13, false, "   Search-Method = Low-Mem-Q\n"},
    {"lowmem", 13, false, "   Search-Method = Low-Mem-Q\n"},
    {"lowmem-nq", 4, false, "   Search-Method = Low-Mem\n"},
};

// Keywords of `config detection` that only set a flag.
struct DetectionSwitch {
    const char* keyword;
    void (*apply)(DetectionSettings* settings);
};

void SearchOptimizeOn(DetectionSettings* s) {
    fpConfigSetSearchOptimize(s, 1);
}
void SplitAnyAnyOn(DetectionSettings* s) {
    fpConfigSetSplitAnyAny(s, 1);
}
void PrintFastPatternsOn(DetectionSettings* s) {
    fpConfigSetPrintFastPatterns(s, 1);
}

const DetectionSwitch kDetectionSwitches[] = {
    {"search-optimize", SearchOptimizeOn},
    {"enable-single-rule-group", fpConfigEnableSingleRuleGroup},
    {"debug-print-nocontent-rule-tests", fpConfigEnablePrintNoContentTests},
    {"debug-print-rule-group-build-details", fpConfigEnablePrintGroupBuildDetails},
    {"debug-print-rule-groups-uncompiled", fpConfigEnablePrintGroupsUncompiled},
    {"debug-print-rule-groups-compiled", fpConfigEnablePrintGroupsCompiled},
    {"bleedover-warnings-enabled", fpConfigEnableBleedoverWarnings},
    {"debug", fpConfigEnableDebug},
    {"split-any-any", SplitAnyAnyOn},
    {"debug-print-fast-pattern", PrintFastPatternsOn},
};

// Integer argument with the base its text says; false for trailing
// characters or a value outside int.
bool ParseCount(const char* text, long* value) {
    char* end = nullptr;
    errno = 0;
    *value = strtol(text, &end, 0);
    return errno == 0 && end != text && *end == '\0' && *value >= INT_MIN && *value <= INT_MAX;
}

// Values a repeated `config detection` line keeps unless it sets them.
struct KeptDetectionValues {
    bool keep_queue_events;
    bool keep_stream_inserts;
    int max_queue_events;
    int inspect_stream_inserts;
};

// Applies the keyword at tokens[*index] (and its argument); fatal for
// errors.
void ApplyDetectionToken(DetectionSettings* s, char** tokens, int count, int* index,
                         KeptDetectionValues* kept) {
    const char* keyword = tokens[*index];
    const char* argument = *index + 1 < count ? tokens[*index + 1] : nullptr;
    for (const auto& row : kDetectionSwitches) {
        if (strcasecmp(keyword, row.keyword) == 0) {
            row.apply(s);
            return;
        }
    }
    long value = 0;
    if (strcasecmp(keyword, "no_stream_inserts") == 0) {
        fpConfigDisableStreamInserts(s);
        kept->keep_stream_inserts = false;
    } else if (strcasecmp(keyword, "search-method") == 0) {
        if (argument == nullptr) {
            ReportParseFatal("Need an argument to 'search-method'.");
        }
        if (fpConfigSetSearchMethod(s, argument) != 0) {
            ReportParseFatal("Invalid argument to 'search-method': %s.", argument);
        }
        (*index)++;
    } else if (strcasecmp(keyword, "bleedover-port-limit") == 0) {
        if (argument == nullptr) {
            ReportParseFatal("Missing port-count argument to 'bleedover_port_limit'.");
        }
        if (!ParseCount(argument, &value) || value <= 0) {
            ReportParseFatal(
                "Invalid argument for bleedover limit: %s.  Need a non-negative integer.",
                argument);
        }
        fpConfigSetBleedoverPortLimit(s, static_cast<int>(value));
        (*index)++;
    } else if (strcasecmp(keyword, "max_queue_events") == 0) {
        if (argument == nullptr) {
            ReportParseFatal("Missing argument to 'max_queue_events'.");
        }
        if (!ParseCount(argument, &value) || value <= 0) {
            ReportParseFatal(
                "Invalid argument for max_queue_events: %s.  Need a non-negative integer.",
                argument);
        }
        fpConfigSetMaxQueueEvents(s, static_cast<int>(value));
        kept->keep_queue_events = false;
        (*index)++;
    } else if (strcasecmp(keyword, "max-pattern-len") == 0) {
        if (argument == nullptr) {
            ReportParseFatal("Missing argument to 'max-pattern-len'.");
        }
        if (!ParseCount(argument, &value) || value < 0) {
            ReportParseFatal(
                "Invalid argument for max-pattern-len: %s.  Need a non-negative integer.",
                argument);
        }
        fpConfigSetMaxPatternLen(s, static_cast<unsigned>(value));
        (*index)++;
    } else {
        ReportParseFatal("'%s' is an invalid option to the 'config detection' configuration.",
                         keyword);
    }
}

bool IsContentNode(const OptionCheckNode* node, int list_kind) {
    const uint32_t wanted =
        list_kind == FP_CONTENT_LIST ? RULE_OPTION_TYPE_CONTENT : RULE_OPTION_TYPE_CONTENT_URI;
    return node->type == wanted && node->option_data != nullptr;
}

// Negated contents can stand as fast patterns only when a match anywhere
// proves their absence everywhere: case-insensitive, absolute, unbounded.
bool NegatedQualifies(const ContentOptionData* content) {
    return content->nocase != 0 && content->relative == 0 && content->offset == 0 &&
           content->depth == 0;
}

}  // namespace

DetectionSettings* fpConfigNew() {
    auto* settings = static_cast<DetectionSettings*>(ZeroAlloc(sizeof(DetectionSettings)));
    fpConfigSetDefaults(settings);
    return settings;
}

void fpConfigSetDefaults(DetectionSettings* settings) {
    *settings = DetectionSettings{};
    settings->inspect_stream_inserts = 1;
    settings->search_method = kDefaultSearchMethod;
    settings->max_queue_events = kDefaultMaxQueueEvents;
    settings->bleedover_port_limit = kDefaultBleedoverPortLimit;
}

void fpConfigFree(DetectionSettings* settings) {
    free(settings);
}

int fpConfigSetSearchMethod(DetectionSettings* settings, const char* keyword) {
    ReportInfo("Detection:\n");
    for (const auto& row : kSearchMethods) {
        if (strcasecmp(keyword, row.keyword) != 0) {
            continue;
        }
        settings->search_method = row.method;
        ReportInfo("%s", row.message);
        if (row.split_any_any) {
            fpConfigSetSplitAnyAny(settings, 1);
        }
        return 0;
    }
    return -1;
}

void fpConfigSetSearchOptimize(DetectionSettings* settings, int on) {
    settings->search_optimize = on;
    if (on != 0) {
        ReportInfo("    Search-Method-Optimizations = enabled\n");
    }
}

void fpConfigSetSplitAnyAny(DetectionSettings* settings, int on) {
    settings->split_any_any = on;
    if (on != 0) {
        ReportInfo("    Split Any/Any group = enabled\n");
    }
}

void fpConfigSetMaxPatternLen(DetectionSettings* settings, unsigned length) {
    settings->max_pattern_len = static_cast<int>(length);
    ReportInfo("    Maximum pattern length = %u\n", length);
}

void fpConfigSetMaxQueueEvents(DetectionSettings* settings, int count) {
    settings->max_queue_events = count;
}

void fpConfigSetBleedoverPortLimit(DetectionSettings* settings, int limit) {
    settings->bleedover_port_limit = limit;
    ReportInfo("Bleedover Port Limit : %d\n", limit);
}

void fpConfigSetPrintFastPatterns(DetectionSettings* settings, int on) {
    settings->debug_print_fast_pattern = on;
}

void fpConfigEnableDebug(DetectionSettings* settings) {
    settings->debug = 1;
}

void fpConfigDisableStreamInserts(DetectionSettings* settings) {
    settings->inspect_stream_inserts = 0;
}

void fpConfigEnableBleedoverWarnings(DetectionSettings* settings) {
    settings->flags |= FP_FLAG_BLEEDOVER_WARNINGS;
}
void fpConfigEnablePrintNoContentTests(DetectionSettings* settings) {
    settings->flags |= FP_FLAG_PRINT_NOCONTENT_TESTS;
}
void fpConfigEnablePrintGroupBuildDetails(DetectionSettings* settings) {
    settings->flags |= FP_FLAG_PRINT_GROUP_BUILD_DETAILS;
}
void fpConfigEnablePrintGroupsUncompiled(DetectionSettings* settings) {
    settings->flags |= FP_FLAG_PRINT_RULE_GROUPS_UNCOMPILED;
}
void fpConfigEnablePrintGroupsCompiled(DetectionSettings* settings) {
    settings->flags |= FP_FLAG_PRINT_RULE_GROUPS_COMPILED;
}
void fpConfigEnableSingleRuleGroup(DetectionSettings* settings) {
    settings->flags |= FP_FLAG_SINGLE_RULE_GROUP;
    ReportInfo("Using Single-Rule-Group Detection\n");
}

int fpConfigSingleRuleGroup(const DetectionSettings* settings) {
    return settings->flags & FP_FLAG_SINGLE_RULE_GROUP;
}
int fpConfigBleedoverPortLimit(const DetectionSettings* settings) {
    return settings->bleedover_port_limit;
}
int fpConfigBleedoverWarnings(const DetectionSettings* settings) {
    return settings->flags & FP_FLAG_BLEEDOVER_WARNINGS;
}
int fpConfigPrintNoContentTests(const DetectionSettings* settings) {
    return settings->flags & FP_FLAG_PRINT_NOCONTENT_TESTS;
}
int fpConfigPrintGroupsCompiled(const DetectionSettings* settings) {
    return settings->flags & FP_FLAG_PRINT_RULE_GROUPS_COMPILED;
}
int fpConfigPrintGroupsUncompiled(const DetectionSettings* settings) {
    return settings->flags & FP_FLAG_PRINT_RULE_GROUPS_UNCOMPILED;
}
int fpConfigSplitAnyAny(const DetectionSettings* settings) {
    return settings->split_any_any;
}

void ApplyConfigDetection(VeltoConfig* config, const char* text) {
    if (text == nullptr || *text == '\0') {
        return;
    }
    if (config->detection == nullptr) {
        config->detection = fpConfigNew();
    }
    DetectionSettings* s = config->detection;
    KeptDetectionValues kept{};
    if (s->configured != 0) {
        ReportParseWarning("WARNING: Reconfiguring detection options.");
        kept = {true, true, s->max_queue_events, s->inspect_stream_inserts};
        fpConfigSetDefaults(s);
    }
    int count = 0;
    char** tokens = str_split(text, ", ", kMaxDetectionTokens, &count, 0);
    for (int i = 0; i < count; i++) {
        ApplyDetectionToken(s, tokens, count, &i, &kept);
    }
    str_split_free(&tokens, count);
    if (kept.keep_queue_events) {
        s->max_queue_events = kept.max_queue_events;
    }
    if (kept.keep_stream_inserts) {
        s->inspect_stream_inserts = kept.inspect_stream_inserts;
    }
    s->configured = 1;
}

int fpSkipNullPrefix(const uint8_t* bytes, int length, const uint8_t** start) {
    int skipped = 0;
    while (skipped < length && bytes[skipped] == 0) {
        skipped++;
    }
    if (start != nullptr) {
        *start = skipped < length ? bytes + skipped : nullptr;
    }
    return length - skipped;
}

ContentOptionData* fpSelectContentFastPattern(OptTreeNode* rule, int list_kind) {
    ContentOptionData* longest = nullptr;
    int longest_size = 0;
    ContentOptionData* longest_zero = nullptr;
    ContentOptionData* negated = nullptr;
    ContentOptionData* negated_zero = nullptr;
    for (OptionCheckNode* node = rule->opt_func; node != nullptr; node = node->next) {
        if (!IsContentNode(node, list_kind)) {
            continue;
        }
        auto* content = static_cast<ContentOptionData*>(node->option_data);
        if (content->fp != 0) {
            return content;
        }
        if (content->pattern_size == 0) {
            continue;
        }
        if (content->http_buffers != 0 &&
            (content->http_buffers & HTTP_BUFFERS_WITH_MATCHER) == 0) {
            continue;
        }
        if (content->exception_flag != 0 && !NegatedQualifies(content)) {
            continue;
        }
        const int trimmed = fpSkipNullPrefix(content->pattern_buf,
                                             static_cast<int>(content->pattern_size), nullptr);
        if (content->exception_flag != 0) {
            (trimmed != 0 ? negated : negated_zero) = content;
        } else if (trimmed == 0) {
            if (longest_zero == nullptr || content->pattern_size > longest_zero->pattern_size) {
                longest_zero = content;
            }
        } else if (trimmed > longest_size) {
            longest = content;
            longest_size = trimmed;
        }
    }
    if (longest != nullptr) {
        return longest;
    }
    if (longest_zero != nullptr) {
        return longest_zero;
    }
    return negated != nullptr ? negated : negated_zero;
}

const char* fpPatternToText(const uint8_t* bytes, int length) {
    static char text[kPatternTextSize];
    size_t used = 0;
    bool in_block = false;
    text[0] = '\0';
    if (bytes == nullptr || length <= 0) {
        return text;
    }
    text[used++] = '"';
    for (int i = 0; i < length && used < kPatternTextLimit; i++) {
        const int c = bytes[i];
        const bool plain = isprint(c) != 0 && c != ' ' && c != '"' && c != ';' && c != '|';
        if (plain) {
            if (in_block) {
                text[used - 1] = '|';  // the block's last blank closes it
                in_block = false;
            }
            text[used++] = static_cast<char>(c);
            continue;
        }
        if (!in_block) {
            text[used++] = '|';
            in_block = true;
        }
        used += static_cast<size_t>(snprintf(text + used, sizeof(text) - used, "%02X ", c));
    }
    if (in_block) {
        text[used - 1] = '|';
    }
    if (used >= kPatternTextLimit) {
        used = kPatternTextLimit;
        snprintf(text + used, sizeof(text) - used, " ... \" (pattern too large)");
        return text;
    }
    text[used++] = '"';
    text[used] = '\0';
    return text;
}

void fpFreeDetectionTables(VeltoConfig* config) {
    DetectOptTableFree(config);
    DetectOptTreeTableFree(config);
}
