// Stand-in for the services per-packet detection and event logging call in
// subsystems that are not built yet: the stream services detection asks.
// Each answers "nothing to do": no session exists.  Replaced by their
// owners.
#pragma once

#include <cstdint>

struct Packet;

// Stream services asked by detection (answers for "no stream tracking").
int StreamInterfacePresent();
int Stream5AlreadyAlerted(void* session, Packet* packet, uint32_t gid, uint32_t sid);
void Stream5RememberAlert(void* session, Packet* packet, uint32_t gid, uint32_t sid);
void Stream5FlushOnAlert(Packet* packet);
int Stream5AlertMidstreamDrops();
uint32_t Stream5ReadFlagBits(void* session);
