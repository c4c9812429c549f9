// Reading the target of a symbolic link into a buffer of exactly the right
// size, whatever its length.
#pragma once

#include <sys/types.h>

#include <cstddef>

// Allocation interface of readlink_at_general.  `reallocate` (optional) is
// used only to shrink the result; `die` (optional) is called with the size
// before failing for lack of memory.
struct LinkAllocator {
    void* (*allocate)(size_t size);
    void* (*reallocate)(void* block, size_t size);
    void (*release)(void* block);
    void (*die)(size_t size);
};

// Reads a link the way readlinkat() does.
using LinkReader = ssize_t (*)(int dir_fd, const char* name, char* buffer, size_t size);

// The NUL-terminated target of the link `name` (relative to `dir_fd`): in
// `buffer` when it fits (`size` 0 or a null buffer: no caller buffer), else
// in a block from `allocator` (nullptr: malloc/realloc/free) that the caller
// frees when the result is not its buffer.  nullptr with errno on failure.
char* readlink_at_general(int dir_fd, const char* name, char* buffer, size_t size,
                          const LinkAllocator* allocator, LinkReader reader);

// readlink_at_general with no buffer, the default allocator and readlinkat:
// an allocated text or nullptr.
char* readlink_at_alloc(int dir_fd, const char* name);

// A LinkReader that only knows the working directory (AT_FDCWD); any other
// descriptor is an internal error (abort).
ssize_t readlink_cwd_only(int dir_fd, const char* name, char* buffer, size_t size);
