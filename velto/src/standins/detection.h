// Stand-in for the parts of detection that the option trees call at a
// rule's leaf and are not built yet: the end of a rule's option list and the
// detection-filter test.  The header tests, the match queue and the ip_proto
// rule test are per-packet detection's (detect.h).  Replaced when the
// detection filters land.
#pragma once

#include <cstdint>

#include "detect.h"
#include "fpcreate.h"  // PortGroup, for the port rule maps

struct Packet;

int OptListEnd(void* option_data, Packet* packet);

// 0 the match stands, nonzero it is held back; 0 for an absent filter.
// Stand-in: every match stands.
int DetectionFilterTest(void* filter, uint32_t source, uint32_t destination, uint64_t now);
