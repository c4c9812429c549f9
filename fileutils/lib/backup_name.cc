// Backup file names; see backup_name.h.
#include "backup_name.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "argmatch.h"
#include "fd-util.h"
#include "fname.h"
#include "xalloc.h"

const char* backup_suffix = "~";

namespace {

// Synonyms share a value; argument matching lists them on one line.
const char* const kControlWords[] = {"none", "off",      "simple", "never", "existing",
                                     "nil",  "numbered", "t",      nullptr};
const BackupType kControlValues[] = {none_backups,     none_backups,     simple_backups,
                                     simple_backups,   existing_backups, existing_backups,
                                     numbered_backups, numbered_backups};

// Every file system allows names this long, so shorter ones need no check.
constexpr size_t kPortableNameMax = 14;
// The limit assumed when the directory's own cannot be asked.
constexpr long kAssumedNameMax = 255;

enum class Outcome { kNew, kSameLength, kLonger };

bool is_digit(char c) {
    return '0' <= c && c <= '9';
}

// The length of the version digits of a numbered backup `entry` of the file
// whose last component is `base` (`base_length` bytes), or 0 when `entry`
// is not one: BASE.~DIGITS~ with DIGITS not starting with 0.
size_t backup_version_length(const char* entry, const char* base, size_t base_length) {
    if (strlen(entry) < base_length + 4 || memcmp(entry, base, base_length) != 0 ||
        entry[base_length] != '.' || entry[base_length + 1] != '~') {
        return 0;
    }
    const char* digits = entry + base_length + 2;
    if (!('1' <= digits[0] && digits[0] <= '9')) {
        return 0;
    }
    size_t length = 1;
    while (is_digit(digits[length])) {
        ++length;
    }
    return digits[length] == '~' && digits[length + 1] == '\0' ? length : 0;
}

// Adds one to the decimal digits ending at `last`.
void increment_digits(std::string& text, size_t last) {
    while (text[last] == '9') {
        text[last--] = '0';
    }
    ++text[last];
}

// Looks for the highest numbered backup of `file` in `dir`; `candidate`
// becomes the next numbered name (FILE.~1~ when there is none).
Outcome scan_numbered(const std::string& file, const std::string& dir, const char* base,
                      size_t base_length, std::string& candidate) {
    candidate = file + ".~1~";
    size_t highest = 1;
    Outcome outcome = Outcome::kNew;
    DIR* stream = opendir_above_stdio(dir.c_str());
    if (stream == nullptr) {
        return outcome;
    }
    const size_t digits_at = file.size() + 2;
    while (const dirent* entry = readdir(stream)) {
        if (entry->d_ino == 0) {
            continue;
        }
        size_t length = backup_version_length(entry->d_name, base, base_length);
        if (length == 0) {
            continue;
        }
        const char* version = entry->d_name + base_length + 2;
        if (length < highest ||
            (length == highest && memcmp(candidate.data() + digits_at, version, length) > 0)) {
            continue;
        }
        bool all_nines = strspn(version, "9") == length;
        candidate = file + ".~" + (all_nines ? "0" : "") + std::string(version, length) + "~";
        increment_digits(candidate, candidate.size() - 2);
        highest = length + (all_nines ? 1 : 0);
        outcome = all_nines ? Outcome::kLonger : Outcome::kSameLength;
    }
    closedir(stream);
    return outcome;
}

// Cuts the last component of `name` to the name limit of `dir`, ending it
// with '~', when it is too long there.
void fit_name_limit(std::string& name, const std::string& dir, const char* file_base) {
    size_t component_at = static_cast<size_t>(fname_last_component(name.c_str()) - name.c_str());
    size_t component_length = name.size() - component_at;
    if (component_length <= kPortableNameMax) {
        return;
    }
    errno = 0;
    long limit = pathconf(dir.c_str(), _PC_NAME_MAX);
    if (limit < 0) {
        if (errno == 0) {
            return;  // no limit
        }
        limit = kAssumedNameMax;
    }
    if (component_length <= static_cast<size_t>(limit)) {
        return;
    }
    size_t keep = strlen(file_base);
    if (keep >= static_cast<size_t>(limit)) {
        keep = static_cast<size_t>(limit) - 1;
    }
    name.replace(component_at, std::string::npos, std::string(file_base, keep) + "~");
}

std::string make_backup_name(const char* file, BackupType type) {
    std::string name = std::string(file) + backup_suffix;
    const char* base = fname_last_component(file);
    std::string dir = std::string(file, static_cast<size_t>(base - file)) + ".";
    if (type != simple_backups) {
        std::string candidate;
        Outcome outcome = scan_numbered(file, dir, base, fname_base_length(base), candidate);
        if (outcome == Outcome::kSameLength) {
            return candidate;
        }
        if (outcome == Outcome::kLonger || type == numbered_backups) {
            name = candidate;
        }
    }
    fit_name_limit(name, dir, base);
    return name;
}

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

char* backup_name_for(const char* file, BackupType type) {
    try {
        std::string name = make_backup_name(file, type);
        return checked_strdup(name.c_str());
    } catch (const std::bad_alloc&) {
        die_memory_exhausted();
    }
}
