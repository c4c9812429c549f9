// Stand-in for the library rules (see dynamic_plugins.h).
#include "standins/dynamic_plugins.h"

#include <pcre.h>

namespace {

// The engine's own compile-option marker for "no match limits".
constexpr int kNoLimitsMarker = 0x08000000;

}  // namespace

int AddDynamicRule(uint32_t, uint32_t, DynamicRule*, int (*)(void*, DynamicRule*),
                   int (*)(DynamicRule*, uint32_t, int), uint32_t,
                   int (*)(DynamicRule*, int, FastPatternCandidate**), void (*)(DynamicRule*),
                   int (*)(DynamicRule*, FastPatternCandidate**)) {
    return -1;
}
uint32_t DynamicRegisterFlowbit(const char*, uint8_t) {
    return 0;
}
int DynamicCheckFlowbit(Packet*, uint32_t, uint32_t) {
    return 0;
}
int DynamicDetectAsn1(Packet*, const void*, const uint8_t*) {
    return 0;
}
int DynamicGetPreprocOption(PreprocOptionRequest*) {
    return -1;
}
pcre* DynamicPcreCompile(const char* pattern, int options, const char** error, int* error_offset,
                         const unsigned char* tables) {
    return pcre_compile(pattern, options & ~kNoLimitsMarker, error, error_offset, tables);
}
pcre_extra* DynamicPcreStudy(const pcre* compiled, int, const char** error) {
    return pcre_study(compiled, 0, error);
}
int DynamicPcreExec(const pcre* compiled, const pcre_extra* extra, const char* subject, int length,
                    int start, int options, int* offsets, int offset_count) {
    return pcre_exec(compiled, extra, subject, length, start, options, offsets, offset_count);
}

void FreeRegisteredDynamicRules(void*) {}
int DynamicRuleHasContent(OptTreeNode*) {
    return 0;
}
int DynamicRuleHasPcre(OptTreeNode*) {
    return 0;
}
int DynamicRuleHasFlowbits(OptTreeNode*) {
    return 0;
}
int DynamicRuleHasFlow(OptTreeNode*) {
    return 0;
}
int DynamicRuleHasByteTest(OptTreeNode*) {
    return 0;
}
