// Saving the working directory while install works in the directories it
// makes, and coming back before the next relative operand.  The starting
// directory is held open as a descriptor; when it cannot be opened (no read
// permission, a stale network handle) the work for each operand that needs a
// directory change is done in a forked child while the parent waits, so the
// parent never leaves the starting directory.
#pragma once

#include <sys/types.h>
#include <cstdint>

enum SaveWdState : int32_t {
    WD_UNSAVED = 0,    // nothing saved; still in the starting directory
    WD_HELD = 1,       // starting directory held as val.fd, still current
    WD_HELD_AWAY = 2,  // held as val.fd, the process changed away
    WD_FORKED = 3,     // work delegated to a child (val.child)
    WD_FAILED = 4,     // saving failed with val.errnum
    WD_FINISHED = 5,   // released; no restore possible
};

// Options of savewd_chdir.
enum : int {
    WD_OPEN_NOFOLLOW = 1,      // open the target first, not following a final link
    WD_OPEN_MUST_SUCCEED = 2,  // an EACCES opening is an error
    WD_OPEN_ONLY = 4,          // once opened, do not change directory
};

// Starts zeroed (WD_UNSAVED).
struct SaveWd {
    int32_t state;
    union {
        int32_t fd;      // WD_HELD, WD_HELD_AWAY
        int32_t errnum;  // WD_FAILED
        pid_t child;     // WD_FORKED: -1 none, 0 in the child, > 0 in the parent
    } val;
};

// Changes to `dir`, saving the starting directory first.  0 changed (or only
// opened, with WD_OPEN_ONLY); -1 with errno; -2 in the parent after a fork
// (the child does the work: go on to savewd_restore).  With `open_result`,
// the target is always opened first and open_result receives the descriptor
// (or -1, owned by the caller from then on) and the errno of the opening.
int savewd_chdir(SaveWd* wd, const char* dir, int options, int open_result[2]);

// Returns to the starting directory.  0 back (or nothing to do); -1 with
// errno when returning is impossible (the saver then stays failed).  A forked
// child flushes standard output and ends here with `status` (1 and "write
// error" when the flush fails); the parent waits for it, raises the signal
// that killed it if any, and returns its exit status.
int savewd_restore(SaveWd* wd, int status);

// Releases the held descriptor (the close result, else 0); the saver becomes
// WD_FINISHED.
int savewd_finish(SaveWd* wd);

// Runs `action` on each of the `count` names with one saver and returns the
// largest status.  The saver is restored before each relative name but the
// first, and finished before the last relative name, so the last operands run
// in the process itself.
int savewd_for_each_name(int count, char* const* names,
                         int (*action)(char* name, SaveWd* wd, void* data), void* data);
