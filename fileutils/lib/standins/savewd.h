// Stand-in for the working-directory saver until its own unit lands: the
// saver holds the starting directory open and returns to it; the fork road
// for an unreadable starting directory is not here (saving then fails and
// the next restore reports it).  This file goes away with the real unit.
#pragma once

#include <sys/types.h>

enum SaveWdState : int {
    WD_UNSAVED = 0,
    WD_HELD = 1,
    WD_HELD_AWAY = 2,
    WD_FORKED = 3,
    WD_FAILED = 4,
    WD_FINISHED = 5,
};

struct SaveWd {
    int state;
    union {
        int fd;
        int errnum;
        pid_t child;
    } val;
};

enum SaveWdOptions : int {
    WD_OPEN_NOFOLLOW = 1,
    WD_OPEN_MUST_SUCCEED = 2,
    WD_OPEN_ONLY = 4,
};

int savewd_chdir(SaveWd* wd, const char* dir, int options, int open_result[2]);
int savewd_restore(SaveWd* wd, int status);
int savewd_finish(SaveWd* wd);
int savewd_for_each_name(int count, char** names, int (*action)(char*, SaveWd*, void*), void* data);
