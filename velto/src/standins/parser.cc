// Stand-in for the detection settings directive the reader hands to the
// detection engine (see parser.h).
#include "standins/parser.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "kvutil/parse_services.h"
#include "kvutil/str_search.h"
#include "standins/detection.h"
#include "velto_config.h"

namespace {

struct DetectionFlagWord {
    const char* word;
    int flag;
};
const DetectionFlagWord kDetectionFlagWords[] = {
    {"bleedover-warnings-enabled", FP_FLAG_BLEEDOVER_WARNINGS},
    {"debug-print-nocontent-rule-tests", FP_FLAG_PRINT_NOCONTENT_TESTS},
    {"debug-print-rule-group-build-details", FP_FLAG_PRINT_GROUP_BUILD_DETAILS},
    {"debug-print-rule-groups-uncompiled", FP_FLAG_PRINT_RULE_GROUPS_UNCOMPILED},
    {"debug-print-rule-groups-compiled", FP_FLAG_PRINT_RULE_GROUPS_COMPILED},
    {"enable-single-rule-group", FP_FLAG_SINGLE_RULE_GROUP},
};

}  // namespace

void ApplyConfigDetection(VeltoConfig* config, const char* value) {
    if (config->detection == nullptr) {
        config->detection = DetectionSettingsNew();
    }
    int count = 0;
    char** words = str_split(value, ", \t", 0, &count, 0);
    for (int i = 0; i < count; i++) {
        for (const DetectionFlagWord& row : kDetectionFlagWords) {
            if (strcasecmp(words[i], row.word) == 0) {
                config->detection->flags |= row.flag;
            }
        }
        if (strcasecmp(words[i], "bleedover-port-limit") == 0 && i + 1 < count) {
            uint32_t limit = 0;
            if (!ParseUnsigned32(words[i + 1], &limit) || limit == 0 || limit > INT32_MAX) {
                char copy[REPORT_BUFFER_SIZE];
                BoundedStrcpy(copy, words[i + 1], sizeof copy);
                str_split_free(&words, count);
                ReportParseFatal(
                    "Invalid argument for bleedover limit: %s.  Need a non-negative integer.",
                    copy);
            }
            config->detection->bleedover_port_limit = static_cast<int>(limit);
            i++;
        }
    }
    str_split_free(&words, count);
}
