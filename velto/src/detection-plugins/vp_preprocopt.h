// Rule options defined by preprocessors (built in, such as stream_size, or
// loaded from outside libraries), and the option kind their rules carry.
//
// Each policy keeps a registry of such options (PolicyConfig::
// preproc_rule_options: keyword -> PreprocRuleOption, made with the policy
// record, NewPreprocOptionTable in velto_config.h), filled while its
// configuration is read; registrations go to the policy being parsed
// (`parse_policy_id` of `parse_config`).  The rule builder asks the registry
// for a keyword no built-in option took, runs the option's init on its
// arguments and adds the result to the rule as an option of kind
// RULE_OPTION_TYPE_PREPROCESSOR: a copy of the registry entry holding the
// parsed data, shared through the option table like every option record.
// An extension adds a word to a built-in option that accepts words
// (byte_test, byte_jump), registered under "OWNER WORD".
//
// Every failure at registration (no configuration or policy being parsed,
// no storage, a duplicate keyword) ends the program; lookups and additions
// without policy or keyword answer 0 and change nothing.
#pragma once

#include <cstdint>

#include "plugbase.h"

struct OptTreeNode;
struct Packet;
// A fast-pattern candidate an option offers for its rule (filled by the
// option's fast-pattern function, read by fast-pattern selection).
struct FastPatternCandidate;

// init(keyword, argument text or nullptr, &data): parses the arguments into
// *data (which starts as nullptr).
using PreprocOptionInitFunc = int (*)(char* keyword, char* args, void** data);
// eval(packet, &cursor, data): nonzero when the option matches; may move
// the cursor (a copy of the detection cursor).
using PreprocOptionEvalFunc = int (*)(Packet* packet, const uint8_t** cursor, void* data);
using PreprocOptionCleanupFunc = void (*)(void* data);
using PreprocOptionHashFunc = uint32_t (*)(void* data);
// 0 when equal.
using PreprocOptionCompareFunc = int (*)(void* a, void* b);
// (data, rule protocol, direction (PKT_FROM_SERVER, PKT_FROM_CLIENT or 0),
// list to fill): 0 when it filled the list.
using PreprocOptionFastPatternFunc = int (*)(void* data, int protocol, int direction,
                                             FastPatternCandidate** list);

// A registry entry (data nullptr), and a rule's copy with its parsed data.
struct PreprocRuleOption {
    PreprocOptionInitFunc init;
    PreprocOptionEvalFunc eval;
    PreprocOptionCleanupFunc cleanup;  // nullptr: the data is not freed
    void* data;
    PreprocOptionHashFunc hash;                 // nullptr: the data pointer identifies
    PreprocOptionCompareFunc compare;           // nullptr: the data pointer identifies
    RuleOptionFinishFunc rule_handler;          // nullptr: none
    PreprocOptionFastPatternFunc fast_pattern;  // nullptr: none
};

// Registers the option kind with the option table.
void PreprocOptionSetup();

// Adds `keyword` to the parse policy's registry; 0.  Built-in callers pass
// only keyword, init, eval and cleanup.
int RegisterPreprocOption(const char* keyword, PreprocOptionInitFunc init,
                          PreprocOptionEvalFunc eval, PreprocOptionCleanupFunc cleanup,
                          PreprocOptionHashFunc hash = nullptr,
                          PreprocOptionCompareFunc compare = nullptr,
                          RuleOptionFinishFunc rule_handler = nullptr,
                          PreprocOptionFastPatternFunc fast_pattern = nullptr);
// Registers "OWNER WORD" and hands the word to the owner option's extension
// registrar (nothing more when the owner takes no words).
void RegisterPreprocOptionExtension(const char* owner, const char* word, PreprocOptionInitFunc init,
                                    PreprocOptionEvalFunc eval, PreprocOptionCleanupFunc cleanup,
                                    PreprocOptionHashFunc hash, PreprocOptionCompareFunc compare,
                                    RuleOptionFinishFunc rule_handler,
                                    PreprocOptionFastPatternFunc fast_pattern);
// 1 and the functions (each out pointer may be nullptr) when `keyword` is
// registered in the parse policy; 0 when not, or without a parse policy.
int FindPreprocOption(const char* keyword, PreprocOptionInitFunc* init, PreprocOptionEvalFunc* eval,
                      RuleOptionFinishFunc* rule_handler,
                      PreprocOptionFastPatternFunc* fast_pattern);
// Appends an option node of kind RULE_OPTION_TYPE_PREPROCESSOR holding a
// copy of the entry with `data` (shared with an equal option already
// stored, the copy then freed with its data); 1, or 0 when not registered.
int AddPreprocOptionToRule(const char* keyword, OptTreeNode* rule, void* data);
// The parse function extension words hand their option's argument to.
int PreprocOptionExtensionParse(char* owner, char* word, char* args, OptTreeNode* rule);

// The option node's evaluation: 1 match, 0 no match.  A cursor the option
// moved becomes the detection cursor; one it emptied does not.
int PreprocOptionEval(void* option, Packet* packet);
uint32_t PreprocOptionHash(const void* option);
int PreprocOptionCompare(const void* a, const void* b);
void PreprocOptionFree(void* option);
// The option's fast-pattern function on its data; -1 without list, option
// or function.
int PreprocOptionFastPattern(void* option, int protocol, int direction,
                             FastPatternCandidate** list);
