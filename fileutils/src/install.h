// The install program's settings, read by main and by the installing of each
// file: modes, owner and group, stripping, comparison and SELinux context
// handling.  They are set once from the command line before any operand is
// handled.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "copy.h"

// Permission bits given to every installed file.
extern mode_t install_file_mode;
// Mode of directories made by -d, and which of its bits were given explicitly.
extern mode_t install_dir_mode;
extern mode_t install_dir_mode_bits;
// The -o and -g arguments (nullptr when not given) and the ids they resolve to
// (0xffffffff: no change).
extern const char* install_owner_name;
extern const char* install_group_name;
extern uid_t install_owner_id;
extern gid_t install_group_id;
extern bool install_strip;
extern const char* install_strip_program;
extern bool install_dirs_only;
extern bool install_compare;
extern bool install_selinux_enabled;
// Give each installed file the default SELinux context of its path.
extern bool install_default_context;

// Installs `source` as `dest` under `options`; false after a diagnostic.
bool install_one_file(const char* source, const char* dest, const CopyOptions* options);
