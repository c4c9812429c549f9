// Naming a file relative to a directory descriptor through /proc, so that
// directory-relative work needs no change of the working directory.
#pragma once

// Size of the caller's buffer: room for the longest descriptor number and a
// name of up to 4005 bytes.
inline constexpr unsigned kProcFdPathBufferSize = 4032;

// "/proc/self/fd/FD/NAME" in `buffer` (kProcFdPathBufferSize bytes), or in a
// fresh allocation when it needs more (the caller frees a result that is not
// its buffer).  An empty name gives the buffer holding an empty text.
// nullptr when /proc cannot be used (probed once per process) or memory runs
// out.
char* proc_fd_path(char* buffer, int fd, const char* name);
