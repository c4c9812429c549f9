// The regular-file step of the copy engine: opens the source and checks it
// is still the object the engine examined, opens or creates the destination,
// clones or copies the data, and sets times, owner, extended attributes and
// permissions through the open descriptors (never by name, so a name swapped
// behind our back cannot redirect them).  A new file is never created wider
// than its final mode: when a later step sets that mode, the creation mode is
// also limited to it, so nobody can open a half-written copy for writing.
#include <error.h>
#include <fcntl.h>
#include <selinux/selinux.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "copy.h"
#include "data-copy.h"
#include "dirlist.h"
#include "fd-util.h"
#include "i18n.h"
#include "perm-acl.h"
#include "quote.h"
#include "utimens.h"

namespace {

// The kernel's file clone request (FICLONE): the destination shares the
// source's data blocks.
constexpr unsigned long kCloneRequest = 0x40049409;
constexpr mode_t kSpecialBits = S_ISUID | S_ISGID | S_ISVTX;
constexpr mode_t kPrivateMode = S_IRUSR | S_IWUSR;

// Step 4.2: an existing destination gets the default creation context, not
// the source's.  False when that failed and such failures fail the copy.
bool give_default_context(int fd, const char* dst, const CopyOptions* x) {
    char* context = nullptr;
    if (getfscreatecon(&context) < 0) {
        int errnum = errno;
        if (copy_context_failure_reported(x, errnum)) {
            error(0, errnum, _("failed to get file system create context"));
        }
        return !x->fail_on_context_error;
    }
    bool ok = true;
    if (context != nullptr && fsetfilecon(fd, context) < 0) {
        int errnum = errno;
        if (copy_context_failure_reported(x, errnum)) {
            error(0, errnum, _("failed to set the security context of %s to %s"),
                  quote_for_message_slot(0, dst), quote_for_message_slot(1, context));
        }
        ok = !x->fail_on_context_error;
    }
    freecon(context);
    return ok;
}

int fchmod_or_chmod(int fd, const char* name, mode_t mode) {
    return fd != -1 ? fchmod(fd, mode) : chmod(name, mode);
}

// Steps 4 to 6: a descriptor open for writing on the destination, or -1
// after the failure was reported; *context_failed when the destination opened
// but its context could not be set and that fails the copy.
int open_destination(const char* dst, const CopyOptions* x, mode_t dst_mode, mode_t* omitted,
                     bool* new_dst, bool* context_failed) {
    int fd = -1;
    int open_errno = 0;
    if (!*new_dst) {
        fd = open_above_stdio(dst, O_WRONLY | (x->copy_data ? O_TRUNC : 0));
        open_errno = errno;
        if (fd >= 0 && x->preserve_context && !give_default_context(fd, dst, x)) {
            *context_failed = true;
            return fd;
        }
        if (fd < 0 && x->unlink_after_failed_open) {
            if (unlink(dst) != 0) {
                error(0, errno, _("cannot remove %s"), quote_for_message(dst));
                return -1;
            }
            if (x->verbose) {
                printf(_("removed %s\n"), quote_for_message(dst));
            }
            *new_dst = true;
        } else {
            *omitted = 0;
            if (fd >= 0) {
                return fd;
            }
            if (open_errno == ENOENT && !x->move) {
                *new_dst = true;
            }
        }
    }
    if (*new_dst) {
        mode_t create_mode = dst_mode & ~*omitted;
        // The final mode is set later: never let the copy be wider meanwhile.
        if (x->use_new_file_mode) {
            create_mode &= x->new_file_mode;
        }
        fd = open_above_stdio(dst, O_WRONLY | O_CREAT | O_EXCL, create_mode);
        open_errno = errno;
        struct stat link_sb;
        if (fd < 0 && open_errno == EEXIST && !x->move && lstat(dst, &link_sb) == 0 &&
            S_ISLNK(link_sb.st_mode)) {
            if (!x->write_through_dangling_link) {
                error(0, 0, _("not writing through dangling symlink %s"), quote_for_message(dst));
                return -1;
            }
            fd = open_above_stdio(dst, O_WRONLY | O_CREAT, create_mode);
            open_errno = errno;
        }
        size_t length = strlen(dst);
        if (fd < 0 && open_errno == EISDIR && length > 0 && dst[length - 1] == '/') {
            open_errno = ENOTDIR;
        }
    }
    if (fd < 0) {
        error(0, open_errno, _("cannot create regular file %s"), quote_for_message(dst));
    }
    return fd;
}

// Step 11.  False when a step that fails the copy failed.
bool set_attributes_fd(int src_fd, int dst_fd, const char* src, const char* dst,
                       const CopyOptions* x, mode_t dst_mode, mode_t omitted, bool new_dst,
                       const struct stat* src_sb, const struct stat* dst_sb) {
    if (x->preserve_timestamps) {
        TimestampPair times{src_sb->st_atim, src_sb->st_mtim};
        if (set_times_fd_or_name(dst_fd, dst, &times) != 0) {
            error(0, errno, _("preserving times for %s"), quote_for_message(dst));
            if (x->fail_on_preserve_error) {
                return false;
            }
        }
    }
    mode_t src_mode = src_sb->st_mode;
    if (x->preserve_owner &&
        (src_sb->st_uid != dst_sb->st_uid || src_sb->st_gid != dst_sb->st_gid)) {
        int rc = copy_set_ownership(x, dst, dst_fd, src_sb, new_dst, dst_sb);
        if (rc < 0) {
            return false;
        }
        if (rc == 0) {
            src_mode &= ~kSpecialBits;
        }
    }
    bool result = true;
    if (x->preserve_xattrs) {
        bool opened_for_owner = false;
        if ((dst_sb->st_mode & S_IWUSR) == 0 && !copy_euid_is_root()) {
            opened_for_owner = fchmod_or_chmod(dst_fd, dst, kPrivateMode) == 0;
        }
        if (!copy_xattrs(src, src_fd, dst, dst_fd, x) && x->fail_on_xattr_error) {
            result = false;
        }
        if (opened_for_owner) {
            (void)fchmod_or_chmod(dst_fd, dst, dst_mode & ~omitted);
        }
    }
    if (x->preserve_mode || x->move) {
        if (perm_copy_acl_msg(src, src_fd, dst, dst_fd, src_mode) != 0 &&
            x->fail_on_preserve_error) {
            result = false;
        }
    } else if (x->use_new_file_mode) {
        if (perm_set_from_mode_msg(dst, dst_fd, x->new_file_mode) != 0) {
            result = false;
        }
    } else if (x->reset_mode_to_umask) {
        if (perm_set_from_mode_msg(dst, dst_fd, 0666 & ~copy_umask_once()) != 0) {
            result = false;
        }
    } else if (omitted != 0 && (omitted & ~copy_umask_once()) != 0) {
        if (fchmod_or_chmod(dst_fd, dst, dst_mode) != 0) {
            error(0, errno, _("preserving permissions for %s"), quote_for_message(dst));
            if (x->fail_on_preserve_error) {
                result = false;
            }
        }
    }
    return result;
}

// Steps 7 to 11 on two open descriptors.
bool copy_open_files(int src_fd, int dst_fd, const char* src, const char* dst, const CopyOptions* x,
                     mode_t dst_mode, mode_t omitted, bool new_dst, const struct stat* src_sb,
                     const struct stat* src_open_sb) {
    struct stat dst_sb;
    if (fstat(dst_fd, &dst_sb) != 0) {
        error(0, errno, _("cannot fstat %s"), quote_for_message(dst));
        return false;
    }
    bool cloned = false;
    if (x->copy_data && x->reflink_mode != REFLINK_NEVER) {
        cloned = ioctl(dst_fd, kCloneRequest, src_fd) == 0;
        if (!cloned && x->reflink_mode == REFLINK_ALWAYS) {
            error(0, errno, _("failed to clone %s from %s"), quote_for_message_slot(0, dst),
                  quote_for_message_slot(1, src));
            return false;
        }
    }
    if (x->copy_data && !cloned &&
        !copy_regular_data(src_fd, dst_fd, src_open_sb, &dst_sb, x->sparse_mode, src, dst)) {
        return false;
    }
    return set_attributes_fd(src_fd, dst_fd, src, dst, x, dst_mode, omitted, new_dst, src_sb,
                             &dst_sb);
}

}  // namespace

bool copy_regular(const char* src, const char* dst, const CopyOptions* x, mode_t dst_mode,
                  mode_t omitted, bool* new_dst, const struct stat* src_sb) {
    int src_fd = open_above_stdio(src, O_RDONLY | (x->deref_mode == deref_never ? O_NOFOLLOW : 0));
    if (src_fd < 0) {
        error(0, errno, _("cannot open %s for reading"), quote_for_message(src));
        return false;
    }
    bool result = false;
    struct stat src_open_sb;
    if (fstat(src_fd, &src_open_sb) != 0) {
        error(0, errno, _("cannot fstat %s"), quote_for_message(src));
    } else if (src_open_sb.st_ino != src_sb->st_ino || src_open_sb.st_dev != src_sb->st_dev) {
        error(0, 0, _("skipping file %s, as it was replaced while being copied"),
              quote_for_message(src));
    } else {
        bool context_failed = false;
        int dst_fd = open_destination(dst, x, dst_mode, &omitted, new_dst, &context_failed);
        if (dst_fd >= 0) {
            result = !context_failed && copy_open_files(src_fd, dst_fd, src, dst, x, dst_mode,
                                                        omitted, *new_dst, src_sb, &src_open_sb);
            if (close(dst_fd) != 0) {
                error(0, errno, _("closing %s"), quote_for_message(dst));
                result = false;
            }
        }
    }
    if (close(src_fd) != 0) {
        error(0, errno, _("closing %s"), quote_for_message(src));
        result = false;
    }
    return result;
}
