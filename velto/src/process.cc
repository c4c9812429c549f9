// The engine as a system process (see process.h).
//
// Signal handlers write one int each and nothing else; the main thread acts
// on them in PollSignals between packets, so no engine code ever runs inside
// a handler.  The one exception is a stop signal during start-up, which ends
// the process from the handler with _exit, the only safe way out there.
//
// The pid and lock files are created as root in a directory that the lowered
// user may be able to write, so they are opened without following links, must
// be regular files, and the pid file is emptied only once the lock is held:
// a second instance that loses the lock leaves the first one's file alone.
#include "process.h"

#include <fcntl.h>
#include <getopt.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "capture.h"
#include "command_line.h"
#include "messages_alloc.h"
#include "perfmon_api.h"
#include "stats.h"
#include "velto_config.h"

int perfmon_rotate_request = 0;

namespace {

constexpr size_t kPathBufferSize = 4096;
// Bit of a policy's preprocessor mask that the performance monitor sets.
constexpr uint32_t kPerfMonitorBit = 0x40;
constexpr int kChildExitedStatus = 255;
constexpr int kChildKilledStatus = 254;
constexpr int kRestartFailedStatus = 255;
constexpr unsigned kParentPollSeconds = 1;
constexpr mode_t kCreateMode = 0666;  // as fopen creates, under the umask
constexpr const char* kDefaultSearchPath = "/bin:/usr/bin";
constexpr const char* kVarRun = "/var/run/";
constexpr const char* kVarLog = "/var/log/";

volatile sig_atomic_t stop_signal = 0;
volatile sig_atomic_t usr1_signal = 0;
volatile sig_atomic_t winch_signal = 0;
volatile sig_atomic_t hup_signal = 0;
int stop_message_printed = 0;
volatile sig_atomic_t daemon_parent_waiting = 1;
// The child the daemon parent waits for; SIGIO from anyone else is ignored.
volatile sig_atomic_t daemon_child_pid = 0;
// The process that forked the daemon, noted before the fork so that the
// child signals it even when it is already gone and the child re-parented.
pid_t daemon_parent_pid = 0;

int pid_file_fd = -1;
int lock_file_fd = -1;
char* program_path = nullptr;

void OnSignalExit(int signal) {
    if (stop_signal != 0) {
        return;
    }
    if (initializing) {
        _exit(0);
    }
    stop_signal = signal;
    WakeCaptureLoop();
}

void OnSignalUsr1(int signal) {
    if (usr1_signal == 0) {
        usr1_signal = signal;
    }
    WakeCaptureLoop();
}

void OnSignalWinch(int signal) {
    if (winch_signal == 0) {
        winch_signal = signal;
    }
    WakeCaptureLoop();
}

void OnSignalHup(int signal) {
    hup_signal = signal;
    WakeCaptureLoop();
}

void OnSignalIo(int, siginfo_t* info, void*) {
    if (info != nullptr && info->si_pid == daemon_child_pid) {
        daemon_parent_waiting = 0;
    }
}

void InstallHandler(int signal, void (*handler)(int)) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (sigaction(signal, &action, nullptr) != 0) {
        ReportFatal("sigaction(%d) failed: %s\n", signal, strerror(errno));
    }
}

const char* StopSignalLine(int signal) {
    switch (signal) {
        case SIGQUIT:
            return "*** Caught Quit-Signal\n";
        case SIGTERM:
            return "*** Caught Term-Signal\n";
        default:
            return "*** Caught Int-Signal\n";
    }
}

void RotatePerfMonitorFile() {
    ReportError("*** Caught Signal: 'Rotate Perfmonitor Stats'\n");
    const VeltoConfig* config = current_config;
    if (config != nullptr && config->num_policies > 0 && config->policies[0] != nullptr &&
        (config->policies[0]->preproc_bit_mask & kPerfMonitorBit)) {
        perfmon_rotate_request = 1;
    } else {
        ReportError("!!! Cannot rotate stats - Perfmonitor is not configured !!!\n");
    }
}

// Waits for the child's "started" signal; returns the parent's exit status.
// A child that signalled and then failed still counts as started: its own
// failure goes to the system log, as for any daemon.
int WaitForDaemonChild(pid_t child) {
    while (daemon_parent_waiting) {
        int status = 0;
        pid_t ended = waitpid(child, &status, WNOHANG);
        // The signal is handled on the way out of waitpid, so a child that
        // notified before it exited is seen as started here.
        if (!daemon_parent_waiting) {
            break;
        }
        if (ended == child && WIFEXITED(status)) {
            ReportError("Child exited unexpectedly\n");
            return kChildExitedStatus;
        }
        if (ended == child && WIFSIGNALED(status)) {
            ReportError("Child terminated unexpectedly\n");
            return kChildKilledStatus;
        }
        sleep(kParentPollSeconds);
    }
    return 0;
}

// Forks; only the child returns.  SIGIO stays blocked until the parent knows
// its child's pid, so an early "started" signal is neither lost nor refused.
void ForkDaemonChild() {
    sigset_t io_only;
    sigset_t previous;
    sigemptyset(&io_only);
    sigaddset(&io_only, SIGIO);
    sigprocmask(SIG_BLOCK, &io_only, &previous);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = OnSignalIo;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGIO, &action, nullptr);
    daemon_parent_pid = getpid();
    fflush(nullptr);
    pid_t child = fork();
    if (child < 0) {
        perror("fork");
        exit(1);
    }
    if (child == 0) {
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        setsid();
        return;
    }
    daemon_child_pid = child;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    int status = WaitForDaemonChild(child);
    ReportInfo("Daemon parent exiting\n");
    exit(status);
}

void ReopenStandardStreams() {
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0) {
        ReportFatal("open(\"/dev/null\") failed: %s\n", strerror(errno));
    }
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        if (dup2(null_fd, fd) < 0) {
            ReportFatal("dup2(%d) onto /dev/null failed: %s\n", fd, strerror(errno));
        }
    }
    if (null_fd > STDERR_FILENO) {
        close(null_fd);
    }
}

// Leaves errno as the failing check set it.
bool IsWritableDirectory(const char* path) {
    struct stat info;
    if (stat(path, &info) != 0) {
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return access(path, W_OK) == 0;
}

void UsePidDirectory(VeltoConfig* config, const char* directory) {
    BoundedStrcpy(config->pid_path, directory, sizeof config->pid_path);
    ReportInfo("PID path stat checked out ok, PID path set to %s\n", config->pid_path);
}

void SettlePidDirectory(VeltoConfig* config) {
    if (config->pid_path[0] != '\0') {
        errno = 0;
        if (IsWritableDirectory(config->pid_path)) {
            ReportInfo("PID path stat checked out ok, PID path set to %s\n", config->pid_path);
            return;
        }
        int error = errno;
        ReportInfo("WARNING: %s is invalid, trying /var/run...\n", config->pid_path);
        if (error != 0) {
            ReportInfo("Previous Error, errno=%d, (%s)\n", error, strerror(error));
        }
        config->pid_path[0] = '\0';
    }
    if (IsWritableDirectory(kVarRun)) {
        UsePidDirectory(config, kVarRun);
        return;
    }
    ReportInfo("WARNING: _PATH_VARRUN is invalid, trying /var/log...\n");
    if (IsWritableDirectory(kVarLog)) {
        UsePidDirectory(config, kVarLog);
        return;
    }
    ReportInfo("WARNING: %s is invalid, logging Velto PID path to log directory (%s)\n", kVarLog,
               config->log_dir != nullptr ? config->log_dir : "");
    CheckLogDirWritable();
    if (config->log_dir != nullptr) {
        BoundedPrintf(config->pid_path, sizeof config->pid_path, "%s/", config->log_dir);
    }
}

constexpr const char* kNotOneRegularFile = "it is not a regular file of one name";

// Opens a file for writing without following a link, without blocking on a
// FIFO, and only when it is a regular file of one name: a hard link planted
// by whoever can write the directory would otherwise let root empty the file
// it points at.  -1 otherwise, with `*reason` saying why and `*planted` set
// when something is in the way (a link, a FIFO, a second name) rather than
// the file being impossible to make.
int OpenRegularFileForWriting(const char* path, const char** reason, bool* planted) {
    *planted = false;
    int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kCreateMode);
    if (fd < 0) {
        // ENXIO: a FIFO nobody reads.
        *planted = errno == ELOOP || errno == ENXIO;
        *reason = errno == ELOOP   ? "it is a symbolic link"
                  : errno == ENXIO ? kNotOneRegularFile
                                   : strerror(errno);
        return -1;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
        close(fd);
        *planted = true;
        *reason = kNotOneRegularFile;
        return -1;
    }
    return fd;
}

void LockPidFile(const VeltoConfig* config) {
    char lock_name[PID_FILE_NAME_SIZE + sizeof ".lck"];
    snprintf(lock_name, sizeof lock_name, "%s.lck", config->pid_filename);
    const char* reason = nullptr;
    bool planted = false;
    int fd = OpenRegularFileForWriting(lock_name, &reason, &planted);
    if (fd < 0 && planted) {
        // Passing over a lock file someone put in the way would let a second
        // instance run on the same interface.
        ClosePidFiles();
        ReportFatal("Failed to Lock PID File \"%s\" for PID \"%d\": lock file %s refused: %s\n",
                    config->pid_filename, static_cast<int>(getpid()), lock_name, reason);
    }
    if (fd < 0) {
        return;  // no lock file, no lock
    }
    struct flock lock;
    memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    if (fcntl(fd, F_SETLK, &lock) != 0) {
        close(fd);
        ClosePidFiles();
        ReportFatal("Failed to Lock PID File \"%s\" for PID \"%d\"\n", config->pid_filename,
                    static_cast<int>(getpid()));
    }
    lock_file_fd = fd;
}

void WritePidFile(VeltoConfig* config) {
    const char* reason = nullptr;
    bool planted = false;
    int fd = OpenRegularFileForWriting(config->pid_filename, &reason, &planted);
    if (fd >= 0 && ftruncate(fd, 0) != 0) {
        reason = strerror(errno);
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        ReportError("Failed to create pid file %s: %s\n", config->pid_filename, reason);
        config->pid_filename[0] = '\0';
        return;
    }
    int pid = static_cast<int>(getpid());
    ReportInfo("Writing PID \"%d\" to file \"%s\"\n", pid, config->pid_filename);
    if (dprintf(fd, "%d\n", pid) < 0) {
        ReportError("Could not write pid file %s: %s\n", config->pid_filename, strerror(errno));
    }
    pid_file_fd = fd;
}

// The part of `path` below `root` ("/" for the root itself), or nullptr when
// `path` lies elsewhere.  Both are absolute and without a trailing '/', as
// getcwd gives them; a root of "/" keeps every path whole.  The comparison
// stops at a component boundary, so /jail does not contain /jailbreak.
const char* PathBelowRoot(const char* root, const char* path) {
    if (strcmp(root, "/") == 0) {
        return path;
    }
    size_t length = strlen(root);
    if (strncmp(path, root, length) != 0) {
        return nullptr;
    }
    if (path[length] == '\0') {
        return "/";
    }
    return path[length] == '/' ? path + length : nullptr;
}

// Absolute name of the pid file, made before the chroot; nullptr when there
// is none or its directory cannot be resolved.  Caller frees.
char* AbsolutePidFileName(const char* name) {
    if (name[0] == '\0') {
        return nullptr;
    }
    const char* slash = strrchr(name, '/');
    char directory[PID_FILE_NAME_SIZE];
    const char* base = name;
    if (slash == nullptr) {
        BoundedStrcpy(directory, ".", sizeof directory);
    } else {
        size_t length = static_cast<size_t>(slash - name);
        BoundedStrcpy(directory, length == 0 ? "/" : name, length == 0 ? 2 : length + 1);
        base = slash + 1;
    }
    const char* resolved = ResolveDirectoryPath(directory);
    if (resolved == nullptr) {
        return nullptr;
    }
    char joined[kPathBufferSize + PID_FILE_NAME_SIZE];
    snprintf(joined, sizeof joined, "%s/%s", strcmp(resolved, "/") == 0 ? "" : resolved, base);
    return DupStringOrDie(joined);
}

// After the chroot, the pid file can only be removed by its name inside.
void MovePidFileNameIntoRoot(VeltoConfig* config, const char* root, const char* absolute_pid) {
    if (absolute_pid == nullptr) {
        return;
    }
    const char* inside = PathBelowRoot(root, absolute_pid);
    if (inside != nullptr) {
        BoundedStrcpy(config->pid_filename, inside, sizeof config->pid_filename);
    }
}

void SetSupplementaryGroups(int uid, bool change_uid, gid_t gid) {
    const passwd* user = change_uid ? getpwuid(static_cast<uid_t>(uid)) : nullptr;
    if (user != nullptr) {
        if (initgroups(user->pw_name, gid) != 0) {
            ReportFatal("Can not initgroups(%s,%d)", user->pw_name, static_cast<int>(gid));
        }
    } else if (setgroups(1, &gid) != 0) {
        ReportFatal("setgroups(%d) failed: %s\n", static_cast<int>(gid), strerror(errno));
    }
    endgrent();
    endpwent();
}

// Both ids, real and effective, must be the new ones, and a process that
// left root must not be able to take it back.
void CheckPrivilegesDropped(int uid, bool change_uid, int gid, bool change_gid, bool was_root) {
    bool group_ok = !change_gid ||
                    (getgid() == static_cast<gid_t>(gid) && getegid() == static_cast<gid_t>(gid));
    bool user_ok = !change_uid ||
                   (getuid() == static_cast<uid_t>(uid) && geteuid() == static_cast<uid_t>(uid));
    if (group_ok && user_ok && change_uid && was_root && uid != 0 && setuid(0) == 0) {
        user_ok = false;
    }
    if (!group_ok || !user_ok) {
        ReportFatal("DropPrivileges: user %d and group %d did not take\n", uid, gid);
    }
}

// Absolute form of `name` against the working directory; nullptr when the
// working directory is unknown.  Symbolic links are kept, so a link that is
// later pointed at a new binary runs the new one at restart.
char* AbsoluteProgramName(const char* name) {
    if (name[0] == '/') {
        return DupStringOrDie(name);
    }
    const char* here = CurrentDirectory();
    if (here == nullptr) {
        return nullptr;
    }
    char joined[2 * kPathBufferSize];
    int length = snprintf(joined, sizeof joined, "%s/%s", here, name);
    if (length < 0 || static_cast<size_t>(length) >= sizeof joined) {
        return nullptr;  // a cut path could name another program
    }
    return DupStringOrDie(joined);
}

// The first executable regular file named `name` in the PATH list, as
// execvp would find it; nullptr when there is none.
char* SearchProgramPath(const char* name) {
    const char* search = getenv("PATH");
    if (search == nullptr) {
        search = kDefaultSearchPath;
    }
    while (true) {
        const char* end = strchrnul(search, ':');
        char candidate[2 * kPathBufferSize];
        int length = static_cast<int>(end - search);
        // An empty entry means the working directory.
        snprintf(candidate, sizeof candidate, "%.*s/%s", length, length == 0 ? "." : search, name);
        struct stat info;
        if (stat(candidate, &info) == 0 && S_ISREG(info.st_mode) && access(candidate, X_OK) == 0) {
            return AbsoluteProgramName(candidate);
        }
        if (*end == '\0') {
            return nullptr;
        }
        search = end + 1;
    }
}

bool RestartRefused(const VeltoConfig* config) {
    if (config->chroot_dir != nullptr) {
        return true;
    }
    return !(config->run_flags & RUN_FLAG_READ_CAPTURE_FILES) && geteuid() != 0;
}

}  // namespace

void RememberProgramPath(const char* argv0) {
    free(program_path);
    program_path = nullptr;
    if (argv0 == nullptr || argv0[0] == '\0') {
        return;
    }
    program_path =
        strchr(argv0, '/') != nullptr ? AbsoluteProgramName(argv0) : SearchProgramPath(argv0);
}

const char* RememberedProgramPath() {
    return program_path;
}

void InstallSignalHandlers() {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    InstallHandler(SIGTERM, OnSignalExit);
    InstallHandler(SIGINT, OnSignalExit);
    InstallHandler(SIGQUIT, OnSignalExit);
    InstallHandler(SIGUSR1, OnSignalUsr1);
    InstallHandler(SIGWINCH, OnSignalWinch);
    InstallHandler(SIGHUP, OnSignalHup);
}

int saved_argc = 0;
char** saved_argv = nullptr;
int initializing = 1;

namespace {

void (*engine_shutdown)(int status) = nullptr;
void (*engine_exit)(int status) = nullptr;

}  // namespace

void SetEngineEnd(void (*shutdown)(int status), void (*exit)(int status)) {
    engine_shutdown = shutdown;
    engine_exit = exit;
}

void EndEngine(int status) {
    if (engine_exit != nullptr) {
        engine_exit(status);
    }
    exit(status);
}

int PollSignals() {
    if (stop_signal != 0) {
        if (!stop_message_printed) {
            ReportError("%s", StopSignalLine(stop_signal));
            stop_message_printed = 1;
        }
        EndEngine(0);
    }
    if (usr1_signal != 0) {
        // Cleared first: a SIGUSR1 during the print asks for another one.
        usr1_signal = 0;
        ReportError("*** Caught Usr-Signal\n");
        PrintStatistics(STATS_ON_REQUEST);
    }
    if (winch_signal != 0) {
        winch_signal = 0;
        RotatePerfMonitorFile();
    }
    if (hup_signal != 0) {
        hup_signal = 0;
        ReportError("*** Caught Hup-Signal\n");
        return 1;
    }
    return 0;
}

int RecordedStopSignal() {
    return stop_signal;
}

void Daemonize() {
    ReportInfo("Initializing daemon mode\n");
    if (current_config->run_flags & RUN_FLAG_DAEMON_RESTART) {
        return;  // the process that restarted itself is detached already
    }
    // A child of init (started by it, or orphaned) is detached enough; with
    // no fork there is no parent waiting to be told.
    bool forked = getppid() != 1;
    if (forked) {
        ForkDaemonChild();
    }
    ReopenStandardStreams();
    if (forked) {
        NotifyDaemonParent();
    }
}

void NotifyDaemonParent() {
    pid_t parent = daemon_parent_pid != 0 ? daemon_parent_pid : getppid();
    if (kill(parent, SIGIO) == 0) {
        ReportInfo("Daemon initialized, signaled parent pid: %d\n", static_cast<int>(parent));
    } else {
        int error = errno;
        ReportInfo("Daemon initialized, failed to signal parent pid: %d, failure: %d, %s\n",
                   static_cast<int>(parent), error, strerror(error));
    }
}

void CreatePidFile(const char* interface_name) {
    VeltoConfig* config = current_config;
    if (!(config->run_flags & RUN_FLAG_READ_CAPTURE_FILES)) {
        ReportInfo("Checking PID path...\n");
        SettlePidDirectory(config);
    }
    if (interface_name == nullptr || config->pid_path[0] == '\0') {
        ReportFatal("CreatePidFile() failed to lookup interface or pid_path is unknown!\n");
    }
    if (BoundedPrintf(config->pid_filename, sizeof config->pid_filename, "%s/velto_%s%s.pid",
                      config->pid_path, interface_name, config->pidfile_suffix) != 0) {
        ReportFatal("CreatePidFile() pid file name in \"%s\" is too long\n", config->pid_path);
    }
    if (!(config->run_flags & RUN_FLAG_NO_LOCK_PID_FILE)) {
        LockPidFile(config);
    }
    WritePidFile(config);
}

void ClosePidFiles() {
    if (pid_file_fd >= 0) {
        close(pid_file_fd);
        pid_file_fd = -1;
    }
    if (lock_file_fd >= 0) {
        close(lock_file_fd);
        lock_file_fd = -1;
    }
}

void RemovePidFile() {
    if (current_config == nullptr || current_config->pid_filename[0] == '\0') {
        return;
    }
    if (unlink(current_config->pid_filename) != 0) {
        ReportError("Could not remove pid file %s: %s\n", current_config->pid_filename,
                    strerror(errno));
    }
    current_config->pid_filename[0] = '\0';
}

char* CurrentDirectory() {
    static char buffer[kPathBufferSize];
    return getcwd(buffer, sizeof buffer);
}

char* ResolveDirectoryPath(const char* path) {
    static char resolved[kPathBufferSize];
    char here[kPathBufferSize];
    const char* current = CurrentDirectory();
    if (current == nullptr) {
        ReportError("Unable to access current directory\n");
        return nullptr;
    }
    BoundedStrcpy(here, current, sizeof here);
    if (chdir(path) != 0) {
        ReportError("Can't change to directory: %s\n", path);
        return nullptr;
    }
    const char* there = CurrentDirectory();
    bool known = there != nullptr;
    if (known) {
        BoundedStrcpy(resolved, there, sizeof resolved);
    } else {
        ReportError("Unable to access current directory\n");
    }
    if (chdir(here) != 0) {
        ReportError("Can't change back to directory: %s\n", here);
        return nullptr;
    }
    return known ? resolved : nullptr;
}

void SetChroot(const char* directory, char** log_dir) {
    if (directory == nullptr || log_dir == nullptr) {
        ReportFatal("Null parameter passed\n");
    }
    if (*log_dir == nullptr || **log_dir == '\0') {
        ReportFatal("Null log directory\n");
    }
    const char* resolved_log = ResolveDirectoryPath(*log_dir);
    if (resolved_log == nullptr) {
        struct stat status {};
        const char* reason = stat(*log_dir, &status) != 0 ? strerror(errno)
                             : !S_ISDIR(status.st_mode)   ? "not a directory"
                                                          : "cannot be entered";
        ReportFatal("SetChroot: Can not resolve log directory \"%s\": %s\n", *log_dir, reason);
    }
    char* absolute_log = DupStringOrDie(resolved_log);
    free(*log_dir);
    *log_dir = nullptr;
    char* absolute_pid = AbsolutePidFileName(current_config->pid_filename);
    if (chdir(directory) != 0) {
        ReportFatal("SetChroot: Can not chdir to \"%s\": %s\n", directory, strerror(errno));
    }
    const char* current = CurrentDirectory();
    if (current == nullptr) {
        ReportFatal("NULL Chroot found\n");
    }
    char root[kPathBufferSize];
    BoundedStrcpy(root, current, sizeof root);
    if (chroot(root) != 0) {
        ReportFatal("Can not chroot to \"%s\": absolute: %s: %s\n", directory, root,
                    strerror(errno));
    }
    if (chdir("/") != 0) {
        ReportFatal("Can not chdir to \"/\" after chroot: %s\n", strerror(errno));
    }
    const char* inside = PathBelowRoot(root, absolute_log);
    if (inside == nullptr) {
        ReportFatal("Absdir is not a subset of the logdir\n");
    }
    *log_dir = DupStringOrDie(inside);
    free(absolute_log);
    MovePidFileNameIntoRoot(current_config, root, absolute_pid);
    free(absolute_pid);
    ReportInfo("Chroot directory = %s\n", directory);
}

void DropPrivileges(int uid, int gid) {
    bool change_gid =
        gid != -1 && (static_cast<gid_t>(gid) != getgid() || static_cast<gid_t>(gid) != getegid());
    bool change_uid =
        uid != -1 && (static_cast<uid_t>(uid) != getuid() || static_cast<uid_t>(uid) != geteuid());
    if (!change_gid && !change_uid) {
        return;
    }
    bool was_root = geteuid() == 0;
    if (was_root) {
        SetSupplementaryGroups(uid, change_uid, gid != -1 ? static_cast<gid_t>(gid) : getgid());
    }
    if (change_gid && setgid(static_cast<gid_t>(gid)) != 0) {
        ReportFatal("Cannot set gid: %d\n", gid);
    }
    if (change_uid && setuid(static_cast<uid_t>(uid)) != 0) {
        ReportFatal("Can not set uid: %d\n", uid);
    }
    CheckPrivilegesDropped(uid, change_uid, gid, change_gid, was_root);
}

void CheckLogDirWritable() {
    const char* directory = current_config->log_dir;
    if (directory == nullptr) {
        return;
    }
    struct stat info;
    if (stat(directory, &info) != 0) {
        ReportFatal("Stat check on log dir failed: %s.\n", strerror(errno));
    }
    if (!S_ISDIR(info.st_mode) || access(directory, W_OK) != 0) {
        ReportFatal(
            "Can not get write access to logging directory \"%s\". (directory doesn't exist or permissions are set incorrectly or it is not a directory at all)\n",
            directory);
    }
}

void ApplyProcessSettings() {
    VeltoConfig* config = current_config;
    bool wants_pid_file = (config->run_flags & (RUN_FLAG_DAEMON | RUN_FLAG_CREATE_PID_FILE)) ||
                          config->pidfile_suffix[0] != '\0';
    if (!(config->run_flags & RUN_FLAG_READ_CAPTURE_FILES) && wants_pid_file) {
        CreatePidFile(capture_interface != nullptr ? capture_interface : config->interface);
    }
    if (config->chroot_dir != nullptr) {
        SetChroot(config->chroot_dir, &config->log_dir);
    }
    DropPrivileges(config->user_id, config->group_id);
}

int RewriteDaemonArguments(int argc, char** argv) {
    int rewritten = 0;
    int saved_opterr = opterr;
    opterr = 0;
    optind = 0;
    int option = 0;
    while ((option = getopt_long(argc, argv, CommandLineShortOptions(), CommandLineLongOptions(),
                                 nullptr)) != -1) {
        if (option != 'D') {
            continue;
        }
        // When the D ended its argument the scanner has moved past it; when
        // more letters follow in the same argument it has not.
        char* holder = optind < argc ? argv[optind] : nullptr;
        const char* previous = argv[optind - 1];
        size_t length = strlen(previous);
        if (previous[0] == '-' && previous[1] != '-' && length > 1 && previous[length - 1] == 'D') {
            holder = argv[optind - 1];
        }
        char* letter = holder != nullptr ? strchr(holder, 'D') : nullptr;
        if (letter != nullptr) {
            *letter = 'E';
            rewritten++;
        }
    }
    opterr = saved_opterr;
    optind = 0;
    return rewritten;
}

void RestartEngine() {
    VeltoConfig* config = current_config;
    if (RestartRefused(config)) {
        ReportInfo("Reload via Signal HUP does not work if you aren't root or are chroot'ed.\n");
        return;
    }
    ReportInfo("\n");
    ReportInfo("***** Restarting Velto *****\n");
    ReportInfo("\n");
    uint32_t daemon_flag = config->run_flags & RUN_FLAG_DAEMON;
    uint32_t syslog_flag = config->logging_flags & LOGGING_FLAG_SYSLOG;
    if (engine_shutdown != nullptr) {
        engine_shutdown(0);
    }
    if (daemon_flag) {
        RewriteDaemonArguments(saved_argc, saved_argv);
    }
    if (program_path != nullptr) {
        execv(program_path, saved_argv);
    } else {
        errno = ENOENT;
    }
    int error = errno;
    // The configurations are gone: the message goes where messages went.
    static VeltoConfig routing;
    memset(&routing, 0, sizeof routing);
    routing.run_flags = daemon_flag;
    routing.logging_flags = syslog_flag;
    current_config = &routing;
    ReportError("Restarting %s failed: %s\n", saved_argv[0], strerror(error));
    current_config = nullptr;
    closelog();
    exit(kRestartFailedStatus);
}
