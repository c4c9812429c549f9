// Compiling and applying mode expressions, and mode strings; see modechange.h.
#include "modechange.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "xalloc.h"

namespace {

constexpr uint32_t kSetUid = 04000;
constexpr uint32_t kSetGid = 02000;
constexpr uint32_t kSticky = 01000;
constexpr uint32_t kSetIds = kSetUid | kSetGid;
constexpr uint32_t kAllBits = 07777;
constexpr uint32_t kReadBits = 0444;
constexpr uint32_t kWriteBits = 0222;
constexpr uint32_t kExecuteBits = 0111;
// An octal mode of fewer than five digits leaves a directory's set-ID bits
// alone unless it names them; five or more digits speak for all bits.
constexpr uint32_t kShortOctalMentioned = 01777;
constexpr int kFullOctalDigits = 5;

// Parses octal digits at *p into *value; false when above 07777.  *digits
// receives the count.
bool parse_octal(const char** p, uint32_t* value, int* digits) {
    uint32_t number = 0;
    int count = 0;
    for (; **p >= '0' && **p <= '7'; ++*p, ++count) {
        number = number * 8 + static_cast<uint32_t>(**p - '0');
        if (number > kAllBits) {
            return false;
        }
    }
    *value = number;
    *digits = count;
    return true;
}

ModeChange* single_change(uint32_t value, uint32_t mentioned) {
    auto* changes = static_cast<ModeChange*>(checked_malloc(2 * sizeof(ModeChange)));
    changes[0] = {'=', MODE_ORDINARY, kAllBits, value, mentioned};
    changes[1] = {'=', MODE_END, 0, 0, 0};
    return changes;
}

ModeChange* compile_octal(const char* text) {
    uint32_t value;
    int digits;
    const char* p = text;
    if (!parse_octal(&p, &value, &digits) || *p != '\0') {
        return nullptr;
    }
    uint32_t mentioned =
        digits >= kFullOctalDigits ? kAllBits : (value & kSetIds) | kShortOctalMentioned;
    return single_change(value, mentioned);
}

uint32_t who_bits(char letter) {
    switch (letter) {
        case 'u':
            return kSetUid | 0700;
        case 'g':
            return kSetGid | 0070;
        case 'o':
            return kSticky | 0007;
        case 'a':
            return kAllBits;
        default:
            return 0;
    }
}

uint32_t permission_bits(char letter) {
    switch (letter) {
        case 'r':
            return kReadBits;
        case 'w':
            return kWriteBits;
        case 'x':
            return kExecuteBits;
        case 's':
            return kSetIds;
        case 't':
            return kSticky;
        default:
            return 0;
    }
}

// Reads what follows an operator into *change; false when invalid.
bool parse_operand(const char** p, bool has_who, uint32_t* affected, ModeChange* change) {
    const char* q = *p;
    change->kind = MODE_ORDINARY;
    change->value = 0;
    if (*q >= '0' && *q <= '7') {
        uint32_t value;
        int digits;
        if (has_who || !parse_octal(&q, &value, &digits) || (*q != ',' && *q != '\0')) {
            return false;
        }
        change->value = value;
        *affected = kAllBits;
        change->affected = kAllBits;
        change->mentioned = kAllBits;
        *p = q;
        return true;
    }
    if (*q == 'u' || *q == 'g' || *q == 'o') {
        change->kind = MODE_COPY_EXISTING;
        change->value = *q == 'u' ? 0700 : *q == 'g' ? 0070 : 0007;
        ++q;
    } else {
        for (; *q != '\0'; ++q) {
            if (*q == 'X') {
                change->kind = MODE_X_IF_ANY_X;
            } else if (permission_bits(*q) != 0) {
                change->value |= permission_bits(*q);
            } else {
                break;
            }
        }
    }
    change->affected = *affected;
    change->mentioned = has_who ? *affected & change->value : change->value;
    *p = q;
    return true;
}

size_t count_operators(const char* text) {
    size_t count = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        count += *p == '=' || *p == '+' || *p == '-';
    }
    return count;
}

// Parses the clauses of `text` into `changes`; false when invalid.
bool compile_symbolic(const char* text, ModeChange* changes) {
    size_t used = 0;
    const char* p = text;
    for (;;) {
        uint32_t affected = 0;
        bool has_who = false;
        for (; who_bits(*p) != 0; ++p) {
            affected |= who_bits(*p);
            has_who = true;
        }
        if (*p != '=' && *p != '+' && *p != '-') {
            return false;  // a clause needs at least one operation
        }
        while (*p == '=' || *p == '+' || *p == '-') {
            ModeChange& change = changes[used++];
            change.op = *p++;
            if (!parse_operand(&p, has_who, &affected, &change)) {
                return false;
            }
        }
        if (*p == ',') {
            ++p;
            continue;
        }
        if (*p != '\0') {
            return false;
        }
        changes[used] = {'=', MODE_END, 0, 0, 0};
        return true;
    }
}

}  // namespace

ModeChange* modechange_compile(const char* text) {
    if (*text >= '0' && *text <= '7') {
        return compile_octal(text);
    }
    // One operation per operator byte, and the end record.
    size_t operations = count_operators(text);
    if (operations > SIZE_MAX / 16) {
        die_memory_exhausted();
    }
    auto* changes = static_cast<ModeChange*>(checked_malloc((operations + 1) * sizeof(ModeChange)));
    if (!compile_symbolic(text, changes)) {
        free(changes);
        return nullptr;
    }
    return changes;
}

ModeChange* modechange_from_ref(const char* ref_file) {
    struct stat st;
    if (stat(ref_file, &st) != 0) {
        return nullptr;
    }
    return single_change(st.st_mode, kAllBits);
}

mode_t modechange_apply(mode_t old_mode, bool is_directory, mode_t umask_value,
                        const ModeChange* changes, mode_t* changed_bits) {
    uint32_t mode = old_mode & kAllBits;
    uint32_t bits = 0;
    for (const ModeChange* c = changes; c->kind != MODE_END; ++c) {
        uint32_t omit = (is_directory ? kSetIds : 0) & ~c->mentioned;
        uint32_t value = c->value;
        if (c->kind == MODE_COPY_EXISTING) {
            value &= mode;
            value |= ((value & kReadBits) != 0 ? kReadBits : 0) |
                     ((value & kWriteBits) != 0 ? kWriteBits : 0) |
                     ((value & kExecuteBits) != 0 ? kExecuteBits : 0);
        } else if (c->kind == MODE_X_IF_ANY_X && ((mode & kExecuteBits) != 0 || is_directory)) {
            value |= kExecuteBits;
        }
        // A clause without who-letters is filtered by the umask.
        value &= (c->affected != 0 ? c->affected : ~static_cast<uint32_t>(umask_value)) & ~omit;
        switch (c->op) {
            case '=': {
                uint32_t preserved = (c->affected != 0 ? ~c->affected : 0) | omit;
                bits |= kAllBits & ~preserved;
                mode = (mode & preserved) | value;
                break;
            }
            case '+':
                bits |= value;
                mode |= value;
                break;
            default:
                bits |= value;
                mode &= ~value;
                break;
        }
    }
    if (changed_bits != nullptr) {
        *changed_bits = bits;
    }
    return mode;
}

namespace {

char type_letter(mode_t mode) {
    if (S_ISREG(mode)) {
        return '-';
    }
    if (S_ISDIR(mode)) {
        return 'd';
    }
    if (S_ISBLK(mode)) {
        return 'b';
    }
    if (S_ISCHR(mode)) {
        return 'c';
    }
    if (S_ISLNK(mode)) {
        return 'l';
    }
    if (S_ISFIFO(mode)) {
        return 'p';
    }
    if (S_ISSOCK(mode)) {
        return 's';
    }
    return '?';
}

// The execute position: the special bit shows as lower case over an
// execute bit, upper case without one.
char execute_letter(mode_t mode, mode_t execute, mode_t special, char letter) {
    if ((mode & special) != 0) {
        return (mode & execute) != 0 ? letter : static_cast<char>(letter - 'a' + 'A');
    }
    return (mode & execute) != 0 ? 'x' : '-';
}

}  // namespace

void mode_string(mode_t mode, char* out) {
    out[0] = type_letter(mode);
    out[1] = (mode & S_IRUSR) != 0 ? 'r' : '-';
    out[2] = (mode & S_IWUSR) != 0 ? 'w' : '-';
    out[3] = execute_letter(mode, S_IXUSR, S_ISUID, 's');
    out[4] = (mode & S_IRGRP) != 0 ? 'r' : '-';
    out[5] = (mode & S_IWGRP) != 0 ? 'w' : '-';
    out[6] = execute_letter(mode, S_IXGRP, S_ISGID, 's');
    out[7] = (mode & S_IROTH) != 0 ? 'r' : '-';
    out[8] = (mode & S_IWOTH) != 0 ? 'w' : '-';
    out[9] = execute_letter(mode, S_IXOTH, S_ISVTX, 't');
    out[10] = ' ';
    out[11] = '\0';
}

void mode_string_of_stat(const struct stat* st, char* out) {
    mode_string(st->st_mode, out);
}
