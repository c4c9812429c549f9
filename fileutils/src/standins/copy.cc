// Stand-in for the copy engine's options record; see copy.h.
#include "copy.h"

#include <unistd.h>

#include <cstring>

#include "fileset.h"
#include "xalloc.h"

namespace {

// Operands are few: the set starts small and grows with them.
constexpr size_t kInitialSetBuckets = 61;

}  // namespace

void copy_options_defaults(CopyOptions* options) {
    memset(options, 0, sizeof *options);
    bool root = geteuid() == 0;
    options->chown_privileged = root;
    options->owner_privileged = root;
}

void copy_dest_set_create(CopyOptions* options) {
    options->dest_set = chash_create(kInitialSetBuckets, nullptr, fileset_hash_name_ino,
                                     fileset_equal_by_entry, fileset_entry_free);
    if (options->dest_set == nullptr) {
        die_memory_exhausted();
    }
}
