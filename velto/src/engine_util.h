// Small services several engine parts share: the netmask and protocol-name
// tables built at start-up, time-stamp text for packet displays and database
// rows, host and node names, address text under obfuscation, hexadecimal,
// base64 and HTML-safe encodings, and substring searches with length bounds.
#pragma once

#include <sys/time.h>
#include <cstddef>
#include <cstdint>
#include <ctime>

struct Packet;

inline constexpr int NETMASK_TABLE_SIZE = 33;
inline constexpr size_t PROTOCOL_NAME_COUNT = 256;
// Holds "mm/dd/yy-hh:mm:ss.uuuuuu " and its terminator.
inline constexpr size_t TIMESTAMP_BUFFER_SIZE = 26;
inline constexpr size_t ISO_TIMESTAMP_SIZE = 32;
inline constexpr size_t NODE_NAME_SIZE = 255;
inline constexpr size_t ADDRESS_TEXT_SIZE = 46;

// Mask of `bits` leading one bits, host byte order (0 for 0, all for 32).
constexpr uint32_t PrefixToNetmask(int bits) {
    return bits <= 0 ? 0 : bits >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> bits);
}

// Entry n holds n leading one bits, host byte order.
extern uint32_t netmasks[NETMASK_TABLE_SIZE];
// Upper-case name of each IP protocol ("PROTO:%03d" when the system's
// protocol database has none); owned by the table.
extern char* protocol_names[PROTOCOL_NAME_COUNT];

// Builds the netmask and protocol-name tables; a second call rebuilds the
// names.  Can't fail.
void InitGlobalTables();
// Frees the protocol names; the table entries become nullptr.
void FreeProtocolNames();

// Opens `path` for reading without blocking on a FIFO, and only when it is a
// regular file (reading a FIFO or a device such as /dev/zero never ends):
// the descriptor, in blocking mode again, or -1 with `*reason` set to the
// system's error text or "not a regular file".
int OpenRegularFileForReading(const char* path, const char** reason);

// "mm/dd-hh:mm:ss.uuuuuu " (or "mm/dd/yy-..." with the year flag) of `time`
// or, for nullptr, of now; local time unless UTC output is configured.
// Writes at most `size` bytes (TIMESTAMP_BUFFER_SIZE is always enough) and
// always terminates.  Any time value gives a real date, including times
// before 1970 and microsecond fields past one second.
void FormatPacketTimestamp(const struct timeval* time, char* buffer,
                           size_t size = TIMESTAMP_BUFFER_SIZE);
// New ISO_TIMESTAMP_SIZE-byte "YYYY-MM-DD hh:mm:ss.mmm" (UTC) or local time
// followed by "+%03i" of the hour offset.  Caller frees.
char* FormatTimestampIso(const struct timeval* time, int hour_offset);
char* CurrentTimestampIso();
int LocalTimeZoneHours();
// Local time minus UTC in seconds at time `t` (0 for now).
int LocalTimeZoneSeconds(time_t t);

// HOSTNAME, else HOST, else "unknown"; not owned by the caller.
const char* HostNameFromEnv();
// New text of the interface's IPv4 address; "unknown" (also new text) for
// nullptr; nullptr when the address cannot be read.  Fatal when no socket
// can be opened.  Caller frees.
char* InterfaceIpAddress(const char* interface);
// New text naming this node: the interface's address, or "host:interface\n"
// when it has none (both parts bounded).  Caller frees.
char* NodeUniqueName(const char* interface);
// Dotted text of an IPv4 address (network order) under the configured
// obfuscation, in one of two static buffers used in turn.  Not reentrant.
const char* ObfuscatedIpToText(uint32_t address);
// The host a per-host log files a packet's conversation under (its IPv4
// address, network order): the side outside the home network of the
// configuration in force when exactly one side is, else the side with the
// higher port, the source on equal ports.  0 without an IPv4 header.
uint32_t ConversationHost(const Packet* packet);

// New texts; callers free.  ascii returns nullptr when memory runs out.
char* BytesToHex(const uint8_t* bytes, size_t length);
char* Base64Encode(const uint8_t* bytes, size_t length);
char* ascii(const char* text, size_t length);

const char* FindSubstringNoCase(const char* text, const char* needle);
const char* FindSubstringBounded(const char* text, size_t n, const char* needle);
const char* FindAnyCharBounded(const char* text, size_t n, const char* set);
