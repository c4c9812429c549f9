// Configuration tokenizer and single-pattern Boyer-Moore search.
#include "str_search.h"

#include <emmintrin.h>

#include <cstdlib>
#include <cstring>

#include "messages_alloc.h"

const uint8_t* detection_cursor = nullptr;

namespace {

// Slots of the first token array, and the growth step without a token limit.
constexpr int INITIAL_TOKEN_SLOTS = 100;
constexpr int TOKEN_SLOT_STEP = 10;
constexpr int BYTE_VALUES = 256;

// The default-locale white-space class; the engine never changes the locale.
bool IsWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsSeparator(char c, const char* separators) {
    return c != '\0' && strchr(separators, c) != nullptr;
}

bool IsSkippable(char c, const char* separators) {
    return IsSeparator(c, separators) || IsWhitespace(c);
}

// Length of text[0 .. length) without its trailing whitespace.
int TrimmedLength(const char* text, int length) {
    while (length > 0 && IsWhitespace(text[length - 1])) {
        --length;
    }
    return length;
}

char* CopyBytes(const char* text, int length) {
    char* copy = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
    if (copy == nullptr) {
        return nullptr;
    }
    memcpy(copy, text, static_cast<size_t>(length));
    copy[length] = '\0';
    return copy;
}

// The growing token array of one split; owns its tokens until handed back.
struct TokenArray {
    char** slots = nullptr;
    int capacity = 0;
    int count = 0;
    int max_tokens = 0;

    bool Push(char* token) {
        if (token == nullptr) {
            return false;
        }
        if (count == capacity && !Grow()) {
            free(token);
            return false;
        }
        slots[count++] = token;
        return true;
    }

    bool Grow() {
        int wanted = capacity == 0           ? INITIAL_TOKEN_SLOTS
                     : max_tokens > capacity ? max_tokens
                                             : capacity + TOKEN_SLOT_STEP;
        void* grown = realloc(slots, static_cast<size_t>(wanted) * sizeof(char*));
        if (grown == nullptr) {
            return false;
        }
        slots = static_cast<char**>(grown);
        capacity = wanted;
        return true;
    }

    char** Fail() {
        str_split_free(&slots, count);
        return nullptr;
    }
};

}  // namespace

char** str_split(const char* text, const char* separators, int max_tokens, int* count,
                 char escape) {
    if (count == nullptr) {
        return nullptr;
    }
    *count = 0;
    if (separators == nullptr) {
        separators = " \t";
    }
    if (text == nullptr || *text == '\0' || *separators == '\0' ||
        IsSeparator(escape, separators)) {
        return nullptr;
    }
    const char* cursor = text;
    while (*cursor != '\0' && IsSkippable(*cursor, separators)) {
        ++cursor;
    }
    if (*cursor == '\0') {
        return nullptr;
    }
    TokenArray tokens;
    tokens.max_tokens = max_tokens;
    if (max_tokens == 1) {
        // A single token is the whole rest, verbatim: neither trimmed nor unescaped.
        if (!tokens.Push(CopyBytes(cursor, static_cast<int>(strlen(cursor))))) {
            return tokens.Fail();
        }
        *count = 1;
        return tokens.slots;
    }
    const char* start = cursor;
    bool escaped = false;
    for (;; ++cursor) {
        char c = *cursor;
        if (c == '\0') {
            break;
        }
        if (escaped) {
            escaped = false;
            continue;
        }
        if (escape != '\0' && c == escape) {
            escaped = true;
            continue;
        }
        if (!IsSeparator(c, separators)) {
            continue;
        }
        int length = TrimmedLength(start, static_cast<int>(cursor - start));
        if (!tokens.Push(str_unescape_token(start, length, separators, escape))) {
            return tokens.Fail();
        }
        while (*cursor != '\0' && IsSkippable(*cursor, separators)) {
            ++cursor;
        }
        if (*cursor == '\0') {
            *count = tokens.count;
            return tokens.slots;
        }
        if (max_tokens > 0 && tokens.count == max_tokens - 1) {
            // The last allowed token takes the rest: trimmed, not unescaped.
            int rest = TrimmedLength(cursor, static_cast<int>(strlen(cursor)));
            if (!tokens.Push(CopyBytes(cursor, rest))) {
                return tokens.Fail();
            }
            *count = tokens.count;
            return tokens.slots;
        }
        start = cursor;
        --cursor;  // the loop's step lands on the new token's first character
    }
    if (escaped) {
        return tokens.Fail();
    }
    int length = TrimmedLength(start, static_cast<int>(cursor - start));
    if (!tokens.Push(str_unescape_token(start, length, separators, escape))) {
        return tokens.Fail();
    }
    *count = tokens.count;
    return tokens.slots;
}

void str_split_free(char*** tokens, int count) {
    if (tokens == nullptr || *tokens == nullptr) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        free((*tokens)[i]);
    }
    free(*tokens);
    *tokens = nullptr;
}

char* str_unescape_token(const char* text, int length, const char* separators, char escape) {
    char* result = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
    if (result == nullptr) {
        return nullptr;
    }
    int out = 0;
    for (int i = 0; i < length; ++i) {
        char c = text[i];
        if (escape == '\0' || c != escape) {
            result[out++] = c;
            continue;
        }
        if (i + 1 == length) {
            break;  // an escape that ends the token is dropped
        }
        char next = text[++i];
        if (!IsSeparator(next, separators)) {
            result[out++] = c;
        }
        result[out++] = next;
    }
    result[out] = '\0';
    // Size the result for exactly its characters; a failed shrink keeps the larger block.
    void* fitted = realloc(result, static_cast<size_t>(out) + 1);
    return fitted != nullptr ? static_cast<char*>(fitted) : result;
}

int32_t* bm_skip_table_new(const uint8_t* pattern, int m) {
    auto* skip = static_cast<int32_t*>(ZeroAlloc(BYTE_VALUES * sizeof(int32_t)));
    for (int i = 0; i < BYTE_VALUES; ++i) {
        skip[i] = m + 1;
    }
    for (int i = 0; i < m; ++i) {
        skip[pattern[i]] = m - i;
    }
    return skip;
}

int32_t* bm_shift_table_new(const uint8_t* pattern, int m) {
    if (m <= 0) {
        return nullptr;
    }
    auto* shift = static_cast<int32_t*>(ZeroAlloc(static_cast<size_t>(m) * sizeof(int32_t)));
    shift[m - 1] = 1;
    const uint8_t last = pattern[m - 1];
    for (int j = m - 2; j >= 0; --j) {
        const int limit = j + 1;
        int p1 = m - 2;
        int p2;
        int p3;
        for (;;) {
            // Find the next earlier occurrence of the last pattern byte ...
            while (p1 >= 0) {
                if (pattern[p1--] == last) {
                    break;
                }
            }
            // ... and see how far the suffix after position j matches before it.
            p2 = m - 2;
            p3 = p1;
            while (p3 >= 0) {
                bool differ = pattern[p3--] != pattern[p2--];
                if (differ || p2 < limit) {
                    break;
                }
            }
            if (!(p3 >= 0 && p2 >= limit)) {
                break;
            }
        }
        shift[j] = (m - j) + (p2 - p3);
    }
    return shift;
}

namespace {

uint8_t ExactByte(uint8_t b) {
    return b;
}

// Only a-z change: the engine never leaves the default locale.
uint8_t UpperByte(uint8_t b) {
    return (b >= 'a' && b <= 'z') ? static_cast<uint8_t>(b - ('a' - 'A')) : b;
}

// Patterns up to this length are found by their first and last bytes, up
// to thirty-two alignments per step, instead of by Boyer-Moore, whose steps
// are at most m + 1 bytes: the shorter the pattern, the more of them (a
// 4-byte pattern walks a 1,460-byte payload in some 300 dependent steps, the
// vector loop in 46 independent ones; str_search_bench).  Longer patterns
// skip far enough on their own.  A candidate costs at most m byte compares.
constexpr int kPairSearchMaxPattern = 32;
constexpr int kVectorBytes = 16;

// The sixteen bytes at `at`, folded to upper case when asked (a-z only, as
// UpperByte: bytes from 0x80 compare negative and stay).
template <bool kFold>
__m128i LoadBytes(const uint8_t* at) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    if constexpr (kFold) {
        const __m128i lower = _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8('a' - 1)),
                                            _mm_cmplt_epi8(bytes, _mm_set1_epi8('z' + 1)));
        bytes = _mm_sub_epi8(bytes, _mm_and_si128(lower, _mm_set1_epi8('a' - 'A')));
    }
    return bytes;
}

template <uint8_t (*Fold)(uint8_t)>
bool SameInside(const uint8_t* at, const uint8_t* pattern, int m) {
    for (int i = 1; i < m - 1; ++i) {
        if (Fold(at[i]) != pattern[i]) {
            return false;
        }
    }
    return true;
}

// Bit i set where alignment at + i has the pattern's first and last bytes.
template <bool kFold>
[[gnu::always_inline]] inline uint32_t PairCandidates(const uint8_t* at, int m, __m128i firsts,
                                                      __m128i lasts) {
    const __m128i heads = _mm_cmpeq_epi8(LoadBytes<kFold>(at), firsts);
    const __m128i tails = _mm_cmpeq_epi8(LoadBytes<kFold>(at + m - 1), lasts);
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(heads, tails)));
}

// The first of the candidate alignments from `start` that holds the whole
// pattern: 1 with the cursor after it, else 0.  Both helpers are inlined by
// force: a call in the search loop makes it keep its vectors on the stack.
template <uint8_t (*Fold)(uint8_t)>
[[gnu::always_inline]] inline int ProveCandidates(const uint8_t* buffer, int start,
                                                  uint32_t candidates, const uint8_t* pattern,
                                                  int m) {
    while (candidates != 0) {
        const int at = start + __builtin_ctz(candidates);
        if (SameInside<Fold>(buffer + at, pattern, m)) {
            detection_cursor = buffer + at + m;
            return 1;
        }
        candidates &= candidates - 1;
    }
    return 0;
}

// The leftmost occurrence, as Boyer-Moore finds it: alignments are tried in
// order, thirty-two at a time (two vectors, one test for both: most blocks
// hold no candidate) while the first and last pattern bytes of both can be
// loaded, then sixteen, then one at a time.
template <uint8_t (*Fold)(uint8_t), bool kFold>
int PairSearch(const uint8_t* buffer, int n, const uint8_t* pattern, int m) {
    const uint8_t first = pattern[0];
    const uint8_t last = pattern[m - 1];
    const __m128i firsts = _mm_set1_epi8(static_cast<char>(first));
    const __m128i lasts = _mm_set1_epi8(static_cast<char>(last));
    int start = 0;
    // Alignments start..start+31 read bytes up to start + 31 + m - 1.
    for (; start + 2 * kVectorBytes + m - 1 <= n; start += 2 * kVectorBytes) {
        const uint32_t candidates =
            PairCandidates<kFold>(buffer + start, m, firsts, lasts) |
            PairCandidates<kFold>(buffer + start + kVectorBytes, m, firsts, lasts) << kVectorBytes;
        if (candidates != 0 && ProveCandidates<Fold>(buffer, start, candidates, pattern, m) != 0) {
            return 1;
        }
    }
    for (; start + kVectorBytes + m - 1 <= n; start += kVectorBytes) {
        const uint32_t candidates = PairCandidates<kFold>(buffer + start, m, firsts, lasts);
        if (candidates != 0 && ProveCandidates<Fold>(buffer, start, candidates, pattern, m) != 0) {
            return 1;
        }
    }
    for (; start + m <= n; ++start) {
        if (Fold(buffer[start]) == first && Fold(buffer[start + m - 1]) == last &&
            SameInside<Fold>(buffer + start, pattern, m)) {
            detection_cursor = buffer + start + m;
            return 1;
        }
    }
    return 0;
}

template <uint8_t (*Fold)(uint8_t)>
int BoyerMooreSearch(const uint8_t* buffer, int n, const uint8_t* pattern, int m,
                     const int32_t* skip, const int32_t* shift) {
    if (m == 0) {
        return 1;
    }
    if (m > n) {
        return 0;
    }
    const uint8_t last = pattern[m - 1];
    int end = m;
    while (end <= n) {
        // Most alignments fail on the last pattern byte, where the good-suffix
        // shift is 1 and the bad-character skip (at least 2 for any other
        // byte) decides alone: step over them without the general case.
        uint8_t tail;
        while ((tail = Fold(buffer[end - 1])) != last) {
            end += skip[tail] - 1;
            if (end > n) {
                return 0;
            }
        }
        int b = end - 1;
        int p = m - 1;
        uint8_t byte;
        while ((byte = Fold(buffer[b])) == pattern[p]) {
            if (p == 0) {
                detection_cursor = buffer + b + m;
                return 1;
            }
            --b;
            --p;
        }
        int bad_character = skip[byte];
        int good_suffix = shift[p];
        end = b + (bad_character > good_suffix ? bad_character : good_suffix);
    }
    return 0;
}

}  // namespace

int bm_search(const uint8_t* buffer, int n, const uint8_t* pattern, int m, const int32_t* skip,
              const int32_t* shift) {
    if (m > 0 && m <= kPairSearchMaxPattern) {
        return PairSearch<ExactByte, false>(buffer, n, pattern, m);
    }
    return BoyerMooreSearch<ExactByte>(buffer, n, pattern, m, skip, shift);
}

int bm_search_nocase(const uint8_t* buffer, int n, const uint8_t* pattern, int m,
                     const int32_t* skip, const int32_t* shift) {
    if (m > 0 && m <= kPairSearchMaxPattern) {
        return PairSearch<UpperByte, true>(buffer, n, pattern, m);
    }
    return BoyerMooreSearch<UpperByte>(buffer, n, pattern, m, skip, shift);
}
