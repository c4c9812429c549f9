// test: evaluates the conditional expression given as its arguments and
// answers only through the exit status (0 true, 1 false, 2 syntax error).
// It reads no options: "--help" and "--version" are operands like any other.
//
// Up to four arguments are decided by their count before operators are
// looked at (test_by_arg_count and the rules for two and three); longer
// expressions go through a recursive-descent grammar (test_parse_expr) in
// which every term is evaluated: there is no short-circuit, so file tests on
// both sides of -a and -o are always made.
#include <error.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "i18n.h"
#include "messages.h"
#include "quote.h"
#include "stream_close.h"

namespace {

// Exit statuses: the answer, or a malformed expression (also the status of
// every fatal path of the library).
constexpr int kTrue = 0;
constexpr int kFalse = 1;
constexpr int kSyntaxError = 2;

// Largest descriptor number -t accepts (the range of a C int).
constexpr long kLargestDescriptor = 2147483647;
// Decimal digits of the largest unsigned 64-bit value, and its NUL.
constexpr size_t kUintTextSize = 21;
// Parentheses nested deeper than this are refused: every level costs a few
// frames of the recursive grammar, and 100000 of them overflow the stack.
constexpr int kMaxParenDepth = 1024;
int paren_depth = 0;

char** test_argv;
int test_argc;
int test_pos;

bool test_parse_expr();
bool test_by_arg_count(int n);

bool is_word(int index, const char* word) {
    return strcmp(test_argv[index], word) == 0;
}

[[noreturn]] void test_fail_syntax(const char* format, const char* argument) {
    fprintf(stderr, "%s: ", test_argv[0]);
    fprintf(stderr, format, argument);
    fputc('\n', stderr);
    fflush(stderr);
    exit(kSyntaxError);
}

[[noreturn]] void test_missing_argument() {
    test_fail_syntax(_("missing argument after %s"), quote_for_message(test_argv[test_argc - 1]));
}

void test_step(bool must_follow) {
    ++test_pos;
    if (must_follow && test_pos >= test_argc) {
        test_missing_argument();
    }
}

void test_skip_unary() {
    test_step(true);
    ++test_pos;
}

bool test_is_binary_op(const char* word) {
    static const char* const kBinaryOperators[] = {"=",   "==",  "!=",  "-nt", "-ot", "-ef",
                                                   "-eq", "-ne", "-lt", "-le", "-gt", "-ge"};
    for (const char* op : kBinaryOperators) {
        if (strcmp(word, op) == 0) {
            return true;
        }
    }
    return false;
}

// Looks only at the letter after the '-'.
bool test_is_unary_op(const char* word) {
    return word[1] != '\0' && strchr("GLNOSabcdefghknoprstuwxz", word[1]) != nullptr;
}

bool is_integer_op(const char* word) {
    static const char* const kIntegerOperators[] = {"-eq", "-ne", "-lt", "-le", "-gt", "-ge"};
    for (const char* op : kIntegerOperators) {
        if (strcmp(word, op) == 0) {
            return true;
        }
    }
    return false;
}

bool is_dash_letter(const char* word) {
    return word[0] == '-' && word[1] != '\0' && word[2] == '\0';
}

// The sign or first digit of an integer operand (trailing blanks stay in the
// text; the comparison stops at them).  Anything else is a syntax error.
const char* test_integer_text(const char* word) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(word);
    while (isblank(*p)) {
        ++p;
    }
    const unsigned char* number;
    if (*p == '+') {
        number = ++p;
    } else {
        number = p;
        if (*p == '-') {
            ++p;
        }
    }
    if (!isdigit(*p)) {
        test_fail_syntax(_("invalid integer %s"), quote_for_message(word));
    }
    while (isdigit(*p)) {
        ++p;
    }
    while (isblank(*p)) {
        ++p;
    }
    if (*p != '\0') {
        test_fail_syntax(_("invalid integer %s"), quote_for_message(word));
    }
    return reinterpret_cast<const char*>(number);
}

// Decimal text of value, written backwards from the end of buffer.
const char* test_uint_text(uint64_t value, char* buffer) {
    char* p = buffer + kUintTextSize - 1;
    *p = '\0';
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return p;
}

const char* skip_zeros(const char* p) {
    while (*p == '0') {
        ++p;
    }
    return p;
}

size_t digit_count(const char* p) {
    size_t n = 0;
    while (isdigit(static_cast<unsigned char>(p[n]))) {
        ++n;
    }
    return n;
}

// Compares two non-negative digit strings of any length.
int compare_magnitudes(const char* a, const char* b) {
    a = skip_zeros(a);
    b = skip_zeros(b);
    size_t a_digits = digit_count(a);
    size_t b_digits = digit_count(b);
    if (a_digits != b_digits) {
        return a_digits < b_digits ? -1 : 1;
    }
    for (size_t i = 0; i < a_digits; ++i) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    return 0;
}

// Compares integer texts without converting them, so no length overflows.
int test_compare_int_text(const char* a, const char* b) {
    bool a_negative = *a == '-';
    bool b_negative = *b == '-';
    if (a_negative && b_negative) {
        return compare_magnitudes(b + 1, a + 1);
    }
    if (a_negative || b_negative) {
        // Minus zero, with any number of zeros, equals zero.
        const char* a_digits = skip_zeros(a_negative ? a + 1 : a);
        const char* b_digits = skip_zeros(b_negative ? b + 1 : b);
        if (digit_count(a_digits) == 0 && digit_count(b_digits) == 0) {
            return 0;
        }
        return a_negative ? -1 : 1;
    }
    return compare_magnitudes(a, b);
}

bool test_stat_mtime(const char* name, timespec* mtime) {
    struct stat st;
    if (stat(name, &st) != 0) {
        return false;
    }
    *mtime = st.st_mtim;
    return true;
}

bool is_later(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

bool compare_integers(const char* op, const char* left, bool left_is_length, const char* right,
                      bool right_is_length) {
    char left_buffer[kUintTextSize];
    char right_buffer[kUintTextSize];
    const char* l =
        left_is_length ? test_uint_text(strlen(left), left_buffer) : test_integer_text(left);
    const char* r =
        right_is_length ? test_uint_text(strlen(right), right_buffer) : test_integer_text(right);
    int cmp = test_compare_int_text(l, r);
    switch (op[1]) {
        case 'l':
            return op[2] == 't' ? cmp < 0 : cmp <= 0;
        case 'g':
            return op[2] == 't' ? cmp > 0 : cmp >= 0;
        case 'e':
            return cmp == 0;
        default:  // -ne
            return cmp != 0;
    }
}

bool compare_files(const char* op, const char* left, const char* right) {
    if (strcmp(op, "-ef") == 0) {
        struct stat l;
        struct stat r;
        return stat(left, &l) == 0 && stat(right, &r) == 0 && l.st_dev == r.st_dev &&
               l.st_ino == r.st_ino;
    }
    timespec l_time;
    timespec r_time;
    bool l_known = test_stat_mtime(left, &l_time);
    bool r_known = test_stat_mtime(right, &r_time);
    if (op[1] == 'n') {
        return l_known && (!r_known || is_later(l_time, r_time));
    }
    return r_known && (!l_known || is_later(r_time, l_time));
}

bool test_eval_binary(bool left_is_length) {
    if (left_is_length) {
        ++test_pos;
    }
    int op = test_pos + 1;
    const char* left = test_argv[test_pos];
    const char* op_word = test_argv[op];
    bool right_is_length = false;
    if (op < test_argc - 2 && is_word(op + 1, "-l")) {
        right_is_length = true;
    }
    const char* right = test_argv[op + (right_is_length ? 2 : 1)];
    test_pos += (right_is_length ? 1 : 0) + 3;

    if (is_integer_op(op_word)) {
        return compare_integers(op_word, left, left_is_length, right, right_is_length);
    }
    if (is_word(op, "-nt") || is_word(op, "-ot") || is_word(op, "-ef")) {
        if (left_is_length || right_is_length) {
            test_fail_syntax(_("%s does not accept -l"), op_word);
        }
        return compare_files(op_word, left, right);
    }
    if (op_word[0] == '-') {
        test_fail_syntax(_("unknown binary operator"), nullptr);
    }
    bool equal = strcmp(left, right) == 0;
    return op_word[0] == '!' ? !equal : equal;
}

// The effective id compared with a file's owner or group; an id of all one
// bits with errno set means the call failed.
bool is_effective_id(unsigned file_id, bool group) {
    errno = 0;
    unsigned id = group ? getegid() : geteuid();
    if (id == static_cast<unsigned>(-1) && errno != 0) {
        return false;
    }
    return file_id == id;
}

bool is_terminal(const char* operand) {
    const char* text = test_integer_text(operand);
    errno = 0;
    long fd = strtol(text, nullptr, 10);
    return errno != ERANGE && 0 <= fd && fd <= kLargestDescriptor && isatty(static_cast<int>(fd));
}

bool test_file_mode(const char* name, char op) {
    struct stat st;
    if (stat(name, &st) != 0) {
        return false;
    }
    switch (op) {
        case 'a':
        case 'e':
            return true;
        case 'b':
            return S_ISBLK(st.st_mode);
        case 'c':
            return S_ISCHR(st.st_mode);
        case 'd':
            return S_ISDIR(st.st_mode);
        case 'f':
            return S_ISREG(st.st_mode);
        case 'p':
            return S_ISFIFO(st.st_mode);
        case 'S':
            return S_ISSOCK(st.st_mode);
        case 'g':
            return (st.st_mode & S_ISGID) != 0;
        case 'u':
            return (st.st_mode & S_ISUID) != 0;
        case 'k':
            return (st.st_mode & S_ISVTX) != 0;
        case 's':
            return st.st_size > 0;
        case 'G':
            return is_effective_id(st.st_gid, true);
        case 'O':
            return is_effective_id(st.st_uid, false);
        case 'N':
            // Modified since it was last read.
            return is_later(st.st_mtim, st.st_atim);
        default:
            return false;
    }
}

bool test_eval_unary() {
    char op = test_argv[test_pos][1];
    test_skip_unary();
    const char* operand = test_argv[test_pos - 1];
    switch (op) {
        case 'h':
        case 'L': {
            struct stat st;
            return lstat(operand, &st) == 0 && S_ISLNK(st.st_mode);
        }
        case 'n':
            return *operand != '\0';
        case 'z':
            return *operand == '\0';
        case 'r':
            return euidaccess(operand, R_OK) == 0;
        case 'w':
            return euidaccess(operand, W_OK) == 0;
        case 'x':
            return euidaccess(operand, X_OK) == 0;
        case 't':
            return is_terminal(operand);
        case 'o':
            return false;
        default:
            return test_file_mode(operand, op);
    }
}

bool test_rule_two() {
    if (is_word(test_pos, "!")) {
        bool result = *test_argv[test_pos + 1] == '\0';
        test_pos += 2;
        return result;
    }
    if (is_dash_letter(test_argv[test_pos])) {
        if (test_is_unary_op(test_argv[test_pos])) {
            return test_eval_unary();
        }
        test_fail_syntax(_("%s: unary operator expected"), test_argv[test_pos]);
    }
    test_missing_argument();
}

bool test_rule_three() {
    if (test_is_binary_op(test_argv[test_pos + 1])) {
        return test_eval_binary(false);
    }
    if (is_word(test_pos, "!")) {
        test_step(true);
        return !test_rule_two();
    }
    if (is_word(test_pos, "(") && is_word(test_pos + 2, ")")) {
        bool result = *test_argv[test_pos + 1] != '\0';
        test_pos += 3;
        return result;
    }
    if (is_word(test_pos + 1, "-a") || is_word(test_pos + 1, "-o")) {
        return test_parse_expr();
    }
    test_fail_syntax(_("%s: binary operator expected"), test_argv[test_pos + 1]);
}

bool parse_parenthesized() {
    if (++paren_depth > kMaxParenDepth) {
        char limit[kUintTextSize];
        test_fail_syntax(_("parentheses nested deeper than %s"),
                         test_uint_text(kMaxParenDepth, limit));
    }
    test_step(true);
    // Parentheses are not matched by nesting: the group runs to the next ")",
    // and beyond four arguments the grammar takes the rest.
    int n = 1;
    while (test_pos + n < test_argc && !is_word(test_pos + n, ")")) {
        if (n == 4) {
            n = test_argc - test_pos;
            break;
        }
        ++n;
    }
    bool value = test_by_arg_count(n);
    if (test_pos >= test_argc) {
        test_fail_syntax(_("')' expected"), nullptr);
    }
    if (!is_word(test_pos, ")")) {
        test_fail_syntax(_("')' expected, found %s"), test_argv[test_pos]);
    }
    ++test_pos;
    --paren_depth;
    return value;
}

bool parse_term() {
    bool negated = false;
    while (test_pos < test_argc && is_word(test_pos, "!")) {
        test_step(true);
        negated = !negated;
    }
    if (test_pos >= test_argc) {
        test_missing_argument();
    }
    int left = test_argc - test_pos;
    bool value;
    if (is_word(test_pos, "(")) {
        value = parse_parenthesized();
    } else if (left >= 4 && is_word(test_pos, "-l") && test_is_binary_op(test_argv[test_pos + 2])) {
        value = test_eval_binary(true);
    } else if (left >= 3 && test_is_binary_op(test_argv[test_pos + 1])) {
        value = test_eval_binary(false);
    } else if (is_dash_letter(test_argv[test_pos])) {
        if (!test_is_unary_op(test_argv[test_pos])) {
            test_fail_syntax(_("%s: unary operator expected"), test_argv[test_pos]);
        }
        value = test_eval_unary();
    } else {
        value = *test_argv[test_pos] != '\0';
        ++test_pos;
    }
    return value != negated;
}

bool parse_and() {
    bool result = true;
    for (;;) {
        result &= parse_term();
        if (test_pos >= test_argc || !is_word(test_pos, "-a")) {
            return result;
        }
        ++test_pos;
    }
}

bool test_parse_expr() {
    if (test_pos >= test_argc) {
        test_missing_argument();
    }
    bool result = false;
    for (;;) {
        result |= parse_and();
        if (test_pos >= test_argc || !is_word(test_pos, "-o")) {
            return result;
        }
        ++test_pos;
    }
}

bool test_by_arg_count(int n) {
    switch (n) {
        case 1:
            return *test_argv[test_pos++] != '\0';
        case 2:
            return test_rule_two();
        case 3:
            return test_rule_three();
        case 4:
            if (is_word(test_pos, "!")) {
                test_step(true);
                return !test_rule_three();
            }
            if (is_word(test_pos, "(") && is_word(test_pos + 3, ")")) {
                test_step(true);
                bool result = test_rule_two();
                test_step(false);
                return result;
            }
            [[fallthrough]];
        default:
            if (n <= 0) {
                abort();
            }
            if (test_pos < test_argc) {
                return test_parse_expr();
            }
            test_missing_argument();
    }
}

}  // namespace

int main(int argc, char** argv) {
    progname_set(argv[0]);
    setlocale(LC_ALL, "");
    bindtextdomain(kTextDomain, kLocaleDirectory);
    textdomain(kTextDomain);
    exit_failure_status = kSyntaxError;
    atexit(stdout_close_at_exit);

    test_argv = argv;
    test_argc = argc;
    test_pos = 1;
    if (argc < 2) {
        return kFalse;
    }
    bool value = test_by_arg_count(argc - 1);
    if (test_pos != test_argc) {
        test_fail_syntax(_("extra argument %s"), quote_for_message(test_argv[test_pos]));
    }
    return value ? kTrue : kFalse;
}
