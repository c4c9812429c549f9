// Long directory changes and the saved working directory; see chdir-long.h.
// chdir_long moves a descriptor cursor down the name and changes the working
// directory only at the very end, so a failure part-way leaves it untouched.
#include "chdir-long.h"

#include <error.h>
#include <fcntl.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "fd-util.h"
#include "i18n.h"
#include "messages.h"

namespace {

constexpr int kDirectoryOpenFlags = O_RDONLY | O_DIRECTORY | O_NOCTTY | O_NONBLOCK;
// Names this long or longer are walked in chunks shorter than it.
constexpr size_t kChunkLimit = PATH_MAX;

char* skip_slashes(char* p) {
    while (*p == '/') {
        ++p;
    }
    return p;
}

void close_cursor(int cursor) {
    if (cursor >= 0) {
        bool close_fail = close(cursor) != 0;
        assert(!close_fail);
        (void)close_fail;
    }
}

// Steps into the part of *dir before `slash` (cut there for the call and
// restored) and moves *dir past the slashes after it.  No slash: the part
// would be too long, ENAMETOOLONG.
int step_into_prefix(int* cursor, char** dir, char* slash) {
    if (slash == nullptr) {
        errno = ENAMETOOLONG;
        return -1;
    }
    *slash = '\0';
    int result = cdb_step_into(cursor, *dir);
    *slash = '/';
    if (result != 0) {
        return -1;
    }
    *dir = skip_slashes(slash + 1);
    return 0;
}

// Steps into `dir`, whose remaining name is too long for one call.
int walk(char* dir, int* cursor) {
    char* const end = dir + strlen(dir);
    size_t leading = strspn(dir, "/");
    if (leading == 2) {
        // "//host/..." names a network root: the host part is one component.
        constexpr size_t kHostStart = 3;
        auto* slash = static_cast<char*>(memchr(dir + kHostStart, '/', end - (dir + kHostStart)));
        if (step_into_prefix(cursor, &dir, slash) != 0) {
            return -1;
        }
    } else if (leading != 0) {
        if (cdb_step_into(cursor, "/") != 0) {
            return -1;
        }
        dir += leading;
    }
    while (static_cast<size_t>(end - dir) >= kChunkLimit) {
        auto* slash = static_cast<char*>(memrchr(dir, '/', kChunkLimit));
        if (step_into_prefix(cursor, &dir, slash) != 0) {
            return -1;
        }
    }
    if (dir < end && cdb_step_into(cursor, dir) != 0) {
        return -1;
    }
    return fchdir(*cursor);
}

}  // namespace

int cdb_step_into(int* cursor, const char* name) {
    int fd = fd_move_above_stdio(openat(*cursor, name, kDirectoryOpenFlags));
    if (fd < 0) {
        return -1;
    }
    close_cursor(*cursor);
    *cursor = fd;
    return 0;
}

int chdir_long(char* dir) {
    int result = chdir(dir);
    if (result == 0 || errno != ENAMETOOLONG) {
        return result;
    }
    // Only names of at least the path limit are walked; a shorter name the
    // system refuses as too long is refused here as well.
    if (strlen(dir) < kChunkLimit) {
        return -1;
    }
    int cursor = AT_FDCWD;
    result = walk(dir, &cursor);
    int saved = errno;
    close_cursor(cursor);
    errno = saved;
    return result == 0 ? 0 : -1;
}

int cwd_save(SavedCwd* cwd) {
    cwd->name = nullptr;
    cwd->desc = open_above_stdio(".", O_RDONLY);
    if (cwd->desc >= 0) {
        fd_set_cloexec(cwd->desc, true);
        return 0;
    }
    cwd->name = getcwd(nullptr, 0);
    return cwd->name != nullptr ? 0 : -1;
}

int cwd_restore(const SavedCwd* cwd) {
    if (cwd->desc >= 0) {
        return fchdir(cwd->desc);
    }
    return chdir_long(cwd->name);
}

void cwd_free(SavedCwd* cwd) {
    if (cwd->desc >= 0) {
        close(cwd->desc);
    }
    free(cwd->name);
}

void cwd_save_failed(int errnum) {
    error(exit_failure_status, errnum, "%s", _("unable to record current working directory"));
    abort();
}

void cwd_restore_failed(int errnum) {
    error(exit_failure_status, errnum, "%s", _("failed to return to initial working directory"));
    abort();
}
