// linkat with an emulated AT_SYMLINK_FOLLOW; see linkat-compat.h.
#include "linkat-compat.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "fname.h"
#include "readlink-at.h"

namespace {

// A chain of this many links is taken for a loop, as the kernel does.
constexpr int kMaxLinkChain = 20;

// Whether linkat() follows symbolic sources: 0 not yet known, 1 yes, -1 no.
int follow_state = 0;

void free_keeping_errno(void* block) {
    int saved = errno;
    free(block);
    errno = saved;
}

// The name a link target means: absolute as it stands, relative to the
// directory of the link otherwise.  Consumes `target`; nullptr with ENOMEM.
char* resolve_target(const char* link_name, char* target) {
    if (target[0] == '/') {
        return target;
    }
    char* dir = fname_dir_alloc(link_name);
    char* joined = dir != nullptr ? fname_join_alloc(dir, target) : nullptr;
    free(dir);
    free(target);
    if (joined == nullptr) {
        errno = ENOMEM;
    }
    return joined;
}

// Follows the chain of links from `source` and links its last name.
int link_followed(int source_dir, const char* source, int target_dir, const char* target) {
    char* name = nullptr;  // owned once it differs from `source`
    const char* current = source;
    for (int followed = 0;;) {
        char* link_target = readlink_at_alloc(source_dir, current);
        if (link_target == nullptr) {
            if (errno != EINVAL) {
                free_keeping_errno(name);
                return -1;
            }
            break;  // not a symbolic link: the end of the chain
        }
        if (++followed >= kMaxLinkChain) {
            free(link_target);
            free(name);
            errno = ELOOP;
            return -1;
        }
        char* next = resolve_target(current, link_target);
        free_keeping_errno(name);
        if (next == nullptr) {
            return -1;
        }
        name = next;
        current = name;
    }
    int result = linkat(source_dir, current, target_dir, target, 0);
    free_keeping_errno(name);
    return result;
}

}  // namespace

int linkat_compat(int source_dir, const char* source, int target_dir, const char* target,
                  int flags) {
    if ((flags & ~AT_SYMLINK_FOLLOW) != 0) {
        errno = EINVAL;
        return -1;
    }
    if (flags == 0) {
        return linkat(source_dir, source, target_dir, target, 0);
    }
    if (follow_state >= 0) {
        int result = linkat(source_dir, source, target_dir, target, AT_SYMLINK_FOLLOW);
        if (result != -1 || errno != EINVAL) {
            follow_state = 1;
            return result;
        }
        follow_state = -1;
    }
    return link_followed(source_dir, source, target_dir, target);
}
