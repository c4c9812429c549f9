// Process-wide engine state that every layer may read: the configuration
// pointers and the policy indexes.  Kept apart from the code that builds the
// records so that the foundation library can route its messages without
// linking the engine.
#include "velto_config.h"

VeltoConfig* cmdline_config = nullptr;
VeltoConfig* current_config = nullptr;
VeltoConfig* parse_config = nullptr;
uint32_t parse_policy_id = 0;
uint32_t runtime_policy_id = 0;

#include "stats.h"

PacketCounters packet_counters = {};

#include "stream_api.h"

// Set by stream tracking when the first stream5_global line is read.
const StreamInterface* stream_interface = nullptr;
