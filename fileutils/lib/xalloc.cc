// Checked allocation over the system allocator; see xalloc.h.
#include "xalloc.h"

#include <error.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "i18n.h"
#include "messages.h"

namespace {

// A first growth of an empty array: a size small enough for any allocator's
// fast path and big enough that short arrays never regrow.
constexpr size_t kFirstGrowSize = 128;

}  // namespace

void die_memory_exhausted() {
    error(exit_failure_status, 0, "%s", _("memory exhausted"));
    abort();
}

void* checked_malloc(size_t size) {
    void* block = malloc(size);
    if (block == nullptr && size != 0) {
        die_memory_exhausted();
    }
    return block;
}

void* checked_realloc(void* block, size_t size) {
    if (size == 0 && block != nullptr) {
        free(block);
        return nullptr;
    }
    void* grown = realloc(block, size);
    if (grown == nullptr && size != 0) {
        die_memory_exhausted();
    }
    return grown;
}

void* checked_grow(void* block, size_t* size) {
    size_t n = *size;
    if (block == nullptr) {
        if (n == 0) {
            n = kFirstGrowSize;
        }
    } else {
        // Growing by half again keeps the amortised cost linear; past two
        // thirds of the address space the next size cannot be represented.
        if (n >= SIZE_MAX / 3 * 2) {
            die_memory_exhausted();
        }
        n += (n + 1) / 2;
    }
    *size = n;
    return checked_realloc(block, n);
}

void* checked_zalloc(size_t size) {
    void* block = checked_malloc(size);
    if (block != nullptr) {
        memset(block, 0, size);
    }
    return block;
}

void* checked_calloc(size_t count, size_t size) {
    void* block = calloc(count, size);
    if (block == nullptr && count != 0 && size != 0) {
        die_memory_exhausted();
    }
    return block;
}

void* checked_memdup(const void* bytes, size_t count) {
    void* copy = checked_malloc(count);
    if (count != 0) {
        memcpy(copy, bytes, count);
    }
    return copy;
}

char* checked_strdup(const char* text) {
    return static_cast<char*>(checked_memdup(text, strlen(text) + 1));
}
