// The quoting engine, the numbered result slots and the locale's quote marks;
// see quote.h.
#include "quote.h"

#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "i18n.h"
#include "stream_close.h"
#include "xalloc.h"

const char* const quote_style_names[] = {"literal", "shell",  "shell-always", "c",    "c-maybe",
                                         "escape",  "locale", "clocale",      nullptr};

namespace {

QuoteOptions default_quote_options;
QuoteOptions message_quote_options = {QUOTE_LOCALE, 0, {}, nullptr, nullptr};

// ---------------------------------------------------------------- the engine

enum class Action {
    kFinalCheck,  // step 3: escape c when it is in the quote set or marked
    kEscape,      // step 4: a backslash and the escape letter
    kEmitted,     // already written
    kSkip,        // nothing to write (an elided NUL)
    kMultibyte,   // not ASCII-safe: the printability rule decides
    kRestart,     // the text needs outer quotes after all
};

// Bytes after the first of a multibyte character that a shell would still
// treat specially inside a bare word.
constexpr char kShellUnsafeTrailBytes[] = "[\\^`|";
// Third bytes that make "??x" a C trigraph.
constexpr char kTrigraphThirdBytes[] = "!'()-/<=>";

QuoteStyle style_after_restart(QuoteStyle style) {
    switch (style) {
        case QUOTE_SHELL:
            return QUOTE_SHELL_ALWAYS;
        case QUOTE_C_MAYBE:
            return QUOTE_C;
        default:
            return style;
    }
}

class QuoteEngine {
  public:
    QuoteEngine(char* buffer, size_t buffer_size, const char* arg, size_t arg_size,
                QuoteStyle style, int flags, const uint32_t* quote_these_too, const char* left,
                const char* right)
        : buffer_(buffer),
          buffer_size_(buffer_size),
          arg_(arg),
          arg_size_(arg_size),
          style_(style),
          flags_(flags),
          quote_these_too_(quote_these_too),
          left_(left),
          right_(right) {}

    // The needed length, or false when the caller must restart.
    bool run(size_t* needed);

  private:
    void emit(unsigned char c) {
        if (length_ < buffer_size_) {
            buffer_[length_] = static_cast<char>(c);
        }
        ++length_;
    }
    void emit_text(const char* text) {
        for (; *text != '\0'; ++text) {
            emit(static_cast<unsigned char>(*text));
        }
    }
    bool counted() const { return arg_size_ != kQuoteNulTerminated; }
    bool more_at(size_t i) const { return counted() ? i < arg_size_ : arg_[i] != '\0'; }
    bool in_quote_set(unsigned char c) const {
        return quote_these_too_ != nullptr && ((quote_these_too_[c / 32] >> (c % 32)) & 1) != 0;
    }
    bool is_single_byte_argument() const { return counted() ? arg_size_ == 1 : arg_[1] == '\0'; }

    void set_up();
    bool closing_mark_at(size_t i) const;
    Action classify(size_t& i, unsigned char& c, unsigned char& letter);
    Action shell_special() const;
    Action multibyte(size_t& i, unsigned char& c, bool marked);

    char* buffer_;
    size_t buffer_size_;
    const char* arg_;
    size_t arg_size_;
    QuoteStyle style_;
    int flags_;
    const uint32_t* quote_these_too_;
    const char* left_;
    const char* right_;

    size_t length_ = 0;
    bool elide_ = false;
    bool escapes_ = false;
    const char* closing_ = "";
    size_t closing_length_ = 0;
};

void QuoteEngine::set_up() {
    elide_ = (flags_ & QUOTE_ELIDE_OUTER) != 0;
    switch (style_) {
        case QUOTE_LITERAL:
            elide_ = false;
            break;
        case QUOTE_SHELL:
            elide_ = true;
            closing_ = "'";
            style_ = QUOTE_SHELL_ALWAYS;
            break;
        case QUOTE_SHELL_ALWAYS:
            if (!elide_) {
                emit('\'');
            }
            closing_ = "'";
            break;
        case QUOTE_C_MAYBE:
            elide_ = true;
            escapes_ = true;
            closing_ = "\"";
            style_ = QUOTE_C;
            break;
        case QUOTE_C:
            escapes_ = true;
            if (!elide_) {
                emit('"');
            }
            closing_ = "\"";
            break;
        case QUOTE_ESCAPE:
            elide_ = false;
            escapes_ = true;
            break;
        case QUOTE_LOCALE:
        case QUOTE_CLOCALE:
        case QUOTE_CUSTOM:
            if (style_ != QUOTE_CUSTOM) {
                left_ = quote_locale_mark("`", style_);
                right_ = quote_locale_mark("'", style_);
            }
            escapes_ = true;
            if (!elide_) {
                emit_text(left_);
            }
            closing_ = right_;
            break;
        default:
            abort();
    }
    closing_length_ = strlen(closing_);
}

// Whether the closing mark starts at position i (a counted argument must hold
// all of it; a NUL-terminated one stops at the first differing byte).
bool QuoteEngine::closing_mark_at(size_t i) const {
    if (counted() && (closing_length_ > arg_size_ || i > arg_size_ - closing_length_)) {
        return false;
    }
    for (size_t k = 0; k < closing_length_; ++k) {
        if (arg_[i + k] != closing_[k]) {
            return false;
        }
    }
    return true;
}

Action QuoteEngine::shell_special() const {
    return style_ == QUOTE_SHELL_ALWAYS && elide_ ? Action::kRestart : Action::kFinalCheck;
}

Action QuoteEngine::classify(size_t& i, unsigned char& c, unsigned char& letter) {
    switch (c) {
        case '\0':
            if (escapes_) {
                if (elide_) {
                    return Action::kRestart;
                }
                emit('\\');
                // "\0" before a digit would read as a longer octal escape.
                if (counted() && i + 1 < arg_size_ &&
                    isdigit(static_cast<unsigned char>(arg_[i + 1]))) {
                    emit('0');
                    emit('0');
                }
                c = '0';
                return Action::kFinalCheck;
            }
            return (flags_ & QUOTE_ELIDE_NULS) != 0 ? Action::kSkip : Action::kFinalCheck;
        case '?':
            if (style_ == QUOTE_SHELL_ALWAYS && elide_) {
                return Action::kRestart;
            }
            if (style_ == QUOTE_C && (flags_ & QUOTE_SPLIT_TRIGRAPHS) != 0 &&
                (!counted() || i + 2 < arg_size_) && arg_[i + 1] == '?' && arg_[i + 2] != '\0' &&
                strchr(kTrigraphThirdBytes, arg_[i + 2]) != nullptr) {
                if (elide_) {
                    return Action::kRestart;
                }
                c = static_cast<unsigned char>(arg_[i + 2]);
                i += 2;
                emit_text("?\"\"?");
            }
            return Action::kFinalCheck;
        case '\a':
            letter = 'a';
            return escapes_ ? Action::kEscape : Action::kFinalCheck;
        case '\b':
            letter = 'b';
            return escapes_ ? Action::kEscape : Action::kFinalCheck;
        case '\f':
            letter = 'f';
            return escapes_ ? Action::kEscape : Action::kFinalCheck;
        case '\v':
            letter = 'v';
            return escapes_ ? Action::kEscape : Action::kFinalCheck;
        case '\n':
        case '\r':
        case '\t':
        case '\\':
            if (c == '\\' && escapes_ && elide_ && closing_length_ != 0) {
                // Nothing else needs quoting yet: a lone backslash stays plain.
                emit(c);
                return Action::kEmitted;
            }
            if (style_ == QUOTE_SHELL_ALWAYS && elide_) {
                return Action::kRestart;
            }
            letter = c == '\n' ? 'n' : c == '\r' ? 'r' : c == '\t' ? 't' : '\\';
            return escapes_ ? Action::kEscape : Action::kFinalCheck;
        case '{':
        case '}':
            return is_single_byte_argument() ? shell_special() : Action::kFinalCheck;
        case '#':
        case '~':
            return i == 0 ? shell_special() : Action::kFinalCheck;
        case ' ':
        case '"':
        case '!':
        case '$':
        case '&':
        case '(':
        case ')':
        case '*':
        case ';':
        case '<':
        case '=':
        case '>':
        case '[':
        case '^':
        case '|':
        case '`':
            return shell_special();
        case '\'':
            if (style_ == QUOTE_SHELL_ALWAYS) {
                if (elide_) {
                    return Action::kRestart;
                }
                // Close the quotes, an escaped apostrophe, reopen: ' \ ' then '.
                emit_text("'\\'");
            }
            return Action::kFinalCheck;
        case '%':
        case '+':
        case ',':
        case '-':
        case '.':
        case '/':
        case ':':
        case ']':
        case '_':
            return Action::kFinalCheck;
        default:
            if (isdigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
                return Action::kFinalCheck;
            }
            return Action::kMultibyte;
    }
}

// Decides how the sequence starting at i prints; emits it byte by byte when
// it is longer than one byte or must be escaped.
Action QuoteEngine::multibyte(size_t& i, unsigned char& c, bool marked) {
    size_t m = 0;
    bool printable = true;
    if (MB_CUR_MAX == 1) {
        m = 1;
        printable = isprint(c) != 0;
    } else {
        if (!counted()) {
            arg_size_ = strlen(arg_);
        }
        mbstate_t state{};
        do {
            wchar_t wide;
            size_t bytes = mbrtowc(&wide, arg_ + i + m, arg_size_ - (i + m), &state);
            if (bytes == 0) {
                break;
            }
            if (bytes == static_cast<size_t>(-1)) {
                printable = false;
                break;
            }
            if (bytes == static_cast<size_t>(-2)) {
                printable = false;
                while (i + m < arg_size_ && arg_[i + m] != '\0') {
                    ++m;
                }
                break;
            }
            if (style_ == QUOTE_SHELL_ALWAYS && elide_) {
                for (size_t k = 1; k < bytes; ++k) {
                    if (strchr(kShellUnsafeTrailBytes, arg_[i + m + k]) != nullptr) {
                        return Action::kRestart;
                    }
                }
            }
            if (!iswprint(static_cast<wint_t>(wide))) {
                printable = false;
            }
            m += bytes;
        } while (!mbsinit(&state));
    }
    if (m <= 1 && !(escapes_ && !printable)) {
        return Action::kFinalCheck;
    }
    size_t limit = i + (m == 0 ? 1 : m);
    for (;;) {
        if (escapes_ && !printable) {
            if (elide_) {
                return Action::kRestart;
            }
            emit('\\');
            emit('0' + (c >> 6));
            emit('0' + ((c >> 3) & 7));
            c = '0' + (c & 7);
        } else if (marked) {
            emit('\\');
            marked = false;
        }
        if (limit <= i + 1) {
            break;
        }
        emit(c);
        c = static_cast<unsigned char>(arg_[++i]);
    }
    emit(c);
    return Action::kEmitted;
}

bool QuoteEngine::run(size_t* needed) {
    set_up();
    for (size_t i = 0; more_at(i); ++i) {
        bool marked = false;
        if (escapes_ && closing_length_ != 0 && closing_mark_at(i)) {
            if (elide_) {
                return false;
            }
            marked = true;
        }
        unsigned char c = static_cast<unsigned char>(arg_[i]);
        unsigned char letter = 0;
        Action action = classify(i, c, letter);
        if (action == Action::kMultibyte) {
            action = multibyte(i, c, marked);
        }
        switch (action) {
            case Action::kRestart:
            case Action::kMultibyte:
                return false;
            case Action::kEmitted:
            case Action::kSkip:
                continue;
            case Action::kFinalCheck:
                if (!(((escapes_ || elide_) && in_quote_set(c)) || marked)) {
                    emit(c);
                    continue;
                }
                letter = c;
                [[fallthrough]];
            case Action::kEscape:
                if (elide_) {
                    return false;
                }
                emit('\\');
                emit(letter);
                continue;
        }
    }
    if (length_ == 0 && style_ == QUOTE_SHELL_ALWAYS && elide_) {
        return false;
    }
    if (!elide_) {
        emit_text(closing_);
    }
    if (length_ < buffer_size_) {
        buffer_[length_] = '\0';
    }
    *needed = length_;
    return true;
}

}  // namespace

size_t quote_into_buffer_styled(char* buffer, size_t buffer_size, const char* arg, size_t arg_size,
                                QuoteStyle style, int flags, const uint32_t* quote_these_too,
                                const char* left_mark, const char* right_mark) {
    QuoteEngine engine(buffer, buffer_size, arg, arg_size, style, flags, quote_these_too, left_mark,
                       right_mark);
    size_t needed;
    if (engine.run(&needed)) {
        return needed;
    }
    return quote_into_buffer_styled(buffer, buffer_size, arg, arg_size, style_after_restart(style),
                                    flags & ~QUOTE_ELIDE_OUTER, nullptr, left_mark, right_mark);
}

// ----------------------------------------------------------------- the slots

namespace {

struct QuoteSlot {
    size_t size;
    char* buffer;
};

// Slot 0 starts in static storage so that the first quoting of a short name
// allocates nothing.
constexpr size_t kStaticSlotSize = 256;
char static_slot_buffer[kStaticSlotSize];
QuoteSlot static_slot_vector[1] = {{kStaticSlotSize, static_slot_buffer}};
QuoteSlot* slot_vector = static_slot_vector;
unsigned slot_count = 1;

void grow_slot_vector(unsigned wanted) {
    QuoteSlot* grown;
    if (slot_vector == static_slot_vector) {
        grown = static_cast<QuoteSlot*>(checked_malloc(wanted * sizeof *grown));
        grown[0] = static_slot_vector[0];
    } else {
        grown = static_cast<QuoteSlot*>(checked_realloc(slot_vector, wanted * sizeof *grown));
    }
    memset(grown + slot_count, 0, (wanted - slot_count) * sizeof *grown);
    slot_vector = grown;
    slot_count = wanted;
}

const QuoteOptions* options_or_default(const QuoteOptions* options) {
    return options != nullptr ? options : &default_quote_options;
}

QuoteOptions* options_or_default(QuoteOptions* options) {
    return options != nullptr ? options : &default_quote_options;
}

}  // namespace

char* quote_slot_options(int slot, const char* arg, size_t arg_size, const QuoteOptions* options) {
    int saved_errno = errno;
    if (slot < 0) {
        abort();
    }
    unsigned n = static_cast<unsigned>(slot);
    if (n >= slot_count) {
        grow_slot_vector(n + 1);
    }
    QuoteSlot& entry = slot_vector[n];
    int flags = options->flags | QUOTE_ELIDE_NULS;
    size_t needed =
        quote_into_buffer_styled(entry.buffer, entry.size, arg, arg_size, options->style, flags,
                                 options->quote_these_too, options->left_mark, options->right_mark);
    if (needed >= entry.size) {
        entry.size = needed + 1;
        if (entry.buffer != static_slot_buffer) {
            free(entry.buffer);
        }
        entry.buffer = static_cast<char*>(checked_malloc(entry.size));
        quote_into_buffer_styled(entry.buffer, entry.size, arg, arg_size, options->style, flags,
                                 options->quote_these_too, options->left_mark, options->right_mark);
    }
    errno = saved_errno;
    return entry.buffer;
}

void quote_slots_free() {
    for (unsigned i = 1; i < slot_count; ++i) {
        free(slot_vector[i].buffer);
    }
    if (slot_vector[0].buffer != static_slot_buffer) {
        free(slot_vector[0].buffer);
    }
    if (slot_vector != static_slot_vector) {
        free(slot_vector);
    }
    static_slot_vector[0] = {kStaticSlotSize, static_slot_buffer};
    slot_vector = static_slot_vector;
    slot_count = 1;
}

char* quote_for_message_slot(int slot, const char* arg) {
    return quote_slot_options(slot, arg, kQuoteNulTerminated, &message_quote_options);
}

char* quote_for_message(const char* arg) {
    return quote_for_message_slot(0, arg);
}

char* quote_with_char_mem(const char* arg, size_t arg_size, char c) {
    QuoteOptions options = default_quote_options;
    quote_options_set_char(&options, c, 1);
    return quote_slot_options(0, arg, arg_size, &options);
}

char* quote_with_char(const char* arg, char c) {
    return quote_with_char_mem(arg, kQuoteNulTerminated, c);
}

char* quote_with_colon(const char* arg) {
    return quote_with_char(arg, ':');
}

char* quote_with_colon_mem(const char* arg, size_t arg_size) {
    return quote_with_char_mem(arg, arg_size, ':');
}

char* quote_slot_styled_mem(int slot, QuoteStyle style, const char* arg, size_t arg_size) {
    QuoteOptions options;
    quote_options_for_style(&options, style);
    return quote_slot_options(slot, arg, arg_size, &options);
}

char* quote_slot_styled(int slot, QuoteStyle style, const char* arg) {
    return quote_slot_styled_mem(slot, style, arg, kQuoteNulTerminated);
}

char* quote_styled(QuoteStyle style, const char* arg) {
    return quote_slot_styled(0, style, arg);
}

char* quote_styled_mem(QuoteStyle style, const char* arg, size_t arg_size) {
    return quote_slot_styled_mem(0, style, arg, arg_size);
}

char* quote_slot_default_mem(int slot, const char* arg, size_t arg_size) {
    return quote_slot_options(slot, arg, arg_size, &default_quote_options);
}

char* quote_slot_default(int slot, const char* arg) {
    return quote_slot_default_mem(slot, arg, kQuoteNulTerminated);
}

char* quote_default(const char* arg) {
    return quote_slot_default(0, arg);
}

char* quote_default_mem(const char* arg, size_t arg_size) {
    return quote_slot_default_mem(0, arg, arg_size);
}

char* quote_slot_custom_mem(int slot, const char* left, const char* right, const char* arg,
                            size_t arg_size) {
    QuoteOptions options = default_quote_options;
    quote_options_set_custom(&options, left, right);
    return quote_slot_options(slot, arg, arg_size, &options);
}

char* quote_slot_custom(int slot, const char* left, const char* right, const char* arg) {
    return quote_slot_custom_mem(slot, left, right, arg, kQuoteNulTerminated);
}

char* quote_custom(const char* left, const char* right, const char* arg) {
    return quote_slot_custom(0, left, right, arg);
}

char* quote_custom_mem(const char* left, const char* right, const char* arg, size_t arg_size) {
    return quote_slot_custom_mem(0, left, right, arg, arg_size);
}

size_t quote_to_buffer(char* buffer, size_t buffer_size, const char* arg, size_t arg_size,
                       const QuoteOptions* options) {
    const QuoteOptions* o = options_or_default(options);
    int saved_errno = errno;
    size_t needed = quote_into_buffer_styled(buffer, buffer_size, arg, arg_size, o->style, o->flags,
                                             o->quote_these_too, o->left_mark, o->right_mark);
    errno = saved_errno;
    return needed;
}

char* quote_to_new_len(const char* arg, size_t arg_size, size_t* out_length,
                       const QuoteOptions* options) {
    const QuoteOptions* o = options_or_default(options);
    int saved_errno = errno;
    int flags = o->flags | (out_length != nullptr ? 0 : QUOTE_ELIDE_NULS);
    size_t needed = quote_into_buffer_styled(nullptr, 0, arg, arg_size, o->style, flags,
                                             o->quote_these_too, o->left_mark, o->right_mark);
    char* result = static_cast<char*>(checked_malloc(needed + 1));
    quote_into_buffer_styled(result, needed + 1, arg, arg_size, o->style, flags, o->quote_these_too,
                             o->left_mark, o->right_mark);
    errno = saved_errno;
    if (out_length != nullptr) {
        *out_length = needed;
    }
    return result;
}

char* quote_to_new(const char* arg, size_t arg_size, const QuoteOptions* options) {
    return quote_to_new_len(arg, arg_size, nullptr, options);
}

// --------------------------------------------------------------- the options

void quote_options_for_style(QuoteOptions* options, QuoteStyle style) {
    if (style == QUOTE_CUSTOM) {
        abort();
    }
    QuoteOptions* o = options_or_default(options);
    *o = QuoteOptions{};
    o->style = style;
}

QuoteOptions* quote_options_clone(const QuoteOptions* options) {
    int saved_errno = errno;
    auto* copy = static_cast<QuoteOptions*>(
        checked_memdup(options_or_default(options), sizeof(QuoteOptions)));
    errno = saved_errno;
    return copy;
}

QuoteStyle quote_options_get_style(const QuoteOptions* options) {
    return options_or_default(options)->style;
}

void quote_options_set_style(QuoteOptions* options, QuoteStyle style) {
    options_or_default(options)->style = style;
}

int quote_options_set_char(QuoteOptions* options, char c, int on) {
    QuoteOptions* o = options_or_default(options);
    unsigned char byte = static_cast<unsigned char>(c);
    uint32_t& word = o->quote_these_too[byte / 32];
    unsigned shift = byte % 32;
    int old = static_cast<int>((word >> shift) & 1);
    word ^= static_cast<uint32_t>((on & 1) ^ old) << shift;
    return old;
}

int quote_options_set_flags(QuoteOptions* options, int flags) {
    QuoteOptions* o = options_or_default(options);
    int old = o->flags;
    o->flags = flags;
    return old;
}

void quote_options_set_custom(QuoteOptions* options, const char* left, const char* right) {
    QuoteOptions* o = options_or_default(options);
    if (left == nullptr || right == nullptr) {
        abort();
    }
    o->style = QUOTE_CUSTOM;
    o->left_mark = left;
    o->right_mark = right;
}

// ------------------------------------------------- character set and marks

namespace {

constexpr char kDefaultAliasDirectory[] = "/usr/lib64";
constexpr char kAliasFileName[] = "charset.alias";
// Descriptors the library opens stay above standard error, so that a program
// started with a closed standard stream never writes a message into a file.
constexpr int kFirstPrivateDescriptor = 3;

// Alias/canonical pairs as consecutive NUL-terminated strings, ended by an
// extra NUL; nullptr until loaded.
const char* alias_table = nullptr;

FILE* open_alias_file() {
    const char* directory = getenv("CHARSETALIASDIR");
    if (directory == nullptr || *directory == '\0') {
        directory = kDefaultAliasDirectory;
    }
    size_t length = strlen(directory);
    bool has_slash = length > 0 && directory[length - 1] == '/';
    size_t path_size = length + 1 + sizeof kAliasFileName;
    char* path = static_cast<char*>(checked_malloc(path_size));
    snprintf(path, path_size, "%s%s%s", directory, has_slash ? "" : "/", kAliasFileName);
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    free(path);
    if (fd < 0) {
        return nullptr;
    }
    if (fd < kFirstPrivateDescriptor) {
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, kFirstPrivateDescriptor);
        close(fd);
        if (moved < 0) {
            return nullptr;
        }
        fd = moved;
    }
    FILE* stream = fdopen(fd, "r");
    if (stream == nullptr) {
        close(fd);
    }
    return stream;
}

// Skips blanks and comments; false at end of file.
bool skip_to_next_word(FILE* stream) {
    for (;;) {
        int c = getc(stream);
        if (c == EOF) {
            return false;
        }
        if (c == ' ' || c == '\t' || c == '\n') {
            continue;
        }
        if (c == '#') {
            while ((c = getc(stream)) != EOF && c != '\n') {
            }
            if (c == EOF) {
                return false;
            }
            continue;
        }
        ungetc(c, stream);
        return true;
    }
}

// The pairs of the alias file; "" (an empty table) when it cannot be read.
const char* read_alias_table() {
    FILE* stream = open_alias_file();
    if (stream == nullptr) {
        return "";
    }
    char* table = nullptr;
    size_t used = 0;
    // The words are read with a 50-byte bound: longer names are split.
    char alias[51];
    char canonical[51];
    while (skip_to_next_word(stream) && fscanf(stream, "%50s %50s", alias, canonical) >= 2) {
        size_t alias_length = strlen(alias) + 1;
        size_t canonical_length = strlen(canonical) + 1;
        char* grown =
            static_cast<char*>(realloc(table, used + alias_length + canonical_length + 1));
        if (grown == nullptr) {
            free(table);
            table = nullptr;
            used = 0;
            break;
        }
        table = grown;
        memcpy(table + used, alias, alias_length);
        memcpy(table + used + alias_length, canonical, canonical_length);
        used += alias_length + canonical_length;
    }
    stream_fclose_synced(stream);
    if (table == nullptr) {
        return "";
    }
    table[used] = '\0';
    return table;
}

}  // namespace

const char* locale_charset_name() {
    if (alias_table == nullptr) {
        alias_table = read_alias_table();
    }
    const char* name = nl_langinfo(CODESET);
    if (name == nullptr) {
        name = "";
    }
    for (const char* p = alias_table; *p != '\0';) {
        const char* canonical = p + strlen(p) + 1;
        if (strcmp(name, p) == 0 || (p[0] == '*' && p[1] == '\0')) {
            name = canonical;
            break;
        }
        p = canonical + strlen(canonical) + 1;
    }
    return *name == '\0' ? "ASCII" : name;
}

const char* quote_locale_mark(const char* mark, QuoteStyle style) {
    const char* translation = gettext(mark);
    if (translation != mark) {
        return translation;
    }
    bool opening = mark[0] == '`';
    const char* charset = locale_charset_name();
    if (charset_name_tail_equal(charset, "UTF-8")) {
        return opening ? "\xe2\x80\x98" : "\xe2\x80\x99";
    }
    if (charset_name_tail_equal(charset, "GB18030")) {
        return opening ? "\xa1\xae" : "\xa1\xaf";
    }
    return style == QUOTE_CLOCALE ? "\"" : "'";
}

bool charset_name_tail_equal(const char* name, const char* constant) {
    return ascii_casecmp(name, constant) == 0;
}

int ascii_casecmp(const char* s1, const char* s2) {
    if (s1 == s2) {
        return 0;
    }
    auto fold = [](char c) {
        unsigned char u = static_cast<unsigned char>(c);
        return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u - 'A' + 'a') : u;
    };
    unsigned char c1;
    unsigned char c2;
    do {
        c1 = fold(*s1++);
        c2 = fold(*s2++);
        if (c1 == '\0') {
            break;
        }
    } while (c1 == c2);
    return c1 - c2;
}
