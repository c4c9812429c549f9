// Test control of the call interposer (interpose.cc): system and library
// calls that the utilities make are answered by the interposer, which passes
// them on unchanged unless a rule says otherwise.  It is linked into the unit
// tests and can be preloaded (LD_PRELOAD) into the built programs; both read
// their rules from the environment variable FU_INTERPOSE, so a program started
// by a test inherits the rules the test set.
//
// Rules, separated by ';':
//   fail:CALL:ERROR[:AFTER[:TIMES[:MATCH]]]
//       CALL fails with errno ERROR (a name such as EINVAL, or a number; "0"
//       makes read/write transfer nothing and return 0) once AFTER matching
//       calls have passed, for TIMES calls (default: every later call).
//       MATCH, when given, limits the rule to calls whose file name contains
//       it, or, for calls on a descriptor, to that descriptor number.
//   watch:CALL     record each call in the log (interpose_log, and the file
//                  named by FU_INTERPOSE_LOG when set)
//   seconds[:MATCH] files whose name contains MATCH (every file when none
//                  is given) behave as on a file system with 1-second times:
//                  the time setters store whole seconds and stat and its
//                  forms show no nanoseconds
//   fiemap:N:overlap  the N-th FIEMAP request (from 0) answers an extra
//                  extent overlapping the final one and reaching beyond it
//   fiemap:N:inside  the N-th FIEMAP request answers an extra extent lying
//                  wholly inside the final one
//   fiemap:N:cut   the N-th FIEMAP request answers only its first extent,
//                  not marked last
//   selinux:N      is_selinux_enabled answers N
//   con:NAME=CTX   getfilecon and its forms answer CTX for NAME ("@empty":
//                  an empty context, result 0; "!ERROR": -1 with that errno);
//                  NAME "*" answers every other name (default: -1 ENOTSUP)
//   match:NAME=CTX matchpathcon answers CTX for NAME (default -1 ENOENT)
//
// CALL names: read write readdir fchdir rename mkdir stat lstat fstat fstatat
// linkat linkat_follow (linkat with AT_SYMLINK_FOLLOW) fcntl dupfd_cloexec
// (fcntl F_DUPFD_CLOEXEC) utimensat utimensat_at (utimensat relative to a
// directory descriptor) futimens futimesat utimes fiemap (the FIEMAP ioctl)
// getfilecon lgetfilecon fgetfilecon setfscreatecon getfscreatecon
// fsetfilecon lsetfilecon setfilecon matchpathcon_init_prefix matchpathcon
// acl_get_file acl_get_fd acl_set_file acl_set_fd acl_delete_def_file
// acl_from_mode.  The ACL calls reach the real libacl, loaded by the
// interposer when the binary does not link it.
// Every call is counted whether watched or not.
#pragma once

#include <string>

// Sets FU_INTERPOSE to `rules` (nullptr or "" removes it) and reloads: counts
// and the log start again from zero.
void interpose_configure(const char* rules);
// interpose_configure(nullptr).
void interpose_reset();
// Calls of `call` (a CALL name) since the last reload.
long interpose_count(const char* call);
// The log lines of watched calls since the last reload, each ending in '\n'.
std::string interpose_log();

// Rules for the lifetime of a scope.
class InterposeScope {
  public:
    explicit InterposeScope(const char* rules) { interpose_configure(rules); }
    ~InterposeScope() { interpose_reset(); }
    InterposeScope(const InterposeScope&) = delete;
    InterposeScope& operator=(const InterposeScope&) = delete;
};
