// Stand-in for the session-aware rule options (see rule_options.h).
#include "standins/rule_options.h"

void FlowOptionSetup() {}
void FlowBitsOptionSetup() {}

int RegisterPreprocOption(const char*, int (*)(char*, char*, void**),
                          int (*)(Packet*, const uint8_t**, void*), void (*)(void*),
                          uint32_t (*)(void*), int (*)(void*, void*), void (*)(OptTreeNode*),
                          int (*)(void*, int, int, FastPatternCandidate**)) {
    return 0;
}
void RegisterPreprocOptionExtension(const char*, const char*, int (*)(char*, char*, void**),
                                    int (*)(Packet*, const uint8_t**, void*), void (*)(void*),
                                    uint32_t (*)(void*), int (*)(void*, void*),
                                    void (*)(OptTreeNode*),
                                    int (*)(void*, int, int, FastPatternCandidate**)) {}
