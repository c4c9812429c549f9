// Permissions and ACLs; see perm-acl.h.
#include "perm-acl.h"

#include <acl/libacl.h>
#include <error.h>
#include <sys/stat.h>

#include <cerrno>

#include "i18n.h"
#include "quote.h"

namespace {

// Bits an ACL cannot hold: they are set with chmod after the ACL.
constexpr mode_t kSpecialBits = S_ISUID | S_ISGID | S_ISVTX;

// Errors of the ACL calls that mean the file system does not handle ACLs.
bool acl_unsupported(int error) {
    return error == EBUSY || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

int set_access_acl(const char* name, int fd, acl_t acl) {
    return fd != -1 ? acl_set_fd(fd, acl) : acl_set_file(name, ACL_TYPE_ACCESS, acl);
}

acl_t get_access_acl(const char* name, int fd) {
    return fd != -1 ? acl_get_fd(fd) : acl_get_file(name, ACL_TYPE_ACCESS);
}

void free_keeping_errno(acl_t acl) {
    int saved = errno;
    acl_free(acl);
    errno = saved;
}

// The directory's default ACL goes to the copy, when `mode` is a directory's.
int copy_default_acl(const char* src, const char* dst, mode_t mode) {
    if (!S_ISDIR(mode)) {
        return 0;
    }
    acl_t acl = acl_get_file(src, ACL_TYPE_DEFAULT);
    if (acl == nullptr) {
        return -2;
    }
    if (acl_set_file(dst, ACL_TYPE_DEFAULT, acl) != 0) {
        free_keeping_errno(acl);
        return -1;
    }
    acl_free(acl);
    return 0;
}

}  // namespace

int perm_fchmod_or_chmod(const char* name, int fd, mode_t mode) {
    return fd == -1 ? chmod(name, mode) : fchmod(fd, mode);
}

int perm_set_from_mode(const char* name, int fd, mode_t mode) {
    acl_t acl = acl_from_mode(mode);
    if (acl == nullptr) {
        return -1;
    }
    if (set_access_acl(name, fd, acl) != 0) {
        int saved = errno;
        acl_free(acl);
        if (acl_unsupported(saved)) {
            return perm_fchmod_or_chmod(name, fd, mode);
        }
        errno = saved;
        return -1;
    }
    acl_free(acl);
    if (S_ISDIR(mode) && acl_delete_def_file(name) != 0) {
        return -1;
    }
    if ((mode & kSpecialBits) != 0) {
        return perm_fchmod_or_chmod(name, fd, mode);
    }
    return 0;
}

int perm_set_from_mode_msg(const char* name, int fd, mode_t mode) {
    int result = perm_set_from_mode(name, fd, mode);
    if (result != 0) {
        error(0, errno, _("setting permissions for %s"), quote_for_message(name));
    }
    return result;
}

int perm_copy_acl(const char* src, int src_fd, const char* dst, int dst_fd, mode_t mode) {
    acl_t acl = get_access_acl(src, src_fd);
    if (acl == nullptr) {
        return acl_unsupported(errno) ? perm_set_from_mode(dst, dst_fd, mode) : -2;
    }
    if (set_access_acl(dst, dst_fd, acl) != 0) {
        int saved = errno;
        if (acl_unsupported(saved) && perm_acl_nontrivial(acl) == 0) {
            // The ACL says no more than the mode: the mode is a full copy.
            acl_free(acl);
            return perm_fchmod_or_chmod(dst, dst_fd, mode);
        }
        acl_free(acl);
        (void)perm_fchmod_or_chmod(dst, dst_fd, mode);
        errno = saved;
        return -1;
    }
    acl_free(acl);
    if ((mode & kSpecialBits) != 0 && perm_fchmod_or_chmod(dst, dst_fd, mode) != 0) {
        return -1;
    }
    return copy_default_acl(src, dst, mode);
}

int perm_copy_acl_msg(const char* src, int src_fd, const char* dst, int dst_fd, mode_t mode) {
    int result = perm_copy_acl(src, src_fd, dst, dst_fd, mode);
    if (result == -2) {
        error(0, errno, "%s", quote_for_message(src));
    } else if (result == -1) {
        error(0, errno, _("preserving permissions for %s"), quote_for_message(dst));
    }
    return result;
}

int perm_acl_nontrivial(acl_t acl) {
    acl_entry_t entry;
    int got = acl_get_entry(acl, ACL_FIRST_ENTRY, &entry);
    while (got == 1) {
        acl_tag_t tag;
        if (acl_get_tag_type(entry, &tag) != 0) {
            return -1;
        }
        if (tag != ACL_USER_OBJ && tag != ACL_GROUP_OBJ && tag != ACL_OTHER) {
            return 1;
        }
        got = acl_get_entry(acl, ACL_NEXT_ENTRY, &entry);
    }
    return got;
}
