// Running the built `install` from a test: argv[0] "install" in a chosen
// working directory, optionally with the call interposer preloaded, and the
// mode and owner checks its tests share.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "support/run_program.h"

namespace fileutils_test {

using Env = std::vector<std::pair<std::string, std::string>>;

// Runs install with `args` in `cwd`, environment LC_ALL=C, PATH and `env`.
RunResult run_install(const std::vector<std::string>& args, const std::string& cwd, Env env = {});

// The environment that preloads the interposer with `rules`; its log of
// watched calls goes to `log` when given.
Env interposed(const std::string& rules, const std::string& log = "");

// Permission bits and (uid, gid) of `path` itself (lstat); a failed lstat is
// a test failure.
mode_t mode_of(const std::string& path);
std::pair<uid_t, gid_t> owner_of(const std::string& path);

}  // namespace fileutils_test
