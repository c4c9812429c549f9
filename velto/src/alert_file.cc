// The alert event record and the plain-text alert file.
#include "alert_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "messages_alloc.h"

time_t (*alert_file_clock)(time_t*) = time;
uint16_t event_counter = 0;
AlertFileSettings (*alert_file_settings)() = nullptr;

namespace {

// Read and write for all, less the configured umask.
constexpr mode_t kAlertFileMode = 0666;
// Rolls within one second a name can take: ".000001" to ".999999".
constexpr unsigned kMaxRollSequence = 999999;

const char* LogDir() {
    return alert_file_settings().log_dir;
}

// Every alert file gets the mode the configured umask gives, whether it is
// made before start-up sets that umask or after (by a roll).
mode_t AlertFileMode() {
    return kAlertFileMode & ~static_cast<mode_t>(alert_file_settings().file_mask);
}

// An existing alert file must be a regular file of one name: a FIFO would
// stop the start, a second hard link would let a planted name receive the
// appends.  A character device (/dev/null to discard alerts) is written as
// it is.  Fatal otherwise.
void CheckExistingAlertFile(const char* path, const struct stat& status) {
    if (S_ISCHR(status.st_mode)) {
        return;
    }
    if (!S_ISREG(status.st_mode)) {
        ReportFatal("OpenAlertFile() => alert file %s is not a regular file; refusing it\n", path);
    }
    if (status.st_nlink != 1) {
        ReportFatal(
            "OpenAlertFile() => alert file %s has %lu hard links; refusing to append to it\n", path,
            static_cast<unsigned long>(status.st_nlink));
    }
}

}  // namespace

void InitEvent(AlertEvent* event, uint32_t generator, uint32_t signature, uint32_t revision,
               uint32_t classification, uint32_t priority, uint32_t reference) {
    event->sig_generator = generator;
    event->sig_id = signature;
    event->sig_rev = revision;
    event->classification = classification;
    event->priority = priority;
    event_counter++;
    event->event_id = event_counter | alert_file_settings().event_id_base;
    event->event_reference = reference != 0 ? reference : event->event_id;
    event->ref_time_sec = 0;
}

void ResolveAlertFilePath(const char* name, char* path, size_t size) {
    const char* alert_file = alert_file_settings().alert_file;
    int cut;
    if (name != nullptr) {
        cut = BoundedPrintf(path, size, "%s", name);
    } else if (alert_file != nullptr && alert_file[0] == '/') {
        // The driver resolves the configured name against the log directory
        // once; prefixing it again would name a file that does not exist.
        cut = BoundedPrintf(path, size, "%s", alert_file);
    } else if (alert_file != nullptr) {
        cut = BoundedPrintf(path, size, "%s/%s", LogDir(), alert_file);
    } else {
        cut = BoundedPrintf(path, size, "%s/alert", LogDir());
    }
    if (cut != 0) {
        ReportFatal("OpenAlertFile() => alert file path longer than %zu bytes: %s\n", size - 1,
                    path);
    }
}

FILE* OpenAlertFile(const char* name) {
    char path[ALERT_PATH_SIZE];
    ResolveAlertFilePath(name, path, sizeof path);
    // The file may be opened as root before privileges drop, in a directory
    // the lowered user can write: a link planted at the last component must
    // not redirect the appends.
    struct stat status {};
    if (lstat(path, &status) == 0 && !S_ISLNK(status.st_mode)) {
        CheckExistingAlertFile(path, status);
    }
    constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = open(path, kFlags | O_CREAT | O_EXCL, AlertFileMode());
    bool created = fd >= 0;
    if (fd < 0 && errno == EEXIST) {
        fd = open(path, kFlags);
    }
    if (fd < 0 && errno == ELOOP) {
        ReportFatal("OpenAlertFile() => alert file %s is a symbolic link; refusing to follow it\n",
                    path);
    }
    if (fd >= 0) {
        if (fstat(fd, &status) == 0) {
            CheckExistingAlertFile(path, status);
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        if (created) {
            fchmod(fd, AlertFileMode());  // the umask in force may be another
        }
    }
    FILE* file = fd >= 0 ? fdopen(fd, "a") : nullptr;
    if (file == nullptr) {
        int saved = errno;
        if (fd >= 0) {
            close(fd);
        }
        ReportFatal("OpenAlertFile() => fopen() alert file %s: %s\n", path, strerror(saved));
    }
    setvbuf(file, nullptr, _IOLBF, 0);
    return file;
}

int RenameAside(const char* path, unsigned long now, char* rolled, size_t size) {
    // A device (alerts sent to /dev/null) has no size to keep down: moving it
    // aside would take the device itself out of /dev.
    struct stat current {};
    if (lstat(path, &current) == 0 && !S_ISREG(current.st_mode)) {
        BoundedPrintf(rolled, size, "%s", path);
        return 0;
    }
    for (unsigned sequence = 0; sequence <= kMaxRollSequence; sequence++) {
        int cut = sequence == 0 ? BoundedPrintf(rolled, size, "%s.%lu", path, now)
                                : BoundedPrintf(rolled, size, "%s.%lu.%06u", path, now, sequence);
        if (cut != 0) {
            ReportFatal("RollAlertFile() => alert file path longer than %zu bytes: %s\n", size - 1,
                        path);
        }
        if (renameat2(AT_FDCWD, path, AT_FDCWD, rolled, RENAME_NOREPLACE) == 0) {
            return 0;
        }
        if (errno == EINVAL) {
            // A file system without no-replace renames: look first.
            struct stat status {};
            if (lstat(rolled, &status) == 0) {
                continue;
            }
            return rename(path, rolled);
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

int RollAlertFile(const char* name) {
    unsigned long now = static_cast<unsigned long>(alert_file_clock(nullptr));
    char old_path[ALERT_PATH_SIZE];
    char new_path[ALERT_PATH_SIZE];
    int cut = name != nullptr ? BoundedPrintf(old_path, sizeof old_path, "%s", name)
                              : BoundedPrintf(old_path, sizeof old_path, "%s/alert", LogDir());
    if (cut != 0) {
        ReportFatal("RollAlertFile() => alert file path longer than %zu bytes: %s\n",
                    sizeof old_path - 1, old_path);
    }
    if (RenameAside(old_path, now, new_path, sizeof new_path) != 0) {
        ReportFatal("RollAlertFile() => rename(%s, %s) = %s\n", old_path, new_path,
                    strerror(errno));
    }
    return 0;
}
