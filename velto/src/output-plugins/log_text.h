// The text packet printer: decoded packets as human-readable text written
// into a TextLog (kvutil/kvtext_log.h) for the text alert outputs.
//
// The header lines are those of the packet display of packet-dump mode
// (packet_display.h), which prints to a stream: the printers here hand it a
// stream whose writes land in the log, so both families print exactly the
// same lines from one implementation.  What differs is the text log's own:
// the payload dumps report bad buffers into the log, the character dump ends
// its lines with a blank, a masked payload that cannot be copied is not
// dumped at all, and nothing marks the packet printed.
//
// The printers write through TextLogWrite and never flush (the calling
// output does), so a text longer than the buffer is written in pieces with a
// flush between them, never cut.  They read the output flags of
// `current_config` (which must be set), the capture's data-link type, the
// rule annotations of the rule being output and the obfuscation map.
// Nothing is allocated but the masked payload copy, freed before return;
// nothing here is reentrant.
#pragma once

#include <cstdint>

struct AlertEvent;
struct Packet;
struct TextLog;

// The whole IPv4 packet: time, link header (with the link-layer flag), IP
// and transport lines, the payload dump the flags select and the separator.
void LogIpPacket(TextLog* log, Packet* packet);
// An ARP or RARP message (nothing without an Ethernet or 802.11 header).
void LogArpPacket(TextLog* log, Packet* packet);
// The packet's capture time as the display shows it; the current time for
// no packet.
void LogTimestamp(TextLog* log, const Packet* packet);
// Link-layer lines of the capture's data-link type.
void LogLinkHeader(TextLog* log, const Packet* packet);
void LogTokenRingHeader(TextLog* log, const Packet* packet);
// IP lines ("IP header truncated" without an IPv4 header) and the address
// part alone.
void LogIpHeader(TextLog* log, const Packet* packet);
void LogIpAddresses(TextLog* log, const Packet* packet);
void LogTcpHeader(TextLog* log, const Packet* packet);
void LogUdpHeader(TextLog* log, const Packet* packet);
void LogIcmpHeader(TextLog* log, const Packet* packet);
void LogEmbeddedDatagram(TextLog* log, const Packet* packet);
// Hex-and-character dump, 16 bytes a line; character dump, 64 a line.
void LogNetData(TextLog* log, const uint8_t* bytes, int length);
void LogCharData(TextLog* log, const uint8_t* bytes, int length);
// The masked payload as the flags select, then the separator line: 0, or -1
// with nothing written when no masked copy could be made.
int LogObfuscatedPayload(TextLog* log, Packet* packet);
// "[Xref => ...]" of each reference of the rule being output, and a line
// end after the last when `newline`; nothing without a rule.
void LogReferences(TextLog* log, int newline);
// "[Classification: ...] [Priority: n] " of the rule being output, and a
// line end when `newline`; nothing without a rule.
void LogClassPriority(TextLog* log, int newline);
void LogPutString(TextLog* log, const char* text);
// The event's "[generator:signature:revision] " and, with the output flag
// for it, " <interface> " ("NULL" without one): the tag of an alert line.
void LogAlertTag(TextLog* log, const AlertEvent* event);
