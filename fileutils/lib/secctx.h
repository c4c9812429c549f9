// Reading a file's SELinux security context through libselinux, with the two
// answers that mean "no usable context" turned into errors.  The context
// returned is owned by the caller and released with freecon().
#pragma once

// The length of the context stored in `*context`, or -1 with errno:
// EOPNOTSUPP for an empty context and ENODATA for "unlabeled" (in both cases
// the context is freed and `*context` set to nullptr), libselinux's own error
// otherwise.
int secctx_get_path(const char* name, char** context);
// The same for a symbolic link itself.
int secctx_get_link(const char* name, char** context);
// The same for an open descriptor.
int secctx_get_fd(int fd, char** context);
