// Stand-in for what the packet loop calls further down the packet road and
// is not built yet: the pending payload replacements.  Each call does the
// least its caller relies on (nothing).  Preprocessing, detection, the event
// queue and the output dispatch are real (detect.h, event_queue.h).
#pragma once

#include "detect.h"
#include "event_queue.h"

struct Packet;
struct AlertEvent;

// Hands the packet to every global log output (packet logging mode).
inline void RunGlobalLogOutputs(Packet* packet, const char* message, AlertEvent* event) {
    RunGlobalLogOutputs(packet, message, nullptr, event);
}

// Per-packet reset of the pending payload replacements.
void ReplaceQueueReset();
