// The driver in-process: the banner's quiet handling, the clean exit that
// runs once, and the last message routed as the engine was routing.
#include "velto.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <syslog.h>
#include <cstdio>
#include <cstdlib>

#include "messages_alloc.h"
#include "support/scoped_engine.h"
#include "velto_config.h"

namespace {

void SyslogToStderr(int priority, const char* text) {
    fprintf(stderr, "<%d>%s", priority, text);
}

TEST(ShowVersionInfo, PrintsInQuietModeAndStaysQuietAfter) {
    velto_test::ScopedConfig config(velto_test::ScopedConfig::Policies::kNone);
    config->logging_flags = LOGGING_FLAG_QUIET | LOGGING_FLAG_VERBOSE;
    testing::internal::CaptureStderr();
    ShowVersionInfo();
    ReportInfo("hidden\n");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, testing::HasSubstr("Using PCRE version: "));
    EXPECT_THAT(err, testing::Not(testing::HasSubstr("hidden")));
    EXPECT_EQ(config->logging_flags, LOGGING_FLAG_QUIET | LOGGING_FLAG_VERBOSE);
}

TEST(ShutdownEngineDeathTest, RunsOnceAndReleasesTheConfigurations) {
    EXPECT_EXIT(
        {
            cmdline_config = VeltoConfigNew();
            current_config = VeltoConfigNew();
            current_config->run_mode = RUN_MODE_TEST;  // prints no statistics
            config_file = DupStringOrDie("/etc/x.conf");
            ShutdownEngine(1);
            if (cmdline_config != nullptr || current_config != nullptr || config_file != nullptr) {
                abort();
            }
            ShutdownEngine(1);  // nothing left to release twice
            fprintf(stderr, "done\n");
            exit(0);
        },
        testing::ExitedWithCode(0), testing::StrEq("done\n"));
}

TEST(ExitEngineDeathTest, LastMessageFollowsTheRoutingInForce) {
    struct Case {
        uint32_t run_flags;
        uint32_t logging_flags;
        std::string err;
    };
    const Case cases[] = {
        {0, 0, "Velto exiting\n"},
        {0, LOGGING_FLAG_QUIET, ""},
        {RUN_FLAG_DAEMON, LOGGING_FLAG_QUIET,
         "<" + std::to_string(LOG_DAEMON | LOG_NOTICE) + ">Velto exiting\n"},
        {0, LOGGING_FLAG_SYSLOG,
         "<" + std::to_string(LOG_DAEMON | LOG_NOTICE) + ">Velto exiting\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                SetSyslogSink(SyslogToStderr);
                cmdline_config = VeltoConfigNew();
                cmdline_config->run_flags = c.run_flags;
                cmdline_config->logging_flags = c.logging_flags;
                cmdline_config->run_mode = RUN_MODE_TEST;  // prints no statistics
                current_config = cmdline_config;
                ExitEngine(3);
            },
            testing::ExitedWithCode(3), testing::StrEq(c.err))
            << c.run_flags << " " << c.logging_flags;
    }
}

}  // namespace
