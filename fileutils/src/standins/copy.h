// Stand-in for the copy engine: the options record install fills for the
// whole run, its defaults and the destination identity set.  Copying itself
// comes with the engine; this file goes away then.
#pragma once

#include <sys/types.h>

#include "backup_name.h"
#include "chash.h"

enum DerefMode : int { deref_never = 2, deref_command_line = 3, deref_always = 4 };
enum OverwriteMode : int {
    overwrite_always = 1,
    overwrite_never = 2,
    overwrite_ask = 3,
    overwrite_unspecified = 4,
};
enum SparseMode : int { SPARSE_NEVER = 1, SPARSE_AUTO = 2, SPARSE_ALWAYS = 3 };
enum ReflinkMode : int { REFLINK_NEVER = 0, REFLINK_AUTO = 1, REFLINK_ALWAYS = 2 };

struct CopyOptions {
    BackupType backup_type;
    DerefMode deref_mode;
    OverwriteMode overwrite_mode;
    SparseMode sparse_mode;
    mode_t new_file_mode;
    bool specials_as_regular;
    bool unlink_before_open;
    bool unlink_after_failed_open;
    bool hard_link;
    bool move;
    bool chown_privileged;
    bool owner_privileged;
    bool stay_on_file_system;
    bool preserve_owner;
    bool preserve_mode;
    bool preserve_timestamps;
    bool reset_mode_to_umask;
    bool preserve_links;
    bool copy_data;
    bool fail_on_preserve_error;
    bool preserve_context;
    bool fail_on_context_error;
    bool preserve_xattrs;
    bool fail_on_xattr_error;
    bool quiet_unsupported;
    bool recursive;
    bool use_new_file_mode;
    bool symbolic_link;
    bool update;
    bool verbose;
    bool stdin_is_tty;
    bool write_through_dangling_link;
    ReflinkMode reflink_mode;
    ChainHashTable* dest_set;
    ChainHashTable* src_set;
};

// Clears the record; the two privilege flags say whether we run as root.
void copy_options_defaults(CopyOptions* options);
// Makes the destination identity set of `options`.
void copy_dest_set_create(CopyOptions* options);
