// Stand-in for the services per-packet detection and event logging call in
// subsystems that are not built yet: the event filter and rate filter, the
// tag tables, payload replacement, the payload obfuscation reset, the IPv6
// substitute packet and the stream services detection asks.  Each answers
// "nothing to do": no filter acts, no packet is tagged, no session exists.
// Replaced by their owners.
#pragma once

#include <cstdint>

struct AlertEvent;
struct OptTreeNode;
struct Packet;

// Event filter: -1 suppressed, 0 log, 1 filtered; the answer is remembered
// until EventFilterClearMemo.  Stand-in: always 0.
int EventFilterTest(uint32_t gid, uint32_t sid, uint32_t source, uint32_t destination, long now);
void EventFilterClearMemo();
// Rate filter: -1 no change, 0..6 the new action, 7 or more the override
// just started (action = answer - 7).  Stand-in: always -1.
int RateFilterTest(OptTreeNode* rule, Packet* packet);

// Tags: notes a tag for a rule with a `tag` option; 1 (and the tag's event
// in *event) when the packet belongs to a tagged session.  Stand-in: none.
void TagFromAlertedRule(Packet* packet, OptTreeNode* rule, uint32_t event_id);
int CheckTagList(Packet* packet, AlertEvent* event);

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
