// Running the built `install` from a test; see install_run.h.
#include "support/install_run.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace fileutils_test {

RunResult run_install(const std::vector<std::string>& args, const std::string& cwd, Env env) {
    std::vector<std::string> argv = {"install"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.cwd = cwd;
    options.env = std::move(env);
    return run_program(INSTALL_BINARY, argv, options);
}

Env interposed(const std::string& rules, const std::string& log) {
    Env env = {
        {"LD_PRELOAD", INTERPOSE_LIBRARY},
        {"FU_INTERPOSE", rules},
        // Under the address sanitizer its runtime need not come first.
        {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=1"},
    };
    if (!log.empty()) {
        env.emplace_back("FU_INTERPOSE_LOG", log);
    }
    return env;
}

mode_t mode_of(const std::string& path) {
    struct stat st;
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

std::pair<uid_t, gid_t> owner_of(const std::string& path) {
    struct stat st;
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return {st.st_uid, st.st_gid};
}

}  // namespace fileutils_test
