// The detection option table and the option trees.
//
// Rules share work twice.  Equal option data is stored once: each option,
// once parsed, offers its record to the option table of the configuration
// being parsed (DetectOptTableAdd) and uses the stored record when an equal
// one of its kind is already there.  And the rules behind one fast pattern
// (or the rules without content of one port group) are merged into trees of
// option data pointers: rules that begin with the same options share the path
// and its evaluation.  A leaf stands for a rule.
//
// Every option kind tells the table how to hash, compare and free its
// records through its descriptor (rule_option.h), registered by its ...Setup.  Kinds
// that search (content, pcre) also give a copy function and a re-search
// function: the tree walk evaluates a local copy, so shared records are never
// written per packet, and searches the same option again further on when its
// relative children fail.
//
// Per packet, DetectOptNodeEvaluate walks a tree depth first; each node keeps
// its result for the packet, so a subtree shared by many patterns costs one
// evaluation per packet and detection pass.  Evaluation allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>

struct OptTreeNode;
struct Packet;
struct RuleMatchQueue;
struct VeltoConfig;
struct PatternRuleRef;

// Results of every option evaluation function (option data, Packet*).
inline constexpr int DETECTION_OPTION_NO_MATCH = 0;
inline constexpr int DETECTION_OPTION_MATCH = 1;
inline constexpr int DETECTION_OPTION_NO_ALERT = 2;
inline constexpr int DETECTION_OPTION_FAILED_BIT = 3;

using DetectOptEvalFunc = int (*)(void* option_data, Packet* packet);

struct DetectOptPacketStamp;

// Walk bits of a node (DetectOptNode::walk), chosen once when the tree is
// built from the kind's `walk_bits`, so the walk calls only the operations
// a node needs:
//   COPY  evaluate a local copy (`copy`), never the shared record;
//   SEEN  the matcher may have stamped the record for this packet
//         (`seen_stamp`): then the node fails without evaluating;
//   PROVE one compare where the matcher's reported patterns end may prove
//         the option (`prove_at_match`) before its own search;
//   MARK  right after a match the kind says where the next search of the
//         option starts (`match_next_start`); re-searching then asks
//         `research` instead of `next_search`;
//   AFTER once rules matched below the node, the kind acts on the match
//         (`rules_matched`: a replacement).
inline constexpr uint8_t DETECT_OPT_WALK_COPY = 0x1;
inline constexpr uint8_t DETECT_OPT_WALK_SEEN = 0x2;
inline constexpr uint8_t DETECT_OPT_WALK_PROVE = 0x4;
inline constexpr uint8_t DETECT_OPT_WALK_MARK = 0x8;
inline constexpr uint8_t DETECT_OPT_WALK_AFTER = 0x10;

// What the option table and the tree walk know of one option kind.  `hash`
// folds the record (use DetectOptHashMix/DetectOptHashFinal below);
// `compare` answers 0 for equal records; `free_data` releases a record
// (nullptr: plain free).
//
// Searching kinds also set `copy_size` (bytes of the local copy, at most
// DETECT_OPT_LOCAL_COPY_MAX), `copy` (fills the local copy from the shared
// record) and `next_search`: called after a match when relative children
// exist, with the local copy, the cursor on entry to the node and the start
// of the previous search; it sets `*next_start` to where the next search
// begins and answers 1 when searching again may still match.  The walk stops
// re-searching unless the next start lies strictly after the previous one,
// so an option that matches the empty string cannot loop.  `buffer_start`
// answers the start of the buffer the local copy searches in the packet
// (nullptr: the kind keeps no buffer start).
//
// The rest is optional (nullptr: not used).  `leaves_tree` answers true for
// a record the fast-pattern match alone proves: the tree leaves it out.
// `walk_bits` answers the node's DETECT_OPT_WALK_* bits for a record and
// its node's number of relative children (nullptr: COPY when `copy` is
// set); a bit whose operation is missing is dropped.  With MARK,
// `match_next_start` answers where the next search begins (nullptr: never
// again), `research` places the cursor at `next_start` and answers 1 when
// the option's window still allows the search (`buffer_start` from above).
// `prove_at_match` answers 1 when the shared record occurs ending at
// `match_end` of `match_buffer`, the buffer it searches in the packet, the
// cursor then after it; 0 leaves the search to `evaluate`.  `seen_stamp`
// answers the stamp the matcher leaves in the shared record, `rules_matched`
// 1 when it acted on the match.  `evaluate_copy` evaluates the local copy
// (nullptr: the node's evaluation function takes the copy), so a kind may
// copy only what the walk changes.  MARK and AFTER need COPY: their
// operations, `buffer_start` and `evaluate_copy` take the local copy.
struct DetectOptKindOps {
    uint32_t (*hash)(const void* data);
    int (*compare)(const void* a, const void* b);
    void (*free_data)(void* data);
    size_t copy_size;
    void (*copy)(void* local_copy, const void* data);
    int (*next_search)(void* local_copy, const uint8_t* entry_cursor, const uint8_t* previous_start,
                       const uint8_t** next_start);
    const uint8_t* (*buffer_start)(const Packet* packet, const void* local_copy);
    bool (*leaves_tree)(const void* data);
    uint8_t (*walk_bits)(const void* data, int32_t relative_children);
    const uint8_t* (*match_next_start)(const void* local_copy);
    int (*research)(void* local_copy, const uint8_t* entry_cursor, const uint8_t* next_start,
                    const uint8_t* buffer_start);
    int (*prove_at_match)(const void* local_copy, const Packet* packet, const uint8_t* match_buffer,
                          int match_end);
    const DetectOptPacketStamp* (*seen_stamp)(const void* data);
    int (*rules_matched)(const void* local_copy);
    int (*evaluate_copy)(void* local_copy, Packet* packet);
};

inline constexpr size_t DETECT_OPT_LOCAL_COPY_MAX = 512;

// Registers the operations of `kind` (a RuleOptionType); a later call
// replaces an earlier one.  Options register through their descriptor
// (RegisterRuleOptionDescriptor, rule_option.h), which calls this.  Kinds never registered hash to
// 0, never compare equal and are freed with free().
void DetectOptRegisterKind(uint32_t kind, const DetectOptKindOps& ops);
const DetectOptKindOps* DetectOptKindOpsFor(uint32_t kind);

// The lookup3 (Jenkins) mix and final steps that every option hash uses over
// its record's 32-bit words.
inline uint32_t DetectOptRotate(uint32_t x, int k) {
    return (x << k) | (x >> (32 - k));
}
inline void DetectOptHashMix(uint32_t& a, uint32_t& b, uint32_t& c) {
    a -= c;
    a ^= DetectOptRotate(c, 4);
    c += b;
    b -= a;
    b ^= DetectOptRotate(a, 6);
    a += c;
    c -= b;
    c ^= DetectOptRotate(b, 8);
    b += a;
    a -= c;
    a ^= DetectOptRotate(c, 16);
    c += b;
    b -= a;
    b ^= DetectOptRotate(a, 19);
    a += c;
    c -= b;
    c ^= DetectOptRotate(b, 4);
    b += a;
}
inline void DetectOptHashFinal(uint32_t& a, uint32_t& b, uint32_t& c) {
    c ^= b;
    c -= DetectOptRotate(b, 14);
    a ^= c;
    a -= DetectOptRotate(c, 11);
    b ^= a;
    b -= DetectOptRotate(a, 25);
    c ^= b;
    c -= DetectOptRotate(b, 16);
    a ^= c;
    a -= DetectOptRotate(c, 4);
    b ^= a;
    b -= DetectOptRotate(a, 14);
    c ^= b;
    c -= DetectOptRotate(b, 24);
}

// Offers `data` of `kind` to the option table (made on first use).  1: added,
// the caller keeps using its record (`*existing` untouched).  0: an equal
// record is stored, `*existing` points at it, and the caller frees its own
// and uses the stored one.  0 also for nullptr data.  Fatal "Velto config is
// NULL" without a configuration being parsed (`parse_config`).  The table owns stored records.
int DetectOptTableAdd(uint32_t kind, void* data, void** existing);

// Both tables: made on first use by the adders; fatal when the table cannot
// be made.  The free functions accept a configuration without tables.
void DetectOptTableNew(VeltoConfig* config);
void DetectOptTreeTableNew(VeltoConfig* config);
void DetectOptTableFree(VeltoConfig* config);
void DetectOptTreeTableFree(VeltoConfig* config);

// A packet's identity for the per-node cache.
struct DetectOptPacketStamp {
    uint64_t ts_sec;
    uint64_t ts_usec;
    uint64_t packet_number;
    uint32_t pass;   // detection pass (request number of HTTP inspection)
    uint32_t flags;  // packet flags & 3
};

// A node of an option tree, 128 bytes on a cache-line boundary.  A
// report's walk reads the first line of every node it reaches (a leaf
// nothing else); the second holds what the nodes of an option read, and
// the first children themselves, so that finding a child costs no line of
// its own.
inline constexpr int DETECT_OPT_INLINE_CHILDREN = 6;

struct DetectOptNode {
    DetectOptPacketStamp last_check;
    // Number of leaves the last evaluation matched: a 32-bit count, since an
    // 8-bit one wraps once a shared prefix holds more than 127 rules.
    int32_t last_result;
    int32_t num_children;
    int32_t relative_children;
    uint8_t option_type;  // a RuleOptionType
    uint8_t is_relative;
    uint8_t failed_bit;
    uint8_t walk;       // DETECT_OPT_WALK_* bits
    void* option_data;  // for a leaf: the rule's OptTreeNode
    // `inline_children` while they fit, else an array of their own.
    DetectOptNode** children;
    DetectOptEvalFunc evaluate;
    const DetectOptKindOps* ops;  // nullptr: a leaf or a kind never registered
    DetectOptNode* inline_children[DETECT_OPT_INLINE_CHILDREN];
};

// The roots behind one pattern (or a group's rules without content), one
// cache line that holds the first roots themselves.
inline constexpr int DETECT_OPT_INLINE_ROOTS = 6;

struct DetectOptRootList {
    int32_t num_roots;
    DetectOptNode** roots;  // `inline_roots` while they fit
    DetectOptNode* inline_roots[DETECT_OPT_INLINE_ROOTS];
};

struct DetectOptEvalContext {
    RuleMatchQueue* queue;
    PatternRuleRef* pattern;  // the pattern or list entry that led here; required
    Packet* packet;
    uint8_t flowbit_failed;
    uint8_t flowbit_noalert;
    // The packet's identity (DetectOptStampOf), when the caller has it; the
    // walk works it out itself otherwise.
    const DetectOptPacketStamp* stamp;
};

// Adds the rule's options (less the terminator and fast-pattern-only
// contents) as a path below the roots of `*list`, sharing equal leading
// options, and a leaf for the rule; the list is made when absent.  0, or -1
// for a nullptr list pointer.  Fatal when memory runs out.
int fpAddRuleToOptionTree(OptTreeNode* rule, DetectOptRootList** list);
// Replaces each root by an identical tree already in the tree table (its own
// is freed) or registers it.  0, -1 for nullptr.
int fpFinishOptionTrees(DetectOptRootList* list);
// 1 added, 0 an identical tree is stored (`*existing` = it) or nullptr root.
int DetectOptTreeTableAdd(DetectOptNode* root, DetectOptNode** existing);
uint32_t DetectOptTreeHash(const DetectOptNode* node);
bool DetectOptTreeEqual(const DetectOptNode* a, const DetectOptNode* b);
// Frees a tree not held by the tree table; accepts nullptr.
void DetectOptTreeFree(DetectOptNode* node);
// Frees a root list whose roots belong to the tree table; accepts nullptr.
void DetectOptRootListFree(DetectOptRootList* list);

// Number of rule leaves matched below and at `node` for the context's packet;
// 0 when the node, the context, its packet, queue or pattern is missing.
int DetectOptNodeEvaluate(DetectOptNode* node, DetectOptEvalContext* context);

// The packet's identity as the cache and the negated-content stamps read it.
DetectOptPacketStamp DetectOptStampOf(const Packet* packet);
