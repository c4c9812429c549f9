// Directory making with ancestors; see mkdir_parents.h.
#include "mkdir_parents.h"

#include <error.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "i18n.h"
#include "quote.h"

namespace {

constexpr mode_t kGroupAndOther = S_IRWXG | S_IRWXO;
constexpr mode_t kGroupAndOtherWrite = S_IWGRP | S_IWOTH;
constexpr mode_t kAnyExecute = S_IXUSR | S_IXGRP | S_IXOTH;
constexpr mode_t kSetIds = S_ISUID | S_ISGID;
constexpr mode_t kPermissionBits = 07777;
constexpr uid_t kKeepOwner = static_cast<uid_t>(-1);
constexpr gid_t kKeepGroup = static_cast<gid_t>(-1);

bool is_dot(const char* component) {
    return component[0] == '.' && component[1] == '\0';
}

bool is_dot_dot(const char* component) {
    return component[0] == '.' && component[1] == '.' && component[2] == '\0';
}

// Makes (unless it is "..") and enters one ancestor; the name is cut at
// `separator` meanwhile.  0, or the saver's result with errno.
int step_into_ancestor(char* name, char* component, char* separator, SaveWd* wd,
                       MakeAncestorFunction make_ancestor, void* data, bool* made) {
    *separator = '\0';
    bool readable = false;
    int maker_errno = 0;
    if (is_dot_dot(component)) {
        *made = false;
    } else {
        int made_result = make_ancestor(name, component, data);
        if (made_result == 0 || made_result == 1) {
            *made = true;
            readable = made_result == 0;
        } else {
            maker_errno = made_result == -1 ? errno : 0;
        }
    }
    // A directory we just made is entered without following a symbolic link
    // that someone may have put in its place.
    int options = (*made ? WD_OPEN_NOFOLLOW : 0) | (readable ? WD_OPEN_MUST_SUCCEED : 0);
    int result = savewd_chdir(wd, component, options, nullptr);
    if (result != -1) {
        *separator = '/';
    } else if (maker_errno != 0 && errno == ENOENT) {
        errno = maker_errno;  // the maker's failure says more than "no such file"
    }
    return result;
}

// Chooses the error number for "cannot change ... permissions" after an
// unexpected failure to enter or open the directory just made.
int unexpected_failure_errno(int chdir_result, int chdir_errno, int open_errno, mode_t mode) {
    return chdir_result < 0 && (mode & S_IXUSR) != 0 ? chdir_errno : open_errno;
}

}  // namespace

ptrdiff_t mkdir_ancestors(char* name, SaveWd* wd, MakeAncestorFunction make_ancestor, void* data) {
    char* component = name;
    char* separator = nullptr;  // the '/' after the last complete component
    bool made = false;
    for (char* p = name; *p != '\0'; ++p) {
        if (*p == '/') {
            if (p > name && p[-1] != '/') {
                separator = p;
            }
            continue;
        }
        if (separator == nullptr) {
            continue;
        }
        // More of the name follows: the component before `separator` is an ancestor.
        if (!is_dot(component)) {
            int result =
                step_into_ancestor(name, component, separator, wd, make_ancestor, data, &made);
            if (result != 0) {
                return result;
            }
        }
        component = p;
        separator = nullptr;
    }
    return component - name;
}

int mkdir_fix_owner_mode(int fd, const char* name, mode_t creation_mode, uid_t owner, gid_t group,
                         mode_t mode, mode_t mode_bits) {
    struct stat st;
    int result = fd >= 0 ? fstat(fd, &st) : stat(name, &st);
    if (result == 0 && !S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        result = -1;
    }
    mode_t indeterminate = 0;
    if (result == 0 && ((owner != kKeepOwner && owner != st.st_uid) ||
                        (group != kKeepGroup && group != st.st_gid))) {
        if (fd >= 0) {
            result = fchown(fd, owner, group);
        } else if (creation_mode != kNoCreationMode) {
            result = lchown(name, owner, group);
        } else {
            result = chown(name, owner, group);
        }
        // The kernel may clear the set-ID bits of an executable it chowns.
        if (result == 0 && (st.st_mode & kAnyExecute) != 0) {
            indeterminate = kSetIds;
        }
    }
    if (result == 0 && (((st.st_mode ^ mode) | indeterminate) & mode_bits) != 0) {
        mode_t wanted = mode | (st.st_mode & kPermissionBits & ~mode_bits);
        result = fd >= 0 ? fchmod(fd, wanted) : chmod(name, wanted);
    }
    if (fd >= 0) {
        if (result == 0) {
            result = close(fd);
        } else {
            int saved_errno = errno;
            close(fd);
            errno = saved_errno;
        }
    }
    return result;
}

bool mkdir_with_parents(char* name, SaveWd* wd, MakeAncestorFunction make_ancestor, void* data,
                        mode_t mode, AnnounceFunction announce, mode_t mode_bits, uid_t owner,
                        gid_t group, bool accept_existing) {
    // A relative name cannot be made when the starting directory was lost.
    if (name[0] != '/' && wd->state == WD_FAILED) {
        int mkdir_errno = wd->val.errnum;
        error(0, mkdir_errno, _("cannot create directory %s"), quote_for_message(name));
        return false;
    }
    ptrdiff_t prefix_length = 0;
    if (make_ancestor != nullptr) {
        prefix_length = mkdir_ancestors(name, wd, make_ancestor, data);
        if (prefix_length == -2) {
            return true;
        }
        if (prefix_length < 0) {
            error(0, errno, _("cannot create directory %s"), quote_for_message(name));
            return false;
        }
    }
    const char* last = name + prefix_length;

    bool keep_owner = owner == kKeepOwner && group == kKeepGroup;
    bool keep_special = (mode_bits & kSetIds) == 0 && (mode & S_ISVTX) == 0;
    // Nobody else may use the directory before its final owner and mode are set.
    mode_t creation_mode = mode;
    if (!keep_owner) {
        creation_mode &= ~kGroupAndOther;
    } else if (!keep_special) {
        creation_mode &= ~kGroupAndOtherWrite;
    }

    int options;
    bool created = mkdir(last, creation_mode) == 0;
    int mkdir_errno = created ? 0 : errno;
    if (created) {
        announce(name, data);
        if (keep_owner && keep_special) {
            return true;
        }
        options =
            WD_OPEN_ONLY | WD_OPEN_NOFOLLOW | ((mode & S_IRUSR) != 0 ? WD_OPEN_MUST_SUCCEED : 0);
    } else if (accept_existing) {
        struct stat st;
        if (mkdir_errno != ENOENT && make_ancestor != nullptr && stat(last, &st) == 0 &&
            S_ISDIR(st.st_mode)) {
            return true;
        }
        error(0, mkdir_errno, _("cannot create directory %s"), quote_for_message(name));
        return false;
    } else {
        // An existing directory is adjusted like a new one.
        creation_mode = kNoCreationMode;
        options = WD_OPEN_ONLY;
    }

    int opened[2] = {-1, 0};
    int chdir_result = savewd_chdir(wd, last, options, opened);
    if (chdir_result == -2) {
        return true;
    }
    int chdir_errno = errno;
    bool unexpected = created && ((chdir_result < 0 && (mode & S_IXUSR) != 0) ||
                                  (opened[0] < 0 && (mode & S_IRUSR) != 0));
    int fix_errno;
    if (unexpected) {
        if (opened[0] >= 0) {
            close(opened[0]);
        }
        fix_errno = unexpected_failure_errno(chdir_result, chdir_errno, opened[1], mode);
    } else {
        const char* target = chdir_result == 0 ? "." : last;
        if (mkdir_fix_owner_mode(opened[0], target, creation_mode, owner, group, mode, mode_bits) ==
            0) {
            return true;
        }
        fix_errno = errno;
    }
    if (created || (mkdir_errno != ENOENT && make_ancestor != nullptr && fix_errno != ENOTDIR)) {
        error(0, fix_errno,
              keep_owner ? _("cannot change permissions of %s")
                         : _("cannot change owner and permissions of %s"),
              quote_for_message(name));
        return false;
    }
    error(0, mkdir_errno, _("cannot create directory %s"), quote_for_message(name));
    return false;
}
