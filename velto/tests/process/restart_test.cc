// The restart in-process: which -D the rescan turns into -E, the path that is
// executed, and when a restart is refused or fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "messages_alloc.h"
#include "process.h"
#include "support/scoped_engine.h"
#include "support/temp_dir.h"
#include "velto.h"
#include "velto_config.h"

namespace {

using testing::HasSubstr;

// Mutable copies of the words, as main() is given them.
struct Arguments {
    explicit Arguments(const std::vector<std::string>& words) {
        for (const std::string& word : words) {
            storage.push_back(strdup(word.c_str()));
        }
        storage.push_back(nullptr);
    }
    ~Arguments() {
        for (char* word : storage) {
            free(word);
        }
    }
    int count() const { return static_cast<int>(storage.size()) - 1; }
    std::string Joined() const {
        std::string text;
        for (int i = 0; i < count(); i++) {
            text += (i ? " " : "") + std::string(storage[static_cast<size_t>(i)]);
        }
        return text;
    }
    std::vector<char*> storage;
};

TEST(RewriteDaemonArguments, TurnsEveryDaemonOptionIntoARestartedDaemon) {
    struct Case {
        std::vector<std::string> words;
        std::string expected;
        int rewritten;
    };
    const Case cases[] = {
        {{"velto", "-D", "-i", "lo"}, "velto -E -i lo", 1},
        {{"velto", "-qD", "-i", "lo"}, "velto -qE -i lo", 1},
        {{"velto", "-Dq"}, "velto -Eq", 1},
        // An option's argument is not an option, whatever it spells.
        {{"velto", "-l", "-D", "-D"}, "velto -l -D -E", 1},
        {{"velto", "-c", "D.conf", "--pid-path", "/runD", "-D"},
         "velto -c D.conf --pid-path /runD -E",
         1},
        {{"velto", "-i", "lo"}, "velto -i lo", 0},
    };
    for (const Case& c : cases) {
        Arguments args(c.words);
        EXPECT_EQ(RewriteDaemonArguments(args.count(), args.storage.data()), c.rewritten);
        EXPECT_EQ(args.Joined(), c.expected);
    }
}

TEST(RememberProgramPath, ResolvesOnceToAnAbsoluteName) {
    velto_test::TempDir dir;
    std::string program = dir.WriteFile("bin/velto-probe", "#!/bin/sh\n");
    chmod(program.c_str(), 0755);
    dir.MakeDir("elsewhere");
    const char* old_path = getenv("PATH");
    std::string saved_path = old_path != nullptr ? old_path : "";
    setenv("PATH", ("/nonexistent:" + dir.path() + "/bin").c_str(), 1);
    RememberProgramPath("velto-probe");
    setenv("PATH", saved_path.c_str(), 1);
    ASSERT_NE(RememberedProgramPath(), nullptr);
    EXPECT_EQ(std::string(RememberedProgramPath()), program);

    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    RememberProgramPath("./bin/velto-probe");
    ASSERT_EQ(chdir(here), 0);
    ASSERT_NE(RememberedProgramPath(), nullptr);
    EXPECT_EQ(std::string(RememberedProgramPath()), dir.path() + "/./bin/velto-probe");

    RememberProgramPath("no-such-velto-program");
    EXPECT_EQ(RememberedProgramPath(), nullptr);
}

void SyslogToStderr(int, const char* text) {
    fprintf(stderr, "%s", text);
}

TEST(RestartEngine, IsRefusedInAJailAndProcessingGoesOn) {
    velto_test::ScopedConfig config(velto_test::ScopedConfig::Policies::kNone);
    config->chroot_dir = DupStringOrDie("/jail");
    testing::internal::CaptureStderr();
    RestartEngine();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Reload via Signal HUP does not work if you aren't root or are chroot'ed.\n");
    EXPECT_EQ(current_config, config.get()) << "nothing was shut down";
}

// The restart runs the clean exit, then the remembered program with the
// saved arguments; a program that reads capture files needs no root for it.
TEST(RestartEngineDeathTest, ExecutesTheRememberedProgramOrReportsWhyNot) {
    velto_test::TempDir dir;
    chmod(dir.path().c_str(), 0755);  // reachable by the unprivileged case
    std::string script = dir.WriteFile("restarted", "#!/bin/sh\necho \"restarted as: $*\" >&2\n");
    chmod(script.c_str(), 0755);
    struct Case {
        std::string program;
        uint32_t run_flags;
        std::string expected;
        int status;
    };
    const Case cases[] = {
        {script, RUN_FLAG_DAEMON | RUN_FLAG_READ_CAPTURE_FILES, "restarted as: -E -n 5\n", 0},
        {script, RUN_FLAG_READ_CAPTURE_FILES, "restarted as: -D -n 5\n", 0},
        {dir.path() + "/missing", RUN_FLAG_DAEMON,
         "Restarting velto failed: No such file or directory\n", 255},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                SetSyslogSink(SyslogToStderr);
                cmdline_config = VeltoConfigNew();
                cmdline_config->run_flags = c.run_flags;
                current_config = cmdline_config;
                RememberProgramPath(c.program.c_str());
                // Unprivileged where the flags allow it, to show that files
                // read need no root.
                if (!(c.run_flags & RUN_FLAG_DAEMON) && geteuid() == 0 && setuid(65534) != 0) {
                    abort();
                }
                static Arguments args({"velto", "-D", "-n", "5"});
                saved_argc = args.count();
                saved_argv = args.storage.data();
                RestartEngine();
                abort();
            },
            testing::ExitedWithCode(c.status),
            testing::AllOf(HasSubstr("***** Restarting Velto *****\n"),
                           testing::EndsWith(c.expected)))
            << c.program;
    }
}

}  // namespace
