// Stand-in for the parts of per-packet detection that the decoder and the
// rule builder reach: the test of `ip` rules whose only option is ip_proto,
// the rule-header tests, and what the option trees call at a rule's leaf
// (the header check, the rule match queue and the detection-filter test).
// Replaced when per-packet detection and the detection filters land.
#pragma once

#include <cstdint>

struct OptTreeNode;
struct PtrList;
struct Packet;
struct RuleHeaderNode;

// Runs the `ip` rules whose only option is ip_proto against an IPv4 packet
// (called by the IPv4 decoder in intrusion-detection mode).  Stand-in: no
// such rules exist yet, so it does nothing.
void fpCheckIpProtoRules(PtrList** lists, Packet* packet);

// Header tests and the end of a rule's option list (per-packet detection).
// Stand-in: each test passes the packet on to the next one.
struct RuleHeaderNode;
struct RuleHeaderTest;
int CheckBidirectional(Packet* packet, RuleHeaderNode* header, RuleHeaderTest* node,
                       int check_flag);
int CheckSrcPort(Packet* packet, RuleHeaderNode* header, RuleHeaderTest* node, int check_flag);
int CheckDstPort(Packet* packet, RuleHeaderNode* header, RuleHeaderTest* node, int check_flag);
int CheckSrcAddress(Packet* packet, RuleHeaderNode* header, RuleHeaderTest* node, int check_flag);
int CheckDstAddress(Packet* packet, RuleHeaderNode* header, RuleHeaderTest* node, int check_flag);
int RuleHeaderListEnd(Packet* packet, RuleHeaderNode* header, RuleHeaderTest* node, int check_flag);
int OptListEnd(void* option_data, Packet* packet);

// What the option trees call at a rule's leaf.
// The rules matched for one packet, in the order queued.
inline constexpr int RULE_MATCH_QUEUE_STANDIN_SIZE = 256;
struct RuleMatchQueue {
    OptTreeNode* rules[RULE_MATCH_QUEUE_STANDIN_SIZE];
    int count;
};

// 1 when the header matches the packet.  Stand-in: any header present
// matches.
int fpCheckRuleHeader(RuleHeaderNode* header, Packet* packet, int check_ports);
// 0 queued or already queued, 1 full.
int fpQueueRuleMatch(RuleMatchQueue* queue, OptTreeNode* rule);
// 0 the match stands, nonzero it is held back; 0 for an absent filter.
// Stand-in: every match stands.
int DetectionFilterTest(void* filter, uint32_t source, uint32_t destination, uint64_t now);
