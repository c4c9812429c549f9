// Descriptor helpers; see fd-util.h.
#include "fd-util.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>

namespace {

// Descriptors 0, 1 and 2 belong to the standard streams.
constexpr int kFirstFreeDescriptor = STDERR_FILENO + 1;

// Whether the kernel knows F_DUPFD_CLOEXEC: 0 not yet known, 1 yes, -1 no.
int dupfd_cloexec_state = 0;

int dup_cloexec(int fd, int target) {
    int result;
    if (dupfd_cloexec_state >= 0) {
        result = fcntl(fd, F_DUPFD_CLOEXEC, target);
        if (result >= 0 || errno != EINVAL) {
            dupfd_cloexec_state = 1;
            return result;
        }
        // EINVAL: the kernel does not know the request.
        result = fcntl(fd, F_DUPFD, target);
        if (result < 0) {
            return result;
        }
        dupfd_cloexec_state = -1;
    } else {
        result = fcntl(fd, F_DUPFD, target);
        if (result < 0) {
            return result;
        }
    }
    int flags = fcntl(result, F_GETFD);
    if (flags < 0 || fcntl(result, F_SETFD, flags | FD_CLOEXEC) == -1) {
        int saved = errno;
        close(result);
        errno = saved;
        return -1;
    }
    return result;
}

}  // namespace

int open_above_stdio(const char* name, int flags, mode_t mode) {
    return fd_move_above_stdio(open(name, flags, mode));
}

DIR* opendir_above_stdio(const char* name) {
    DIR* stream = opendir(name);
    if (stream == nullptr) {
        return nullptr;
    }
    int fd = dirfd(stream);
    if (fd < 0 || fd >= kFirstFreeDescriptor) {
        return stream;
    }
    int moved = dup_above_stdio(fd);
    DIR* replacement = moved < 0 ? nullptr : fdopendir(moved);
    int saved = errno;
    if (replacement == nullptr && moved >= 0) {
        close(moved);
    }
    closedir(stream);
    errno = saved;
    return replacement;
}

int dup_above_stdio(int fd) {
    return fcntl_compat(fd, F_DUPFD, kFirstFreeDescriptor);
}

int fd_move_above_stdio(int fd) {
    if (fd < 0 || fd >= kFirstFreeDescriptor) {
        return fd;
    }
    int moved = dup_above_stdio(fd);
    int saved = errno;
    close(fd);
    errno = saved;
    return moved;
}

int fcntl_compat(int fd, int command, ...) {
    va_list args;
    va_start(args, command);
    // Every command this library passes takes an int or a pointer; on x86-64
    // both travel in the same register, so a pointer-sized read is faithful.
    void* argument = va_arg(args, void*);
    va_end(args);
    if (command == F_DUPFD_CLOEXEC) {
        return dup_cloexec(fd, static_cast<int>(reinterpret_cast<intptr_t>(argument)));
    }
    return fcntl(fd, command, argument);
}

int fd_set_cloexec(int fd, bool on) {
    int flags = fcntl(fd, F_GETFD);
    if (flags < 0) {
        return -1;
    }
    int wanted = on ? flags | FD_CLOEXEC : flags & ~FD_CLOEXEC;
    if (wanted == flags) {
        return 0;
    }
    return fcntl(fd, F_SETFD, wanted) == -1 ? -1 : 0;
}

int fd_dup_cloexec(int fd) {
    return fcntl_compat(fd, F_DUPFD_CLOEXEC, 0);
}

void advise_fd(int fd, off_t offset, off_t length, int advice) {
    (void)posix_fadvise(fd, offset, length, advice);
}

void advise_stream(FILE* stream, int advice) {
    if (stream != nullptr) {
        advise_fd(fileno(stream), 0, 0, advice);
    }
}
