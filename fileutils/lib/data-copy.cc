// Data copy with holes; see data-copy.h.
#include "data-copy.h"

#include <error.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "extent-scan.h"
#include "fd-util.h"
#include "full-io.h"
#include "i18n.h"
#include "quote.h"
#include "xalloc.h"

namespace {

constexpr size_t kDefaultBlockSize = 8192;
// Block sizes outside this range are not believed.
constexpr size_t kSmallestIoBlock = 65536;
constexpr size_t kLargestIoBlock = size_t{1} << 61;
// Buffers are aligned to pages (and to words), with room for the sentinel.
constexpr size_t kWordAlignment = 8;
// The zero source: 64 KiB allocated on first use, or a small static block
// for the rest of the run when that allocation fails.
constexpr size_t kZeroBufferSize = 65536;
constexpr size_t kFallbackZeroSize = 1024;

const char* zero_source(size_t* size) {
    static const char* zeros = nullptr;
    static size_t zeros_size = 0;
    static const char fallback[kFallbackZeroSize] = {};
    if (zeros == nullptr) {
        zeros = static_cast<const char*>(calloc(kZeroBufferSize, 1));
        zeros_size = kZeroBufferSize;
        if (zeros == nullptr) {
            zeros = fallback;
            zeros_size = sizeof fallback;
        }
    }
    *size = zeros_size;
    return zeros;
}

// Whether the `size` bytes at `buf` are all zero.  A 1 after them stops the
// scan, so the loops need no bound: whole words first, then bytes.
bool is_all_zero(char* buf, size_t size) {
    buf[size] = 1;
    const char* p = buf;
    uint64_t word;
    for (;; p += sizeof word) {
        memcpy(&word, p, sizeof word);
        if (word != 0) {
            break;
        }
    }
    while (*p == 0) {
        ++p;
    }
    return p == buf + size;
}

void report(int errnum, const char* format, const char* name) {
    error(0, errnum, format, quote_for_message(name));
}

bool seek_or_report(int fd, off_t offset, int whence, const char* name) {
    if (lseek(fd, offset, whence) < 0) {
        report(errno, _("cannot lseek %s"), name);
        return false;
    }
    return true;
}

}  // namespace

size_t blocksize_lcm(size_t a, size_t b, size_t cap) {
    auto at_most_cap = [cap](size_t n) { return n < cap ? n : cap; };
    if (a == 0) {
        return at_most_cap(b == 0 ? kDefaultBlockSize : b);
    }
    if (b == 0) {
        return at_most_cap(a);
    }
    size_t x = a;
    size_t y = b;
    while (y != 0) {
        size_t r = x % y;
        x = y;
        y = r;
    }
    size_t first = a / x;
    size_t lcm = first * b;
    if (lcm / b != first || lcm > cap) {
        return at_most_cap(a);
    }
    return lcm;
}

size_t io_block_size(const struct stat* st) {
    auto size = static_cast<size_t>(st->st_blksize);
    return kSmallestIoBlock <= size && size <= kLargestIoBlock ? size : kSmallestIoBlock;
}

size_t copy_buffer_size(const struct stat* src, const struct stat* dst, bool make_holes) {
    size_t buf_size = io_block_size(dst);
    if (make_holes) {
        return buf_size;
    }
    size_t alignment = blocksize_lcm(static_cast<size_t>(getpagesize()), kWordAlignment, SIZE_MAX);
    size_t slop = alignment + kWordAlignment - 1;
    size_t cap = static_cast<size_t>(INT64_MAX) - slop;
    size_t blcm = blocksize_lcm(io_block_size(src), buf_size, cap);
    if (S_ISREG(src->st_mode) && src->st_size >= 0 &&
        static_cast<size_t>(src->st_size) < buf_size) {
        buf_size = static_cast<size_t>(src->st_size) + 1;
    }
    // Round up to a multiple of the lcm; past the cap (or wrapping), the lcm.
    size_t rounded = buf_size + blcm - 1;
    rounded = rounded < buf_size ? 0 : rounded - rounded % blcm;
    return rounded == 0 || rounded > cap ? blcm : rounded;
}

bool copy_regular_data(int src_fd, int dst_fd, const struct stat* src, const struct stat* dst,
                       SparseMode sparse_mode, const char* src_name, const char* dst_name) {
    constexpr size_t kSectorSize = 512;
    advise_fd(src_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    bool sparse = false;
    bool make_holes = false;
    if (S_ISREG(dst->st_mode)) {
        sparse = S_ISREG(src->st_mode) &&
                 src->st_blocks < src->st_size / static_cast<off_t>(kSectorSize);
        make_holes = sparse_mode == SPARSE_ALWAYS || (sparse_mode == SPARSE_AUTO && sparse);
    }
    size_t buf_size = copy_buffer_size(src, dst, make_holes);
    size_t alignment = blocksize_lcm(static_cast<size_t>(getpagesize()), kWordAlignment, SIZE_MAX);
    size_t slop = alignment + kWordAlignment - 1;
    auto* block = static_cast<char*>(checked_malloc(buf_size + slop));
    auto address = reinterpret_cast<uintptr_t>(block);
    char* buf = block + (alignment - address % alignment) % alignment;

    bool ok = false;
    bool need_normal_copy = !sparse;
    if (sparse) {
        ok = copy_extents(src_fd, dst_fd, buf, buf_size, src->st_size, sparse_mode, src_name,
                          dst_name, &need_normal_copy);
    }
    if (need_normal_copy) {
        int64_t total_read;
        bool last_write_made_hole;
        ok = copy_data_loop(src_fd, dst_fd, buf, buf_size, make_holes, src_name, dst_name,
                            UINT64_MAX, &total_read, &last_write_made_hole);
        if (ok && last_write_made_hole && ftruncate(dst_fd, total_read) != 0) {
            report(errno, _("failed to extend %s"), dst_name);
            ok = false;
        }
    }
    free(block);
    return ok;
}

bool copy_fill_zeros(int fd, uint64_t count) {
    size_t zeros_size;
    const char* zeros = zero_source(&zeros_size);
    while (count > 0) {
        size_t n = count < zeros_size ? static_cast<size_t>(count) : zeros_size;
        if (write_fully(fd, zeros, n) != n) {
            return false;
        }
        count -= n;
    }
    return true;
}

bool copy_data_loop(int src_fd, int dst_fd, char* buf, size_t buf_size, bool make_holes,
                    const char* src_name, const char* dst_name, uint64_t max_read,
                    int64_t* total_read, bool* last_write_made_hole) {
    *last_write_made_hole = false;
    *total_read = 0;
    while (max_read > 0) {
        size_t want = max_read < buf_size ? static_cast<size_t>(max_read) : buf_size;
        ssize_t n_read = read(src_fd, buf, want);
        if (n_read < 0) {
            if (errno == EINTR) {
                continue;
            }
            report(errno, _("reading %s"), src_name);
            return false;
        }
        if (n_read == 0) {
            break;
        }
        auto n = static_cast<size_t>(n_read);
        max_read -= n;
        *total_read += n_read;
        bool hole = make_holes && is_all_zero(buf, n);
        if (hole) {
            if (!seek_or_report(dst_fd, static_cast<off_t>(n), SEEK_CUR, dst_name)) {
                return false;
            }
        } else if (write_fully(dst_fd, buf, n) != n) {
            report(errno, _("writing %s"), dst_name);
            return false;
        }
        *last_write_made_hole = hole;
    }
    return true;
}

bool copy_extents(int src_fd, int dst_fd, char* buf, size_t buf_size, int64_t src_size,
                  SparseMode sparse_mode, const char* src_name, const char* dst_name,
                  bool* need_normal_copy) {
    ExtentScan scan;
    extent_scan_start(src_fd, &scan);
    *need_normal_copy = false;
    bool wrote_hole_at_eof = true;
    uint64_t last_start = 0;
    uint64_t last_length = 0;
    int64_t dest_pos = 0;
    do {
        if (!extent_scan_read(&scan)) {
            extent_scan_free(&scan);
            if (scan.hit_final_extent) {
                break;
            }
            if (scan.initial_scan_failed) {
                *need_normal_copy = true;
                return false;
            }
            report(errno, _("%s: failed to get extents info"), src_name);
            return false;
        }
        for (uint32_t i = 0; i < scan.ei_count; ++i) {
            uint64_t start = scan.ext_info[i].ext_logical;
            uint64_t length = scan.ext_info[i].ext_length;
            wrote_hole_at_eof = false;
            uint64_t hole = start - last_start - last_length;
            if (hole != 0) {
                if (!seek_or_report(src_fd, static_cast<off_t>(start), SEEK_SET, src_name)) {
                    extent_scan_free(&scan);
                    return false;
                }
                if (sparse_mode == SPARSE_NEVER) {
                    if (!copy_fill_zeros(dst_fd, hole)) {
                        report(errno, _("%s: write failed"), dst_name);
                        extent_scan_free(&scan);
                        return false;
                    }
                } else {
                    if (!seek_or_report(dst_fd, static_cast<off_t>(start), SEEK_SET, dst_name)) {
                        extent_scan_free(&scan);
                        return false;
                    }
                    wrote_hole_at_eof = true;
                }
            }
            int64_t n_read;
            if (!copy_data_loop(src_fd, dst_fd, buf, buf_size, sparse_mode == SPARSE_ALWAYS,
                                src_name, dst_name, length, &n_read, &wrote_hole_at_eof)) {
                extent_scan_free(&scan);
                return false;
            }
            dest_pos = static_cast<int64_t>(start) + n_read;
            if (dest_pos == src_size) {
                // Extents past the size (preallocated space) are not data.
                scan.hit_final_extent = true;
                break;
            }
            last_start = start;
            last_length = length;
        }
        extent_scan_free(&scan);
    } while (!scan.hit_final_extent);

    if (dest_pos < src_size || wrote_hole_at_eof) {
        bool extended = sparse_mode != SPARSE_NEVER
                            ? ftruncate(dst_fd, src_size) == 0
                            : copy_fill_zeros(dst_fd, static_cast<uint64_t>(src_size - dest_pos));
        if (!extended) {
            report(errno, _("failed to extend %s"), dst_name);
            return false;
        }
    }
    return true;
}
