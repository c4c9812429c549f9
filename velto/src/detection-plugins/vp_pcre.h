// The pcre rule option: a Perl-compatible regular expression, compiled and
// studied once at rule load time with libpcre, run against the payload, the
// alternate decode buffer or the HTTP buffers its letters select, under the
// configuration's match limits.  A match moves the detection cursor to the
// match end; a relative pcre starts at the cursor.
//
// The option tree works on local copies (PcreOptionCopy) and, when options
// below a pcre fail, searches again further on (PcreOptionNextSearch).  Each
// further search starts at the end of the previous match, one byte later
// after an empty match, so the loop always makes progress.
#pragma once

#include <pcre.h>

#include <cstdint>

struct OptTreeNode;
struct Packet;

// Flag bits of PcreOptionData::options.
inline constexpr uint32_t PCRE_RELATIVE = 0x1;
inline constexpr uint32_t PCRE_NEGATED = 0x2;
inline constexpr uint32_t PCRE_HTTP_URI = 0x4;
inline constexpr uint32_t PCRE_RAWBYTES = 0x8;
inline constexpr uint32_t PCRE_HTTP_BODY = 0x10;
inline constexpr uint32_t PCRE_NO_MATCH_LIMIT = 0x20;
inline constexpr uint32_t PCRE_HTTP_HEADER = 0x40;
inline constexpr uint32_t PCRE_HTTP_METHOD = 0x80;
inline constexpr uint32_t PCRE_HTTP_COOKIE = 0x100;
inline constexpr uint32_t PCRE_ANCHORED_EXPRESSION = 0x200;
inline constexpr uint32_t PCRE_HTTP_RAW_URI = 0x400;
inline constexpr uint32_t PCRE_HTTP_RAW_HEADER = 0x800;
inline constexpr uint32_t PCRE_HTTP_RAW_COOKIE = 0x1000;
inline constexpr uint32_t PCRE_HTTP_STAT_CODE = 0x2000;
inline constexpr uint32_t PCRE_HTTP_STAT_MSG = 0x4000;
inline constexpr uint32_t PCRE_HTTP_BUFS = 0x7DD4;
// Negated, anchored and HTTP-buffer expressions are never searched again.
inline constexpr uint32_t PCRE_NO_RESEARCH = 0x7FD6;

struct PcreOptionData {
    pcre* re;
    pcre_extra* pe;        // study data, or a zeroed record carrying match limits; may be nullptr
    uint32_t options;      // flag bits above
    char* expression;      // from the opening delimiter up to the closing quote; owned
    int32_t search_start;  // 0 in stored records
};

// Registers "pcre" (detection class 2).
void PcreOptionSetup();
// Parses `args`, appends the option node (kind 24), shares the record and
// fills the rule's pcre slot when empty.  Errors are fatal.
void PcreOptionInit(char* args, OptTreeNode* rule, int protocol);
// Fills `data` from `args`: compiles, studies and applies the match limits
// of the configuration being parsed (else the current one).  Errors are
// fatal with the file and line.
void PcreOptionParse(const char* args, PcreOptionData* data);
// Writes the configured match limits (pcre_match_limit and
// pcre_match_limit_recursion, -1 for none) into the study data, making a
// zeroed record when there is none and a limit is set; nothing without a
// configuration.
struct VeltoConfig;
void PcreApplyMatchLimits(pcre_extra** extra, const VeltoConfig* config);
// 1 match (cursor at the match end), 0 no match.
int PcreOptionEval(void* option_data, Packet* packet);
// 1 or 0 with the negation applied; *end_offset the match end, -1 for none.
// Run-time errors of libpcre (an exhausted match limit included) answer 0,
// negated or not.
int PcreSearch(const PcreOptionData* data, const uint8_t* buffer, int length, int start,
               int* end_offset);
void PcreCheckAnchored(PcreOptionData* data);
// Copies the record into the option tree's local copy (search start 0).
void PcreOptionCopy(const PcreOptionData* data, PcreOptionData* copy);
// Prepares the local copy for a further search after a match, as the
// option tree asks (DetectOptKindOps::next_search): the next search starts
// at the match end (the cursor), one byte after `previous_start` when the
// match was empty there, and the copy becomes relative.  Answers 0, leaving
// the copy alone, when a flag of PCRE_NO_RESEARCH is set or the cursor is
// not set.
int PcreOptionNextSearch(void* local_copy, const uint8_t* entry_cursor,
                         const uint8_t* previous_start, const uint8_t** next_start);
uint32_t PcreOptionHash(const void* data);
int PcreOptionCompare(const void* a, const void* b);
// Frees text, compiled expression, study data and record.
void PcreOptionFree(void* data);
