// The entry point of the process tests, and the engine host they start.
//
// Run with VELTO_PROCESS_HOST set in its environment, this binary is not a
// test runner but a small engine: the driver's start-up with the process
// steps (signals, daemon mode, pid file, chroot, privileges) and, standing in
// for the packet loop, an idle loop that polls the signals as the loop does
// after a dispatch that returned no packet.  The tests start it as a real
// system process, and a restart executes it again, still as a host.
//
// Messages that go to the system log are appended, one per line and tagged
// with their priority, to the file named by VELTO_PROCESS_SYSLOG, opened
// before any chroot so that a jailed host can still write it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "messages_alloc.h"
#include "process.h"
#include "process/host.h"
#include "velto.h"
#include "velto_config.h"

namespace {

constexpr useconds_t kIdlePollMicros = 10000;

int host_log_fd = -1;

void AppendToHostLog(int priority, const char* text) {
    char line[REPORT_BUFFER_SIZE + 32];
    int length = snprintf(line, sizeof line, "<%d>%s", priority, text);
    if (length > 0 && static_cast<size_t>(length) < sizeof line && line[length - 1] != '\n') {
        line[length++] = '\n';
    }
    if (length > 0 && write(host_log_fd, line, static_cast<size_t>(length)) < 0) {
        perror("write host log");
    }
}

[[noreturn]] void RunHost(int argc, char** argv) {
    const char* log_path = getenv(velto_test::kHostSyslogVariable);
    if (log_path != nullptr) {
        host_log_fd = open(log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (host_log_fd < 0) {
            fprintf(stderr, "open(%s) failed: %s\n", log_path, strerror(errno));
            exit(2);
        }
        SetSyslogSink(AppendToHostLog);
    }
    saved_argc = argc;
    saved_argv = argv;
    RememberProgramPath(argv[0]);
    InstallSignalHandlers();
    errno = 0;
    InitFromCommandLine(argc, argv);
    if (current_config->run_flags & RUN_FLAG_DAEMON) {
        Daemonize();
    }
    ApplyProcessSettings();
    ReportInfo("%s", velto_test::kHostRunningLine);
    initializing = 0;
    while (true) {
        if (PollSignals() == 1) {
            RestartEngine();
        }
        usleep(kIdlePollMicros);
    }
}

}  // namespace

// LeakSanitizer reads /proc and traces the process at exit: neither works in
// a chroot nor once the user was lowered, so it stands aside there.
extern "C" int __lsan_is_turned_off() {
    return access("/proc/self/task", R_OK) != 0 || prctl(PR_GET_DUMPABLE) != 1;
}

int main(int argc, char** argv) {
    if (getenv(velto_test::kHostVariable) != nullptr) {
        RunHost(argc, argv);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
