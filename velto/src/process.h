// The engine as a long-running system process: signal handlers that only
// record, the poll that acts on them between packets, daemon mode with its
// parent hand-shake, the locked pid file, the chroot jail, the lowered user
// and group, and the restart that executes the program again.
//
// Start-up calls, in this order: RememberProgramPath and
// InstallSignalHandlers first of all, Daemonize once the capture was proven
// to open, then ApplyProcessSettings (pid file, chroot, privileges) with the
// capture open.  The packet loop calls PollSignals between packets and
// RestartEngine when it answers 1.  The clean exit calls ClosePidFiles and
// RemovePidFile.
#pragma once

// The arguments main() was given, kept for a restart.
extern int saved_argc;
extern char** saved_argv;
// 1 from program start until the packet loop begins; cleared at shutdown.
extern int initializing;

// How the engine ends, installed by the driver at start-up: its clean-up
// (run once) and its clean exit.  Without them EndEngine only exits.
void SetEngineEnd(void (*shutdown)(int status), void (*exit)(int status));
// The driver's clean exit with `status`.
[[noreturn]] void EndEngine(int status);

// Keeps an absolute path name of the program for RestartEngine, resolved now
// (argv[0] as given when it holds a '/', else searched on PATH), so that a
// later change of directory or of PATH cannot change what is executed.  A
// name that cannot be resolved makes the restart fail with a message.
void RememberProgramPath(const char* argv0);
// The path RestartEngine executes; nullptr when none could be resolved.
const char* RememberedProgramPath();

// Unblocks every signal and installs the handlers: SIGTERM, SIGINT, SIGQUIT
// (stop), SIGUSR1 (statistics), SIGWINCH (rotate the performance-monitor
// file), SIGHUP (restart).  Handlers only record the signal, except that a
// stop signal while the engine is still starting ends the process at once
// with status 0.
void InstallSignalHandlers();

// Acts on the recorded signals: a stop signal ends the process through
// ExitEngine(0); the statistics signal prints the run statistics; the
// rotation signal asks the performance monitor to roll its file.  Returns 1
// when a restart was asked for (the caller then calls RestartEngine), else 0.
int PollSignals();

// The stop signal recorded (SIGTERM, SIGINT or SIGQUIT), 0 for none.
int RecordedStopSignal();

// Detaches the process (unless it is a restarted daemon, -E): forks, and the
// parent waits until its own child signals that it is up (exit status 0) or
// ends first (255 when it exited, 254 when a signal killed it).  The child
// starts a new session, puts standard input, output and error on /dev/null
// and tells the parent.  A failed fork exits with status 1.
void Daemonize();
// Sends the "started" signal to the process that forked this daemon.
void NotifyDaemonParent();

// Settles the pid directory (the configured one, /var/run/, /var/log/, then
// the log directory), locks "<pid file>.lck" unless --nolock-pidfile, and
// writes the process id into "<dir>/velto_<interface><suffix>.pid", which
// stays open.  Both files are opened without following a symbolic link and
// must be regular files; the pid file is emptied only once the lock is held.
// A lock held by another process is fatal; a pid file that cannot be written
// is reported and nothing will be removed at exit.
void CreatePidFile(const char* interface_name);
// Closes the pid file and the lock file when open (the lock is released).
void ClosePidFiles();
// Removes the pid file written by CreatePidFile, reporting a failure.
void RemovePidFile();

// Changes root to `directory` and rewrites the log directory in *log_dir
// (which it owns and replaces) to the same directory seen from inside.  The
// log directory must be the jail or lie below it.  The pid file name is
// rewritten the same way when the pid file lies in the jail, so that the
// clean exit can still remove it.  Every failure is fatal.
void SetChroot(const char* directory, char** log_dir);
// Absolute path of a directory, in a static buffer overwritten by the next
// call; nullptr (with a message) when it cannot be had.  The working
// directory is unchanged afterwards.
char* ResolveDirectoryPath(const char* path);
// The working directory, in another static buffer; nullptr when unknown.
char* CurrentDirectory();

// Lowers group and user (-1 keeps the current one).  As root the
// supplementary groups are set first (the user's groups for a known user,
// otherwise only the new group), so none of root's survive.  Fatal when a
// change fails or does not take.
void DropPrivileges(int uid, int gid);

// Ends the program unless the configured log directory (when there is one)
// is a writable directory.
void CheckLogDirWritable();

// The start-up steps run with the capture open: the pid file when asked for
// (not when capture files are read), the chroot, then the privilege drop.
void ApplyProcessSettings();

// Runs the clean exit and executes the program again with the same
// arguments, a daemon's -D turned into -E.  Refused (with a message, and it
// returns) when a chroot directory is set, or when live traffic is read
// without user id 0.  A failed execution is reported and exits with 255.
void RestartEngine();

// Turns every -D the option scanner finds in argv into -E, in place, so that
// the new process knows it is a restarted daemon.  Returns how many.
int RewriteDaemonArguments(int argc, char** argv);
