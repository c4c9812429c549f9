// Link reading; see readlink-at.h.  The buffer doubles from a 1024-byte stack
// buffer until the target fits with room for the NUL, then the result is
// copied or shrunk to exactly the length + 1 bytes.
#include "readlink-at.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kStackBufferSize = 1024;
// Buffer sizes stay within what a signed size can describe.
constexpr size_t kLargestSize = static_cast<size_t>(SSIZE_MAX);

const LinkAllocator kDefaultAllocator = {malloc, realloc, free, nullptr};

char* out_of_memory(const LinkAllocator* allocator, size_t size) {
    if (allocator->die != nullptr) {
        allocator->die(size);
    }
    errno = ENOMEM;
    return nullptr;
}

}  // namespace

char* readlink_at_general(int dir_fd, const char* name, char* buffer, size_t size,
                          const LinkAllocator* allocator, LinkReader reader) {
    if (allocator == nullptr) {
        allocator = &kDefaultAllocator;
    }
    char stack_buffer[kStackBufferSize];
    bool caller_buffer = buffer != nullptr && size != 0;
    char* fixed = caller_buffer ? buffer : stack_buffer;  // not allocated
    if (!caller_buffer) {
        size = sizeof stack_buffer;
    }
    char* allocated = nullptr;
    for (;;) {
        char* current = allocated != nullptr ? allocated : fixed;
        ssize_t length = reader(dir_fd, name, current, size);
        bool too_small = length < 0 && errno == ERANGE;
        if (length < 0 && !too_small) {
            int saved = errno;
            if (allocated != nullptr) {
                allocator->release(allocated);
            }
            errno = saved;
            return nullptr;
        }
        if (!too_small && static_cast<size_t>(length) < size) {
            auto used = static_cast<size_t>(length);
            current[used] = '\0';
            if (allocated != nullptr) {
                if (used + 1 < size && allocator->reallocate != nullptr) {
                    auto* shrunk = static_cast<char*>(allocator->reallocate(allocated, used + 1));
                    if (shrunk != nullptr) {
                        allocated = shrunk;
                    }
                }
                return allocated;
            }
            if (caller_buffer) {
                return buffer;
            }
            auto* copy = static_cast<char*>(allocator->allocate(used + 1));
            if (copy == nullptr) {
                return out_of_memory(allocator, used + 1);
            }
            memcpy(copy, stack_buffer, used + 1);
            return copy;
        }
        if (allocated != nullptr) {
            allocator->release(allocated);
            allocated = nullptr;
        }
        if (size == kLargestSize + 1) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
        size = size <= kLargestSize / 2 ? size * 2 : kLargestSize + 1;
        allocated = static_cast<char*>(allocator->allocate(size));
        if (allocated == nullptr) {
            return out_of_memory(allocator, size);
        }
    }
}

char* readlink_at_alloc(int dir_fd, const char* name) {
    return readlink_at_general(dir_fd, name, nullptr, 0, nullptr, readlinkat);
}

ssize_t readlink_cwd_only(int dir_fd, const char* name, char* buffer, size_t size) {
    if (dir_fd != AT_FDCWD) {
        abort();
    }
    return readlink(name, buffer, size);
}
