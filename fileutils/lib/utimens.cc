// Timestamp setting and resolution-aware comparison; see utimens.h.
//
// Three process-wide states remember what the kernel offers (0 not yet
// known, 1 works, -1 unavailable): the nanosecond call by descriptor or name,
// the nanosecond call on a symbolic link itself, and the directory-relative
// call.  "Unavailable" is concluded from ENOSYS, from a positive result and
// from EFAULT, which old kernels give for calls they do not know.
#include "utimens.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "chash.h"
#include "chdir-long.h"
#include "proc-fd-path.h"

namespace {

constexpr long kBillion = 1000000000;
constexpr long kNanosPerMicro = 1000;
// A microsecond value a rounding system library may have carried into the
// next second.
constexpr long kRoundingMicros = 500000;
// No file system keeps times more coarsely than this (FAT: 2 seconds).
constexpr long kCoarsestResolution = 2 * kBillion;
constexpr size_t kDeviceTableSize = 16;

int times_syscall_state = 0;
int times_nofollow_syscall_state = 0;
int times_at_syscall_state = 0;

// Entry of the per-device resolution table.
struct DevTimeResolution {
    dev_t dev;
    int32_t resolution;  // nanoseconds
    bool exact;
};

bool is_special(long nanoseconds) {
    return nanoseconds == UTIME_NOW || nanoseconds == UTIME_OMIT;
}

void to_array(const TimestampPair& pair, timespec times[2]) {
    times[0] = pair.access;
    times[1] = pair.modification;
}

// A call the kernel does not know may answer with a positive value or EFAULT.
int normalise_missing(int result) {
    if (result > 0 || (result == -1 && errno == EFAULT)) {
        errno = ENOSYS;
        return -1;
    }
    return result;
}

// Replaces the one UTIME_OMIT entry by the file's own time.
void fill_single_omit(TimestampPair* pair, const struct stat& st) {
    if (pair->access.tv_nsec == UTIME_OMIT) {
        pair->access = st.st_atim;
    } else if (pair->modification.tv_nsec == UTIME_OMIT) {
        pair->modification = st.st_mtim;
    }
}

int stat_fd_or_name(int fd, const char* name, struct stat* st) {
    return fd < 0 ? stat(name, st) : fstat(fd, st);
}

int set_with_syscall(int fd, const char* name, const TimestampPair* pair) {
    timespec times[2];
    if (pair != nullptr) {
        to_array(*pair, times);
    }
    const timespec* arg = pair != nullptr ? times : nullptr;
    return normalise_missing(fd < 0 ? utimensat(AT_FDCWD, name, arg, 0) : futimens(fd, arg));
}

// The microsecond fallback of set_times_fd_or_name.
int set_with_microseconds(int fd, const char* name, const TimestampPair* pair) {
    timeval times[2];
    timeval* arg = nullptr;
    if (pair != nullptr) {
        times[0] = {pair->access.tv_sec, pair->access.tv_nsec / kNanosPerMicro};
        times[1] = {pair->modification.tv_sec, pair->modification.tv_nsec / kNanosPerMicro};
        arg = times;
    }
    if (fd < 0) {
        return futimesat(AT_FDCWD, name, arg);
    }
    if (futimesat(fd, nullptr, arg) == 0) {
        // Some system libraries round microseconds to the nearest second
        // instead of truncating: put such a second back.
        struct stat st;
        if (arg != nullptr &&
            (times[0].tv_usec >= kRoundingMicros || times[1].tv_usec >= kRoundingMicros) &&
            fstat(fd, &st) == 0) {
            timeval truncated[2] = {times[0], times[1]};
            bool again = false;
            if (times[0].tv_usec >= kRoundingMicros && st.st_atim.tv_sec - times[0].tv_sec == 1 &&
                st.st_atim.tv_nsec == 0) {
                truncated[0].tv_usec = 0;
                again = true;
            }
            if (times[1].tv_usec >= kRoundingMicros && st.st_mtim.tv_sec - times[1].tv_sec == 1 &&
                st.st_mtim.tv_nsec == 0) {
                truncated[1].tv_usec = 0;
                again = true;
            }
            if (again) {
                futimesat(fd, nullptr, truncated);
            }
        }
        return 0;
    }
    if (name == nullptr) {
        return -1;
    }
    return utimes(name, arg);
}

// Errors of a /proc/self/fd name that say the name cannot be used here (no
// /proc, a descriptor the kernel will not resolve), so the directory change
// is tried instead; any other error belongs to the file itself.
bool proc_way_closed(int error) {
    switch (error) {
        case EPERM:
        case ENOENT:
        case EACCES:
        case ENOTDIR:
        case ENOSYS:
        case EOPNOTSUPP:
            return true;
        default:
            return false;
    }
}

int set_times_plain_or_nofollow(const char* name, const TimestampPair* pair, int flags) {
    return flags != 0 ? set_times_name_nofollow(name, pair) : set_times_name(name, pair);
}

int compare_times(time_t ds, long dns, time_t ss, long sns) {
    if (ds != ss) {
        return ds < ss ? -1 : 1;
    }
    if (dns != sns) {
        return dns < sns ? -1 : 1;
    }
    return 0;
}

// True when `a` is at least two seconds before `b`, without overflow.
bool at_least_two_before(time_t a, time_t b) {
    return a < b && static_cast<uint64_t>(b) - static_cast<uint64_t>(a) >= 2;
}

size_t fsres_hash(const void* entry, size_t buckets) {
    return static_cast<const DevTimeResolution*>(entry)->dev % buckets;
}

bool fsres_equal(const void* a, const void* b) {
    return static_cast<const DevTimeResolution*>(a)->dev ==
           static_cast<const DevTimeResolution*>(b)->dev;
}

// The per-device table and the spare entry for the next new device; both
// live for the whole process.
ChainHashTable* device_table = nullptr;
DevTimeResolution* spare_entry = nullptr;

// The table entry of `dev`, or `temporary` filled for this call only when the
// table cannot take it.
DevTimeResolution* device_entry(dev_t dev, DevTimeResolution* temporary) {
    if (device_table == nullptr) {
        device_table = chash_create(kDeviceTableSize, nullptr, fsres_hash, fsres_equal, free);
    }
    if (device_table != nullptr) {
        if (spare_entry == nullptr) {
            spare_entry = static_cast<DevTimeResolution*>(malloc(sizeof(DevTimeResolution)));
            if (spare_entry != nullptr) {
                *spare_entry = {0, static_cast<int32_t>(kCoarsestResolution), false};
            }
        }
        if (spare_entry != nullptr) {
            spare_entry->dev = dev;
            auto* stored = static_cast<DevTimeResolution*>(chash_insert(device_table, spare_entry));
            if (stored != nullptr) {
                if (stored == spare_entry) {
                    spare_entry = nullptr;
                }
                return stored;
            }
        }
        temporary->dev = dev;
        auto* found = static_cast<DevTimeResolution*>(chash_lookup(device_table, temporary));
        if (found != nullptr) {
            return found;
        }
    }
    *temporary = {dev, static_cast<int32_t>(kCoarsestResolution), false};
    return temporary;
}

// The coarsest resolution the destination's three times allow.
long resolution_bound(const struct stat& dst, long stored) {
    long a = dst.st_atim.tv_nsec;
    long c = dst.st_ctim.tv_nsec;
    long m = dst.st_mtim.tv_nsec;
    bool odd_second = ((dst.st_atim.tv_sec | dst.st_ctim.tv_sec | dst.st_mtim.tv_sec) & 1) != 0;
    if (a % 10 != 0 || c % 10 != 0 || m % 10 != 0) {
        return 1;
    }
    long res = 10;
    a /= 10;
    c /= 10;
    m /= 10;
    while (res < stored && a % 10 == 0 && c % 10 == 0 && m % 10 == 0) {
        if (res == kBillion) {
            if (!odd_second) {
                res = kCoarsestResolution;
            }
            break;
        }
        res *= 10;
        a /= 10;
        c /= 10;
        m /= 10;
    }
    return res;
}

// Learns the resolution by setting a modification time the file system must
// round and reading it back; the destination's time is put back.  -2 when
// setting or reading fails, else the resolution.
long probe_resolution(const char* dst_name, const struct stat& dst, long bound) {
    bool is_link = S_ISLNK(dst.st_mode);
    auto setter = is_link ? set_times_name_nofollow : set_times_name;
    time_t ds = dst.st_mtim.tv_sec;
    long dns = dst.st_mtim.tv_nsec;
    // An odd second tells 1-second from 2-second file systems; a ninth of
    // the bound is never a multiple of the bound.
    TimestampPair probe = {dst.st_atim,
                           {bound == kCoarsestResolution ? ds | 1 : ds, dns + bound / 9}};
    if (setter(dst_name, &probe) != 0) {
        return -2;
    }
    struct stat back;
    int read_result = is_link ? lstat(dst_name, &back) : stat(dst_name, &back);
    if (read_result != 0 || back.st_mtim.tv_sec != ds || back.st_mtim.tv_nsec != dns) {
        TimestampPair original = {dst.st_atim, dst.st_mtim};
        setter(dst_name, &original);
    }
    if (read_result != 0) {
        return -2;
    }
    long v = back.st_mtim.tv_nsec + ((back.st_mtim.tv_sec & 1) != 0 ? kBillion : 0);
    long res = 1;
    while (v % 10 == 0) {
        if (res == kBillion) {
            res = kCoarsestResolution;
            break;
        }
        res *= 10;
        if (res == bound) {
            break;
        }
        v /= 10;
    }
    return res;
}

// Copies the caller's pair (so it is never modified) and validates the copy:
// the validate_timespec result, 0 for a missing pair (*ts stays nullptr).
int copy_and_validate(const TimestampPair* pair, TimestampPair* copy, TimestampPair** ts) {
    if (pair == nullptr) {
        return 0;
    }
    *copy = *pair;
    *ts = copy;
    return validate_timespec(copy);
}

}  // namespace

int validate_timespec(TimestampPair* pair) {
    assert(pair != nullptr && "timespec");
    timespec* entries[2] = {&pair->access, &pair->modification};
    for (timespec* t : entries) {
        if (!is_special(t->tv_nsec) && (t->tv_nsec < 0 || t->tv_nsec >= kBillion)) {
            errno = EINVAL;
            return -1;
        }
    }
    int result = 0;
    int omit_count = 0;
    for (timespec* t : entries) {
        if (is_special(t->tv_nsec)) {
            t->tv_sec = 0;
            result = 1;
            omit_count += t->tv_nsec == UTIME_OMIT;
        }
    }
    return result + (omit_count == 1 ? 1 : 0);
}

bool resolve_timespec_markers(const struct stat* st, TimestampPair** pair) {
    TimestampPair* p = *pair;
    if (p->access.tv_nsec == UTIME_OMIT && p->modification.tv_nsec == UTIME_OMIT) {
        return true;
    }
    if (p->access.tv_nsec == UTIME_NOW && p->modification.tv_nsec == UTIME_NOW) {
        *pair = nullptr;
        return false;
    }
    if (p->access.tv_nsec == UTIME_OMIT) {
        p->access = st->st_atim;
    } else if (p->access.tv_nsec == UTIME_NOW) {
        now_timespec(&p->access);
    }
    if (p->modification.tv_nsec == UTIME_OMIT) {
        p->modification = st->st_mtim;
    } else if (p->modification.tv_nsec == UTIME_NOW) {
        now_timespec(&p->modification);
    }
    return false;
}

int set_times_fd_or_name(int fd, const char* name, const TimestampPair* pair) {
    TimestampPair adjusted;
    TimestampPair* ts = nullptr;
    int adjustment = copy_and_validate(pair, &adjusted, &ts);
    if (adjustment < 0) {
        return -1;
    }
    if (fd < 0 && name == nullptr) {
        errno = EBADF;
        return -1;
    }
    struct stat st;
    bool have_stat = false;
    if (times_syscall_state >= 0) {
        if (adjustment == 2) {
            if (stat_fd_or_name(fd, name, &st) != 0) {
                return -1;
            }
            fill_single_omit(ts, st);
            have_stat = true;
        }
        int result = set_with_syscall(fd, name, ts);
        if (result == 0 || errno != ENOSYS) {
            times_syscall_state = 1;
            return result;
        }
    }
    times_syscall_state = -1;
    times_nofollow_syscall_state = -1;
    if (adjustment != 0) {
        if (!have_stat && stat_fd_or_name(fd, name, &st) != 0) {
            return -1;
        }
        if (resolve_timespec_markers(&st, &ts)) {
            return 0;
        }
    }
    return set_with_microseconds(fd, name, ts);
}

int set_times_name(const char* name, const TimestampPair* pair) {
    return set_times_fd_or_name(-1, name, pair);
}

int set_times_name_nofollow(const char* name, const TimestampPair* pair) {
    TimestampPair adjusted;
    TimestampPair* ts = nullptr;
    int adjustment = copy_and_validate(pair, &adjusted, &ts);
    if (adjustment < 0) {
        return -1;
    }
    struct stat st;
    bool have_stat = false;
    if (times_nofollow_syscall_state >= 0) {
        if (adjustment == 2) {
            if (lstat(name, &st) != 0) {
                return -1;
            }
            fill_single_omit(ts, st);
            have_stat = true;
        }
        timespec times[2];
        if (ts != nullptr) {
            to_array(*ts, times);
        }
        int result = normalise_missing(
            utimensat(AT_FDCWD, name, ts != nullptr ? times : nullptr, AT_SYMLINK_NOFOLLOW));
        if (result == 0 || errno != ENOSYS) {
            times_syscall_state = 1;
            times_nofollow_syscall_state = 1;
            return result;
        }
    }
    times_nofollow_syscall_state = -1;
    if (!have_stat && lstat(name, &st) != 0) {
        return -1;
    }
    if (adjustment != 0 && resolve_timespec_markers(&st, &ts)) {
        return 0;
    }
    if (!S_ISLNK(st.st_mode)) {
        return set_times_fd_or_name(-1, name, ts);
    }
    errno = ENOSYS;
    return -1;
}

int set_times_at_nofollow(int dir, const char* name, const TimestampPair* pair) {
    return utimensat_compat(dir, name, pair, AT_SYMLINK_NOFOLLOW);
}

int utimensat_compat(int dir, const char* name, const TimestampPair* pair, int flags) {
    if (times_at_syscall_state >= 0) {
        TimestampPair local;
        if (pair != nullptr &&
            (pair->access.tv_nsec == UTIME_OMIT || pair->modification.tv_nsec == UTIME_OMIT)) {
            struct stat st;
            if (fstatat(dir, name, &st, flags) != 0) {
                return -1;
            }
            if (pair->access.tv_nsec == UTIME_OMIT && pair->modification.tv_nsec == UTIME_OMIT) {
                return 0;
            }
            local = *pair;
            fill_single_omit(&local, st);
            pair = &local;
        }
        timespec times[2];
        if (pair != nullptr) {
            to_array(*pair, times);
        }
        int result = utimensat(dir, name, pair != nullptr ? times : nullptr, flags);
        // EINVAL may only mean that this kernel cannot follow the flag's
        // request; for other flags it is the caller's error.
        if (result == -1 && errno == EINVAL && flags != AT_SYMLINK_NOFOLLOW) {
            return -1;
        }
        if (result == 0 || (errno != ENOSYS && errno != EINVAL)) {
            times_at_syscall_state = 1;
            return result;
        }
        if (errno == ENOSYS) {
            times_at_syscall_state = -1;
        }
    }
    return utimensat_dir_fallback(dir, name, pair, flags);
}

int utimensat_dir_fallback(int dir, const char* name, const TimestampPair* pair, int flags) {
    if ((flags & ~AT_SYMLINK_NOFOLLOW) != 0) {
        errno = EINVAL;
        return -1;
    }
    if (dir == AT_FDCWD || name[0] == '/') {
        return set_times_plain_or_nofollow(name, pair, flags);
    }
    char buffer[kProcFdPathBufferSize];
    char* proc_name = proc_fd_path(buffer, dir, name);
    if (proc_name != nullptr) {
        int result = set_times_plain_or_nofollow(proc_name, pair, flags);
        int saved = errno;
        if (proc_name != buffer) {
            free(proc_name);
        }
        if (result >= 0 || !proc_way_closed(saved)) {
            errno = saved;
            return result;
        }
    }
    SavedCwd saved_cwd;
    if (cwd_save(&saved_cwd) != 0) {
        cwd_save_failed(errno);
    }
    if (dir >= 0 && dir == saved_cwd.desc) {
        cwd_free(&saved_cwd);
        errno = EBADF;
        return -1;
    }
    if (fchdir(dir) != 0) {
        int saved = errno;
        cwd_free(&saved_cwd);
        errno = saved;
        return -1;
    }
    int result = set_times_plain_or_nofollow(name, pair, flags);
    int saved = result < 0 ? errno : 0;
    if (cwd_restore(&saved_cwd) != 0) {
        cwd_restore_failed(errno);
    }
    cwd_free(&saved_cwd);
    if (saved != 0) {
        errno = saved;
    }
    return result;
}

int mtime_cmp_fs_resolution(const char* dst_name, const struct stat* dst, const struct stat* src,
                            int options) {
    time_t ds = dst->st_mtim.tv_sec;
    long dns = dst->st_mtim.tv_nsec;
    time_t ss = src->st_mtim.tv_sec;
    long sns = src->st_mtim.tv_nsec;
    if ((options & MTIME_CMP_TRUNCATE_SOURCE) == 0) {
        return compare_times(ds, dns, ss, sns);
    }
    if (ds == ss && dns == sns) {
        return 0;
    }
    if (at_least_two_before(ds, ss)) {
        return -1;
    }
    if (at_least_two_before(ss, ds)) {
        return 1;
    }
    DevTimeResolution temporary;
    DevTimeResolution* entry = device_entry(dst->st_dev, &temporary);
    long res = entry->resolution;
    if (!entry->exact) {
        long bound = resolution_bound(*dst, res);
        entry->resolution = static_cast<int32_t>(bound);
        res = bound;
        if (res > 1) {
            time_t s = res == kCoarsestResolution ? ss & ~static_cast<time_t>(1) : ss;
            if (ss < ds || (ss == ds && sns <= dns)) {
                return 1;
            }
            if (ds < s || (ds == s && dns < sns - sns % res)) {
                return -1;
            }
            res = probe_resolution(dst_name, *dst, bound);
            if (res < 0) {
                return -2;
            }
        }
        entry->resolution = static_cast<int32_t>(res);
        entry->exact = true;
    }
    if (res == kCoarsestResolution) {
        ss &= ~static_cast<time_t>(1);
    }
    sns -= sns % res;
    return compare_times(ds, dns, ss, sns);
}

void now_timespec(timespec* now) {
    if (clock_gettime(CLOCK_REALTIME, now) == 0) {
        return;
    }
    timeval tv;
    gettimeofday(&tv, nullptr);
    now->tv_sec = tv.tv_sec;
    now->tv_nsec = tv.tv_usec * kNanosPerMicro;
}
