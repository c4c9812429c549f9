// Moving the bytes of a regular-file copy: the read/write loop that can turn
// all-zero blocks into holes, the extent-by-extent copy of sparse sources
// (holes are skipped without being read), zero filling, and the buffer size
// rule.  Every failure is reported here (one message naming the file and the
// system error), so callers only look at the result.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

enum SparseMode : int {
    SPARSE_NEVER = 1,   // write every byte; holes become zeros
    SPARSE_AUTO = 2,    // keep the holes of sparse sources
    SPARSE_ALWAYS = 3,  // also turn all-zero blocks into holes
};

// The least common multiple of two block sizes, within `cap`: a zero size
// gives the other (8192 when both are 0), an lcm above `cap` or overflowing
// gives `a`; always at most `cap`.
size_t blocksize_lcm(size_t a, size_t b, size_t cap);

// The I/O block size of a file: its st_blksize when that lies in 65536 to
// 2^61, else 65536.
size_t io_block_size(const struct stat* st);

// The buffer size of a copy: the destination's I/O block size; without
// `make_holes` it is made a multiple of both files' block sizes (within
// reason) and, for a regular source smaller than it, just big enough for the
// whole source plus one byte before that rounding.
size_t copy_buffer_size(const struct stat* src, const struct stat* dst, bool make_holes);

// Moves the data of a regular-file copy from `src_fd` to `dst_fd` (both
// open, at offset 0; `src` and `dst` their stat records): chooses the
// buffer, decides whether holes are made, copies sparse sources through the
// extent map (falling back to the read/write loop where there is none), and
// gives the copy the source's size.  False after reporting the failure.
bool copy_regular_data(int src_fd, int dst_fd, const struct stat* src, const struct stat* dst,
                       SparseMode sparse_mode, const char* src_name, const char* dst_name);

// Writes `count` zero bytes to `fd`; false on a short write (errno set).
bool copy_fill_zeros(int fd, uint64_t count);

// Copies up to `max_read` bytes (or to end of file) from `src_fd` to
// `dst_fd` through `buf`.  `buf` must have at least 8 spare bytes after
// `buf_size` for the sentinel of the zero scan.  With `make_holes`, all-zero
// blocks are skipped with lseek.  `*total_read` is the bytes read and
// `*last_write_made_hole` whether the last block was skipped.  False after
// reporting "reading %s", "writing %s" or "cannot lseek %s".
bool copy_data_loop(int src_fd, int dst_fd, char* buf, size_t buf_size, bool make_holes,
                    const char* src_name, const char* dst_name, uint64_t max_read,
                    int64_t* total_read, bool* last_write_made_hole);

// Copies a sparse source extent by extent and gives the copy the source's
// size.  False after reporting the failure; or false without a message and
// `*need_normal_copy` set when the file system has no extent map (the caller
// then uses copy_data_loop).
bool copy_extents(int src_fd, int dst_fd, char* buf, size_t buf_size, int64_t src_size,
                  SparseMode sparse_mode, const char* src_name, const char* dst_name,
                  bool* need_normal_copy);
