// Quoting of names for diagnostics: turns an arbitrary byte string into a
// printable, unambiguous text in one of nine styles.  One engine
// (quote_into_buffer_styled) does the work; the slot operations keep a set of
// reusable numbered result buffers so that a message can quote several names
// (slot 0, slot 1, ...) without the caller managing memory.  A text returned
// for slot n stays valid until the next quoting into slot n.  Every slot
// operation leaves errno as the caller had it.
#pragma once

#include <cstddef>
#include <cstdint>

enum QuoteStyle : int {
    QUOTE_LITERAL = 0,       // bytes as they are
    QUOTE_SHELL = 1,         // single quotes for a POSIX shell, only when needed
    QUOTE_SHELL_ALWAYS = 2,  // always between single quotes
    QUOTE_C = 3,             // between double quotes, with backslash escapes
    QUOTE_C_MAYBE = 4,       // QUOTE_C, quotes only when something needs escaping
    QUOTE_ESCAPE = 5,        // backslash escapes, no quotes
    QUOTE_LOCALE = 6,        // backslash escapes between the locale's quote marks
    QUOTE_CLOCALE = 7,       // the same with a double quote as fallback mark
    QUOTE_CUSTOM = 8,        // backslash escapes between caller-given marks
};

// The style names, in QuoteStyle order, ended by nullptr.
extern const char* const quote_style_names[];

enum QuoteFlags : int {
    QUOTE_ELIDE_NULS = 1,       // drop NUL bytes of a counted argument
    QUOTE_ELIDE_OUTER = 2,      // leave outer marks off until something needs quoting
    QUOTE_SPLIT_TRIGRAPHS = 4,  // break "??x" trigraphs in QUOTE_C
};

inline constexpr size_t kQuoteCharWords = 256 / 32;

struct QuoteOptions {
    QuoteStyle style;
    int flags;
    // Bytes that get a backslash in front: byte c is bit c % 32 of word c / 32.
    uint32_t quote_these_too[kQuoteCharWords];
    const char* left_mark;  // QUOTE_CUSTOM only; not owned
    const char* right_mark;
};

// An argument length meaning "NUL-terminated".
inline constexpr size_t kQuoteNulTerminated = SIZE_MAX;

// The engine.  Writes at most `buffer_size` bytes of the quoted `arg` (of
// `arg_size` bytes, or NUL-terminated for kQuoteNulTerminated) into `buffer`,
// with a terminating NUL only when the text is shorter than `buffer_size`.
// Returns the length the whole quoted text needs, without its NUL.  The marks
// are used by QUOTE_CUSTOM only.  A style above QUOTE_CUSTOM aborts.
size_t quote_into_buffer_styled(char* buffer, size_t buffer_size, const char* arg, size_t arg_size,
                                QuoteStyle style, int flags, const uint32_t* quote_these_too,
                                const char* left_mark, const char* right_mark);

// Slot operations.  A negative slot aborts; no memory ends the program.
char* quote_slot_options(int slot, const char* arg, size_t arg_size, const QuoteOptions* options);
char* quote_for_message_slot(int slot, const char* arg);
char* quote_for_message(const char* arg);
char* quote_with_char_mem(const char* arg, size_t arg_size, char c);
char* quote_with_char(const char* arg, char c);
char* quote_with_colon(const char* arg);
char* quote_with_colon_mem(const char* arg, size_t arg_size);
char* quote_slot_styled(int slot, QuoteStyle style, const char* arg);
char* quote_slot_styled_mem(int slot, QuoteStyle style, const char* arg, size_t arg_size);
char* quote_styled(QuoteStyle style, const char* arg);
char* quote_styled_mem(QuoteStyle style, const char* arg, size_t arg_size);
char* quote_slot_default(int slot, const char* arg);
char* quote_slot_default_mem(int slot, const char* arg, size_t arg_size);
char* quote_default(const char* arg);
char* quote_default_mem(const char* arg, size_t arg_size);
char* quote_slot_custom_mem(int slot, const char* left, const char* right, const char* arg,
                            size_t arg_size);
char* quote_slot_custom(int slot, const char* left, const char* right, const char* arg);
char* quote_custom(const char* left, const char* right, const char* arg);
char* quote_custom_mem(const char* left, const char* right, const char* arg, size_t arg_size);
// Frees every slot buffer but the static first one; back to one slot.
void quote_slots_free();

// Quotes into a caller's buffer (nullptr options: the default options);
// returns the needed length as the engine does.
size_t quote_to_buffer(char* buffer, size_t buffer_size, const char* arg, size_t arg_size,
                       const QuoteOptions* options);
// A new quoted copy (caller frees); its length in *out_length when asked (NULs
// are kept then, else dropped).
char* quote_to_new_len(const char* arg, size_t arg_size, size_t* out_length,
                       const QuoteOptions* options);
char* quote_to_new(const char* arg, size_t arg_size, const QuoteOptions* options);

// Option operations; nullptr options means the process-wide default options.
void quote_options_for_style(QuoteOptions* options, QuoteStyle style);  // aborts for CUSTOM
QuoteOptions* quote_options_clone(const QuoteOptions* options);         // caller frees
QuoteStyle quote_options_get_style(const QuoteOptions* options);
void quote_options_set_style(QuoteOptions* options, QuoteStyle style);
// Sets byte c's bit to the low bit of `on`; returns the old bit.
int quote_options_set_char(QuoteOptions* options, char c, int on);
// Replaces the flags; returns the old ones.
int quote_options_set_flags(QuoteOptions* options, int flags);
// Makes the style QUOTE_CUSTOM with the two marks; aborts when either is missing.
void quote_options_set_custom(QuoteOptions* options, const char* left, const char* right);

// The canonical name of the locale's character set, through the alias table
// (read once per process from $CHARSETALIASDIR or /usr/lib64); "ASCII" when
// nothing is known.
const char* locale_charset_name();
// The opening (for "`") or closing (for "'") mark of the locale styles: the
// catalogue's translation, else chosen by character set.
const char* quote_locale_mark(const char* mark, QuoteStyle style);
// True when `name` equals `constant` ignoring ASCII case.
bool charset_name_tail_equal(const char* name, const char* constant);
// Compares ignoring ASCII case only; the difference of the first differing
// folded bytes (as unsigned bytes), 0 when equal.
int ascii_casecmp(const char* s1, const char* s2);
