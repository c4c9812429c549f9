// Setting a copy's permissions through POSIX access control lists, falling
// back to chmod/fchmod where the file system has no ACLs.  Setting a mode
// removes extended ACL entries, so the mode alone decides access; copying
// permissions copies the source's whole access ACL (and a directory's
// default ACL).  Every operation takes a name and a descriptor; a descriptor
// of -1 means the name is used.
#pragma once

#include <sys/acl.h>
#include <sys/types.h>

// chmod(name, mode) when fd is -1, else fchmod(fd, mode).
int perm_fchmod_or_chmod(const char* name, int fd, mode_t mode);

// Makes the access ACL exactly `mode` (and removes a directory's default ACL
// when `mode` carries S_IFDIR); the set-user-ID, set-group-ID and sticky bits
// are set with chmod afterwards.  0, or -1 with errno.
int perm_set_from_mode(const char* name, int fd, mode_t mode);
// The same, reporting "setting permissions for %s" on failure.
int perm_set_from_mode_msg(const char* name, int fd, mode_t mode);

// Copies the ACLs of `src` to `dst`, which gets `mode` where its file system
// cannot hold them.  0; -2 when the source's ACL cannot be read; -1 when the
// destination cannot be given it (errno set).
int perm_copy_acl(const char* src, int src_fd, const char* dst, int dst_fd, mode_t mode);
// The same, reporting -2 as the quoted source name with the error and -1 as
// "preserving permissions for %s".
int perm_copy_acl_msg(const char* src, int src_fd, const char* dst, int dst_fd, mode_t mode);

// 1 when `acl` has an entry beyond the owner, group and other entries, 0 when
// not, -1 when an entry cannot be read.
int perm_acl_nontrivial(acl_t acl);
