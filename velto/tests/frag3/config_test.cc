// The frag3_global and frag3_engine lines through the built binary's test
// mode (velto -T -c FILE): the configuration blocks it prints, the warning
// for a too small memcap, and each refusal with its message and exit 1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_velto.h"
#include "support/temp_dir.h"

namespace {

using velto_test::RunResult;

class Frag3Config : public ::testing::Test {
  protected:
    velto_test::TempDir dir;

    RunResult Check(const std::string& text, const std::string& name = "frag3.conf") {
        std::string conf = dir.WriteFile(name, text);
        return velto_test::RunVelto({"-T", "-c", conf});
    }
    std::string Conf(const std::string& name = "frag3.conf") { return dir.PathOf(name); }
};

TEST_F(Frag3Config, TestModePrintsTheGlobalAndEngineBlocks) {
    RunResult run = Check(
        "preprocessor frag3_global: max_frags 300, prealloc_frags 50\n"
        "preprocessor frag3_engine: policy BSD-RIGHT detect_anomalies bind_to [10.0.0.0/8,192.168.1.1] timeout 30 min_ttl 3 overlap_limit 4 min_fragment_length 8\n"
        "preprocessor frag3_engine: policy Linux\n");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("Frag3 global config:\n"
                           "    Max frags: 300\n"
                           "    Preallocated frag nodes: 50\n"
                           "Frag3 engine config:\n"
                           "    Target-based policy: BSD_RIGHT\n"
                           "    Fragment timeout: 30 seconds\n"
                           "    Fragment min_ttl:   3\n"
                           "    Fragment Problems: 1\n"
                           "    Bound Addresses: 10.0.0.0/255.0.0.0\n"
                           "    Bound Addresses: 192.168.1.1/255.255.255.255\n"
                           "    Overlap Limit:     4\n"
                           "    Min fragment Length:     8\n"
                           "Frag3 engine config:\n"
                           "    Target-based policy: LINUX\n"
                           "    Fragment timeout: 60 seconds\n"
                           "    Fragment min_ttl:   1\n"
                           "    Fragment Problems: 0\n"
                           "    Overlap Limit:     0\n"
                           "    Min fragment Length:     0\n"),
              std::string::npos)
        << run.err;
}

TEST_F(Frag3Config, LudicrousMemcapIsReplacedByTheDefault) {
    RunResult run = Check(
        "preprocessor frag3_global: memcap 1000\n"
        "preprocessor frag3_engine:\n");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(
        run.err.find("WARNING " + Conf() +
                     "(1) => Ludicrous (<16k) memcap size, setting to default (4194304 bytes)\n"
                     "Frag3 global config:\n"
                     "    Max frags: 8192\n"
                     "    Fragment memory cap: 4194304 bytes\n"
                     "Frag3 engine config:\n"
                     "    Target-based policy: BSD\n"),
        std::string::npos)
        << run.err;
}

TEST_F(Frag3Config, BadLinesExitWithTheirMessage) {
    const std::string global = "preprocessor frag3_global\n";
    struct Case {
        std::string text;
        std::string message;  // what standard error holds
    };
    std::string conf = Conf();
    std::string engines;
    for (int i = 0; i < 256; i++) {
        engines += "preprocessor frag3_engine: bind_to 10.0.0." + std::to_string(i % 250) + "\n";
    }
    const Case cases[] = {
        {"preprocessor frag3_engine: policy first\n",
         "ERROR: [!] Unable to configure frag3 engine!\nFrag3 global config has not been established, please issue a \"preprocessor frag3_global\" directive\n"},
        {global +
             "preprocessor frag3_engine: policy first\npreprocessor frag3_engine: policy last\n",
         conf + "(3) Frag3 => only one non-bound engine can be specified.\n"},
        {global + global,
         conf + "(2) The frag3 global configuration can only be configured once.\n"},
        {global + "preprocessor frag3_engine: policy vms\n",
         conf + "(2) Bad policy name \"vms\" in frag3 config.\n"},
        {global + "preprocessor frag3_engine: policy\n",
         conf + "(2) Frag3 policy requires a policy identifier argument.\n"},
        {global + "preprocessor frag3_engine: min_ttl 256\n",
         conf + "(2) Bad min_ttl in frag3 config.  Positive integer less than 256 required.\n"},
        {global + "preprocessor frag3_engine: timeout abc\n",
         conf + "(2) Bad timeout in frag3 config.  Positive integer parameter required.\n"},
        {global + "preprocessor frag3_engine: timeout -5\n",
         conf + "(2) Bad timeout in frag3 config.  Positive integer parameter required.\n"},
        {global + "preprocessor frag3_engine: overlap_limit 2x\n",
         conf + "(2) Bad overlap_limit in frag3 config.  Positive integer parameter required.\n"},
        {global + "preprocessor frag3_engine: min_fragment_length\n",
         conf +
             "(2) Bad min_fragment_length in frag3 config.  Positive integer parameter required.\n"},
        {global + "preprocessor frag3_engine: bind_to\n",
         conf + "(2) Frag3 bind_to requires an IP list or CIDR block argument.\n"},
        {global + "preprocessor frag3_engine: detect_anomalies flush\n",
         conf + "(2) Invalid Frag3 engine option (flush).\n"},
        {"preprocessor frag3_global: prealloc_frags 0\n",
         conf + "(1) => Invalid prealloc_frags in config file. Integer parameter required.\n"},
        {"preprocessor frag3_global: max_frags\n",
         conf + "(1) => Missing argument to max_frags in config file.\n"},
        {"preprocessor frag3_global: memcap lots\n",
         conf + "(1) => Invalid memcap in config file. Integer parameter required.\n"},
        {"preprocessor frag3_global: max_frags 10, timeout 5\n",
         conf + "(1) => Invalid Frag3 global option (timeout 5)\n"},
        {global + engines,
         conf + "(257) Frag3 => at most 255 engines can be configured in one policy.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 200));
        RunResult run = Check(c.text);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

// A bound policy has a configuration file of its own: with frag3_global but
// no engine it fails the configuration check; with frag3_global while the
// default policy has none it fails at once.
TEST_F(Frag3Config, BoundPolicyNeedsAnEngineAndTheDefaultPolicy) {
    dir.WriteFile("bound.conf", "preprocessor frag3_global\n");
    RunResult run = Check(
        "preprocessor frag3_global\n"
        "preprocessor frag3_engine\n"
        "config binding: " +
        Conf("bound.conf") + " vlan 5\n");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(
        run.err.find("Frag3VerifyConfig: PolicyId 1, policy engine required but not configured.\n"),
        std::string::npos)
        << run.err;

    dir.WriteFile("engined.conf", "preprocessor frag3_global: disabled\n");
    run = Check("config binding: " + Conf("engined.conf") + " vlan 5\n", "nodefault.conf");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(
        run.err.find(
            Conf("engined.conf") +
            "(1) Frag3: Must configure default policy if other policies are going to be used.\n"),
        std::string::npos)
        << run.err;
}

}  // namespace
