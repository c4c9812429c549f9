// File-name operations; see fname.h.
#include "fname.h"

#include <error.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "xalloc.h"

namespace {

constexpr char kSlash = '/';

bool is_slash(char c) {
    return c == kSlash;
}

// The name without its leading slashes.
const char* relative_suffix(const char* name) {
    while (is_slash(*name)) {
        ++name;
    }
    return name;
}

}  // namespace

const char* fname_last_component(const char* name) {
    const char* base = relative_suffix(name);
    bool saw_slash = false;
    for (const char* p = base; *p != '\0'; ++p) {
        if (is_slash(*p)) {
            saw_slash = true;
        } else if (saw_slash) {
            base = p;
            saw_slash = false;
        }
    }
    return base;
}

size_t fname_base_length(const char* component) {
    size_t length = strlen(component);
    while (length > 1 && is_slash(component[length - 1])) {
        --length;
    }
    return length;
}

size_t fname_dir_length(const char* name) {
    size_t prefix = is_slash(name[0]) ? 1 : 0;
    size_t length = static_cast<size_t>(fname_last_component(name) - name);
    while (prefix < length && is_slash(name[length - 1])) {
        --length;
    }
    return length;
}

char* fname_dir_alloc(const char* name) {
    size_t length = fname_dir_length(name);
    bool append_dot = length == 0;
    auto* result = static_cast<char*>(malloc(length + append_dot + 1));
    if (result == nullptr) {
        return nullptr;
    }
    memcpy(result, name, length);
    if (append_dot) {
        result[length++] = '.';
    }
    result[length] = '\0';
    return result;
}

char* fname_dir_or_die(const char* name) {
    char* result = fname_dir_alloc(name);
    if (result == nullptr) {
        die_memory_exhausted();
    }
    return result;
}

char* fname_join_alloc(const char* directory, const char* name, char** name_in_result) {
    const char* dir_base = fname_last_component(directory);
    size_t dir_base_length = fname_base_length(dir_base);
    size_t dir_length = static_cast<size_t>(dir_base - directory) + dir_base_length;
    size_t separator = dir_base_length != 0 && !is_slash(dir_base[dir_base_length - 1]) ? 1 : 0;
    const char* base = relative_suffix(name);
    size_t base_length = strlen(base);

    auto* result = static_cast<char*>(malloc(dir_length + separator + base_length + 1));
    if (result == nullptr) {
        return nullptr;
    }
    memcpy(result, directory, dir_length);
    char* p = result + dir_length;
    *p = kSlash;
    p += separator;
    if (name_in_result != nullptr) {
        // An absolute name is pointed at by the slash before it, when the
        // result has one (an empty directory gives none).
        *name_in_result = p - (is_slash(name[0]) && p > result ? 1 : 0);
    }
    memcpy(p, base, base_length);
    p[base_length] = '\0';
    return result;
}

char* fname_join_or_die(const char* directory, const char* name, char** name_in_result) {
    char* result = fname_join_alloc(directory, name, name_in_result);
    if (result == nullptr) {
        die_memory_exhausted();
    }
    return result;
}

bool fname_same_entry(const char* a, const char* b) {
    const char* a_base = fname_last_component(a);
    const char* b_base = fname_last_component(b);
    size_t a_length = fname_base_length(a_base);
    size_t b_length = fname_base_length(b_base);
    if (a_length != b_length || memcmp(a_base, b_base, a_length) != 0) {
        return false;
    }
    char* a_dir = fname_dir_or_die(a);
    char* b_dir = fname_dir_or_die(b);
    struct stat a_stat;
    struct stat b_stat;
    if (stat(a_dir, &a_stat) != 0) {
        error(EXIT_FAILURE, errno, "%s", a_dir);
    }
    if (stat(b_dir, &b_stat) != 0) {
        error(EXIT_FAILURE, errno, "%s", b_dir);
    }
    bool same = a_stat.st_ino == b_stat.st_ino && a_stat.st_dev == b_stat.st_dev;
    free(a_dir);
    free(b_dir);
    return same;
}
