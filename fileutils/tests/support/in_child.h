// Running part of a test in a forked child, for code that changes
// process-wide state (remembered kernel-support answers, the working
// directory, closed standard descriptors) which later tests must not inherit.
// gtest assertions inside the child print their failures as usual; the child
// exits 1 when any failed.
#pragma once

#include <functional>

// Runs `body` in a child process and gives its exit status (128 + the signal
// number when a signal ended it).
int run_in_child(const std::function<void()>& body);
