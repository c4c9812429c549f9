// test.so: loaded by the stand-in PIL loader, it registers itself and its
// interface, logs each step, answers through its operations and logs when
// its interface is closed.  Also checks that only the entry point is
// exported.

#include "run_program.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using tools_test::run_program;

std::string expected_transcript(int result) {
    const std::string verdict = std::to_string(result);
    return "log 4 Plugin test: user_ptr = 5eed1234abcd\n"
           "log 4 Registering ourselves as a plugin\n"
           "register_plugin universe=ours ops=set\n"
           "log 4 Registering our interfaces\n"
           "register_interface universe=ours type=test name=test ops=set close=set handle=set "
           "imports=set user_data=null\n"
           "log 4 test init function: returning " +
           verdict + "\ninit returned " + verdict +
           "\n"
           "version 1.0\n"
           "license lgpl\n"
           "license_url https://www.gnu.org/licenses/lgpl.html\n"
           "debug 0\n"
           "debug 7\n"
           "plugin closed\n"
           "log 4 In Ifclose (test plugin)\n"
           "interface close returned 0\n";
}

TEST(TestPlugin, RegistersLogsAndReturnsTheRegistrationResult) {
    for (int result : {3, 0, -1}) {
        auto run = run_program({PIL_LOADER_STUB_PATH, TEST_PLUGIN_PATH, std::to_string(result)});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, expected_transcript(result));
    }
}

TEST(TestPlugin, ExportsOnlyTheEntryPoint) {
    auto run = run_program({NM_PATH, "-D", "--defined-only", TEST_PLUGIN_PATH});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, testing::MatchesRegex("[0-9a-f]+ T test_LTX_test_pil_plugin_init\n"));
}

}  // namespace
