// Stand-in for the ip_proto rule test and the header tests (see detection.h).
#include "standins/detection.h"

#include "signature.h"

void fpCheckIpProtoRules(PtrList**, Packet*) {}

namespace {
int NextTest(Packet* packet, RuleHeaderNode* header, RuleHeaderTest* node, int check_flag) {
    return node->next->func(packet, header, node->next, check_flag);
}
}  // namespace

int CheckBidirectional(Packet* packet, RuleHeaderNode* header, RuleHeaderTest* node,
                       int check_flag) {
    return NextTest(packet, header, node, check_flag);
}
int CheckSrcPort(Packet* packet, RuleHeaderNode* header, RuleHeaderTest* node, int check_flag) {
    return NextTest(packet, header, node, check_flag);
}
int CheckDstPort(Packet* packet, RuleHeaderNode* header, RuleHeaderTest* node, int check_flag) {
    return NextTest(packet, header, node, check_flag);
}
int CheckSrcAddress(Packet* packet, RuleHeaderNode* header, RuleHeaderTest* node, int check_flag) {
    return NextTest(packet, header, node, check_flag);
}
int CheckDstAddress(Packet* packet, RuleHeaderNode* header, RuleHeaderTest* node, int check_flag) {
    return NextTest(packet, header, node, check_flag);
}
int RuleHeaderListEnd(Packet*, RuleHeaderNode*, RuleHeaderTest*, int) {
    return 1;
}
int OptListEnd(void*, Packet*) {
    return 1;
}

int fpCheckRuleHeader(RuleHeaderNode* header, Packet*, int) {
    return header != nullptr ? 1 : 0;
}

int fpQueueRuleMatch(RuleMatchQueue* queue, OptTreeNode* rule) {
    for (int i = 0; i < queue->count; i++) {
        if (queue->rules[i] == rule) {
            return 0;
        }
    }
    if (queue->count >= RULE_MATCH_QUEUE_STANDIN_SIZE) {
        return 1;
    }
    queue->rules[queue->count++] = rule;
    return 0;
}

int DetectionFilterTest(void*, uint32_t, uint32_t, uint64_t) {
    return 0;
}
