// The hard-link source map: for each source inode the copy engine has
// copied, the destination name it went to, so that a later source with the
// same inode and device becomes a hard link to that copy.  One map per
// process, made by srcmap_init before the first copy and kept until the end.
#pragma once

#include <sys/types.h>

// Creates the map; running out of memory ends the program.
void srcmap_init();

// Records that the source (ino, dev) was copied to `dest_name` (copied).
// nullptr when this is the first copy of the source; otherwise the earlier
// destination name (owned by the map), the map unchanged.  Running out of
// memory ends the program.
const char* srcmap_remember(const char* dest_name, ino_t ino, dev_t dev);

// The destination name recorded for (ino, dev), or nullptr.
const char* srcmap_lookup(ino_t ino, dev_t dev);

// Removes and frees the entry for (ino, dev), if any.
void srcmap_forget(ino_t ino, dev_t dev);
