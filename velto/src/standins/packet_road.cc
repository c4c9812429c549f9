// Stand-in for the packet road beyond decoding (see packet_road.h): every
// call does nothing until its subsystem exists.
#include "standins/packet_road.h"

void Preprocess(Packet*) {}
void DisableDetectionForPacket() {}
void RunGlobalLogOutputs(Packet*, const char*, AlertEvent*) {}
void EventFilterClearMemo() {}
void ReplaceQueueReset() {}
void EventFilterResetTracking() {}
void RateFilterReset() {}
void ResetTagTables() {}
