// Stand-ins for what the configuration reader hands to later subsystems:
// the filter keywords and the detection, event queue and filter settings of
// the `config` directives.  Each keeps the interface its owner will provide
// and does the least the reader and its tests need; the owners replace
// them.  The rule records, rule types, rule states and declarations are
// real (signature.h, rules.h, parser_declarations.h).
#pragma once

#include <cstdint>

#include "parser_declarations.h"
#include "rules.h"
#include "signature.h"
#include "util.h"

struct VeltoConfig;

// `event_filter` and `threshold` lines: a "gen_id N" and "sig_id N" pair
// becomes a threshold of the event filter table; the rest of the line is not
// yet acted on.
void OnKeywordEventFilter(VeltoConfig* config, uint32_t policy_id, const char* argument);
void OnKeywordThreshold(VeltoConfig* config, uint32_t policy_id, const char* argument);
// Accepted and not yet acted on.
void OnKeywordRateFilter(VeltoConfig* config, uint32_t policy_id, const char* argument);
void OnKeywordSuppress(VeltoConfig* config, uint32_t policy_id, const char* argument);

// `config` directives whose values belong to later subsystems.
void ApplyConfigDetectionFilter(VeltoConfig* config, const char* value);
void ApplyConfigEventFilter(VeltoConfig* config, const char* value);
void ApplyConfigEventQueue(VeltoConfig* config, const char* value);
void ApplyConfigRateFilter(VeltoConfig* config, const char* value);
void ApplyConfigThreshold(VeltoConfig* config, const char* value);
