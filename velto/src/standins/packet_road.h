// Stand-in for what the packet loop calls further down the packet road and
// is not built yet: payload replacement.  It does the least its caller
// relies on (nothing).  Preprocessing, detection, the event queue, the
// output dispatch, the filters and tags are real (detect.h, event_queue.h,
// event_filter.h, rate_filter.h, tag.h).  Replaced by their owners.
#pragma once

#include "detect.h"
#include "event_filter.h"
#include "event_queue.h"
#include "rate_filter.h"
#include "tag.h"

struct Packet;
struct AlertEvent;

// Hands the packet to every global log output (packet logging mode).
inline void RunGlobalLogOutputs(Packet* packet, const char* message, AlertEvent* event) {
    RunGlobalLogOutputs(packet, message, nullptr, event);
}

// Per-packet reset of intrusion-detection mode.
void ReplaceQueueReset();
