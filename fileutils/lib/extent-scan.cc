// FIEMAP extent scanning; see extent-scan.h.  The request is one 4096-byte
// block on the stack: the header and as many extents as fit (72).
#include "extent-scan.h"

#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "xalloc.h"

namespace {

constexpr size_t kRequestBytes = 4096;
constexpr uint32_t kExtentsPerRequest =
    (kRequestBytes - sizeof(struct fiemap)) / sizeof(struct fiemap_extent);
static_assert(kExtentsPerRequest == 72, "FIEMAP request layout");
constexpr uint64_t kLargestOffset = INT64_MAX;

union FiemapRequest {
    struct fiemap header;
    char bytes[kRequestBytes];
};

uint64_t end_of(const ExtentInfo& e) {
    return e.ext_logical + e.ext_length;
}

// Fails the read; a failure of the very first request means the file system
// has no usable map.
bool give_up(ExtentScan* scan) {
    if (scan->scan_start == 0) {
        scan->initial_scan_failed = true;
    }
    return false;
}

}  // namespace

void extent_scan_start(int fd, ExtentScan* scan) {
    *scan = {};
    scan->fd = fd;
    scan->fm_flags = FIEMAP_FLAG_SYNC;
}

void extent_scan_free(ExtentScan* scan) {
    free(scan->ext_info);
    scan->ext_info = nullptr;
    scan->ei_count = 0;
}

bool extent_scan_read(ExtentScan* scan) {
    uint32_t produced = 0;
    size_t last = 0;  // index of the last produced entry
    FiemapRequest request;
    for (;;) {
        memset(&request, 0, sizeof request);
        struct fiemap* map = &request.header;
        map->fm_start = static_cast<uint64_t>(scan->scan_start);
        map->fm_length = FIEMAP_MAX_OFFSET - static_cast<uint64_t>(scan->scan_start);
        map->fm_flags = scan->fm_flags;
        map->fm_extent_count = kExtentsPerRequest;
        if (ioctl(scan->fd, FS_IOC_FIEMAP, map) < 0) {
            return give_up(scan);
        }
        if (map->fm_mapped_extents == 0) {
            scan->hit_final_extent = true;
            return scan->scan_start != 0;
        }
        assert(scan->ei_count <= UINT32_MAX - map->fm_mapped_extents);
        scan->ei_count += map->fm_mapped_extents;
        scan->ext_info = static_cast<ExtentInfo*>(
            checked_realloc(scan->ext_info, scan->ei_count * sizeof(ExtentInfo)));
        for (uint32_t i = 0; i < map->fm_mapped_extents; ++i) {
            const struct fiemap_extent& fe = map->fm_extents[i];
            assert(fe.fe_logical <= kLargestOffset - fe.fe_length);
            uint64_t start = fe.fe_logical;
            uint64_t length = fe.fe_length;
            for (;;) {
                ExtentInfo* tail = produced > 0 ? &scan->ext_info[last] : nullptr;
                if (tail != nullptr && tail->ext_flags == (fe.fe_flags & ~FIEMAP_EXTENT_LAST) &&
                    end_of(*tail) == start) {
                    tail->ext_length += length;
                    tail->ext_flags = fe.fe_flags;
                    break;
                }
                uint64_t end =
                    tail != nullptr ? end_of(*tail) : static_cast<uint64_t>(scan->scan_start);
                if (start >= end) {
                    last = produced > 0 ? last + 1 : 0;
                    scan->ext_info[last] = {start, length, fe.fe_flags};
                    ++produced;
                    break;
                }
                if (start + length > end) {
                    return give_up(scan);  // overlaps what is mapped already
                }
                // Wholly inside what is mapped: nothing of it is new.
                start = end;
                length = 0;
            }
        }
        if ((scan->ext_info[last].ext_flags & FIEMAP_EXTENT_LAST) != 0) {
            scan->hit_final_extent = true;
            scan->ei_count = produced;
            return true;
        }
        if (produced > kExtentsPerRequest) {
            // The final entry may continue in extents not asked for yet: ask
            // for it again next time, where it can merge with them.
            --produced;
            --last;
            scan->ei_count = produced;
            scan->scan_start = static_cast<int64_t>(end_of(scan->ext_info[last]));
            return true;
        }
        scan->ei_count = produced;
        scan->scan_start = static_cast<int64_t>(end_of(scan->ext_info[last]));
        if (produced >= kExtentsPerRequest) {
            return true;
        }
    }
}
