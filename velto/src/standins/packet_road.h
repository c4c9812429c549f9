// Stand-in for what the packet loop calls further down the packet road and
// is not built yet: the filters, replacements, tags and the IPv6 fragment
// table.  Each call does the least its caller relies on (nothing).
// Preprocessing, detection, the event queue and the output dispatch are
// real (detect.h, event_queue.h).  Replaced by their owners.
#pragma once

#include "detect.h"
#include "event_queue.h"

struct Packet;
struct AlertEvent;

// Hands the packet to every global log output (packet logging mode).
inline void RunGlobalLogOutputs(Packet* packet, const char* message, AlertEvent* event) {
    RunGlobalLogOutputs(packet, message, nullptr, event);
}

// Per-packet resets of intrusion-detection mode.
void EventFilterClearMemo();
void ReplaceQueueReset();

// Resets between capture files (--pcap-reset).
void EventFilterResetTracking();
void RateFilterReset();
void ResetTagTables();
