// Stand-in for the services per-packet detection and event logging call in
// subsystems that are not built yet: payload replacement, the payload
// obfuscation reset and the IPv6 substitute packet.  Each answers "nothing
// to do".  Replaced by their owners.
#pragma once

struct Packet;

// Applies the pending payload replacements to the packet.
void ReplaceQueueApply(Packet* packet);
// Resets the payload obfuscation map before each packet.
void ObfuscationReset();
// The pseudo IPv4 packet the IPv6 checks made for logging, or nullptr.
Packet* Ipv6SubstitutePacket();
