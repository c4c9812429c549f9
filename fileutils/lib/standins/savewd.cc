// Stand-in for the working-directory saver; see savewd.h.
#include "savewd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int kFirstPrivateDescriptor = 3;

void save(SaveWd* wd) {
    if (wd->state != WD_UNSAVED) {
        return;
    }
    int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && fd < kFirstPrivateDescriptor) {
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, kFirstPrivateDescriptor);
        close(fd);
        fd = moved;
    }
    if (fd < 0) {
        wd->state = WD_FAILED;
        wd->val.errnum = errno;
        return;
    }
    wd->state = WD_HELD;
    wd->val.fd = fd;
}

}  // namespace

int savewd_chdir(SaveWd* wd, const char* dir, int options, int open_result[2]) {
    int fd = -1;
    if (open_result != nullptr || (options & WD_OPEN_NOFOLLOW) != 0) {
        int flags = O_RDONLY | O_DIRECTORY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
        if ((options & WD_OPEN_NOFOLLOW) != 0) {
            flags |= O_NOFOLLOW;
        }
        fd = open(dir, flags);
        if (open_result != nullptr) {
            open_result[0] = fd;
            open_result[1] = errno;
        }
        if (fd < 0 && (errno != EACCES || (options & WD_OPEN_MUST_SUCCEED) != 0)) {
            return -1;
        }
    }
    int result = 0;
    if (fd < 0 || (options & WD_OPEN_ONLY) == 0) {
        save(wd);
        result = fd >= 0 ? fchdir(fd) : chdir(dir);
        if (result == 0 && wd->state == WD_HELD) {
            wd->state = WD_HELD_AWAY;
        }
    }
    if (fd >= 0 && open_result == nullptr) {
        int saved_errno = errno;
        close(fd);
        errno = saved_errno;
    }
    return result;
}

int savewd_restore(SaveWd* wd, int status) {
    (void)status;
    switch (wd->state) {
        case WD_HELD_AWAY:
            if (fchdir(wd->val.fd) != 0) {
                int saved_errno = errno;
                close(wd->val.fd);
                wd->state = WD_FAILED;
                wd->val.errnum = saved_errno;
                errno = saved_errno;
                return -1;
            }
            wd->state = WD_HELD;
            return 0;
        case WD_FAILED:
            errno = wd->val.errnum;
            return -1;
        default:
            return 0;
    }
}

int savewd_finish(SaveWd* wd) {
    int result = 0;
    if (wd->state == WD_HELD || wd->state == WD_HELD_AWAY) {
        result = close(wd->val.fd);
    }
    wd->state = WD_FINISHED;
    return result;
}

int savewd_for_each_name(int count, char** names, int (*action)(char*, SaveWd*, void*),
                         void* data) {
    int last_relative = count;
    for (int i = count - 1; i >= 0; --i) {
        if (names[i][0] != '/') {
            last_relative = i;
            break;
        }
    }
    SaveWd wd{};
    int status = 0;
    int i = 0;
    for (; last_relative < count && i < last_relative; ++i) {
        int s = action(names[i], &wd, data);
        status = s > status ? s : status;
        if (names[i + 1][0] != '/') {
            int r = savewd_restore(&wd, status);
            status = r > status ? r : status;
        }
    }
    savewd_finish(&wd);
    for (; i < count; ++i) {
        int s = action(names[i], &wd, data);
        status = s > status ? s : status;
    }
    return status;
}
