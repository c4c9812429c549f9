// The header-check option (kind RULE_OPTION_TYPE_HEADER_CHECK): one test on
// an IPv4, TCP or ICMP header field of the decoded packet, described by an
// outside library's HeaderCheckOptionData record (velto_dynamic.h) and made
// only by the conversion of library rules; it has no rule keyword.  The
// record stays the library's: the option table shares equal records but
// never frees one.
#pragma once

#include <cstdint>

#include "dynamic-plugins/velto_dynamic.h"

struct OptTreeNode;
struct Packet;
struct PacketOption;

// Registers the kind's hash and compare with the option table.
void HeaderCheckOptionSetup();

// 1 match, 0 no match (also for unknown field codes and operators, and a
// packet without the headers the field needs).
int HeaderCheckOptionEval(void* option_data, Packet* packet);
int HeaderCheckMatch(const Packet* packet, const HeaderCheckOptionData* check);
// The three tests: a value against the check value, the packet's bits
// (already masked) against the check bits, an option code among the first
// `count` decoded options.
int HeaderCheckValueMatch(uint32_t op, uint32_t value, uint32_t check);
int HeaderCheckBitsMatch(uint32_t check, uint32_t op, uint32_t bits);
int HeaderCheckOptionsMatch(uint32_t code, uint32_t op, const PacketOption* options, int count);

uint32_t HeaderCheckOptionHash(const void* data);
// 0 when field, operator, value, mask and flags are equal; 1 otherwise or
// when either is nullptr.
int HeaderCheckOptionCompare(const void* a, const void* b);
