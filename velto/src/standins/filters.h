// Stand-in for the service per-packet detection calls in a subsystem that
// is not built yet: payload replacement.  It answers "nothing to do".
// Replaced by its owner.
#pragma once

struct Packet;

// Applies the pending payload replacements to the packet.
void ReplaceQueueApply(Packet* packet);
