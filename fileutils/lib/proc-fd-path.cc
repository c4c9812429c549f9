// /proc names for directory-relative files; see proc-fd-path.h.
#include "proc-fd-path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kFormat[] = "/proc/self/fd/%d/%s";
// "/proc/self/fd/" (14) + "-2147483648" (11) + "/" + NUL.
constexpr size_t kFixedLength = 27;

// Whether /proc/self/fd names work: 0 not yet known, 1 yes, -1 no.  A
// descriptor's "../fd" must lead back to the directory, which it does only
// where /proc is mounted and the kernel resolves through descriptor links.
int proc_state = 0;

bool proc_usable() {
    if (proc_state == 0) {
        int fd = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            proc_state = -1;
        } else {
            char probe[kFixedLength + sizeof "../fd"];
            snprintf(probe, sizeof probe, kFormat, fd, "../fd");
            proc_state = access(probe, F_OK) == 0 ? 1 : -1;
            close(fd);
        }
    }
    return proc_state > 0;
}

}  // namespace

char* proc_fd_path(char* buffer, int fd, const char* name) {
    if (name[0] == '\0') {
        buffer[0] = '\0';
        return buffer;
    }
    if (!proc_usable()) {
        return nullptr;
    }
    size_t needed = kFixedLength + strlen(name);
    char* result = buffer;
    if (needed > kProcFdPathBufferSize) {
        result = static_cast<char*>(malloc(needed));
        if (result == nullptr) {
            return nullptr;
        }
    }
    snprintf(result, needed, kFormat, fd, name);
    return result;
}
