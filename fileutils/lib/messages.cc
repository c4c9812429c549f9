// Program name, fatal status, formatted messages, version text and the yes/no
// answer; see messages.h.
#include "messages.h"

#include <error.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "i18n.h"
#include "xalloc.h"

const char* current_program_name = nullptr;
int exit_failure_status = EXIT_FAILURE;

namespace {

// Libtool runs an uninstalled program as DIR/.libs/lt-NAME; users should see NAME.
constexpr char kLibtoolDirectory[] = "/.libs/";
constexpr size_t kLibtoolDirectoryLength = sizeof kLibtoolDirectory - 1;
constexpr char kLibtoolPrefix[] = "lt-";
constexpr size_t kLibtoolPrefixLength = sizeof kLibtoolPrefix - 1;

// The version text names at most this many authors; more become "and others".
constexpr size_t kMaxListedAuthors = 10;

constexpr char kCopyrightYear[] = "2012";
constexpr char kPackageName[] = "Zelm tamblo";
constexpr char kBugAddress[] = "bugs@zelm-tamblo.example.org";
constexpr char kHomePage[] = "https://zelm-tamblo.example.org/";
constexpr char kGeneralHelpPage[] = "https://zelm-tamblo.example.org/help/";

// True when `format` holds nothing but "%s" directives; their number in *count.
bool is_only_string_directives(const char* format, size_t* count) {
    size_t n = 0;
    for (const char* f = format; *f != '\0'; f += 2) {
        if (f[0] != '%' || f[1] != 's') {
            return false;
        }
        ++n;
    }
    *count = n;
    return true;
}

void emit_written_by(FILE* stream, const char* const* a, size_t n) {
    switch (n) {
        case 0:
            abort();
        case 1:
            fprintf(stream, _("Written by %s.\n"), a[0]);
            break;
        case 2:
            fprintf(stream, _("Written by %s and %s.\n"), a[0], a[1]);
            break;
        case 3:
            fprintf(stream, _("Written by %s, %s, and %s.\n"), a[0], a[1], a[2]);
            break;
        case 4:
            fprintf(stream, _("Written by %s, %s, %s,\nand %s.\n"), a[0], a[1], a[2], a[3]);
            break;
        case 5:
            fprintf(stream, _("Written by %s, %s, %s,\n%s, and %s.\n"), a[0], a[1], a[2], a[3],
                    a[4]);
            break;
        case 6:
            fprintf(stream, _("Written by %s, %s, %s,\n%s, %s, and %s.\n"), a[0], a[1], a[2], a[3],
                    a[4], a[5]);
            break;
        case 7:
            fprintf(stream, _("Written by %s, %s, %s,\n%s, %s, %s, and %s.\n"), a[0], a[1], a[2],
                    a[3], a[4], a[5], a[6]);
            break;
        case 8:
            fprintf(stream, _("Written by %s, %s, %s,\n%s, %s, %s, %s,\nand %s.\n"), a[0], a[1],
                    a[2], a[3], a[4], a[5], a[6], a[7]);
            break;
        case 9:
            fprintf(stream, _("Written by %s, %s, %s,\n%s, %s, %s, %s,\n%s, and %s.\n"), a[0], a[1],
                    a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
            break;
        default:
            fprintf(stream, _("Written by %s, %s, %s,\n%s, %s, %s, %s,\n%s, %s, and others.\n"),
                    a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
            break;
    }
}

}  // namespace

void progname_set(const char* argv0) {
    if (argv0 == nullptr || *argv0 == '\0') {
        fputs("A NULL argv[0] was passed through an exec system call.\n", stderr);
        abort();
    }
    const char* slash = strrchr(argv0, '/');
    const char* base = slash != nullptr ? slash + 1 : argv0;
    if (static_cast<size_t>(base - argv0) >= kLibtoolDirectoryLength &&
        strncmp(base - kLibtoolDirectoryLength, kLibtoolDirectory, kLibtoolDirectoryLength) == 0) {
        argv0 = base;
        if (strncmp(base, kLibtoolPrefix, kLibtoolPrefixLength) == 0) {
            argv0 = base + kLibtoolPrefixLength;
            program_invocation_short_name = const_cast<char*>(argv0);
        }
    }
    current_program_name = argv0;
    program_invocation_name = const_cast<char*>(argv0);
}

char* concat_all_strings(size_t count, va_list args) {
    va_list measure;
    va_copy(measure, args);
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) {
        size_t length = strlen(va_arg(measure, const char*));
        total = total > SIZE_MAX - length ? SIZE_MAX : total + length;
    }
    va_end(measure);
    if (total > static_cast<size_t>(INT_MAX)) {
        errno = EOVERFLOW;
        return nullptr;
    }
    char* result = static_cast<char*>(checked_malloc(total + 1));
    char* out = result;
    for (size_t i = 0; i < count; ++i) {
        const char* text = va_arg(args, const char*);
        size_t length = strlen(text);
        memcpy(out, text, length);
        out += length;
    }
    *out = '\0';
    return result;
}

char* format_to_new_string(const char* format, va_list args) {
    size_t count;
    if (is_only_string_directives(format, &count)) {
        return concat_all_strings(count, args);
    }
    char* result;
    if (vasprintf(&result, format, args) < 0) {
        if (errno == ENOMEM) {
            die_memory_exhausted();
        }
        return nullptr;
    }
    return result;
}

void error_text_at_line(int status, int errnum, const char* file, unsigned line, const char* format,
                        va_list args) {
    char* message = format_to_new_string(format, args);
    if (message == nullptr) {
        error(0, errno, "%s", _("unable to display error message"));
        abort();
    }
    if (file != nullptr) {
        error_at_line(status, errnum, file, line, "%s", message);
    } else {
        error(status, errnum, "%s", message);
    }
    free(message);
}

void error_text(int status, int errnum, const char* format, va_list args) {
    error_text_at_line(status, errnum, nullptr, 0, format, args);
}

void vertext_emit_counted(FILE* stream, const char* program, const char* package,
                          const char* version, const char* const* authors, size_t count) {
    if (program != nullptr) {
        fprintf(stream, "%s (%s) %s\n", program, package, version);
    } else {
        fprintf(stream, "%s %s\n", package, version);
    }
    // The sign is translated: some locales write it differently.
    fprintf(stream, "Copyright %s %s the %s project.\n", _("(C)"), kCopyrightYear, kPackageName);
    fputs("\n", stream);
    fputs(_("Licence: the Zelm tamblo licence; you may copy, change and share this program\n"
            "under its terms.  It comes with no warranty, to the extent the law permits.\n"),
          stream);
    fputs("\n", stream);
    emit_written_by(stream, authors, count);
}

void vertext_emit_array(FILE* stream, const char* program, const char* package, const char* version,
                        const char* const* authors) {
    size_t count = 0;
    while (authors[count] != nullptr) {
        ++count;
    }
    vertext_emit_counted(stream, program, package, version, authors, count);
}

void vertext_emit_va(FILE* stream, const char* program, const char* package, const char* version,
                     va_list authors) {
    const char* collected[kMaxListedAuthors];
    size_t count = 0;
    while (count < kMaxListedAuthors) {
        const char* name = va_arg(authors, const char*);
        if (name == nullptr) {
            break;
        }
        collected[count++] = name;
    }
    vertext_emit_counted(stream, program, package, version, collected, count);
}

void vertext_emit(FILE* stream, const char* program, const char* package, const char* version,
                  ...) {
    va_list authors;
    va_start(authors, version);
    vertext_emit_va(stream, program, package, version, authors);
    va_end(authors);
}

void vertext_bug_footer() {
    printf(_("\nReport bugs to: %s\n"), kBugAddress);
    printf(_("%s home page: <%s>\n"), kPackageName, kHomePage);
    printf(_("General help using Zelm software: <%s>\n"), kGeneralHelpPage);
}

bool read_yes_answer() {
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t length = getdelim(&line, &capacity, '\n', stdin);
    bool yes = false;
    if (length > 0) {
        // Only a newline is dropped: a last line without one ("y" at end of
        // file) is still an answer.
        if (line[length - 1] == '\n') {
            line[length - 1] = '\0';
        }
        yes = rpmatch(line) > 0;
    }
    free(line);
    return yes;
}
