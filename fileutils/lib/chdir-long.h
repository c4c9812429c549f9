// Entering a directory whose name is longer than the system's path limit by
// walking it in chunks below that limit, and saving and restoring the
// working directory (as a descriptor, or as the name getcwd gives when no
// descriptor can be had).
#pragma once

// The working directory as saved by cwd_save.
struct SavedCwd {
    int desc;    // -1 when none
    char* name;  // owned, from getcwd; nullptr when none
};

// Changes to `dir`; a name the system finds too long (ENAMETOOLONG, 4096
// bytes or more) is entered chunk by chunk.  The text is modified during the
// call and restored.  0, or -1 with errno and the working directory as it
// was, no descriptor left open.
int chdir_long(char* dir);

// Opens the directory `name` relative to `*cursor` (AT_FDCWD: the working
// directory) and makes it the cursor, closing the old one.  0, or -1 with
// errno and the cursor unchanged.
int cdb_step_into(int* cursor, const char* name);

// Saves the working directory: 0 (as a close-on-exec descriptor, or as its
// name when it cannot be opened), -1 with getcwd's errno when neither works.
int cwd_save(SavedCwd* cwd);
// fchdir to the saved descriptor, or chdir_long to the saved name; 0 or -1.
int cwd_restore(const SavedCwd* cwd);
// Closes the descriptor and frees the name.
void cwd_free(SavedCwd* cwd);

// Report "unable to record current working directory" or "failed to return
// to initial working directory" with the error text and end the program with
// exit_failure_status.
[[noreturn]] void cwd_save_failed(int errnum);
[[noreturn]] void cwd_restore_failed(int errnum);
