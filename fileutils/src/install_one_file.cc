// Installing one file: leave an identical destination alone (-C), copy
// through the copy engine, run the strip program, then give the result the
// source's times, its owner and group, its mode and its default security
// context.  install often runs as root into directories others can write, so
// the final steps go through one descriptor opened without following links
// and checked to be a regular file: a name swapped for a symbolic link after
// the copy cannot turn root's chown or chmod onto another file.
#include <error.h>
#include <fcntl.h>
#include <selinux/selinux.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "copy.h"
#include "fd-util.h"
#include "full-io.h"
#include "i18n.h"
#include "install.h"
#include "quote.h"
#include "secctx.h"
#include "utimens.h"

namespace {

constexpr uint32_t kNoId = 0xffffffff;
// Setuid, setgid, sticky and anything above the file-type field: a file with
// such bits is never taken as already installed.
constexpr uint32_t kNonPermissionBits = 0xffff0e00;
constexpr size_t kCompareBlock = 4096;
constexpr char kNoContext[] = "<<none>>";

char compare_source_buffer[kCompareBlock];
char compare_dest_buffer[kCompareBlock];
bool no_default_context_lookup_yet = true;

// The id a destination must have: the requested one, or the real id.
bool expected_id(uint32_t requested, uint32_t (*real)(), uint32_t* id) {
    if (requested != kNoId) {
        *id = requested;
        return true;
    }
    errno = 0;
    *id = real();
    return !(*id == kNoId && errno != 0);
}

uint32_t real_uid() {
    return getuid();
}
uint32_t real_gid() {
    return getgid();
}

bool contexts_differ(const char* source, const char* dest) {
    char* source_context = nullptr;
    char* dest_context = nullptr;
    bool differ = secctx_get_path(source, &source_context) < 0 ||
                  secctx_get_path(dest, &dest_context) < 0 ||
                  strcmp(source_context, dest_context) != 0;
    freecon(source_context);
    freecon(dest_context);
    return differ;
}

// True unless every block of the two open files is equal.  A read that
// stops short with an error means they cannot be shown equal: the copy that
// follows reports the error.
bool contents_differ(int source_fd, int dest_fd) {
    for (;;) {
        size_t n = read_fully(source_fd, compare_source_buffer, kCompareBlock);
        if (n < kCompareBlock && errno != 0) {
            return true;
        }
        if (n == 0) {
            return false;
        }
        size_t m = read_fully(dest_fd, compare_dest_buffer, kCompareBlock);
        if (m < kCompareBlock && errno != 0) {
            return true;
        }
        if (m != n || memcmp(compare_source_buffer, compare_dest_buffer, n) != 0) {
            return true;
        }
    }
}

bool install_needs_copy(const char* source, const char* dest, const CopyOptions* x) {
    if ((install_file_mode & kNonPermissionBits) != 0) {
        return true;
    }
    struct stat src_sb;
    struct stat dst_sb;
    if (lstat(source, &src_sb) != 0 || lstat(dest, &dst_sb) != 0) {
        return true;
    }
    if (!S_ISREG(src_sb.st_mode) || !S_ISREG(dst_sb.st_mode) ||
        (src_sb.st_mode & kNonPermissionBits) != 0 || (dst_sb.st_mode & kNonPermissionBits) != 0) {
        return true;
    }
    if (src_sb.st_size != dst_sb.st_size || (dst_sb.st_mode & 07777) != install_file_mode) {
        return true;
    }
    uint32_t uid;
    uint32_t gid;
    if (!expected_id(install_owner_id, real_uid, &uid) || dst_sb.st_uid != uid) {
        return true;
    }
    if (!expected_id(install_group_id, real_gid, &gid) || dst_sb.st_gid != gid) {
        return true;
    }
    if (install_selinux_enabled && x->preserve_context && contexts_differ(source, dest)) {
        return true;
    }
    int source_fd = open_above_stdio(source, O_RDONLY);
    if (source_fd < 0) {
        return true;
    }
    int dest_fd = open_above_stdio(dest, O_RDONLY);
    if (dest_fd < 0) {
        close(source_fd);
        return true;
    }
    bool differ = contents_differ(source_fd, dest_fd);
    close(source_fd);
    close(dest_fd);
    return differ;
}

// Runs the strip program on `dest` and waits for it; every failure ends the
// program.
void install_run_strip(const char* dest) {
    // The child must not write our buffered output a second time.
    fflush(stdout);
    // A name beginning with '-' would be read as an option.
    std::string name = dest[0] == '-' ? std::string("./") + dest : std::string(dest);
    pid_t pid = fork();
    if (pid < 0) {
        error(EXIT_FAILURE, errno, _("fork system call failed"));
    }
    if (pid == 0) {
        execlp(install_strip_program, install_strip_program, name.c_str(),
               static_cast<char*>(nullptr));
        error(0, errno, _("cannot run %s"), install_strip_program);
        _exit(EXIT_FAILURE);
    }
    int status;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            error(EXIT_FAILURE, errno, _("waiting for strip"));
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error(EXIT_FAILURE, 0, _("strip process terminated abnormally"));
    }
}

// The default context of `dest`'s path; a failure is only a warning.
void install_apply_default_context(const char* dest) {
    struct stat st;
    if (!install_selinux_enabled || lstat(dest, &st) != 0) {
        return;
    }
    if (no_default_context_lookup_yet) {
        no_default_context_lookup_yet = false;
        // Loading the file-context rules of only the first component's tree
        // keeps the lookup cheap.
        if (dest[0] == '/') {
            const char* component = dest;
            while (component[1] == '/') {
                ++component;
            }
            size_t length = strcspn(component + 1, "/");
            if (length > 0) {
                std::string prefix(component, length + 1);
                prefix += '/';
                matchpathcon_init_prefix(nullptr, prefix.c_str());
            }
        }
    }
    char* context = nullptr;
    if (matchpathcon(dest, st.st_mode, &context) != 0 || strcmp(context, kNoContext) == 0) {
        freecon(context);
        return;
    }
    if (lsetfilecon(dest, context) < 0 && errno != EOPNOTSUPP) {
        error(0, errno, _("warning: %s: failed to change context to %s"), quote_with_colon(dest),
              context);
    }
    freecon(context);
}

// Steps 5 and 6 through one descriptor of the installed file.
bool install_finish(const char* dest, const struct stat* times_from) {
    bool set_owner = install_owner_id != kNoId || install_group_id != kNoId;
    const char* first_step = times_from != nullptr ? _("cannot set time stamps for %s")
                             : set_owner           ? _("cannot change ownership of %s")
                                                   : _("cannot change permissions of %s");
    // O_NONBLOCK: a FIFO swapped in must not hang us; it is refused below.
    int fd = open_above_stdio(dest, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int errnum = fd < 0 ? errno : 0;
        if (fd >= 0) {
            close(fd);
        }
        error(0, errnum, first_step, quote_for_message(dest));
        return false;
    }
    bool ok = true;
    if (times_from != nullptr) {
        TimestampPair times{times_from->st_atim, times_from->st_mtim};
        if (set_times_fd_or_name(fd, dest, &times) != 0) {
            error(0, errno, _("cannot set time stamps for %s"), quote_for_message(dest));
            close(fd);
            return false;
        }
    }
    if (set_owner && fchown(fd, install_owner_id, install_group_id) != 0) {
        error(0, errno, _("cannot change ownership of %s"), quote_for_message(dest));
        ok = false;
    } else if (fchmod(fd, install_file_mode) != 0) {
        error(0, errno, _("cannot change permissions of %s"), quote_for_message(dest));
        ok = false;
    }
    close(fd);
    if (install_default_context) {
        install_apply_default_context(dest);
    }
    return ok;
}

}  // namespace

bool install_one_file(const char* source, const char* dest, const CopyOptions* options) {
    struct stat src_sb;
    if (options->preserve_timestamps && stat(source, &src_sb) != 0) {
        error(0, errno, _("cannot stat %s"), quote_for_message(source));
        return false;
    }
    if (!install_compare || install_needs_copy(source, dest, options)) {
        bool into_self = false;
        if (!copy_toplevel(source, dest, false, options, &into_self, nullptr)) {
            return false;
        }
    }
    if (install_strip) {
        install_run_strip(dest);
    }
    // The engine gave an unstripped regular copy its times already.
    bool times_needed = options->preserve_timestamps && (install_strip || !S_ISREG(src_sb.st_mode));
    return install_finish(dest, times_needed ? &src_sb : nullptr);
}
