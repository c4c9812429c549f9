// Stand-in for the part of detection that the option trees call at a rule's
// leaf and is not built yet: the end of a rule's option list.  The header
// tests, the match queue and the ip_proto rule test are per-packet
// detection's (detect.h); the detection-filter test is detection_filter.h's.
#pragma once

#include <cstdint>

#include "detect.h"
#include "fpcreate.h"  // PortGroup, for the port rule maps

struct Packet;

int OptListEnd(void* option_data, Packet* packet);
