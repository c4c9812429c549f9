// Making hard links, following a symbolic source even on kernels whose
// linkat() rejects AT_SYMLINK_FOLLOW: the link chain is then resolved here
// and the link made to the final name.
#pragma once

// linkat() with `flags` 0 or AT_SYMLINK_FOLLOW; other bits give EINVAL.
// 0, or -1 with errno (ELOOP for a chain of 20 or more links, the reading
// error of a dangling link, ENOMEM).
int linkat_compat(int source_dir, const char* source, int target_dir, const char* target,
                  int flags);
