// The alert event record and the plain-text alert file.
#include "alert_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "messages_alloc.h"
#include "velto_config.h"

time_t (*alert_file_clock)(time_t*) = time;
uint16_t event_counter = 0;

namespace {

// What fopen("a") creates with: read and write for all, less the umask.
constexpr mode_t kAlertFileMode = 0666;

const char* LogDir() {
    return current_config != nullptr && current_config->log_dir != nullptr ? current_config->log_dir
                                                                           : DEFAULT_LOG_DIR;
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
    event->event_id =
        event_counter | (current_config != nullptr ? current_config->event_id_base : 0);
    event->event_reference = reference != 0 ? reference : event->event_id;
    event->ref_time_sec = 0;
}

void ResolveAlertFilePath(const char* name, char* path, size_t size) {
    const char* alert_file = current_config != nullptr ? current_config->alert_file : nullptr;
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
    // not redirect the appends.  The mode stays what the umask gives.
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kAlertFileMode);
    if (fd < 0 && errno == ELOOP) {
        ReportFatal("OpenAlertFile() => alert file %s is a symbolic link; refusing to follow it\n",
                    path);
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

int RollAlertFile(const char* name) {
    unsigned long now = static_cast<unsigned long>(alert_file_clock(nullptr));
    char old_path[ALERT_PATH_SIZE];
    char new_path[ALERT_PATH_SIZE];
    int cut = name != nullptr ? BoundedPrintf(old_path, sizeof old_path, "%s", name)
                              : BoundedPrintf(old_path, sizeof old_path, "%s/alert", LogDir());
    cut |= BoundedPrintf(new_path, sizeof new_path, "%s.%lu", old_path, now);
    if (cut != 0) {
        ReportFatal("RollAlertFile() => alert file path longer than %zu bytes: %s\n",
                    sizeof old_path - 1, old_path);
    }
    if (rename(old_path, new_path) != 0) {
        ReportFatal("RollAlertFile() => rename(%s, %s) = %s\n", old_path, new_path,
                    strerror(errno));
    }
    return 0;
}
