// Address lists: the IPv4 address sets of rule headers, address variables,
// thresholds, rate filters and the reassembly `bind_to` settings.  A list
// holds positive and negated address/mask entries written in the
// configuration language: "any", "!", bracketed lists, "$" variables, dotted
// addresses with a bit count or a dotted mask, and host names.  Every error
// in the text ends the program with the configuration file and line.
#pragma once

#include <cstdint>

// Flag bit of a negated entry.
inline constexpr uint8_t IPADDR_LIST_NEGATED = 0x01;

// Nested brackets and nested variable references allowed in one list text;
// deeper nesting is fatal (it only arises from hostile or broken text).
inline constexpr int IPADDR_LIST_MAX_DEPTH = 64;

struct IpAddrListNode {
    uint32_t address;  // network byte order, already masked
    uint32_t mask;     // network byte order
    uint8_t flags;     // IPADDR_LIST_NEGATED
    IpAddrListNode* next;
};

struct IpAddrList {
    IpAddrListNode* positive;  // "any" is address 0, mask 0
    IpAddrListNode* negated;
    // Id of the address variable the list was built from, 0 for none; the rule
    // parser treats two lists with the same nonzero id as equal.
    uint32_t var_id;
};

// New list parsed from `text`; never nullptr (allocation and parse errors are
// fatal).  Release with IpAddrListFreeNodes and free().
IpAddrList* IpAddrListNew(const char* text);

// Parses a list text into `list`, every entry negated when `negate` is 1.
// Entries are appended in order.  Errors are fatal.
void IpAddrListParseText(const char* text, IpAddrList* list, int negate);

// Adds one entry ("any", "[!]address[/bits|/mask|:mask]" or a host name): 1
// for "any" (and for an absent list or text), 0 otherwise.  Errors are fatal.
int IpAddrListParseEntry(const char* text, IpAddrList* list, int negate);

// 1 when the positive entries are empty or one matches, and no negated entry
// matches; 0 otherwise and for an absent list.  `address` in network order.
// O(entries), no allocation.
int IpAddrListContains(const IpAddrList* list, uint32_t address);

// Deep copy (order, flags and variable id kept); nullptr for an absent list
// or when memory runs out (nothing of the copy left allocated).
IpAddrList* IpAddrListCopy(const IpAddrList* list);

// Frees every entry of both lists; the record stays with the caller.
void IpAddrListFreeNodes(IpAddrList* list);

// One ReportInfo line per entry, positive entries first: "[prefix]a.b.c.d/m.m.m.m"
// or "[prefix]NOT a.b.c.d/m.m.m.m".
void IpAddrListPrint(const char* prefix, const IpAddrList* list);
