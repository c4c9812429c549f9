// Descriptor helpers of the utility library.  Every descriptor the library
// opens is kept above 2, so that a program started with a standard stream
// closed never writes its output into a file it opened for something else.
// Duplication with close-on-exec works on kernels that lack F_DUPFD_CLOEXEC:
// the first refusal is remembered and later calls go straight to F_DUPFD
// plus F_SETFD.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdio>

// open(), then fd_move_above_stdio.  `mode` is read only with O_CREAT.
// -1 with errno on failure; no descriptor is left behind.
int open_above_stdio(const char* name, int flags, mode_t mode = 0);

// opendir(); a stream on descriptor 0, 1 or 2 is moved onto a duplicate of 3
// or above.  nullptr with errno on failure.  The caller closes the stream.
DIR* opendir_above_stdio(const char* name);

// fcntl_compat(fd, F_DUPFD, 3): a new descriptor of 3 or above, or -1.
int dup_above_stdio(int fd);

// A descriptor of 3 or above for `fd`: 0-2 are duplicated and the original
// closed (the errno of a failed duplication is kept, -1).  Negative values are
// given back unchanged.
int fd_move_above_stdio(int fd);

// fcntl() with an emulation of F_DUPFD_CLOEXEC where the kernel lacks it.
// Every other command is passed through.  -1 with errno on failure.
int fcntl_compat(int fd, int command, ...);

// Sets (`on`) or clears FD_CLOEXEC; the write is skipped when nothing changes.
// 0, or -1 with errno.
int fd_set_cloexec(int fd, bool on);

// fcntl_compat(fd, F_DUPFD_CLOEXEC, 0).
int fd_dup_cloexec(int fd);

// posix_fadvise on a range; the result is ignored (advice only).
void advise_fd(int fd, off_t offset, off_t length, int advice);
// posix_fadvise on the whole file behind `stream`; a null stream is ignored.
void advise_stream(FILE* stream, int advice);
