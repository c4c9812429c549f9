// Mapping the extents of a sparse file with the Linux FIEMAP request, in
// batches, so that a copy reads only where the file has data.  Adjacent
// extents with equal flags are merged; an answer with overlapping extents is
// refused (the caller then copies without the map).
#pragma once

#include <cstddef>
#include <cstdint>

struct ExtentInfo {
    uint64_t ext_logical;
    uint64_t ext_length;
    uint32_t ext_flags;  // FIEMAP extent flags; FIEMAP_EXTENT_LAST marks the last
};

struct ExtentScan {
    int fd;
    int64_t scan_start;  // next logical offset to ask for
    uint32_t fm_flags;   // request flags (FIEMAP_FLAG_SYNC)
    uint32_t ei_count;   // valid entries in ext_info
    bool initial_scan_failed;
    bool hit_final_extent;
    ExtentInfo* ext_info;  // owned; released by the caller after each batch
};

// Starts a scan of `fd` from offset 0, asking the kernel to write dirty data
// first.
void extent_scan_start(int fd, ExtentScan* scan);

// Reads the next batch of at most 72 merged extents into scan->ext_info.
// True with entries, or true with hit_final_extent set at the end; false when
// the request fails (initial_scan_failed set when it was the very first), for
// a file without any extent, or for overlapping extents.  Running out of
// memory ends the program.
bool extent_scan_read(ExtentScan* scan);

// Releases the batch: the array goes, ei_count becomes 0.
void extent_scan_free(ExtentScan* scan);
