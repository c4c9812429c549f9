// A small program for the tests of the library's process-wide behaviour:
// the at-exit stream handlers, memory exhaustion, the yes/no answer and the
// locale's quote marks, each of which needs a process of its own.
//
//   probe write-line      registers stdout_close_at_exit, writes one line
//   probe write-nothing   registers stdout_close_at_exit, writes nothing
//   probe read-line       registers stdin_close_at_exit, reads one line
//   probe read-nothing    registers stdin_close_at_exit, reads nothing
//   probe alloc-huge      asks checked_malloc for half the address space
//   probe yes             prints "yes" or "no" for read_yes_answer
//   probe marks ARG       prints the charset name and ARG quoted for a message
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "i18n.h"
#include "messages.h"
#include "quote.h"
#include "stream_close.h"
#include "xalloc.h"

namespace {

// Distinct from 0, 1 and 2 so a test sees that the library used the program's choice.
constexpr int kProbeFailureStatus = 3;

int run(const char* command, char** rest) {
    if (strcmp(command, "write-line") == 0) {
        atexit(stdout_close_at_exit);
        puts("one line");
        return 0;
    }
    if (strcmp(command, "write-nothing") == 0) {
        atexit(stdout_close_at_exit);
        return 0;
    }
    if (strcmp(command, "read-line") == 0 || strcmp(command, "read-nothing") == 0) {
        atexit(stdin_close_at_exit);
        if (strcmp(command, "read-line") == 0) {
            char line[256];
            if (fgets(line, sizeof line, stdin) == nullptr) {
                return 1;
            }
        }
        return 0;
    }
    if (strcmp(command, "alloc-huge") == 0) {
        void* block = checked_malloc(SIZE_MAX / 2);
        free(block);
        return 0;
    }
    if (strcmp(command, "yes") == 0) {
        puts(read_yes_answer() ? "yes" : "no");
        return 0;
    }
    if (strcmp(command, "marks") == 0 && rest[0] != nullptr) {
        printf("%s\n%s\n", locale_charset_name(), quote_for_message(rest[0]));
        return 0;
    }
    fprintf(stderr, "probe: unknown command %s\n", command);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    progname_set(argv[0]);
    setlocale(LC_ALL, "");
    bindtextdomain(kTextDomain, kLocaleDirectory);
    textdomain(kTextDomain);
    exit_failure_status = kProbeFailureStatus;
    if (argc < 2) {
        fputs("usage: probe COMMAND [ARG]\n", stderr);
        return 1;
    }
    return run(argv[1], argv + 2);
}
