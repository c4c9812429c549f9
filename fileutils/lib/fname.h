// Splitting, joining and comparing file names.  Everything works on bytes;
// '/' is the only separator and a name with no component counts as empty.
// Results that point into a name stay valid as long as the name does; the
// *_alloc results are owned by the caller (free()).
#pragma once

#include <cstddef>

// The last component of `name`: after leading slashes, the start of the last
// run of non-slash bytes that follows a slash, trailing slashes included
// ("a/b/" gives "b/"; "/" gives the empty text at its end).
const char* fname_last_component(const char* name);
inline char* fname_last_component(char* name) {
    return const_cast<char*>(fname_last_component(static_cast<const char*>(name)));
}

// The length of `component` without trailing slashes, but at least 1 when it
// is not empty.
size_t fname_base_length(const char* component);

// The length of the directory part of `name`: up to its last component,
// without the slashes before it, but keeping a leading '/'.
size_t fname_dir_length(const char* name);

// A new text with the directory part of `name`, or "." when that is empty;
// nullptr when memory runs out.
char* fname_dir_alloc(const char* name);
// fname_dir_alloc, ending the program when memory runs out.
char* fname_dir_or_die(const char* name);

// A new text joining `directory` and `name` with exactly one '/' between them
// (none after an empty directory); leading slashes of `name` are dropped.
// `*name_in_result`, when given, points at the name inside the result (at the
// '/' before it when `name` was absolute and the result has that '/').
// nullptr when memory runs out.
char* fname_join_alloc(const char* directory, const char* name, char** name_in_result = nullptr);
// fname_join_alloc, ending the program when memory runs out.
char* fname_join_or_die(const char* directory, const char* name, char** name_in_result = nullptr);

// True when the two names denote the same directory entry: equal last
// components (trailing slashes aside) in directories with the same device and
// inode.  Names with different last components are answered without a stat.
// A directory that cannot be examined ends the program (status 1) with its
// name and the error text.
bool fname_same_entry(const char* a, const char* b);
