// Stand-in for the library rules of outside detection libraries: no rule is
// registered or converted, the rule services answer "nothing" (the PCRE
// wrappers pass straight through to libpcre), and every library rule query
// answers 0.  Replaced by the library rules.
#pragma once

#include <cstdint>

struct OptTreeNode;
struct Packet;
struct DynamicRule;
struct FastPatternCandidate;
struct PreprocOptionRequest;
struct real_pcre;
struct pcre_extra;

// What a loaded detection library hands over with each rule; -1 (no stub).
int AddDynamicRule(uint32_t sid, uint32_t gid, DynamicRule* rule, int (*check)(void*, DynamicRule*),
                   int (*has_option)(DynamicRule*, uint32_t, int), uint32_t fast_pattern_flags,
                   int (*fast_pattern)(DynamicRule*, int, FastPatternCandidate**),
                   void (*free_rule)(DynamicRule*),
                   int (*pattern_getter)(DynamicRule*, FastPatternCandidate**));
uint32_t DynamicRegisterFlowbit(const char* name, uint8_t operation);
int DynamicCheckFlowbit(Packet* packet, uint32_t operation, uint32_t id);
int DynamicDetectAsn1(Packet* packet, const void* asn1_option, const uint8_t* cursor);
int DynamicGetPreprocOption(PreprocOptionRequest* request);
real_pcre* DynamicPcreCompile(const char* pattern, int options, const char** error,
                              int* error_offset, const unsigned char* tables);
pcre_extra* DynamicPcreStudy(const real_pcre* compiled, int options, const char** error);
int DynamicPcreExec(const real_pcre* compiled, const pcre_extra* extra, const char* subject,
                    int length, int start, int options, int* offsets, int offset_count);

void FreeRegisteredDynamicRules(void* list);

// What a rule from a loaded rule library reports of its options (no
// library rule exists yet: each answers 0).
int DynamicRuleHasContent(OptTreeNode* rule);
int DynamicRuleHasPcre(OptTreeNode* rule);
int DynamicRuleHasFlowbits(OptTreeNode* rule);
int DynamicRuleHasFlow(OptTreeNode* rule);
int DynamicRuleHasByteTest(OptTreeNode* rule);
