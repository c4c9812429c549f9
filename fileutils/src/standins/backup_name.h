// Stand-in for the backup-name unit: the backup kinds, the process-wide
// suffix and the choice of a kind from a control word, which install's
// command line needs now.  The names of backup files come with the unit
// itself; this file goes away then.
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
