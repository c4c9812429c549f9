// What the packet road asks of IP defragmentation about a packet's fragment
// tracker: the inline drop marks the rest of the datagram for drop, and
// detection keeps a rule that fired on a fragment from firing again on the
// rebuilt datagram.
//
// `frag3_interface` is empty until the first `frag3_global` line is read
// (only then can a packet carry a tracker); callers test it before each use.
// Trackers are opaque here: `Packet::fragment_tracker`, valid for that
// packet's pass only.
#pragma once

struct Packet;
struct OptTreeNode;

struct Frag3Interface {
    // When the packet has a tracker, marks it so that the datagram's later
    // fragments are dropped too.  Always 0.
    int (*markDrop)(Packet* packet);
    // 1 when the packet is a rebuilt datagram whose tracker already holds the
    // rule's generator and signature ids (the rule fired on a fragment).
    int (*isAlerted)(Packet* packet, OptTreeNode* rule);
    // Remembers the rule in the packet's tracker: 1 stored, 0 when the packet
    // has no tracker or the tracker's list is full.
    int (*addAlert)(Packet* packet, OptTreeNode* rule);
};

extern const Frag3Interface* frag3_interface;
