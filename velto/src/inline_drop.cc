// The packet loop's inline drop (decode_events.h, capture.h): marks the
// current packet dropped when the runtime policy is inline.
//
// Kept apart from the loop so that a test binary may put its own recording
// InlineDrop in place of this one while still linking the loop.
#include <cstdint>

#include "capture.h"
#include "decode_events.h"
#include "decode_internal.h"
#include "standins/stream.h"
#include "velto_config.h"

namespace {
constexpr uint32_t kPolicyModeInline = 2;
}

void InlineDrop(Packet* packet) {
    if ((decode::DecodingPolicy()->policy_mode & kPolicyModeInline) == 0) {
        return;
    }
    inline_dropped = 1;
    packet->flags |= PKT_INLINE_DROP;
    // Blocking the packet's stream session waits for stream tracking, which
    // never attaches a session yet.
    Frag3MarkDrop(packet);
}

int PacketWasDropped() {
    return inline_dropped;
}
