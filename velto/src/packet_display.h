// Packet display: the multi-line text of a decoded packet that packet-dump
// mode and verbose intrusion-detection mode print, and that the per-host
// ASCII log and stream reassembly reuse.
//
// Every printer writes to the stream it is given and prints only the layers
// the decoders recorded; none reads a byte outside the captured frame, also
// for headers the decoders recorded as short.  The printers keep no state;
// they read the output and logging flags of `current_config` (which must be
// set), the capture's data-link type for the link header, and the protocol
// names of InitGlobalTables.  Address text comes from two alternating static
// buffers, so nothing here is reentrant.  Printing can't fail (stream errors
// are the stream's); the payload dumps may end the process when their buffer
// cannot be allocated (payload_dump.h).
#pragma once

#include <cstdint>
#include <cstdio>

#include "kvutil/util_net.h"

struct Packet;

// Whole packets.  PrintIpPacket needs a record with an IPv4 header (the
// protocol argument is not used) and prints a packet once: it marks the
// record printed and does nothing for a marked one.
void PrintIpPacket(FILE* stream, int protocol, Packet* packet);
void PrintArpPacket(FILE* stream, Packet* packet);
void PrintEapolPacket(FILE* stream, Packet* packet);
void Print80211Packet(FILE* stream, Packet* packet);

// The separator line written after every IPv4, EAPOL and 802.11 packet.
void PrintSeparatorLine(FILE* stream);

// The link header of the capture's data-link type (nothing when the record
// lacks that header; a verbose message for types without a printer).
void PrintLinkHeader(FILE* stream, const Packet* packet);
void PrintEthernetHeader(FILE* stream, const Packet* packet);
void PrintTokenRingHeader(FILE* stream, const Packet* packet);
void Print80211Header(FILE* stream, const Packet* packet);
void PrintLinuxCookedHeader(FILE* stream, const Packet* packet);

// Network and transport lines.
void PrintIpHeaderLine(FILE* stream, const Packet* packet);
void PrintAddressLine(FILE* stream, const Packet* packet);
// Bytes of the longest address part, its NUL included: two addresses with
// their ports and " -> ".
inline constexpr size_t ADDRESS_LINE_SIZE =
    2 * (IPV4_TEXT_LENGTH + sizeof ":65535" - 1) + sizeof " -> ";
// The address part PrintAddressLine prints, terminated, into `line`
// (ADDRESS_LINE_SIZE bytes): its length; 0 without an IPv4 header.
size_t FormatAddressLine(const Packet* packet, char* line);
void PrintIpOptionList(FILE* stream, const Packet* packet);
inline constexpr int TCP_FLAG_STRING_SIZE = 9;
// Eight flag characters and a NUL into `buffer` (TCP_FLAG_STRING_SIZE bytes).
void TcpFlagString(const Packet* packet, char* buffer);
void PrintTcpHeaderLine(FILE* stream, const Packet* packet);
void PrintTcpOptionList(FILE* stream, const Packet* packet);
void PrintUdpHeader(FILE* stream, const Packet* packet);
void PrintIcmpHeader(FILE* stream, const Packet* packet);
// The datagram quoted by an ICMP error, and an ICMP header inside it (whose
// first 8 bytes the decoder guarantees).
void PrintOriginalDatagram(FILE* stream, const Packet* packet);
void PrintOriginalIcmp(FILE* stream, const uint8_t* icmp_header);

// 802.1X lines.
void PrintEapolHeader(FILE* stream, const Packet* packet);
void PrintEapHeader(FILE* stream, const Packet* packet);
void PrintEapolKey(FILE* stream, const Packet* packet);
