// `velto -T -c FILE` end to end: a configuration using the reader's own
// keywords is read in both passes; broken ones end with status 1, the exact
// message with file and line, and the fatal frame.
#include <gtest/gtest.h>

#include <string>

#include "support/run_velto.h"
#include "support/temp_dir.h"

namespace {

using velto_test::RunResult;
using velto_test::RunVelto;

class ConfigTestMode : public ::testing::Test {
  protected:
    velto_test::TempDir dir;
    RunResult Check(const std::string& text, const std::vector<std::string>& extra = {}) {
        std::string path = dir.WriteFile("velto.conf", text);
        std::vector<std::string> args = {"-T", "-c", path};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunVelto(args);
    }
};

TEST_F(ConfigTestMode, BothPassesReadAFullConfiguration) {
    dir.WriteFile("rules/local.rules",
                  "alert tcp $HOME_NET any -> $EXTERNAL_NET $HTTP_PORTS \\\n"
                  "    (msg:\"web\"; sid:1000001;)\n"
                  "watch udp any any -> any 53 (msg:\"dns\"; sid:1000002;)\n");
    dir.WriteFile("office.conf", "config policy_mode: inline\nvar HOME_NET 10.8.0.0/16\n");
    RunResult result = Check(
        "# a full configuration\n"
        "var HOME_NET [10.0.0.0/8,192.168.0.0/16]\n"
        "var EXTERNAL_NET !$HOME_NET\n"
        "portvar HTTP_PORTS [80,8080]\n"
        "var SHELLCODE_PORTS !80\n"
        "config logdir: " +
            dir.path() +
            "\n"
            "config checksum_mode: notcp\n"
            "config classification: web-application-attack,Web Application Attack,1\n"
            "config reference: cve http://cve.mitre.org/cgi-bin/cvename.cgi?name=\n"
            "config ignore_ports: udp 1:5 $(UNSET_PORT:-9)\n"
            "config binding: office.conf vlan 100-110\n"
            "config policy_version: 3.1\n"
            "ruletype watch\n{\n  type log\n  output log_tcpdump\n}\n"
            "include rules/local.rules\n",
        {"-S", "UNSET=1"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(
        result.err.find("\nVelto successfully loaded all rules and checked all rule chains!\n"),
        std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("PortVar 'HTTP_PORTS' defined : "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Initializing rule chains...\n"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("velto.conf("), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("local.rules("), std::string::npos) << result.err;
}

TEST_F(ConfigTestMode, BrokenConfigurationsExitWithTheirMessage) {
    struct Case {
        std::string text;
        std::string message;  // after "<path>("
    } cases[] = {
        {"var X 1\nconfig snaplen: 67\n",
         "2) Invalid snaplen: 67.  Snaplen must be between 68 and 65535 inclusive or 0 for max "
         "snaplen."},
        {"config logdir: /a\nconfig logdir: /b\n",
         "2) Config option \"logdir\" can only be configured once."},
        {"config checksum_mode: tcp nope\n", "1) Unknown command line checksum option: nope."},
        {"var 1X\n", "1) Missing argument to 1X"},
        {"config binding: x.conf VLAN 1\n", "1) Invalid binding type in 'config binding'"},
        {"alert tcp any any -> any any (sid:1;)\nsnort tcp any any -> any any (sid:2;)\n",
         "2) Unknown rule type: snort."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RunResult result = Check(c.text);
        EXPECT_EQ(result.status, 1);
        std::string expected =
            "ERROR: " + dir.PathOf("velto.conf") + "(" + c.message + "\nFatal Error, Quitting..\n";
        ASSERT_GE(result.err.size(), expected.size()) << result.err;
        EXPECT_EQ(result.err.substr(result.err.size() - expected.size()), expected);
    }
}

}  // namespace
