// IP address values: an IPv4 or IPv6 network (address plus prefix length)
// parsed from configuration text.  Policy bindings by network and the HTTP
// server list parse their addresses with it.  Parsing reports failures as
// status codes; the callers turn them into messages.
#pragma once

#include <cstddef>
#include <cstdint>

// Address families, the socket layer's numbers.
inline constexpr int IPADDR_FAMILY_IPV4 = 2;
inline constexpr int IPADDR_FAMILY_IPV6 = 10;

inline constexpr int IPADDR_IPV4_BITS = 32;
inline constexpr int IPADDR_IPV6_BITS = 128;
inline constexpr size_t IPADDR_IPV4_BYTES = 4;
inline constexpr size_t IPADDR_IPV6_BYTES = 16;

// Status codes shared by the operations below.
inline constexpr int IPADDR_OK = 0;
inline constexpr int IPADDR_BAD_ARGUMENT = 5;
inline constexpr int IPADDR_BAD_MASK_CHARACTER = 6;
inline constexpr int IPADDR_BAD_ADDRESS = 7;
inline constexpr int IPADDR_BAD_PREFIX = 8;
inline constexpr int IPADDR_NO_MEMORY = 9;
inline constexpr int IPADDR_INSIDE = 10;
inline constexpr int IPADDR_OUTSIDE = 11;

// Size of the buffer IpAddrToText formats into (an IPv6 text and its NUL).
inline constexpr size_t IPADDR_TEXT_SIZE = 41;

struct IpAddr {
    int family;  // IPADDR_FAMILY_IPV4 or IPADDR_FAMILY_IPV6
    int bits;    // prefix length: 0..32 or 0..128
    // Network byte order; IPv4 uses the first four bytes.  After parsing every
    // bit beyond the prefix is 0.
    uint8_t address[IPADDR_IPV6_BYTES];
};

// New record parsed from `text`; the caller frees it with IpAddrFree.  On
// failure nothing is returned and *status (when given) says why: 5 for an
// absent text, 9 when memory runs out, else the status of IpAddrParse.
IpAddr* IpAddrNew(const char* text, int* status);

// Parses "address[/prefix|/mask]", "address:mask" (IPv4), "address mask" into
// `record`, masking the address to the prefix.  Returns a status code; on
// failure the record may be partly written.
int IpAddrParse(const char* text, IpAddr* record);

// Frees a record made by IpAddrNew or IpAddrNewRaw; accepts nullptr.
void IpAddrFree(IpAddr* record);

// Copies the whole value: 0, or 5 for an absent argument.
int IpAddrCopy(IpAddr* destination, const IpAddr* source);

// New record of 4 (IPv4) or 16 (IPv6) address bytes with the full prefix.
// nullptr on failure with *status 5 (absent bytes, unknown family) or 9.
IpAddr* IpAddrNewRaw(const uint8_t* bytes, int family, int* status);

// Sets family, address and full prefix: 0, or 5 for an absent argument or a
// family other than IPv4 and IPv6.
int IpAddrSetRaw(IpAddr* record, const uint8_t* bytes, int family);

// 1 for an IPv6 address of the forms ::ffff:a.b.c.d and ::a.b.c.d, else 0.
int IpAddrIsMapped(const IpAddr* record);

// 10 when `address` lies within `network`'s prefix, 11 when not, 5 when the
// families differ (an IPv4 network is compared with the last four bytes of a
// mapped IPv6 address).  10 when an argument is absent.
int IpAddrContains(const IpAddr* network, const IpAddr* address);

// Address text: IPv4 dotted decimal (needs length > 15), IPv6 as eight "%04x"
// groups joined by ':' (needs length >= 40); otherwise an empty string.
void IpAddrFormatRaw(int family, const uint8_t* bytes, char* buffer, size_t length);

// The record's address text (no prefix) in a static buffer overwritten by the
// next call; nullptr for an absent record.  Not reentrant.
const char* IpAddrToText(const IpAddr* record);
