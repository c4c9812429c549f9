// Stand-in for what the configuration reader hands to the detection engine:
// the `config detection` directive.  It keeps the interface its owner will
// provide and does the least the reader and its tests need; the owner
// replaces it.  The rule records, rule types, rule states, declarations,
// event queue and filters are real (signature.h, rules.h,
// parser_declarations.h, event_queue.h, event_filter.h, rate_filter.h,
// detection_filter.h).
#pragma once

#include "event_queue.h"  // ApplyConfigEventQueue

#include <cstdint>

#include "parser_declarations.h"
#include "rules.h"
#include "signature.h"
#include "util.h"

struct VeltoConfig;

// `config detection`: only the rule builder's settings (the bleedover limit
// and warnings, single-rule-group mode, the rule group dumps) are read.
void ApplyConfigDetection(VeltoConfig* config, const char* value);
