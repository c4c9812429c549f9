// Identity sets: which (name, inode, device) triples the copy engine has
// handled already.  A set is a ChainHashTable of FileIdentity entries that
// owns them (fileset_entry_free is its data freer).  A null set is allowed
// and makes both operations do nothing.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

#include "chash.h"

struct FileIdentity {
    char* name;  // owned
    ino_t st_ino;
    dev_t st_dev;
};

// Adds (name, st->st_ino, st->st_dev) with a copy of the name; an equal entry
// already stored keeps the set unchanged.  Running out of memory ends the
// program.
void fileset_record(ChainHashTable* set, const char* name, const struct stat* st);

// True when an entry equal to (name, st->st_ino, st->st_dev) is stored.
bool fileset_seen(const ChainHashTable* set, const char* name, const struct stat* st);

// Hasher of the destination set: chash_string_hash_rot9 of the name XOR the
// inode, modulo the bucket count.
size_t fileset_hash_name_ino(const void* entry, size_t bucket_count);
// Hasher of the source set: the inode modulo the bucket count.
size_t fileset_hash_ino(const void* entry, size_t bucket_count);
// Same inode and device, and names naming the same directory entry
// (fname_same_entry, which may stat their directories).
bool fileset_equal_by_entry(const void* a, const void* b);
// Same inode and device, and byte-equal names.
bool fileset_equal_by_name(const void* a, const void* b);
// Frees the name and the entry.
void fileset_entry_free(void* entry);
