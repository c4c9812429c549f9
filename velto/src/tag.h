// Tagging: a rule with the `tag` option marks, when it fires, the traffic
// that follows, either its session (same addresses and ports, both
// directions) or one host (every packet to or from it).  Later packets that
// match a tag are logged as "Tagged Packet" events referring to the event
// that made the tag, until its seconds, packets or bytes are used up.
//
// Tags live in two process-wide LRU tables (session: 12-byte keys, host: the
// first address only) under a 4 MiB budget, counted per tag; idle tags are
// pruned after 300 seconds of packet time.  Per packet: at most four lookups
// and no allocation; a tag costs one allocation when it is made.
#pragma once

#include <cstdint>

#include "kvxhash.h"

struct AlertEvent;
struct Packet;
struct VeltoConfig;

enum TagType : int { TAG_SESSION = 1, TAG_HOST = 2, TAG_HOST_SRC = 3, TAG_HOST_DST = 4 };
enum TagMetric : int {
    TAG_METRIC_SECONDS = 0x1,
    TAG_METRIC_PACKETS = 0x2,
    TAG_METRIC_BYTES = 0x4,
    TAG_METRIC_UNLIMITED = 0x8,  // packets given as 0: no packet bound, no tagged-packet limit
};
inline constexpr int TAG_DIRECTION_NONE = 0;

inline constexpr int TAG_SESSION_NODE_COST = 140;
inline constexpr int TAG_HOST_NODE_COST = 132;
inline constexpr int TAG_MEMORY_BUDGET = 4194304;
inline constexpr uint32_t TAG_PRUNE_QUANTUM = 300;  // idle seconds before a tag may go
inline constexpr int TAG_PRUNE_LRU_COUNT = 5;
// The "Tagged Packet" event.
inline constexpr uint32_t GENERATOR_TAG = 2;
inline constexpr uint32_t TAG_LOG_PKT = 1;

// The rule's `tag` option (held in the rule's tag field).
struct TagData {
    int tag_type;  // TAG_SESSION or TAG_HOST
    int seconds;
    int packets;
    int bytes;
    int metric;     // TagMetric bits
    int direction;  // TAG_DIRECTION_NONE, TAG_HOST_SRC or TAG_HOST_DST
};

struct TagKey {
    uint32_t source;  // network byte order
    uint32_t destination;
    uint16_t source_port;
    uint16_t destination_port;
};
static_assert(sizeof(TagKey) == 12);

struct TagNode {
    TagKey key;
    uint8_t protocol;
    uint32_t seconds;  // packet time at which the seconds bound ends; 0 once ended or not given
    int packets;       // left
    int bytes;         // left
    int packets_tagged;
    int metric;
    int mode;  // TAG_SESSION, TAG_HOST_SRC or TAG_HOST_DST
    uint32_t last_access;
    uint16_t event_id;
    uint64_t event_time_sec;
    uint64_t event_time_usec;
};

// Rule option `tag`: the new TagData parsed from `argument`, for the rule's
// tag field (`existing`: what the field holds now, refused when present).
// Every error is a parse fatal.  Release with TagDataFree.
TagData* TagOptionParse(const void* existing, const char* argument);
// Frees a rule's TagData; accepts nullptr.
void TagDataFree(void* tag);

// Make both tables at start-up (fatal when they cannot be made) / delete them
// at the clean exit / empty them when a capture file starts with the reset option.
void InitTagTables();
void FreeTagTables();
void ResetTagTables();

// After a rule with `tag` fired on `packet` with event `event_id`: creates
// or refreshes its tag.  Nothing for an absent tag or tag type 0.  The
// caller clears its per-packet check-tags flag.
void TagFromAlertedRule(const Packet* packet, const TagData* tag, uint16_t event_id);
// Creates the tag of type `mode`, or refreshes the seconds bound of the one
// that exists.  Reports through ReportError when the budget leaves no room
// even after pruning.
void AddTagNode(const Packet* packet, const TagData* tag, int mode, uint32_t now,
                uint16_t event_id);
// 1 when `packet` is a tagged packet to be logged (`event` filled), else 0.
// Also runs the periodic prune.
int CheckPacketTags(const Packet* packet, AlertEvent* event);
// n = 0: removes idle tags; n > 0: removes least recently used tags, a
// session and a host tag per pass, until n are gone or both tables are
// empty.  Returns the number removed.
int PruneTagTables(uint32_t now, int n);
int PruneIdleTagNodes(XHashTable* table, uint32_t now);
// Frees the node and gives its cost back to the budget.
void FreeTagNode(XHashTable* table, TagNode* node);

// For tests and statistics: the tables, the bytes counted against the
// budget, and how often the budget was hit.
XHashTable* TagSessionTable();
XHashTable* TagHostTable();
int TagMemoryInUse();
int TagBudgetHits();
