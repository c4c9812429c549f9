// Stand-in for the packet road beyond decoding (see packet_road.h): every
// call does nothing until its subsystem exists.
#include "standins/packet_road.h"

void ReplaceQueueReset() {}
