// The life-cycle lists at the clean exit: which lists run in which run mode
// and in what order, that restart lists never run, that the statistics
// (and so their printers) come after the clean-exit lists, and that every
// registry is released.  The clean exit runs once per process, so each mode
// runs in a child process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "plugbase.h"
#include "velto.h"
#include "velto_config.h"

namespace {

// Callbacks write to standard error directly: the engine runs quiet, so
// only they (and not its progress messages) reach the test.
void Note(int signal, void* data) {
    fprintf(stderr, "%s(%d) ", static_cast<const char*>(data), signal);
}

void StatsPrinter(int exiting) {
    fprintf(stderr, "stats(%d) ", exiting);
}

bool RegistriesReleased() {
    return preproc_keywords == nullptr && preproc_stats_printers == nullptr &&
           output_keywords == nullptr && preproc_shutdown_funcs == nullptr &&
           preproc_clean_exit_funcs == nullptr && preproc_restart_funcs == nullptr &&
           plugin_shutdown_funcs == nullptr && plugin_clean_exit_funcs == nullptr &&
           plugin_restart_funcs == nullptr && alert_output_funcs == nullptr;
}

TEST(CleanExitDeathTest, ListsRunByRunModeAndEverythingIsReleased) {
    struct Case {
        uint32_t mode;
        const char* seen;
    };
    const Case cases[] = {
        {RUN_MODE_IDS,
         "preproc-shutdown(3) plugin-shutdown(3) preproc-clean-exit(3) plugin-clean-exit(3) "
         "stats(1) released\n"},
        {RUN_MODE_TEST, "preproc-clean-exit(3) plugin-clean-exit(3) released\n"},
        {RUN_MODE_PACKET_LOG, "stats(1) released\n"},
        {RUN_MODE_PACKET_DUMP, "stats(1) released\n"},
        {RUN_MODE_VERSION, "released\n"},
        {RUN_MODE_RULE_DUMP, "released\n"},
    };
    static char preproc_shutdown[] = "preproc-shutdown", plugin_shutdown[] = "plugin-shutdown",
                preproc_clean_exit[] = "preproc-clean-exit",
                plugin_clean_exit[] = "plugin-clean-exit", restart[] = "restart";
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                cmdline_config = VeltoConfigNew();
                cmdline_config->run_mode = c.mode;
                cmdline_config->logging_flags = LOGGING_FLAG_QUIET;
                current_config = cmdline_config;
                RegisterOutputKeyword("alert_full", OUTPUT_TYPE_FLAG_ALERT, nullptr);
                RegisterPreprocKeyword("frag3_global", nullptr);
                RegisterPreprocStats("frag3", StatsPrinter);
                // Added out of order: the clean exit follows priority.
                AddPluginShutdownFunc(Note, plugin_shutdown);
                AddPreprocShutdownFunc(Note, preproc_shutdown, 16, 3);
                AddPluginCleanExitFunc(Note, plugin_clean_exit);
                AddPreprocCleanExitFunc(Note, preproc_clean_exit, 16, 3);
                AddPreprocRestartFunc(Note, restart, 16, 3);
                AddPluginRestartFunc(Note, restart);
                AddOutputFunc(nullptr, OUTPUT_TYPE_FLAG_ALERT, nullptr);
                ShutdownEngine(1);
                fprintf(stderr, "%s\n", RegistriesReleased() ? "released" : "kept");
                exit(0);
            },
            testing::ExitedWithCode(0), testing::StrEq(c.seen))
            << "run mode " << c.mode;
    }
}

}  // namespace
