// Detection settings (DetectionSettings, fpcreate.h): their defaults, the
// setters and tests the rest of detection uses, the `config detection`
// directive, and how a configuration's detection parts are made, merged and
// released (kDetectionConfigParts).
#include "fpcreate.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "config_directives.h"
#include "detect.h"
#include "detection_filter.h"
#include "event_filter.h"
#include "event_queue.h"
#include "kvutil/mpse.h"
#include "kvutil/str_search.h"
#include "messages_alloc.h"
#include "parse_report.h"
#include "parser.h"
#include "rate_filter.h"
#include "rules.h"
#include "signature.h"
#include "velto_config.h"

namespace {
constexpr unsigned kDefaultSearchMethod = MPSE_AC_BNFA;
constexpr int kDefaultMaxQueueEvents = 5;
constexpr int kDefaultBleedoverPortLimit = 1024;
constexpr int kMaxDetectionTokens = 20;

struct SearchMethodRow {
    const char* keyword;
    unsigned method;
    bool split_any_any;
    const char* message;
};

const SearchMethodRow kSearchMethods[] = {
    {"ac-std", MPSE_AC_STD, false, "   Search-Method = AC-Std\n"},
    {"ac-bnfa-q", MPSE_AC_BNFA_Q, false, "   Search-Method = AC-BNFA-Q\n"},
    {"ac-bnfa", MPSE_AC_BNFA_Q, false, "   Search-Method = AC-BNFA-Q\n"},
    {"ac-bnfa-nq", MPSE_AC_BNFA, false, "   Search-Method = AC-BNFA\n"},
    {"ac-q", MPSE_AC_FULL_Q, false, "   Search-Method = AC-Full-Q\n"},
    {"ac", MPSE_AC_FULL_Q, false, "   Search-Method = AC-Full-Q\n"},
    {"ac-split", MPSE_AC_FULL_Q, true, "   Search-Method = AC-Full-Q\n"},
    {"ac-nq", MPSE_AC_FULL, false, "   Search-Method = AC-Full\n"},
    {"acs", MPSE_AC_SPARSE, false, "   Search-Method = AC-Sparse\n"},
    {"ac-banded", MPSE_AC_BANDED, false, "   Search-Method = AC-Banded\n"},
    {"ac-sparsebands", MPSE_AC_SPARSE_BANDS, false, "   Search-Method = AC-Sparse-Bands\n"},
    {"mwm", MPSE_LOWMEM_NQ, false, "   Search-Method = Low-Mem (MWM depracated)\n"},
    {"lowmem-q", MPSE_LOWMEM_Q, false, "   Search-Method = Low-Mem-Q\n"},
    {"lowmem", MPSE_LOWMEM_Q, false, "   Search-Method = Low-Mem-Q\n"},
    {"lowmem-nq", MPSE_LOWMEM_NQ, false, "   Search-Method = Low-Mem\n"},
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

}  // namespace

DetectionSettings* fpConfigNew() {
    auto* settings = static_cast<DetectionSettings*>(ZeroAlloc(sizeof(DetectionSettings)));
    fpConfigSetDefaults(settings);
    return settings;
}

void fpConfigSetDefaults(DetectionSettings* settings) {
    *settings = DetectionSettings{};
    settings->inspect_stream_inserts = 1;
    settings->search_method = static_cast<int>(kDefaultSearchMethod);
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
        settings->search_method = static_cast<int>(row.method);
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

namespace {

// The `config` directives of detection, searched after the reader's own.
// clang-format off
const ConfigDirective kDetectionConfigDirectives[] = {
    {.name = "classification", .args_required = 1, .once = 0, .default_only = 0, .handler = ApplyConfigClassification},
    {.name = "detection", .args_required = 1, .once = 0, .default_only = 1, .handler = ApplyConfigDetection},
    {.name = "detection_filter", .args_required = 1, .once = 1, .default_only = 1, .handler = ConfigDetectionFilterMemcap},
    {.name = "event_filter", .args_required = 1, .once = 1, .default_only = 1, .handler = ConfigEventFilterMemcap},
    {.name = "event_queue", .args_required = 1, .once = 1, .default_only = 1, .handler = ApplyConfigEventQueue},
    {.name = "order", .args_required = 1, .once = 1, .default_only = 1, .handler = ApplyConfigOrder},
    {.name = "rate_filter", .args_required = 1, .once = 1, .default_only = 1, .handler = ConfigRateFilterMemcap},
    {.name = "reference", .args_required = 1, .once = 0, .default_only = 1, .handler = ApplyConfigReference},
    {.name = "threshold", .args_required = 1, .once = 1, .default_only = 1, .handler = ConfigThresholdMemcap},
};
// clang-format on

int SetSearchMethodOf(VeltoConfig* config, const char* method) {
    config->detection = fpConfigNew();
    return fpConfigSetSearchMethod(config->detection, method);
}

void MergeSearchMethod(const VeltoConfig* command_line, VeltoConfig* parsed) {
    if (command_line->detection == nullptr) {
        return;
    }
    if (parsed->detection == nullptr) {
        parsed->detection = fpConfigNew();
    }
    parsed->detection->search_method = command_line->detection->search_method;
    // "ac-split" is one method word that also splits the any-any group; the
    // two travel together or the word would lose half its meaning.
    if (command_line->detection->split_any_any) {
        parsed->detection->split_any_any = 1;
    }
}

void ReleaseDetectionParts(VeltoConfig* config) {
    fpFreeDetectionTables(config);
    fpConfigFree(config->detection);
    ReleaseDetectionQueues(config);
    EventFilterSettingsFree(config->event_filter_settings);
    RateFilterTableFree(config->rate_filter_settings);
    DetectionFilterSettingsFree(config->detection_filter_settings);
}

}  // namespace

const DetectionConfigParts kDetectionConfigParts = {
    .set_search_method = SetSearchMethodOf,
    .merge_search_method = MergeSearchMethod,
    .release = ReleaseDetectionParts,
};

void RegisterDetectionConfigDirectives() {
    RegisterConfigDirectives(kDetectionConfigDirectives, sizeof kDetectionConfigDirectives /
                                                             sizeof kDetectionConfigDirectives[0]);
}
