// Checked allocation: allocation calls that never hand back an empty result
// for a non-zero request.  When memory runs out the program ends through
// die_memory_exhausted ("memory exhausted", exit_failure_status), so callers
// never test for failure.  Every block returned is owned by the caller and
// released with free().
#pragma once

#include <cstddef>

// Reports "memory exhausted" and exits with exit_failure_status; aborts
// should the reporting return.  Never returns.
[[noreturn]] void die_memory_exhausted();

// A new block of `size` bytes; a size of 0 may give nullptr.
void* checked_malloc(size_t size);
// Resizes `block` (or allocates when nullptr).  Size 0 with a block frees it
// and gives nullptr.
void* checked_realloc(void* block, size_t size);
// Grows an array: with no block and *size 0, *size becomes 128; with a block
// *size grows by half again (ending the program when that would exceed two
// thirds of the address space).  Then checked_realloc to the new *size.
void* checked_grow(void* block, size_t* size);
// checked_malloc, zero-filled.
void* checked_zalloc(size_t size);
// calloc of count elements of size bytes.
void* checked_calloc(size_t count, size_t size);
// A new copy of `count` bytes.
void* checked_memdup(const void* bytes, size_t count);
// A new copy of `text` with its NUL.
char* checked_strdup(const char* text);
