// Identity sets; see fileset.h.
#include "fileset.h"

#include <cstdlib>
#include <cstring>

#include "fname.h"
#include "xalloc.h"

namespace {

const FileIdentity* identity(const void* entry) {
    return static_cast<const FileIdentity*>(entry);
}

bool same_file(const FileIdentity* a, const FileIdentity* b) {
    return a->st_ino == b->st_ino && a->st_dev == b->st_dev;
}

}  // namespace

void fileset_record(ChainHashTable* set, const char* name, const struct stat* st) {
    if (set == nullptr) {
        return;
    }
    auto* entry = static_cast<FileIdentity*>(checked_malloc(sizeof(FileIdentity)));
    entry->name = checked_strdup(name);
    entry->st_ino = st->st_ino;
    entry->st_dev = st->st_dev;
    void* stored = chash_insert(set, entry);
    if (stored == nullptr) {
        die_memory_exhausted();
    }
    if (stored != entry) {
        fileset_entry_free(entry);
    }
}

bool fileset_seen(const ChainHashTable* set, const char* name, const struct stat* st) {
    if (set == nullptr) {
        return false;
    }
    FileIdentity key = {const_cast<char*>(name), st->st_ino, st->st_dev};
    return chash_lookup(set, &key) != nullptr;
}

size_t fileset_hash_name_ino(const void* entry, size_t bucket_count) {
    const FileIdentity* id = identity(entry);
    return (chash_string_hash_rot9(id->name, bucket_count) ^ id->st_ino) % bucket_count;
}

size_t fileset_hash_ino(const void* entry, size_t bucket_count) {
    return identity(entry)->st_ino % bucket_count;
}

bool fileset_equal_by_entry(const void* a, const void* b) {
    return same_file(identity(a), identity(b)) &&
           fname_same_entry(identity(a)->name, identity(b)->name);
}

bool fileset_equal_by_name(const void* a, const void* b) {
    return same_file(identity(a), identity(b)) && strcmp(identity(a)->name, identity(b)->name) == 0;
}

void fileset_entry_free(void* entry) {
    auto* id = static_cast<FileIdentity*>(entry);
    free(id->name);
    free(id);
}
