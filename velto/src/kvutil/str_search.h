// Configuration tokenizer and single-pattern search (Boyer-Moore, and a
// vector compare for short patterns).
//
// `str_split` cuts a configuration argument into tokens for every parser of
// the engine (directives, variables, rule headers and options, plug-in
// arguments).  `bm_search` and `bm_search_nocase` find one pattern in a
// packet buffer for the content option, which builds the two tables once per
// pattern and keeps them with it.  Nothing here is reentrant: a match moves
// the process-wide detection cursor.
#pragma once

#include <cstdint>

// Where the last successful `bm_search`/`bm_search_nocase` left the detection
// cursor: the byte after the match.  Relative rule options start from it; the
// detection engine clears and restores it around option-tree evaluation.
extern const uint8_t* detection_cursor;

// Tokens of `text`, cut at any character of `separators` (" \t" when absent).
// Separators and whitespace around tokens are dropped, so consecutive
// separators never give empty tokens.  `escape` (0 for none) makes the next
// character literal; it is removed before a separator and kept elsewhere.
// With `max_tokens` > 0 the last token is the unsplit rest of the text.
// Returns a new array of new strings and sets *count, or nothing with *count 0
// for an absent, empty or all-separator text, an empty separator set, an
// escape that is a separator, a text ending in a pending escape, or a failed
// copy.  Without `count` nothing is returned or written.  The caller owns the
// array and its strings and releases them with `str_split_free`.
char** str_split(const char* text, const char* separators, int max_tokens, int* count, char escape);

// Frees the first `count` present strings of *tokens and the array, then
// empties *tokens.  Accepts an absent pointer or array.
void str_split_free(char*** tokens, int count);

// New string of the `length` bytes at `text` with an escape before a
// separator reduced to the separator and an escape that ends the text
// dropped; every other escape stays with its character.  Nothing when the
// copy cannot be had.  Caller frees.
char* str_unescape_token(const char* text, int length, const char* separators, char escape);

// Bad-character table of `pattern`: 256 entries, m + 1 for bytes absent from
// it, else m - (index of its last occurrence).  Fatal when memory runs out;
// the caller frees it.
int32_t* bm_skip_table_new(const uint8_t* pattern, int m);

// Good-suffix table of `pattern`: one entry per pattern position.  Nothing
// for m <= 0.  Fatal when memory runs out; the caller frees it.
int32_t* bm_shift_table_new(const uint8_t* pattern, int m);

// 1 when `pattern` (m bytes) occurs in `buffer` (n bytes), else 0.  On a match
// the detection cursor moves to the byte after the leftmost occurrence; an
// empty pattern matches without moving it.  `skip` and `shift` must be the
// tables of this pattern.  Patterns of up to 32 bytes are found by comparing
// their first and last bytes at sixteen places at once (SSE2), with the same
// answer.
int bm_search(const uint8_t* buffer, int n, const uint8_t* pattern, int m, const int32_t* skip,
              const int32_t* shift);

// `bm_search` ignoring the case of a-z in the buffer; `pattern` must be
// upper-case and its tables built from the upper-case form.
int bm_search_nocase(const uint8_t* buffer, int n, const uint8_t* pattern, int m,
                     const int32_t* skip, const int32_t* shift);
