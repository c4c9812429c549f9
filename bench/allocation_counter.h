// Counts every heap allocation of a benchmark program: malloc, calloc and
// realloc are wrapped around the C library's own.  Include it in exactly one
// file of the program; read `allocations` before and after the work.
#pragma once

#include <cstddef>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
}

inline unsigned long allocations = 0;

extern "C" void* malloc(size_t size) {
    allocations++;
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
    allocations++;
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* pointer, size_t size) {
    allocations++;
    return __libc_realloc(pointer, size);
}
