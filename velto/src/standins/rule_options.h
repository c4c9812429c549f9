// Stand-in for the session-aware rule options not built yet: the set-ups of
// flow and flowbits register nothing, so their keywords are unknown to the
// rule builder, and the registry of preprocessor-defined rule options keeps
// nothing (an option a preprocessor registers stays unknown to rules).
// Replaced by the rule options.
#pragma once

#include <cstdint>

struct OptTreeNode;
struct Packet;
struct FastPatternCandidate;

void FlowOptionSetup();
void FlowBitsOptionSetup();

int RegisterPreprocOption(const char* keyword, int (*init)(char*, char*, void**),
                          int (*eval)(Packet*, const uint8_t**, void*), void (*cleanup)(void*),
                          uint32_t (*hash)(void*) = nullptr, int (*compare)(void*, void*) = nullptr,
                          void (*rule_handler)(OptTreeNode*) = nullptr,
                          int (*fast_pattern)(void*, int, int, FastPatternCandidate**) = nullptr);
void RegisterPreprocOptionExtension(const char* owner, const char* word,
                                    int (*init)(char*, char*, void**),
                                    int (*eval)(Packet*, const uint8_t**, void*),
                                    void (*cleanup)(void*), uint32_t (*hash)(void*),
                                    int (*compare)(void*, void*),
                                    void (*rule_handler)(OptTreeNode*),
                                    int (*fast_pattern)(void*, int, int, FastPatternCandidate**));
