// The copy engine: copies one file-system object to a destination name under
// a record of options, recursing into directories.  It decides what to do
// with an existing destination (same-file detection, update check, prompts,
// backups, removal), records the names it created so a later operand cannot
// overwrite them, keeps hard links between sources as hard links between
// copies, creates the destination by type, and carries over times, owner,
// extended attributes, security context and permissions.  A failed copy puts
// back the backup it made.  Every failure is reported here; callers only look
// at the result.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "backup_name.h"
#include "chash.h"
#include "data-copy.h"

enum DerefMode : int { deref_never = 2, deref_command_line = 3, deref_always = 4 };
enum OverwriteMode : int {
    overwrite_always = 1,
    overwrite_never = 2,
    overwrite_ask = 3,
    overwrite_unspecified = 4,
};
enum ReflinkMode : int { REFLINK_NEVER = 0, REFLINK_AUTO = 1, REFLINK_ALWAYS = 2 };

struct CopyOptions {
    BackupType backup_type;
    DerefMode deref_mode;
    OverwriteMode overwrite_mode;
    SparseMode sparse_mode;
    mode_t new_file_mode;      // given to copies when use_new_file_mode is on
    bool specials_as_regular;  // read every non-directory, non-link source as data
    bool unlink_before_open;   // remove an existing non-directory destination first
    bool unlink_after_failed_open;
    bool hard_link;
    bool move;
    bool chown_privileged;  // may give files to any owner
    bool owner_privileged;  // may change other users' files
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
    ChainHashTable* dest_set;  // destinations created for command-line operands
    ChainHashTable* src_set;   // command-line sources already copied
};

// Clears the record; the two privilege flags say whether we run as root.
void copy_options_defaults(CopyOptions* options);
// Makes the destination (name and inode) and source (inode) identity sets of
// `options`; running out of memory ends the program.
void copy_dest_set_create(CopyOptions* options);
void copy_src_set_create(CopyOptions* options);

// Copies `src` to `dst`.  `dst_known_absent` says the caller knows no `dst`
// exists.  `*copy_into_self` is set when a directory would be copied into
// itself; `*rename_done` (may be nullptr) when a move was made by rename or
// needed no copy.  Invalid option combinations abort.  False after the
// failure has been reported (and a backup put back).
bool copy_toplevel(const char* src, const char* dst, bool dst_known_absent,
                   const CopyOptions* options, bool* copy_into_self, bool* rename_done);

// The regular-file step of the engine: copies the data of `src` (whose stat
// record the engine took as `src_sb`) to `dst` and sets its attributes
// through the open descriptors.  `dst_mode` is the source's permission bits,
// `omitted` the bits withheld at creation; `*new_dst` says `dst` is known
// not to exist and is set when it was created.  A source whose inode is not
// the one in `src_sb` is skipped.  False after reporting the failure.
bool copy_regular(const char* src, const char* dst, const CopyOptions* options, mode_t dst_mode,
                  mode_t omitted, bool* new_dst, const struct stat* src_sb);

// Shared with the regular-file step.
// Gives `dst` (open as `fd`, or by name when fd is -1) the source's owner.
// 1 done, 0 a failure that is tolerated, -1 a failure that fails the copy.
int copy_set_ownership(const CopyOptions* options, const char* dst, int fd,
                       const struct stat* src_sb, bool new_dst, const struct stat* dst_sb);
// Copies extended attributes; false when the copy call failed.
bool copy_xattrs(const char* src, int src_fd, const char* dst, int dst_fd,
                 const CopyOptions* options);
// The process umask, asked once.
mode_t copy_umask_once();
// Resets the file creation context; a failure ends the program.
void copy_restore_create_context();
// Whether a context failure with `errnum` is reported: always when the data
// is not copied or such failures fail the copy, else unless it only means
// "not supported" or `quiet_unsupported` is on.
bool copy_context_failure_reported(const CopyOptions* options, int errnum);
// True when an error number only says the file system lacks the feature.
bool copy_error_is_unsupported(int errnum);
