// Reading and writing a whole buffer despite interruptions and short
// transfers.  A short total is not an error by itself: callers compare the
// result with the count and read errno.
#pragma once

#include <sys/types.h>

#include <cstddef>

// One read() or write(), repeated after EINTR; a count the kernel refuses
// with EINVAL because it exceeds 0x7fffe000 is retried with exactly that
// count.  Otherwise the system result (-1 with errno).
ssize_t read_eintr_safe(int fd, void* buffer, size_t count);
ssize_t write_eintr_safe(int fd, const void* buffer, size_t count);

// The bytes read: stops at `count`, at end of file (errno then 0) or at an
// error (errno set).  A count of 0 gives 0.
size_t read_fully(int fd, void* buffer, size_t count);

// The bytes written: stops at `count` or at an error; a write that moves no
// bytes stops with ENOSPC.
size_t write_fully(int fd, const void* buffer, size_t count);
