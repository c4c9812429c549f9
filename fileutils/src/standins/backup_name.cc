// Stand-in for the backup-name unit: choosing the backup kind; see
// backup_name.h.
#include "backup_name.h"

#include <cstdlib>

#include "argmatch.h"

const char* backup_suffix = "~";

namespace {

// Synonyms share a value; argument matching lists them on one line.
const char* const kControlWords[] = {"none", "off",      "simple", "never", "existing",
                                     "nil",  "numbered", "t",      nullptr};
const BackupType kControlValues[] = {none_backups,     none_backups,     simple_backups,
                                     simple_backups,   existing_backups, existing_backups,
                                     numbered_backups, numbered_backups};

}  // namespace

BackupType backup_type_from_word(const char* context, const char* word) {
    if (word == nullptr || *word == '\0') {
        return existing_backups;
    }
    ptrdiff_t index = argpick_or_die(context, word, kControlWords, kControlValues,
                                     sizeof kControlValues[0], argpick_failure_action);
    // Only a failure action that returns gets here with -1: keep the default.
    return index >= 0 ? kControlValues[index] : existing_backups;
}

BackupType backup_type_choose(const char* context, const char* word) {
    if (word != nullptr && *word != '\0') {
        return backup_type_from_word(context, word);
    }
    return backup_type_from_word("$VERSION_CONTROL", getenv("VERSION_CONTROL"));
}
