// The ip_proto rule option: compares the IPv4 protocol field with a number
// or protocol name (equal, not equal, greater, less).  Only in "ip" rules.
// Also answers, for the rule builder and port-group building, which
// protocols a rule's ip_proto admits.
#pragma once

#include <cstdint>

struct OptTreeNode;
struct Packet;

enum IpProtoComparison : uint8_t {
    IP_PROTO_EQUAL = 0,
    IP_PROTO_NOT_EQUAL = 1,
    IP_PROTO_GREATER = 2,
    IP_PROTO_LESS = 3,
};

struct IpProtoOptionData {
    uint8_t protocol;
    uint8_t comparison;  // IpProtoComparison
};
// The name port-group building knows the record by.
using IpProtoData = IpProtoOptionData;

void IpProtoOptionSetup();
// Any number per rule; the slot keeps the first (or the stored record equal
// to a later one).  Fatal in a rule that is not "ip".
void IpProtoOptionInit(char* args, OptTreeNode* rule, int protocol);
void IpProtoOptionParse(const char* args, IpProtoOptionData* data);
int IpProtoOptionEval(void* option_data, Packet* packet);
uint32_t IpProtoOptionHash(const void* data);
int IpProtoOptionCompare(const void* a, const void* b);

// The protocol of the rule's ip_proto slot when it compares for equality,
// else -1 (also without rule or slot).
int IpProtoRuleProtocol(const OptTreeNode* rule);
// Fills `map` (at least 256 entries) with 1 for every protocol `data`
// admits (all of the `size` entries without a record): 0, or -1 for no map,
// a short map or an unknown comparison (reported).
int IpProtoFillMap(const IpProtoOptionData* data, uint8_t* map, int size);
