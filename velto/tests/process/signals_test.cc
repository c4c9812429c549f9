// Signal handling in-process: handlers only record, PollSignals acts once per
// recorded signal, a stop signal ends the process cleanly once running and at
// once while still starting.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <syslog.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "messages_alloc.h"
#include "perfmon_api.h"
#include "process.h"
#include "support/scoped_engine.h"
#include "velto.h"
#include "velto_config.h"

namespace {

using testing::HasSubstr;
using testing::Not;

std::string collected;

void CollectSyslog(int, const char* text) {
    collected += text;
}

size_t CountOf(const std::string& text, const std::string& piece) {
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
        count++;
    }
    return count;
}

// Installs the handlers for the statistics, rotation and restart signals
// only: a stop handler left in the test runner would turn its own time-out
// into a quiet exit.
class PollSignalsTest : public testing::Test {
  protected:
    void SetUp() override {
        scoped_config_ =
            std::make_unique<velto_test::ScopedConfig>(velto_test::ScopedConfig::Policies::kNone);
        config_ = scoped_config_->get();
        config_->run_flags |= RUN_FLAG_DAEMON;  // messages to the collecting sink
        previous_sink_ = SetSyslogSink(CollectSyslog);
        collected.clear();
        InstallSignalHandlers();
        signal(SIGTERM, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
    }
    void TearDown() override {
        signal(SIGUSR1, SIG_DFL);
        signal(SIGWINCH, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        SetSyslogSink(previous_sink_);
        scoped_config_.reset();
    }

    std::unique_ptr<velto_test::ScopedConfig> scoped_config_;
    VeltoConfig* config_ = nullptr;
    SyslogSink previous_sink_ = nullptr;
};

TEST_F(PollSignalsTest, StatisticsPrintOnceForSignalsThatArriveTogether) {
    raise(SIGUSR1);
    raise(SIGUSR1);
    EXPECT_EQ(PollSignals(), 0);
    EXPECT_EQ(PollSignals(), 0);
    EXPECT_EQ(CountOf(collected, "*** Caught Usr-Signal\n"), 1u);
    EXPECT_EQ(CountOf(collected, "Velto received 0 packets\n"), 1u);
    raise(SIGUSR1);
    EXPECT_EQ(PollSignals(), 0);
    EXPECT_EQ(CountOf(collected, "*** Caught Usr-Signal\n"), 2u) << "cleared after the print";
}

TEST_F(PollSignalsTest, RotationIsAskedOfTheMonitorOnlyWhenItIsConfigured) {
    perfmon_rotate_request = 0;
    raise(SIGWINCH);
    EXPECT_EQ(PollSignals(), 0);
    EXPECT_THAT(collected, HasSubstr("*** Caught Signal: 'Rotate Perfmonitor Stats'\n"));
    EXPECT_THAT(collected,
                HasSubstr("!!! Cannot rotate stats - Perfmonitor is not configured !!!\n"));
    EXPECT_EQ(perfmon_rotate_request, 0);

    collected.clear();
    VeltoConfigAddPolicy(config_, PolicyConfigNew());
    config_->policies[0]->preproc_bit_mask = 0x40;
    raise(SIGWINCH);
    EXPECT_EQ(PollSignals(), 0);
    EXPECT_EQ(perfmon_rotate_request, 1);
    EXPECT_THAT(collected, Not(HasSubstr("Cannot rotate")));
    perfmon_rotate_request = 0;
}

TEST_F(PollSignalsTest, HangUpAsksForOneRestart) {
    raise(SIGHUP);
    EXPECT_EQ(PollSignals(), 1);
    EXPECT_EQ(PollSignals(), 0);
    EXPECT_EQ(collected, "*** Caught Hup-Signal\n");
}

TEST(StopSignalDeathTest, FirstStopSignalEndsTheRunningEngineCleanly) {
    struct Case {
        int signal;
        const char* line;
    };
    const Case cases[] = {
        {SIGTERM, "*** Caught Term-Signal\n"},
        {SIGINT, "*** Caught Int-Signal\n"},
        {SIGQUIT, "*** Caught Quit-Signal\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                cmdline_config = VeltoConfigNew();
                current_config = cmdline_config;
                InstallSignalHandlers();
                initializing = 0;
                raise(c.signal);
                // A second stop signal changes nothing.
                raise(c.signal == SIGINT ? SIGTERM : SIGINT);
                if (RecordedStopSignal() != c.signal) {
                    abort();
                }
                PollSignals();
                abort();
            },
            testing::ExitedWithCode(0),
            testing::AllOf(testing::StartsWith(c.line),
                           HasSubstr("Run time prior to being shutdown was "),
                           testing::EndsWith("Velto exiting\n")))
            << c.line;
    }
}

TEST(StopSignalDeathTest, StopSignalDuringStartUpEndsAtOnceWithoutCleanUp) {
    EXPECT_EXIT(
        {
            cmdline_config = VeltoConfigNew();
            current_config = cmdline_config;
            InstallSignalHandlers();
            initializing = 1;
            raise(SIGINT);
            fprintf(stderr, "still running\n");
            abort();
        },
        testing::ExitedWithCode(0), testing::StrEq(""));
}

}  // namespace
