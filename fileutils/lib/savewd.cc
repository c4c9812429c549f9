// The working-directory saver; see savewd.h.  The states and their moves are
// exact: the fork road depends on the parent never running an action while a
// child is delegated, and on the child never returning from savewd_restore.
#include "savewd.h"

#include <error.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include "fd-util.h"
#include "i18n.h"
#include "messages.h"

namespace {

constexpr int kDirectoryOpenFlags = O_RDONLY | O_DIRECTORY | O_NOCTTY | O_NONBLOCK;

bool is_absolute(const char* name) {
    return name[0] == '/';
}

// Saves the starting directory if not done yet.  True in the parent after a
// fork: the child does the work.
bool save(SaveWd* wd) {
    switch (wd->state) {
        case WD_UNSAVED: {
            int fd = open_above_stdio(".", O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                wd->state = WD_HELD;
                wd->val.fd = fd;
                break;
            }
            if (errno != EACCES && errno != ESTALE) {
                wd->state = WD_FAILED;
                wd->val.errnum = errno;
                break;
            }
            wd->state = WD_FORKED;
            wd->val.child = -1;
        }
            [[fallthrough]];
        case WD_FORKED:
            if (wd->val.child < 0) {
                // Text buffered now would otherwise be written by both
                // processes.
                fflush(stdout);
                pid_t child = fork();
                wd->val.child = child;
                if (child > 0) {
                    return true;
                }
                if (child < 0) {
                    wd->state = WD_FAILED;
                    wd->val.errnum = errno;
                }
            }
            break;
        default:
            break;
    }
    return false;
}

// The forked child's end: _exit skips the at-exit stream checks, so the
// child flushes and reports its own output here.
[[noreturn]] void end_child(int status) {
    if (fflush(stdout) != 0) {
        error(0, errno, "%s", _("write error"));
        status = exit_failure_status;
    }
    _exit(status);
}

int wait_for_child(SaveWd* wd) {
    int child_status;
    while (waitpid(wd->val.child, &child_status, 0) < 0) {
        assert(errno == EINTR);
    }
    wd->val.child = -1;
    if (WIFSIGNALED(child_status)) {
        raise(WTERMSIG(child_status));
    }
    return WEXITSTATUS(child_status);
}

}  // namespace

int savewd_chdir(SaveWd* wd, const char* dir, int options, int open_result[2]) {
    int fd = -1;
    int result = 0;
    if (open_result != nullptr || (options & WD_OPEN_NOFOLLOW) != 0) {
        int flags = kDirectoryOpenFlags | ((options & WD_OPEN_NOFOLLOW) != 0 ? O_NOFOLLOW : 0);
        fd = open_above_stdio(dir, flags);
        if (open_result != nullptr) {
            open_result[0] = fd;
            open_result[1] = errno;
        }
        if (fd < 0 && (errno != EACCES || (options & WD_OPEN_MUST_SUCCEED) != 0)) {
            result = -1;
        }
    }
    if (result == 0 && !(fd >= 0 && (options & WD_OPEN_ONLY) != 0)) {
        if (save(wd)) {
            open_result = nullptr;  // the descriptor is not the caller's now
            result = -2;
        } else {
            result = fd < 0 ? chdir(dir) : fchdir(fd);
            if (result == 0) {
                switch (wd->state) {
                    case WD_HELD:
                        wd->state = WD_HELD_AWAY;
                        break;
                    case WD_FORKED:
                        assert(wd->val.child == 0);
                        break;
                    case WD_UNSAVED:
                        assert(!"savewd_chdir: changed without saving");
                        break;
                    default:
                        break;
                }
            }
        }
    }
    if (fd >= 0 && open_result == nullptr) {
        int saved = errno;
        close(fd);
        errno = saved;
    }
    return result;
}

int savewd_restore(SaveWd* wd, int status) {
    switch (wd->state) {
        case WD_UNSAVED:
        case WD_HELD:
            return 0;
        case WD_HELD_AWAY:
            if (fchdir(wd->val.fd) != 0) {
                int saved = errno;
                close(wd->val.fd);
                wd->state = WD_FAILED;
                wd->val.errnum = saved;
                errno = saved;
                return -1;
            }
            wd->state = WD_HELD;
            return 0;
        case WD_FAILED:
            errno = wd->val.errnum;
            return -1;
        case WD_FORKED:
            if (wd->val.child == 0) {
                end_child(status);
            }
            if (wd->val.child > 0) {
                return wait_for_child(wd);
            }
            return 0;
        default:
            assert(!"savewd_restore: saver finished or corrupt");
            return -1;
    }
}

int savewd_finish(SaveWd* wd) {
    int result = 0;
    switch (wd->state) {
        case WD_HELD:
        case WD_HELD_AWAY:
            result = close(wd->val.fd);
            break;
        case WD_FORKED:
            assert(wd->val.child < 0);
            break;
        case WD_UNSAVED:
        case WD_FAILED:
            break;
        default:
            assert(!"savewd_finish: saver finished or corrupt");
            break;
    }
    wd->state = WD_FINISHED;
    return result;
}

int savewd_for_each_name(int count, char* const* names,
                         int (*action)(char* name, SaveWd* wd, void* data), void* data) {
    int last_relative = count - 1;
    while (last_relative >= 0 && is_absolute(names[last_relative])) {
        --last_relative;
    }
    SaveWd wd = {};
    int exit_status = 0;
    int i = 0;
    for (; i < last_relative; ++i) {
        bool delegating = wd.state == WD_FORKED && wd.val.child > 0;
        if (!delegating) {
            int status = action(names[i], &wd, data);
            exit_status = status > exit_status ? status : exit_status;
        }
        if (!is_absolute(names[i + 1])) {
            int status = savewd_restore(&wd, exit_status);
            exit_status = status > exit_status ? status : exit_status;
        }
    }
    savewd_finish(&wd);
    for (; i < count; ++i) {
        int status = action(names[i], &wd, data);
        exit_status = status > exit_status ? status : exit_status;
    }
    return exit_status;
}
