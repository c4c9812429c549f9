// Forked test bodies; see in_child.h.
#include "in_child.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

namespace {

// Status of a child that a signal ended, as shells report it.
constexpr int kSignalStatusBase = 128;

}  // namespace

int run_in_child(const std::function<void()>& body) {
    fflush(stdout);
    fflush(stderr);
    pid_t child = fork();
    if (child < 0) {
        ADD_FAILURE() << "fork: " << strerror(errno);
        return -1;
    }
    if (child == 0) {
        body();
        fflush(stdout);
        fflush(stderr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            ADD_FAILURE() << "waitpid: " << strerror(errno);
            return -1;
        }
    }
    if (WIFSIGNALED(status)) {
        return kSignalStatusBase + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}
