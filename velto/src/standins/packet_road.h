// Stand-in for what the packet loop calls further down the packet road:
// preprocessing and detection, the global log outputs, the per-packet and
// per-file resets of the filters, replacements and tags.  None of those
// subsystems exists yet, so each call does the least its caller relies on
// (nothing).  Replaced by their owners.
#pragma once

struct Packet;
struct AlertEvent;

// Runs the preprocessors and detection over a decoded packet.
void Preprocess(Packet* packet);
// Turns off detection and content detection for the current packet.
void DisableDetectionForPacket();
// Hands the packet to every global log output (packet logging mode).
void RunGlobalLogOutputs(Packet* packet, const char* message, AlertEvent* event);

// Per-packet resets of intrusion-detection mode.
void EventFilterClearMemo();
void ReplaceQueueReset();

// Resets between capture files (--pcap-reset).
void EventFilterResetTracking();
void RateFilterReset();
void ResetTagTables();
