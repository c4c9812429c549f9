// Setting a file's access and modification times to the nanosecond, and
// comparing modification times at the resolution of the destination's file
// system.  Kernels without the nanosecond calls are handled by microsecond
// fallbacks; each missing call is found out once and remembered for the rest
// of the process.
#pragma once

#include <sys/stat.h>

#include <ctime>

// Access time first, modification time second.  A nanosecond field may hold
// UTIME_NOW (use the current time) or UTIME_OMIT (leave it unchanged);
// otherwise it lies in 0 to 999,999,999.  A missing pair (nullptr) sets both
// times to the current time.
struct TimestampPair {
    timespec access;
    timespec modification;
};

// Bit of mtime_cmp_fs_resolution's options: truncate the source time to the
// destination's resolution before comparing.
inline constexpr int MTIME_CMP_TRUNCATE_SOURCE = 1;

// Sets the times of the file open as `fd` (>= 0) or else of `name`.  The
// caller's pair is not modified.  0, or -1 with errno (EINVAL for an
// out-of-range nanosecond value, EBADF for no descriptor and no name).
int set_times_fd_or_name(int fd, const char* name, const TimestampPair* pair);
// set_times_fd_or_name(-1, name, pair).
int set_times_name(const char* name, const TimestampPair* pair);
// Like set_times_name, but a final symbolic link itself is changed; where the
// kernel cannot do that, a symbolic link fails with ENOSYS.
int set_times_name_nofollow(const char* name, const TimestampPair* pair);
// utimensat_compat(dir, name, pair, AT_SYMLINK_NOFOLLOW).
int set_times_at_nofollow(int dir, const char* name, const TimestampPair* pair);

// utimensat() relative to a directory descriptor, with `flags` 0 or
// AT_SYMLINK_NOFOLLOW, falling back to utimensat_dir_fallback where the
// kernel lacks it.  0, or -1 with errno.
int utimensat_compat(int dir, const char* name, const TimestampPair* pair, int flags);
// The same without the directory-relative call: the name directly when it is
// absolute or dir is AT_FDCWD, else through /proc/self/fd, else by changing
// into the directory and back (a working directory that can be neither saved
// nor restored ends the program).
int utimensat_dir_fallback(int dir, const char* name, const TimestampPair* pair, int flags);

// Checks `pair` (required): -1 with EINVAL for an out-of-range nanosecond
// value; else 0 (no special values), 1 (special values, but not exactly one
// UTIME_OMIT) or 2 (exactly one UTIME_OMIT).  The seconds of special entries
// are set to 0.
int validate_timespec(TimestampPair* pair);

// Replaces UTIME_OMIT entries of **pair by the times in `st` and UTIME_NOW
// entries by the current time; both UTIME_NOW makes *pair nullptr.  True when
// nothing is left to do (both UTIME_OMIT).
bool resolve_timespec_markers(const struct stat* st, TimestampPair** pair);

// Compares the destination's modification time with the source's: -1 the
// destination is older, 0 the same, 1 newer; -2 when probing the destination
// failed.  With MTIME_CMP_TRUNCATE_SOURCE the source time is first cut to the
// destination file system's resolution, learned once per device (probing the
// destination by setting and reading back its times, then putting them back,
// when its times do not tell).
int mtime_cmp_fs_resolution(const char* dst_name, const struct stat* dst, const struct stat* src,
                            int options);

// The current time (CLOCK_REALTIME, or gettimeofday when that fails).
void now_timespec(timespec* now);
