// Listing a directory into one block of names, and the cached root test.
//
// A name list is one block owned by the caller (free()): each entry name
// followed by its NUL, in the order the directory delivers them, ended by an
// extra NUL (an empty directory gives a block holding one NUL).  "." and ".."
// never appear.
#pragma once

#include <dirent.h>

// The names of an open stream, or nullptr with errno when reading failed
// (nullptr for a null stream).  The stream stays open.  Running out of memory
// ends the program.
char* dirlist_from_stream(DIR* stream);

// dirlist_from_stream, then closedir(); a failed close frees the list and
// gives nullptr with the close's errno.
char* dirlist_from_stream_close(DIR* stream);

// The names of the directory `name` (opened above descriptor 2).
char* dirlist_from_path(const char* name);

// The names of the directory open as `fd`; the descriptor is consumed once
// a stream could be made on it.
char* dirlist_from_fd(int fd);

// True when the effective user is root; asked once and cached.
bool copy_euid_is_root();
