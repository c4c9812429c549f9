// The copy engine: one object at a time, directories by recursion.  The
// order of the steps matters: the destination is examined and backed up or
// removed before anything is created, created names are recorded before the
// attribute steps so a later operand cannot overwrite them, and permission
// bits that would let others in are withheld until the owner is right.  The
// regular-file step lives in copy_regular.cc.
#include "copy.h"

#include <attr/error_context.h>
#include <attr/libattr.h>
#include <error.h>
#include <fcntl.h>
#include <selinux/selinux.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dirlist.h"
#include "fileset.h"
#include "fname.h"
#include "i18n.h"
#include "linkat-compat.h"
#include "messages.h"
#include "modechange.h"
#include "perm-acl.h"
#include "quote.h"
#include "secctx.h"
#include "source_map.h"
#include "utimens.h"
#include "xalloc.h"

namespace {

// Operands are few: the sets start small and grow with them.
constexpr size_t kInitialSetBuckets = 61;
constexpr mode_t kPermissionBits = 07777;
constexpr mode_t kSpecialBits = S_ISUID | S_ISGID | S_ISVTX;
// A link target is first read into a buffer of at most this size.
constexpr size_t kInitialLinkBuffer = 1025;

// One entry per directory being copied, on the stack of the recursion.
struct DirAncestor {
    const DirAncestor* parent;
    ino_t st_ino;
    dev_t st_dev;
};

const char* top_level_src;
const char* top_level_dst;

bool same_inode(const struct stat& a, const struct stat& b) {
    return a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

const char* q0(const char* name) {
    return quote_for_message_slot(0, name);
}
const char* q1(const char* name) {
    return quote_for_message_slot(1, name);
}

void copy_verbose_arrow(const char* src, const char* dst, const char* backup) {
    printf("%s -> %s", q0(src), q1(dst));
    if (backup != nullptr) {
        printf(_(" (backup: %s)"), quote_for_message(backup));
    }
    putchar('\n');
}

bool copy_make_hard_link(const char* src, const char* dst, bool replace, bool verbose) {
    int rc = linkat_compat(AT_FDCWD, src, AT_FDCWD, dst, 0);
    if (rc != 0 && errno == EEXIST && replace) {
        if (unlink(dst) != 0) {
            error(0, errno, _("cannot remove %s"), quote_for_message(dst));
            return false;
        }
        if (verbose) {
            printf(_("removed %s\n"), quote_for_message(dst));
        }
        rc = linkat_compat(AT_FDCWD, src, AT_FDCWD, dst, 0);
    }
    if (rc != 0) {
        error(0, errno, _("cannot create hard link %s to %s"), q0(dst), q1(src));
        return false;
    }
    return true;
}

bool copy_dest_writable(const char* dst, mode_t mode) {
    return S_ISLNK(mode) || copy_euid_is_root() || euidaccess(dst, W_OK) == 0;
}

void copy_ask_overwrite(const char* dst, mode_t mode) {
    if (copy_dest_writable(dst, mode)) {
        fprintf(stderr, _("%s: overwrite %s? "), current_program_name, quote_for_message(dst));
        return;
    }
    char letters[12];
    mode_string(mode, letters);
    letters[10] = '\0';
    fprintf(stderr, _("%s: try to overwrite %s, overriding mode %04lo (%s)? "),
            current_program_name, quote_for_message(dst),
            static_cast<unsigned long>(mode & kPermissionBits), letters + 1);
}

bool copy_chown_error_tolerable(const CopyOptions* x, int errnum) {
    return (errnum == EPERM || errnum == EINVAL) && !x->chown_privileged;
}

// readlink into a buffer sized from the link's st_size, growing on a full
// buffer; nullptr with errno on failure.
char* readlink_alloc_sized(const char* name, off_t size_hint) {
    size_t size = size_hint >= 0 && static_cast<size_t>(size_hint) < kInitialLinkBuffer
                      ? static_cast<size_t>(size_hint) + 1
                      : kInitialLinkBuffer;
    for (;;) {
        char* buffer = static_cast<char*>(checked_malloc(size));
        ssize_t n = readlink(name, buffer, size);
        if (n < 0 && errno != ERANGE) {
            int saved = errno;
            free(buffer);
            errno = saved;
            return nullptr;
        }
        if (n >= 0 && static_cast<size_t>(n) < size) {
            buffer[n] = '\0';
            return buffer;
        }
        free(buffer);
        if (size > SIZE_MAX / 4) {
            errno = ENOMEM;
            return nullptr;
        }
        size *= 2;
    }
}

// The answer of the same-file rules.
struct SameFileVerdict {
    bool allowed;
    bool return_now;
    bool unlink_src;
};

constexpr SameFileVerdict kAllowed{true, false, false};
constexpr SameFileVerdict kRefused{false, false, false};

SameFileVerdict same_file_followed(const char* src, const char* dst, const CopyOptions* x) {
    struct stat s;
    struct stat d;
    if (stat(dst, &d) != 0 || stat(src, &s) != 0 || !same_inode(s, d)) {
        return kAllowed;
    }
    return x->hard_link ? SameFileVerdict{true, true, false} : kRefused;
}

// Rules 4 to 10, on the link records of both names.
SameFileVerdict same_file_by_links(const char* src, const struct stat& src_l, const char* dst,
                                   const struct stat& dst_l, const CopyOptions* x) {
    bool same = same_inode(src_l, dst_l);
    if (x->backup_type != none_backups) {
        if (!same) {
            bool refuse = !x->move && x->deref_mode != deref_never && S_ISLNK(src_l.st_mode) &&
                          !S_ISLNK(dst_l.st_mode);
            return refuse ? kRefused : kAllowed;
        }
        return fname_same_entry(src, dst) ? kRefused : kAllowed;
    }
    if (x->move || x->unlink_before_open) {
        if (S_ISLNK(dst_l.st_mode)) {
            return kAllowed;
        }
        if (same && dst_l.st_nlink > 1 && !fname_same_entry(src, dst)) {
            return x->move ? SameFileVerdict{true, true, true} : kAllowed;
        }
    }
    if (!S_ISLNK(src_l.st_mode) && !S_ISLNK(dst_l.st_mode)) {
        if (!same) {
            return kAllowed;
        }
        if (x->hard_link) {
            return {true, true, false};
        }
    }
    if (x->move && S_ISLNK(src_l.st_mode) && dst_l.st_nlink > 1) {
        char* canonical = canonicalize_file_name(src);
        if (canonical != nullptr) {
            bool refuse = fname_same_entry(canonical, dst);
            free(canonical);
            return refuse ? kRefused : kAllowed;
        }
    }
    if (x->unlink_before_open && S_ISLNK(dst_l.st_mode)) {
        return src_l.st_dev == dst_l.st_dev ? kAllowed : kRefused;
    }
    if (x->deref_mode == deref_never) {
        return same_file_followed(src, dst, x);
    }
    return kRefused;
}

SameFileVerdict same_file_check(const char* src, const struct stat& src_sb, const char* dst,
                                const struct stat& dst_sb, const CopyOptions* x) {
    if (same_inode(src_sb, dst_sb) && x->hard_link) {
        return {true, true, false};
    }
    if (x->deref_mode == deref_never) {
        if (S_ISLNK(src_sb.st_mode) && S_ISLNK(dst_sb.st_mode)) {
            if (fname_same_entry(src, dst)) {
                return kRefused;
            }
            bool drop = x->backup_type == none_backups && same_inode(src_sb, dst_sb);
            return {true, drop, drop};
        }
        return same_file_by_links(src, src_sb, dst, dst_sb, x);
    }
    if (!same_inode(src_sb, dst_sb)) {
        return kAllowed;
    }
    struct stat src_l;
    struct stat dst_l;
    if (lstat(dst, &dst_l) != 0 || lstat(src, &src_l) != 0) {
        return kAllowed;
    }
    if (S_ISLNK(src_l.st_mode) && S_ISLNK(dst_l.st_mode) && x->unlink_before_open) {
        return kAllowed;
    }
    return same_file_by_links(src, src_l, dst, dst_l, x);
}

// Makes the source's context the creation context; false when that failed
// and such failures fail the copy.
bool set_creation_context_from(const char* src, const CopyOptions* x) {
    char* context = nullptr;
    if (secctx_get_link(src, &context) < 0) {
        int errnum = errno;
        if (copy_context_failure_reported(x, errnum)) {
            error(0, errnum, _("failed to get security context of %s"), quote_for_message(src));
        }
        return !x->fail_on_context_error;
    }
    bool ok = true;
    if (setfscreatecon(context) < 0) {
        int errnum = errno;
        if (copy_context_failure_reported(x, errnum)) {
            error(0, errnum, _("failed to set default file creation context to %s"),
                  quote_for_message(context));
        }
        ok = !x->fail_on_context_error;
    }
    freecon(context);
    return ok;
}

void copy_xattr_error_quiet(struct error_context*, const char* format, ...) {
    int errnum = errno;
    if (copy_error_is_unsupported(errnum)) {
        return;
    }
    va_list args;
    va_start(args, format);
    error_text(0, errnum, format, args);
    va_end(args);
}

void copy_xattr_error_all(struct error_context*, const char* format, ...) {
    int errnum = errno;
    va_list args;
    va_start(args, format);
    error_text(0, errnum, format, args);
    va_end(args);
}

const char* copy_xattr_quote(struct error_context*, const char* name) {
    return quote_for_message(name);
}

void copy_xattr_quote_free(struct error_context*, const char*) {}

// What one call of copy_recursive knows, for its steps and its undo.
struct CopyCall {
    const char* src;
    const char* dst;
    const CopyOptions* x;
    bool command_line_arg;
    struct stat src_sb;
    struct stat dst_sb;  // valid when dst_examined
    bool dst_examined = false;
    bool dst_is_lstat = false;
    bool new_dst;
    char* backup = nullptr;  // name the old destination was moved to (owned)
    bool earlier_found = false;

    ~CopyCall() { free(backup); }
};

bool undo(CopyCall& call) {
    const CopyOptions* x = call.x;
    if (x->preserve_context) {
        copy_restore_create_context();
    }
    if (!call.earlier_found) {
        srcmap_forget(call.src_sb.st_ino, call.src_sb.st_dev);
    }
    if (call.backup != nullptr) {
        if (rename(call.backup, call.dst) != 0) {
            error(0, errno, _("cannot un-backup %s"), quote_for_message(call.dst));
        } else if (x->verbose) {
            printf(_("%s -> %s (unbackup)\n"), q0(call.backup), q1(call.dst));
        }
    }
    free(call.backup);
    call.backup = nullptr;
    return false;
}

bool copy_recursive(const char* src, const char* dst, bool new_dst, dev_t device,
                    const DirAncestor* ancestors, const CopyOptions* x, bool command_line_arg,
                    bool* first_dir_created, bool* copy_into_self, bool* rename_done);

// Step 12.1's contents: every entry of the source directory, copied under
// options that no longer follow links given on the command line.
bool copy_dir_contents(const char* src, const char* dst, bool new_dst, const struct stat& src_sb,
                       const DirAncestor* ancestors, const CopyOptions* x, bool* first_dir_created,
                       bool* copy_into_self) {
    char* names = dirlist_from_path(src);
    if (names == nullptr) {
        error(0, errno, _("cannot access %s"), quote_for_message(src));
        return false;
    }
    CopyOptions entry_options = *x;
    if (entry_options.deref_mode == deref_command_line) {
        entry_options.deref_mode = deref_never;
    }
    bool ok = true;
    bool any_first_dir = false;
    for (const char* name = names; *name != '\0'; name += strlen(name) + 1) {
        char* child_src = fname_join_or_die(src, name);
        char* child_dst = fname_join_or_die(dst, name);
        bool local_into_self = false;
        bool first = *first_dir_created;
        ok &= copy_recursive(child_src, child_dst, new_dst, src_sb.st_dev, ancestors,
                             &entry_options, false, &first, &local_into_self, nullptr);
        any_first_dir |= first;
        free(child_src);
        free(child_dst);
        if (local_into_self) {
            *copy_into_self = true;
            break;
        }
    }
    *first_dir_created = any_first_dir;
    free(names);
    return ok;
}

// Step 5: an existing destination.  Returns 1 to go on, 0 to return true
// now, -1 to fail (reported), -2 to undo.
int examine_destination(CopyCall& call, bool* rename_done) {
    const CopyOptions* x = call.x;
    const char* src = call.src;
    const char* dst = call.dst;
    const struct stat& src_sb = call.src_sb;
    bool src_is_dir = S_ISDIR(src_sb.st_mode);
    bool as_data = S_ISREG(src_sb.st_mode) ||
                   (x->specials_as_regular && !src_is_dir && !S_ISLNK(src_sb.st_mode));
    bool use_stat = as_data && !(x->move || x->symbolic_link || x->hard_link ||
                                 x->backup_type != none_backups || x->unlink_before_open);
    if ((use_stat ? stat(dst, &call.dst_sb) : lstat(dst, &call.dst_sb)) != 0) {
        if (errno == ENOENT) {
            call.new_dst = true;
            return 1;
        }
        error(0, errno, _("cannot stat %s"), quote_for_message(dst));
        return -1;
    }
    call.dst_examined = true;
    call.dst_is_lstat = !use_stat;
    const struct stat& dst_sb = call.dst_sb;

    SameFileVerdict verdict = same_file_check(src, src_sb, dst, dst_sb, x);
    if (!verdict.allowed) {
        error(0, 0, _("%s and %s are the same file"), q0(src), q1(dst));
        return -1;
    }
    if (x->update && !src_is_dir) {
        bool truncate = x->preserve_timestamps && !(x->move && src_sb.st_dev == dst_sb.st_dev);
        int cmp = mtime_cmp_fs_resolution(dst, &dst_sb, &src_sb,
                                          truncate ? MTIME_CMP_TRUNCATE_SOURCE : 0);
        if (cmp >= 0) {
            if (rename_done != nullptr) {
                *rename_done = true;
            }
            const char* earlier = srcmap_remember(dst, src_sb.st_ino, src_sb.st_dev);
            if (earlier != nullptr && !copy_make_hard_link(earlier, dst, true, x->verbose)) {
                return -2;
            }
            return 0;
        }
    }
    if (x->move) {
        bool abandon = x->overwrite_mode == overwrite_never;
        if (!abandon && (x->overwrite_mode == overwrite_ask ||
                         (x->overwrite_mode == overwrite_unspecified && x->stdin_is_tty &&
                          !copy_dest_writable(dst, dst_sb.st_mode)))) {
            copy_ask_overwrite(dst, dst_sb.st_mode);
            abandon = !read_yes_answer();
        }
        bool removed = false;
        if (!abandon && verdict.unlink_src) {
            if (unlink(src) != 0) {
                error(0, errno, _("cannot remove %s"), quote_for_message(src));
                return -1;
            }
            removed = true;
        }
        if (abandon || removed) {
            if (rename_done != nullptr) {
                *rename_done = true;
            }
            if (removed && x->verbose) {
                printf(_("removed %s\n"), quote_for_message(src));
            }
            return 0;
        }
    } else if (!src_is_dir) {
        if (x->overwrite_mode == overwrite_never) {
            return 0;
        }
        if (x->overwrite_mode == overwrite_ask) {
            copy_ask_overwrite(dst, dst_sb.st_mode);
            if (!read_yes_answer()) {
                return 0;
            }
        }
    }
    if (verdict.return_now) {
        return 0;
    }
    bool dst_is_dir = S_ISDIR(dst_sb.st_mode);
    bool moving_with_backup = x->move && x->backup_type != none_backups;
    if (!dst_is_dir) {
        if (src_is_dir && !moving_with_backup) {
            error(0, 0, _("cannot overwrite non-directory %s with directory %s"), q0(dst), q1(src));
            return -1;
        }
        if (call.command_line_arg && x->backup_type != numbered_backups &&
            fileset_seen(x->dest_set, dst, &dst_sb)) {
            error(0, 0, _("will not overwrite just-created %s with %s"), q0(dst), q1(src));
            return -1;
        }
    } else if (!src_is_dir && !moving_with_backup) {
        error(0, 0, _("cannot overwrite directory %s with non-directory"), quote_for_message(dst));
        return -1;
    }
    return 1;
}

// Steps 5.10 and 5.11: move the old destination aside or remove it.
bool backup_or_remove(CopyCall& call) {
    const CopyOptions* x = call.x;
    const char* dst = call.dst;
    bool dst_is_dir = S_ISDIR(call.dst_sb.st_mode);
    const char* last = fname_last_component(call.src);
    bool dot = strcmp(last, ".") == 0 || strcmp(last, "..") == 0 || strcmp(last, "./") == 0 ||
               strcmp(last, "../") == 0;
    if (x->backup_type != none_backups && !dot && (x->move || !dst_is_dir)) {
        char* backup = backup_name_for(dst, x->backup_type);
        if (strcmp(backup, call.src) == 0) {
            const char* format = x->move ? _("backing up %s would destroy source;  %s not moved")
                                         : _("backing up %s would destroy source;  %s not copied");
            error(0, 0, format, q0(dst), q1(call.src));
            free(backup);
            return false;
        }
        if (rename(dst, backup) == 0) {
            call.backup = backup;
        } else {
            int errnum = errno;
            free(backup);
            if (errnum != ENOENT) {
                error(0, errnum, _("cannot backup %s"), quote_for_message(dst));
                return false;
            }
        }
        call.new_dst = true;
        return true;
    }
    if (!dst_is_dir && !x->move &&
        (x->unlink_before_open || (x->preserve_links && call.dst_sb.st_nlink > 1) ||
         (x->deref_mode == deref_never && !S_ISREG(call.src_sb.st_mode)))) {
        if (unlink(dst) != 0 && errno != ENOENT) {
            error(0, errno, _("cannot remove %s"), quote_for_message(dst));
            return false;
        }
        call.new_dst = true;
        if (x->verbose) {
            printf(_("removed %s\n"), quote_for_message(dst));
        }
    }
    return true;
}

// Step 6: refuse to write through a symbolic link this run created.
bool through_just_created_symlink(CopyCall& call) {
    const CopyOptions* x = call.x;
    if (!call.command_line_arg || x->dest_set == nullptr || x->move ||
        x->backup_type != none_backups) {
        return false;
    }
    struct stat link_sb;
    if (call.dst_examined && call.dst_is_lstat) {
        link_sb = call.dst_sb;
    } else if (lstat(call.dst, &link_sb) != 0) {
        return false;
    }
    if (S_ISLNK(link_sb.st_mode) && fileset_seen(x->dest_set, call.dst, &link_sb)) {
        error(0, 0, _("will not copy %s through just-created symlink %s"), q0(call.src),
              q1(call.dst));
        return true;
    }
    return false;
}

// Step 8: the destination name an earlier copy of the same source went to.
const char* earlier_copy(const CopyCall& call) {
    const CopyOptions* x = call.x;
    const struct stat& sb = call.src_sb;
    if (x->move && sb.st_nlink == 1) {
        return srcmap_lookup(sb.st_ino, sb.st_dev);
    }
    if (x->preserve_links && !x->hard_link &&
        (sb.st_nlink > 1 || (call.command_line_arg && x->deref_mode == deref_command_line) ||
         x->deref_mode == deref_always)) {
        return srcmap_remember(call.dst, sb.st_ino, sb.st_dev);
    }
    if (x->recursive && S_ISDIR(sb.st_mode)) {
        return call.command_line_arg ? srcmap_remember(call.dst, sb.st_ino, sb.st_dev)
                                     : srcmap_lookup(sb.st_ino, sb.st_dev);
    }
    return nullptr;
}

// Step 9.  1: copy (new_dst set after EXDEV), 0: done, -1: failed.
int try_rename(CopyCall& call, bool* copy_into_self, bool* rename_done) {
    const CopyOptions* x = call.x;
    if (rename(call.src, call.dst) == 0) {
        if (x->verbose && S_ISDIR(call.src_sb.st_mode)) {
            copy_verbose_arrow(call.src, call.dst, call.backup);
        }
        if (rename_done != nullptr) {
            *rename_done = true;
        }
        if (call.command_line_arg) {
            fileset_record(x->dest_set, call.dst, &call.src_sb);
        }
        return 0;
    }
    int errnum = errno;
    if (errnum == EINVAL) {
        error(0, 0, _("cannot move %s to a subdirectory of itself, %s"), q0(top_level_src),
              q1(top_level_dst));
        *copy_into_self = true;
        return 0;
    }
    if (errnum == EXDEV) {
        if (unlink(call.dst) != 0 && errno != ENOENT) {
            error(0, errno, _("inter-device move failed: %s to %s; unable to remove target"),
                  q0(call.src), q1(call.dst));
            srcmap_forget(call.src_sb.st_ino, call.src_sb.st_dev);
            return -1;
        }
        call.new_dst = true;
        return 1;
    }
    error(0, errnum, _("cannot move %s to %s"), q0(call.src), q1(call.dst));
    srcmap_forget(call.src_sb.st_ino, call.src_sb.st_dev);
    return -1;
}

// Step 12.2: a symbolic link instead of a copy.
bool make_symbolic_link(const CopyCall& call) {
    const char* src = call.src;
    const char* dst = call.dst;
    if (src[0] != '/') {
        char* dir = fname_dir_or_die(dst);
        struct stat dot_sb;
        struct stat dir_sb;
        bool here = strcmp(dir, ".") == 0 || stat(".", &dot_sb) != 0 || stat(dir, &dir_sb) != 0 ||
                    same_inode(dot_sb, dir_sb);
        free(dir);
        if (!here) {
            error(0, 0, _("%s: can make relative symbolic links only in current directory"),
                  quote_for_message(dst));
            return false;
        }
    }
    if (symlink(src, dst) != 0) {
        error(0, errno, _("cannot create symbolic link %s to %s"), q0(dst), q1(src));
        return false;
    }
    return true;
}

// Step 12.7: a copy of a symbolic link.
bool copy_symlink_object(const CopyCall& call) {
    const CopyOptions* x = call.x;
    char* target = readlink_alloc_sized(call.src, call.src_sb.st_size);
    if (target == nullptr) {
        error(0, errno, _("cannot read symbolic link %s"), quote_for_message(call.src));
        return false;
    }
    bool ok = symlink(target, call.dst) == 0;
    if (!ok) {
        int errnum = errno;
        if (x->update && !call.new_dst && call.dst_examined && S_ISLNK(call.dst_sb.st_mode) &&
            static_cast<size_t>(call.dst_sb.st_size) == strlen(target)) {
            char* old = readlink_alloc_sized(call.dst, call.dst_sb.st_size);
            ok = old != nullptr && strcmp(old, target) == 0;
            free(old);
        }
        if (!ok) {
            error(0, errnum, _("cannot create symbolic link %s"), quote_for_message(call.dst));
        }
    }
    free(target);
    if (!ok) {
        return false;
    }
    if (x->preserve_context) {
        copy_restore_create_context();
    }
    if (x->preserve_owner && lchown(call.dst, call.src_sb.st_uid, call.src_sb.st_gid) != 0 &&
        !copy_chown_error_tolerable(x, errno)) {
        error(0, errno, _("failed to preserve ownership for %s"), call.dst);
        return false;
    }
    return true;
}

// A directory: created (or reused), its mode opened for its owner while the
// entries are copied.
struct DirState {
    bool restore_mode = false;
    mode_t mode = 0;
};

bool make_directory(CopyCall& call, mode_t dst_mode_bits, mode_t* omitted, DirState* state,
                    bool* first_dir_created) {
    const CopyOptions* x = call.x;
    if (!call.new_dst && call.dst_examined && S_ISDIR(call.dst_sb.st_mode)) {
        *omitted = 0;
        return true;
    }
    if (mkdir(call.dst, dst_mode_bits & ~*omitted) != 0) {
        error(0, errno, _("cannot create directory %s"), quote_for_message(call.dst));
        return false;
    }
    struct stat made;
    if (lstat(call.dst, &made) != 0) {
        error(0, errno, _("cannot stat %s"), quote_for_message(call.dst));
        return false;
    }
    if ((made.st_mode & S_IRWXU) != S_IRWXU) {
        state->mode = made.st_mode;
        state->restore_mode = true;
        if (chmod(call.dst, made.st_mode | S_IRWXU) != 0) {
            error(0, errno, _("setting permissions for %s"), quote_for_message(call.dst));
            return false;
        }
    }
    if (!*first_dir_created) {
        srcmap_remember(call.dst, made.st_ino, made.st_dev);
        *first_dir_created = true;
    }
    if (x->verbose) {
        copy_verbose_arrow(call.src, call.dst, nullptr);
    }
    return true;
}

// Steps 15 to 19 for objects not handled by the regular-file step.
bool set_attributes(CopyCall& call, mode_t omitted, DirState& dir_state) {
    const CopyOptions* x = call.x;
    const char* dst = call.dst;
    const struct stat& src_sb = call.src_sb;
    bool dst_is_link = S_ISLNK(src_sb.st_mode) || x->symbolic_link;
    if (x->preserve_timestamps) {
        TimestampPair times{src_sb.st_atim, src_sb.st_mtim};
        int rc = dst_is_link ? set_times_name_nofollow(dst, &times) : set_times_name(dst, &times);
        if (rc != 0 && !(dst_is_link && errno == ENOSYS)) {
            error(0, errno, _("preserving times for %s"), quote_for_message(dst));
            if (x->fail_on_preserve_error) {
                return false;
            }
        }
    }
    if (dst_is_link) {
        return true;
    }
    mode_t src_mode = src_sb.st_mode;
    if (x->preserve_owner &&
        (call.new_dst || !call.dst_examined || src_sb.st_uid != call.dst_sb.st_uid ||
         src_sb.st_gid != call.dst_sb.st_gid)) {
        int rc = copy_set_ownership(x, dst, -1, &src_sb, call.new_dst, &call.dst_sb);
        if (rc < 0) {
            return false;
        }
        if (rc == 0) {
            src_mode &= ~kSpecialBits;
        }
    }
    if (x->preserve_xattrs && !copy_xattrs(call.src, -1, dst, -1, x) && x->fail_on_xattr_error) {
        return false;
    }
    if (x->preserve_mode || x->move) {
        return perm_copy_acl_msg(call.src, -1, dst, -1, src_mode) == 0 ||
               !x->fail_on_preserve_error;
    }
    if (x->use_new_file_mode) {
        return perm_set_from_mode_msg(dst, -1, x->new_file_mode) == 0;
    }
    if (x->reset_mode_to_umask) {
        return perm_set_from_mode_msg(dst, -1, 0777 & ~copy_umask_once()) == 0;
    }
    if (omitted != 0) {
        omitted &= ~copy_umask_once();
    }
    if (omitted != 0 && !dir_state.restore_mode) {
        struct stat now = call.dst_sb;
        if (call.new_dst && lstat(dst, &now) != 0) {
            error(0, errno, _("cannot stat %s"), quote_for_message(dst));
            return false;
        }
        dir_state.mode = now.st_mode;
        dir_state.restore_mode = (omitted & ~now.st_mode) != 0;
    }
    if (dir_state.restore_mode && chmod(dst, (dir_state.mode | omitted) & kPermissionBits) != 0) {
        error(0, errno, _("preserving permissions for %s"), quote_for_message(dst));
        if (x->fail_on_preserve_error) {
            return false;
        }
    }
    return true;
}

// Step 12 for everything but directories.  Sets *as_regular when the regular
// step ran (it did the attributes).
bool create_non_directory(CopyCall& call, mode_t omitted, bool* as_regular) {
    const CopyOptions* x = call.x;
    const struct stat& sb = call.src_sb;
    const char* dst = call.dst;
    if (x->symbolic_link) {
        return make_symbolic_link(call);
    }
    if (x->hard_link) {
        return copy_make_hard_link(call.src, dst, false, false);
    }
    if (S_ISREG(sb.st_mode) || (x->specials_as_regular && !S_ISLNK(sb.st_mode))) {
        *as_regular = true;
        return copy_regular(call.src, dst, x, sb.st_mode & 0777, omitted, &call.new_dst, &sb);
    }
    if (S_ISFIFO(sb.st_mode)) {
        if (mknod(dst, sb.st_mode & ~omitted, 0) != 0 &&
            mkfifo(dst, sb.st_mode & ~S_IFIFO & ~omitted) != 0) {
            error(0, errno, _("cannot create fifo %s"), quote_for_message(dst));
            return false;
        }
        return true;
    }
    if (S_ISBLK(sb.st_mode) || S_ISCHR(sb.st_mode) || S_ISSOCK(sb.st_mode)) {
        if (mknod(dst, sb.st_mode & ~omitted, sb.st_rdev) != 0) {
            error(0, errno, _("cannot create special file %s"), quote_for_message(dst));
            return false;
        }
        return true;
    }
    if (S_ISLNK(sb.st_mode)) {
        return copy_symlink_object(call);
    }
    error(0, 0, _("%s has unknown file type"), quote_for_message(call.src));
    return false;
}

// Step 8.  -1: undo; 0: go on; 1: done (a hard link to the earlier copy).
int link_to_earlier_copy(CopyCall& call, bool* copy_into_self) {
    const char* earlier = earlier_copy(call);
    if (earlier == nullptr) {
        return 0;
    }
    call.earlier_found = true;
    if (!S_ISDIR(call.src_sb.st_mode)) {
        return copy_make_hard_link(earlier, call.dst, true, call.x->verbose) ? 1 : -1;
    }
    if (fname_same_entry(call.src, earlier)) {
        error(0, 0, _("cannot copy a directory, %s, into itself, %s"), q0(top_level_src),
              q1(top_level_dst));
        *copy_into_self = true;
        return -1;
    }
    if (call.x->deref_mode != deref_always) {
        error(0, 0, _("will not create hard link %s to directory %s"), q0(call.dst), q1(earlier));
        return -1;
    }
    return 0;
}

// What creating the destination leaves for the attribute steps.
struct Created {
    mode_t omitted = 0;
    bool as_regular = false;
    DirState dir;
    bool contents_ok = true;
};

// Steps 10 to 12.  False: undo.
bool create_destination(CopyCall& call, dev_t device, const DirAncestor* ancestors,
                        bool* first_dir_created, bool* copy_into_self, Created* made) {
    const CopyOptions* x = call.x;
    const struct stat& src_sb = call.src_sb;
    bool src_is_dir = S_ISDIR(src_sb.st_mode);
    mode_t dst_mode_bits =
        (x->use_new_file_mode ? x->new_file_mode : src_sb.st_mode) & kPermissionBits;
    made->omitted = x->preserve_owner ? dst_mode_bits & 077 : src_is_dir ? dst_mode_bits & 022 : 0;
    if (x->preserve_context && !set_creation_context_from(call.src, x)) {
        return false;
    }
    if (!src_is_dir) {
        return create_non_directory(call, made->omitted, &made->as_regular);
    }
    for (const DirAncestor* a = ancestors; a != nullptr; a = a->parent) {
        if (a->st_ino == src_sb.st_ino && a->st_dev == src_sb.st_dev) {
            error(0, 0, _("cannot copy cyclic symbolic link %s"), quote_for_message(call.src));
            return false;
        }
    }
    DirAncestor here{ancestors, src_sb.st_ino, src_sb.st_dev};
    if (!make_directory(call, dst_mode_bits, &made->omitted, &made->dir, first_dir_created)) {
        return false;
    }
    if (!(x->stay_on_file_system && device != 0 && device != src_sb.st_dev)) {
        made->contents_ok = copy_dir_contents(call.src, call.dst, call.new_dst, src_sb, &here, x,
                                              first_dir_created, copy_into_self);
    }
    return true;
}

// Steps 1 to 9.  -1: fail (reported); -2: undo; 0: done; 1: create.
int prepare_copy(CopyCall& call, bool* copy_into_self, bool* rename_done) {
    const CopyOptions* x = call.x;
    const char* src = call.src;
    int rc = x->deref_mode == deref_never ? lstat(src, &call.src_sb) : stat(src, &call.src_sb);
    if (rc != 0) {
        error(0, errno, _("cannot stat %s"), quote_for_message(src));
        return -1;
    }
    bool src_is_dir = S_ISDIR(call.src_sb.st_mode);
    if (src_is_dir && !x->recursive) {
        error(0, 0, _("omitting directory %s"), quote_for_message(src));
        return -1;
    }
    if (call.command_line_arg) {
        if (!src_is_dir && x->backup_type == none_backups &&
            fileset_seen(x->src_set, src, &call.src_sb)) {
            error(0, 0, _("warning: source file %s specified more than once"),
                  quote_for_message(src));
            return 0;
        }
        fileset_record(x->src_set, src, &call.src_sb);
    }
    if (!call.new_dst) {
        int step = examine_destination(call, rename_done);
        if (step <= 0) {
            return step;
        }
        if (call.dst_examined && !backup_or_remove(call)) {
            return -1;
        }
    }
    if (through_just_created_symlink(call)) {
        return -1;
    }
    if (x->verbose && !src_is_dir) {
        copy_verbose_arrow(src, call.dst, call.backup);
    }
    int linked = link_to_earlier_copy(call, copy_into_self);
    if (linked != 0) {
        return linked < 0 ? -2 : 0;
    }
    if (x->move) {
        int moved = try_rename(call, copy_into_self, rename_done);
        if (moved <= 0) {
            return moved;
        }
    }
    return 1;
}

bool copy_recursive(const char* src, const char* dst, bool new_dst, dev_t device,
                    const DirAncestor* ancestors, const CopyOptions* x, bool command_line_arg,
                    bool* first_dir_created, bool* copy_into_self, bool* rename_done) {
    if (x->move && rename_done != nullptr) {
        *rename_done = false;
    }
    *copy_into_self = false;
    CopyCall call{src, dst, x, command_line_arg, {}, {}};
    call.new_dst = new_dst;
    int prepared = prepare_copy(call, copy_into_self, rename_done);
    if (prepared == -2) {
        return undo(call);
    }
    if (prepared <= 0) {
        return prepared == 0;
    }
    Created made;
    if (!create_destination(call, device, ancestors, first_dir_created, copy_into_self, &made)) {
        return undo(call);
    }
    // The backup stays: the copy is made.
    free(call.backup);
    call.backup = nullptr;
    // The source's context must not reach the next file this process makes.
    if (x->preserve_context) {
        copy_restore_create_context();
    }
    if (command_line_arg && x->dest_set != nullptr) {
        struct stat st;
        if (lstat(dst, &st) == 0) {
            fileset_record(x->dest_set, dst, &st);
        }
    }
    if ((x->hard_link && !S_ISDIR(call.src_sb.st_mode)) || made.as_regular) {
        return made.contents_ok;
    }
    return set_attributes(call, made.omitted, made.dir) && made.contents_ok;
}

bool valid_options(const CopyOptions* x) {
    return x != nullptr && x->backup_type <= numbered_backups &&
           (x->sparse_mode == SPARSE_NEVER || x->sparse_mode == SPARSE_AUTO ||
            x->sparse_mode == SPARSE_ALWAYS) &&
           (x->reflink_mode == REFLINK_NEVER || x->reflink_mode == REFLINK_AUTO ||
            x->reflink_mode == REFLINK_ALWAYS) &&
           !(x->hard_link && x->symbolic_link) &&
           !(x->reflink_mode == REFLINK_ALWAYS && x->sparse_mode != SPARSE_AUTO);
}

}  // namespace

void copy_options_defaults(CopyOptions* options) {
    memset(options, 0, sizeof *options);
    bool root = geteuid() == 0;
    options->chown_privileged = root;
    options->owner_privileged = root;
}

void copy_dest_set_create(CopyOptions* options) {
    options->dest_set = chash_create(kInitialSetBuckets, nullptr, fileset_hash_name_ino,
                                     fileset_equal_by_entry, fileset_entry_free);
    if (options->dest_set == nullptr) {
        die_memory_exhausted();
    }
}

void copy_src_set_create(CopyOptions* options) {
    options->src_set = chash_create(kInitialSetBuckets, nullptr, fileset_hash_ino,
                                    fileset_equal_by_entry, fileset_entry_free);
    if (options->src_set == nullptr) {
        die_memory_exhausted();
    }
}

bool copy_context_failure_reported(const CopyOptions* x, int errnum) {
    if (!x->copy_data || x->fail_on_context_error) {
        return true;
    }
    return !x->quiet_unsupported && !copy_error_is_unsupported(errnum);
}

bool copy_error_is_unsupported(int errnum) {
    return errnum == EOPNOTSUPP || errnum == ENODATA;
}

mode_t copy_umask_once() {
    static const mode_t mask = [] {
        mode_t old = umask(0);
        umask(old);
        return old;
    }();
    return mask;
}

void copy_restore_create_context() {
    if (setfscreatecon(nullptr) < 0) {
        error(EXIT_FAILURE, errno, _("failed to restore the default file creation context"));
    }
}

int copy_set_ownership(const CopyOptions* x, const char* dst, int fd, const struct stat* src_sb,
                       bool new_dst, const struct stat* dst_sb) {
    if (!new_dst && (x->preserve_mode || x->move || x->use_new_file_mode)) {
        mode_t new_mode = x->use_new_file_mode && !(x->preserve_mode || x->move) ? x->new_file_mode
                                                                                 : src_sb->st_mode;
        mode_t narrowed = dst_sb->st_mode & new_mode & S_IRWXU;
        if (perm_set_from_mode(dst, fd, narrowed) != 0) {
            if (!((errno == EPERM || errno == EINVAL) && !x->owner_privileged)) {
                error(0, errno, _("clearing permissions for %s"), quote_for_message(dst));
            }
            return x->fail_on_preserve_error ? -1 : 0;
        }
    }
    auto change = [&](uid_t uid) {
        return fd != -1 ? fchown(fd, uid, src_sb->st_gid) : lchown(dst, uid, src_sb->st_gid);
    };
    if (change(src_sb->st_uid) == 0) {
        return 1;
    }
    int errnum = errno;
    if (errnum == EPERM || errnum == EINVAL) {
        (void)change(static_cast<uid_t>(-1));
    }
    if (copy_chown_error_tolerable(x, errnum)) {
        return 0;
    }
    error(0, errnum, _("failed to preserve ownership for %s"), quote_for_message(dst));
    return x->fail_on_preserve_error ? -1 : 0;
}

bool copy_xattrs(const char* src, int src_fd, const char* dst, int dst_fd, const CopyOptions* x) {
    struct error_context context = {};
    bool report_all = !x->copy_data || x->fail_on_xattr_error;
    context.error = report_all ? copy_xattr_error_all : copy_xattr_error_quiet;
    context.quote = copy_xattr_quote;
    context.quote_free = copy_xattr_quote_free;
    struct error_context* ctx = !report_all && x->quiet_unsupported ? nullptr : &context;
    int rc = src_fd != -1 && dst_fd != -1 ? attr_copy_fd(src, src_fd, dst, dst_fd, nullptr, ctx)
                                          : attr_copy_file(src, dst, nullptr, ctx);
    return rc == 0;
}

bool copy_toplevel(const char* src, const char* dst, bool dst_known_absent,
                   const CopyOptions* options, bool* copy_into_self, bool* rename_done) {
    // Invalid combinations are a caller's programming error.
    assert(valid_options(options) && "src/copy");
    if (!valid_options(options)) {
        abort();
    }
    top_level_src = src;
    top_level_dst = dst;
    bool first_dir_created = false;
    return copy_recursive(src, dst, dst_known_absent, 0, nullptr, options, true, &first_dir_created,
                          copy_into_self, rename_done);
}
