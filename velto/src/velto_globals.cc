// Process-wide engine state that every layer above the foundation may read:
// the configuration pointers and the policy indexes, the packet counters,
// the stream interface and the payload obfuscation map's pointers.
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

#include "obfuscation_api.h"

// Set by the driver to the outputs' map; the walk by stream tracking when it
// publishes its interface.
PayloadObfuscationApi* obfuscation_api = nullptr;
ObfuscationSegmentWalk obfuscation_segment_walk = nullptr;
