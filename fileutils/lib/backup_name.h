// Backup file names: the kind of backup chosen by a control word (the
// --backup argument or $VERSION_CONTROL) and the name an existing destination
// is saved under before it is replaced: NAME + suffix ("~" by default) or
// NAME.~N~ with N one more than the highest number already in its directory.
#pragma once

enum BackupType : int {
    none_backups = 0,
    simple_backups = 1,
    existing_backups = 2,  // numbered when numbered backups exist, else simple
    numbered_backups = 3,
};

// Suffix of simple backups; "~" unless install sets another.
extern const char* backup_suffix;

// The kind selected by `word`, or by $VERSION_CONTROL when `word` is missing
// or empty.  An invalid or ambiguous word is reported with `context` and ends
// the program through argpick_failure_action.
BackupType backup_type_choose(const char* context, const char* word);
// The kind `word` names; a missing or empty word is existing_backups.
BackupType backup_type_from_word(const char* context, const char* word);

// A fresh name (caller frees) for the backup of `file` under `type`
// (simple, existing or numbered).  A directory that cannot be read counts as
// holding no numbered backups; a last component longer than the directory's
// name limit is cut and ended with '~'.  Running out of memory ends the
// program.
char* backup_name_for(const char* file, BackupType type);
