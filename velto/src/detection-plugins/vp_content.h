// The content options: `content`, `uricontent` and their modifiers.
//
// `content` searches a byte pattern in the payload (or the decoded buffer, or
// the file data of an HTTP response); `uricontent`, and any content given an
// http_* modifier, searches the HTTP buffers HTTP inspection fills per packet.
// Modifiers refine the last content written before them.  The search window
// follows from the modifiers and, for relative contents, from the detection
// cursor the previous option left; the search is Boyer-Moore.  When a rule is
// complete ContentOptionFinalize checks its contents and shares equal ones
// through the option table, so many rules evaluate one record.
#pragma once

#include <cstdint>

#include "detection-plugins/detection_options.h"

struct OptTreeNode;
struct OptionCheckNode;
struct Packet;

// Content kinds (ContentOptionData::kind).
inline constexpr int CONTENT_KIND_NORMAL = 1;
inline constexpr int CONTENT_KIND_URI = 2;

// Bits of the HTTP buffer mask: bit i searches HTTP buffer i.
inline constexpr uint32_t HTTP_BUFFER_URI = 0x1;
inline constexpr uint32_t HTTP_BUFFER_RAW_URI = 0x2;
inline constexpr uint32_t HTTP_BUFFER_HEADER = 0x4;
inline constexpr uint32_t HTTP_BUFFER_RAW_HEADER = 0x8;
inline constexpr uint32_t HTTP_BUFFER_CLIENT_BODY = 0x10;
inline constexpr uint32_t HTTP_BUFFER_METHOD = 0x20;
inline constexpr uint32_t HTTP_BUFFER_COOKIE = 0x40;
inline constexpr uint32_t HTTP_BUFFER_RAW_COOKIE = 0x80;
inline constexpr uint32_t HTTP_BUFFER_STAT_CODE = 0x100;
inline constexpr uint32_t HTTP_BUFFER_STAT_MSG = 0x200;
// The buffers that have a fast-pattern matcher: URI, header, client body,
// method.
inline constexpr uint32_t HTTP_BUFFERS_WITH_MATCHER = 0x35;

// Longest pattern, in bytes.
inline constexpr int CONTENT_PATTERN_MAX = 2047;

struct ContentOptionData;
using ContentSearchFunc = int (*)(const uint8_t* buffer, int length, ContentOptionData* content);

struct ContentOptionData {
    // What the proof at a reported match and every search read come first,
    // so they share a cache line.
    uint8_t* pattern_buf;  // upper-cased when nocase
    uint32_t pattern_size;
    int32_t nocase;
    int32_t rawbytes;
    int32_t relative;
    int32_t offset;
    int32_t depth;
    int32_t distance;
    int32_t within;
    ContentSearchFunc search;
    int32_t* skip_stride;
    int32_t* shift_stride;
    uint8_t exception_flag;  // negated
    uint8_t fp;
    uint8_t fp_only;
    uint16_t fp_offset;
    uint16_t fp_length;
    int32_t last_match_offset;  // -1 in a fresh copy
    uint32_t http_buffers;      // HTTP_BUFFER_* mask
    int32_t kind;               // CONTENT_KIND_*
    uint32_t replace_size;
    uint32_t match_delta;  // jump size: how far the next search may move on
    uint8_t* replace_buf;
    // Start of the buffer the last match offset counts in (payload, decoded
    // buffer or file data), so a replacement lands where the match was.
    const uint8_t* last_match_buffer;
    OptionCheckNode* option_node;
    DetectOptPacketStamp last_seen;  // stamped when this content, negated, occurred
    ContentOptionData* prev;
    ContentOptionData* next;
};

// Registers "content", "uricontent", the http_* modifiers, offset, depth,
// distance, within, nocase, rawbytes, fast_pattern and replace, and the
// option-table operations of both content kinds.
void ContentOptionSetup();

// Evaluation functions: 1 match, 0 no match.
int ContentOptionEval(void* option_data, Packet* packet);
// The buffer ContentOptionEval searches for `content` in `packet`, its
// length in `*length`; nullptr when there is none.
const uint8_t* ContentEvalBuffer(const ContentOptionData* content, const Packet* packet,
                                 int* length);
// Whether finding `content` anywhere in its buffer is all its evaluation
// asks (no window, not relative, not negated) and nothing is read from where
// it was found (no replacement): then one occurrence, at a place the
// multi-pattern matcher reported, proves its match.
bool ContentProvableAtMatch(const ContentOptionData* content);
// 1 when the content's bytes (compared as its search compares them) stand
// in buffer[end - size, end) inside the first `length` bytes; the cursor
// then stands at `end`.  0 otherwise, the cursor untouched.
int ContentMatchesEndingAt(const ContentOptionData* content, const uint8_t* buffer, int length,
                           int end);
int UriContentOptionEval(void* option_data, Packet* packet);
// True for the two evaluation functions above.
bool IsContentEvalFunc(DetectOptEvalFunc func);

// Searches `content` in buffer[0, length): 1 found (the cursor stands just
// past the match), 0 not found, -1 the window lies outside the buffer.
int ContentSearch(const uint8_t* buffer, int length, ContentOptionData* content, int nocase);
int ContentSearchCase(const uint8_t* buffer, int length, ContentOptionData* content);
int ContentSearchNocase(const uint8_t* buffer, int length, ContentOptionData* content);

// 1 when searching `content` again from `next_start` may still satisfy its
// window (the cursor on entry to the node was `entry_cursor`, nullptr for
// none; `buffer_start` the start of the searched buffer).
int ContentOptionCanResearch(const ContentOptionData* content, const uint8_t* entry_cursor,
                             const uint8_t* next_start, const uint8_t* buffer_start);

// Checks the rule's contents once all its options are read (fatal parse
// errors) and replaces each by an equal record of the option table.
void ContentOptionFinalize(OptTreeNode* rule);

uint32_t ContentOptionHash(const void* data);
int ContentOptionCompare(const void* a, const void* b);  // 0 equal
// Copies every field but the list links and the option node into `copy`; the
// copy shares the pattern, replacement and tables; last match offset -1.
void ContentOptionCopy(const ContentOptionData* source, ContentOptionData* copy);
// New zeroed record appended to the rule's list in `slot` (13 content, 15
// uri).  Fatal when memory runs out.
ContentOptionData* ContentOptionNew(OptTreeNode* rule, int slot);
// Unlinks the record from its list and frees it with what it owns; nullptr
// is ignored.
void ContentOptionFree(ContentOptionData* content);
// Frees a list linked through `next` (fast-pattern copies); nullptr ignored.
void ContentOptionFreeList(ContentOptionData* list);
// (Re)builds the Boyer-Moore tables of the record's pattern.
void ContentPrepareSearch(ContentOptionData* content);

// Fills the last content of the rule's list `slot` from the quoted pattern
// text (fatal parse errors).
void ParsePattern(const char* text, OptTreeNode* rule, int slot);
// Decimal value in -65535..65535 of an offset/depth/distance/within argument.
int ContentParseOffsetValue(const char* text, const char* keyword);
// The jump size of a pattern: its length less its longest proper border, so
// that a re-search never skips an overlapping occurrence.
uint32_t ContentJumpSize(const uint8_t* pattern, uint32_t length);
