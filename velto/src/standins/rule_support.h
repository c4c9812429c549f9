// Stand-in for what the rule builder calls in a subsystem that lands later:
// the ip_proto option and IpProtoRuleProtocol.  It keeps the interface its
// owner will provide and does the least the builder and its tests need; the
// owner replaces it.
#pragma once

#include <cstdint>

#include "detection-plugins/vp_content.h"
#include "signature.h"

struct VeltoConfig;

// ip_proto: "N", "!N", "<N" or ">N" (N a protocol number); registered by
// IpProtoOptionSetup.
struct IpProtoData {
    uint8_t protocol;
    uint8_t comparison;  // IP_PROTO_EQUAL, _NOT_EQUAL, _LESS, _GREATER
};
inline constexpr uint8_t IP_PROTO_EQUAL = 0;
inline constexpr uint8_t IP_PROTO_NOT_EQUAL = 1;
inline constexpr uint8_t IP_PROTO_GREATER = 2;
inline constexpr uint8_t IP_PROTO_LESS = 3;
void IpProtoOptionSetup();
// The protocol of the rule's ip_proto record when it compares "equal",
// else -1 (also without a rule or record).
int IpProtoRuleProtocol(const OptTreeNode* rule);
// Sets map[p] to 1 for every protocol p below `size` the record accepts:
// 0, or -1 without a record or map.
int IpProtoFillMap(const IpProtoData* data, uint8_t* map, int size);
