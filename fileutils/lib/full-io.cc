// Full reads and writes; see full-io.h.
#include "full-io.h"

#include <unistd.h>

#include <cerrno>

namespace {

// The largest count some kernels accept in one call: INT_MAX rounded down to
// a multiple of 8192.
constexpr size_t kLargestTransfer = 0x7fffe000;

template <typename Buffer, typename Call>
ssize_t eintr_safe(int fd, Buffer buffer, size_t count, Call call) {
    for (;;) {
        ssize_t result = call(fd, buffer, count);
        if (result >= 0) {
            return result;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EINVAL && count > kLargestTransfer) {
            count = kLargestTransfer;
            continue;
        }
        return result;
    }
}

// The loop of read_fully and write_fully; `zero_errno` is what a transfer of
// no bytes means (end of file for reads, a full device for writes).
template <typename Byte, typename Step>
size_t transfer_fully(int fd, Byte* buffer, size_t count, int zero_errno, Step step) {
    size_t total = 0;
    while (count > 0) {
        ssize_t moved = step(fd, buffer, count);
        if (moved < 0) {
            break;
        }
        if (moved == 0) {
            errno = zero_errno;
            break;
        }
        total += static_cast<size_t>(moved);
        buffer += moved;
        count -= static_cast<size_t>(moved);
    }
    return total;
}

}  // namespace

ssize_t read_eintr_safe(int fd, void* buffer, size_t count) {
    return eintr_safe(fd, buffer, count, [](int f, void* b, size_t n) { return read(f, b, n); });
}

ssize_t write_eintr_safe(int fd, const void* buffer, size_t count) {
    return eintr_safe(fd, buffer, count,
                      [](int f, const void* b, size_t n) { return write(f, b, n); });
}

size_t read_fully(int fd, void* buffer, size_t count) {
    return transfer_fully(fd, static_cast<char*>(buffer), count, 0, read_eintr_safe);
}

size_t write_fully(int fd, const void* buffer, size_t count) {
    return transfer_fully(fd, static_cast<const char*>(buffer), count, ENOSPC, write_eintr_safe);
}
