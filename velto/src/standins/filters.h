// Stand-in for the services per-packet detection and event logging call in
// subsystems that are not built yet: payload replacement, the payload
// obfuscation reset, the IPv6 substitute packet and the stream services
// detection asks.  Each answers "nothing to do": no session exists.
// Replaced by their owners.
#pragma once

#include <cstdint>

struct AlertEvent;
struct OptTreeNode;
struct Packet;

// Applies the pending payload replacements to the packet.
void ReplaceQueueApply(Packet* packet);
// Resets the payload obfuscation map before each packet.
void ObfuscationReset();
// The pseudo IPv4 packet the IPv6 checks made for logging, or nullptr.
Packet* Ipv6SubstitutePacket();

// Stream services asked by detection (answers for "no stream tracking").
int StreamInterfacePresent();
int Stream5AlreadyAlerted(void* session, Packet* packet, uint32_t gid, uint32_t sid);
void Stream5RememberAlert(void* session, Packet* packet, uint32_t gid, uint32_t sid);
void Stream5FlushOnAlert(Packet* packet);
int Stream5AlertMidstreamDrops();
uint32_t Stream5ReadFlagBits(void* session);
