// Rules of outside detection libraries, and the engine services their
// evaluation calls.
//
// The configuration holds a text stub for each library rule (its header,
// message and classification, `metadata: engine shared`).  When a library
// initialises it hands every rule to AddDynamicRule: the rule's options are
// converted into the engine's own (dynamic_convert.h), so that the stub is
// shared and fast-pattern searched like any rule; or, when that cannot be
// done, the stub gets the dynamic option (detection-plugins/
// vp_dynamic_option.h), which calls the library's check function.  Rules
// registered while the engine initialises are kept for their library's free
// function at shutdown.
#pragma once

#include <cstdint>

#include <pcre.h>

#include "dynamic-plugins/velto_dynamic.h"

struct Packet;

// One registration, in order.
struct RegisteredDynamicRule {
    DynamicRule* rule;
    DynamicRuleCheckFunc check;
    DynamicRuleHasOptionFunc has_option;
    uint32_t fast_pattern_flags;
    DynamicRuleFastPatternFunc fast_pattern;
    int converted;  // 1: the rule's options became the stub's own
    DynamicRuleFreeFunc free_rule;
    DynamicRulePatternGetter pattern_getter;
    RegisteredDynamicRule* next;
};

// The registrations kept for shutdown (first, in order), or nullptr.
RegisteredDynamicRule* RegisteredDynamicRules();

// The addRule service: 0 when the rule was converted or attached to its
// stubs, -1 when the configuration has no stub for it (reported; fatal
// with --conf-error-out).  Fatal without a configuration being parsed.
int AddDynamicRule(uint32_t sid, uint32_t gid, DynamicRule* rule, DynamicRuleCheckFunc check,
                   DynamicRuleHasOptionFunc has_option, uint32_t fast_pattern_flags,
                   DynamicRuleFastPatternFunc fast_pattern, DynamicRuleFreeFunc free_rule,
                   DynamicRulePatternGetter pattern_getter);
// Calls each registration's free function (when given) on its rule and
// frees the list.
void FreeRegisteredDynamicRules();

// Services for library rules.  Flowbit names share the ids of the flowbits
// rule option: the id of `name` (a new one when unknown; fatal past 512),
// whose operations gain `operations`.
uint32_t DynamicRegisterFlowbit(const char* name, uint8_t operations);
// One DYNAMIC_FLOWBIT_* operation on the packet session's bits: 1 done or
// true, 0 false, without session, or for an unknown operation.
int DynamicCheckFlowbit(Packet* packet, uint32_t operation, uint32_t id);
// The asn1 checks of the library's record (DynamicAsn1) over the payload.
int DynamicDetectAsn1(Packet* packet, const void* asn1, const uint8_t* cursor);
// Looks the whole option text up among the parse policy's preprocessor
// options and runs its init: 0 on success (the request filled), -1 when
// the option is unknown or its init fails.
int DynamicGetPreprocOption(PreprocOptionRequest* request);
// libpcre with the engine's limits: DYNAMIC_PCRE_NO_LIMITS never reaches
// libpcre; unless it is given, study data carry the configured match limits
// (a zeroed record is made for them when study gives none).
pcre* DynamicPcreCompile(const char* pattern, int options, const char** error, int* error_offset,
                         const unsigned char* tables);
pcre_extra* DynamicPcreStudy(const pcre* expression, int options, const char** error);
int DynamicPcreExec(const pcre* expression, const pcre_extra* extra, const char* subject,
                    int length, int start, int options, int* vector, int vector_size);
