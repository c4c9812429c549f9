// Directory lists; see dirlist.h.
#include "dirlist.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fd-util.h"
#include "xalloc.h"

namespace {

constexpr size_t kFirstListSize = 512;

// "", "." and ".." are not entries a caller wants to see.
bool is_listed(const char* name) {
    size_t end = name[0] != '.' ? 0 : name[1] != '.' ? 1 : 2;
    return name[end] != '\0';
}

}  // namespace

char* dirlist_from_stream(DIR* stream) {
    if (stream == nullptr) {
        return nullptr;
    }
    size_t allocated = kFirstListSize;
    size_t used = 0;
    auto* names = static_cast<char*>(checked_malloc(allocated));
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(stream);
        if (entry == nullptr) {
            break;
        }
        if (!is_listed(entry->d_name)) {
            continue;
        }
        size_t entry_size = strlen(entry->d_name) + 1;
        if (used + entry_size < used) {
            die_memory_exhausted();
        }
        if (allocated <= used + entry_size) {
            do {
                if (2 * allocated < allocated) {
                    die_memory_exhausted();
                }
                allocated *= 2;
            } while (allocated <= used + entry_size);
            names = static_cast<char*>(checked_realloc(names, allocated));
        }
        memcpy(names + used, entry->d_name, entry_size);
        used += entry_size;
    }
    names[used] = '\0';
    if (errno != 0) {
        int saved = errno;
        free(names);
        errno = saved;
        return nullptr;
    }
    return names;
}

char* dirlist_from_stream_close(DIR* stream) {
    if (stream == nullptr) {
        return nullptr;
    }
    char* names = dirlist_from_stream(stream);
    int saved = errno;
    if (closedir(stream) != 0) {
        saved = errno;
        free(names);
        names = nullptr;
    }
    errno = saved;
    return names;
}

char* dirlist_from_path(const char* name) {
    return dirlist_from_stream_close(opendir_above_stdio(name));
}

char* dirlist_from_fd(int fd) {
    DIR* stream = fdopendir(fd);
    return dirlist_from_stream_close(stream);
}

bool copy_euid_is_root() {
    static const bool is_root = geteuid() == 0;
    return is_root;
}
