// Making directories with their missing ancestors (install -d, install -D).
// The name is walked component by component: each ancestor is made by a
// caller-supplied maker and then entered through the working-directory saver,
// so that long names and concurrent renames of ancestors already made cannot
// redirect the work.  A directory whose owner or special bits change
// afterwards is created with restrictive permissions and then adjusted
// through a descriptor.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "savewd.h"

// Makes the ancestor `component` (the tail of `full_name`, which is cut just
// after it).  0: made (so it must be readable); 1: exists or made, no
// readability demand; -1: failure with errno.
using MakeAncestorFunction = int (*)(const char* full_name, const char* component, void* data);
// Called once after the final directory was created.
using AnnounceFunction = void (*)(const char* full_name, void* data);

// The mode value "none" for mkdir_fix_owner_mode's creation mode.
inline constexpr mode_t kNoCreationMode = static_cast<mode_t>(-1);

// Makes and enters every ancestor of `name` (which is modified while it
// runs).  The offset of the last component (relative to the working directory
// left behind); -1 with errno on failure, `name` then cut after the failing
// ancestor; -2 in the parent after the saver forked.
ptrdiff_t mkdir_ancestors(char* name, SaveWd* wd, MakeAncestorFunction make_ancestor, void* data);

// Makes directory `name` with its ancestors (none are made without a maker)
// and gives it `mode` (the bits of `mode_bits` that matter), `owner` and
// `group` (-1: keep).  An existing directory is accepted silently with
// `accept_existing`, else adjusted.  False after a diagnostic was printed;
// true on success, also in the parent of a forked saver.
bool mkdir_with_parents(char* name, SaveWd* wd, MakeAncestorFunction make_ancestor, void* data,
                        mode_t mode, AnnounceFunction announce, mode_t mode_bits, uid_t owner,
                        gid_t group, bool accept_existing);

// Gives the directory open as `fd` (or named `name` when fd is -1) the owner,
// group and mode; `creation_mode` is kNoCreationMode unless we created it.
// 0, or -1 with errno (ENOTDIR when it is no directory).  `fd` is closed.
int mkdir_fix_owner_mode(int fd, const char* name, mode_t creation_mode, uid_t owner, gid_t group,
                         mode_t mode, mode_t mode_bits);
