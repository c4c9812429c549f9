// Inline payload replacement: the `replace` argument of a content, and the
// queue of replacements a packet's matching rules ask for.
//
// `replace` gives a rule's last plain content bytes to write over its match
// (the keyword is registered with the content options, vp_content.h, and
// only heard under an inline default policy).  When such a content matches
// during the option-tree walk and a rule below it matches too, the walk
// queues the replacement with the match's place; once the packet's events
// are logged, Preprocess applies the queue to the payload and updates the
// TCP, UDP or ICMP checksum for the bytes changed (RFC 1624) and the IPv4
// header checksum.  A match found in the decoded buffer has no place in the
// payload and is dropped; one found from the file-data pointer is moved to
// its place in the payload.  The queue holds at most REPLACE_QUEUE_MAX
// entries and is emptied for every captured packet.  Nothing allocates per
// packet.
#pragma once

#include <cstdint>

struct ContentOptionData;
struct OptTreeNode;
struct Packet;

inline constexpr int REPLACE_QUEUE_MAX = 32;
// Longest replacement, in bytes.
inline constexpr uint32_t REPLACE_BYTES_MAX = 2047;

// Parses the quoted replacement (fatal parse errors) into the last content
// of the rule's content list, which must exist.
void ReplaceOptionParse(const char* args, OptTreeNode* rule);

// Empties the queue.
void ReplaceQueueReset();
// Queues the content's replacement at its last match; ignored once the
// queue is full.
void ReplaceQueueAdd(const ContentOptionData* content);
// The same for a match the content's record does not hold: `match_offset`
// bytes into `match_buffer`.
void ReplaceQueueAddAt(const ContentOptionData* content, int32_t match_offset,
                       const uint8_t* match_buffer);
// Writes the pending replacements into the packet's payload (each cut at
// the payload end), updates the checksums and empties the queue.
void ReplaceQueueApply(Packet* packet);
