// Stand-ins for what the rule builder calls in subsystems that land later:
// the content options (their record, finishing and release), the ip_proto
// option and IpProtoRuleProtocol.  Each keeps the interface its owner will
// provide and does the least the builder and its tests need; the owners
// replace them.
#pragma once

#include <cstdint>

#include "signature.h"

struct VeltoConfig;

// A content option's data: the pattern text and, for uri contents, the
// HTTP buffers it searches.  Rules may hold a list (fast-pattern copies).
struct ContentOptionData {
    char* pattern;
    uint32_t http_buffers;
    ContentOptionData* next;
};

// Evaluation functions of the content and uri-content options.
int ContentOptionEval(void* option_data, Packet* packet);
int UriContentOptionEval(void* option_data, Packet* packet);
bool IsContentEvalFunc(OptionEvalFunc func);
// Finishes the rule's content options once all its options are read.
void ContentOptionFinalize(OptTreeNode* rule);
void ContentOptionFree(ContentOptionData* data);
void ContentOptionFreeList(ContentOptionData* list);

// `content` and `uricontent`: the argument as the pattern, filed in the
// rule's content or uri slot.
void ContentOptionSetup();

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
