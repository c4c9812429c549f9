// Security-context wrappers; see secctx.h.
#include "secctx.h"

#include <selinux/selinux.h>

#include <cerrno>
#include <cstring>

namespace {

// The context the kernel reports for files it never labelled.
constexpr char kUnlabeled[] = "unlabeled";

int map_answer(int result, char** context) {
    if (result == 0) {
        // Nothing usable came back; a failure must not leave the caller a
        // context to free.
        freecon(*context);
        *context = nullptr;
        errno = EOPNOTSUPP;
        return -1;
    }
    if (result == static_cast<int>(sizeof kUnlabeled - 1) && strcmp(*context, kUnlabeled) == 0) {
        freecon(*context);
        *context = nullptr;
        errno = ENODATA;
        return -1;
    }
    return result;
}

}  // namespace

int secctx_get_path(const char* name, char** context) {
    return map_answer(getfilecon(name, context), context);
}

int secctx_get_link(const char* name, char** context) {
    return map_answer(lgetfilecon(name, context), context);
}

int secctx_get_fd(int fd, char** context) {
    return map_answer(fgetfilecon(fd, context), context);
}
