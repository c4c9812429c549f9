// The kvportscan line through the built binary's test mode (velto -T -c
// FILE): the configuration block it prints, each refusal with its message
// and exit 1, and the rules between the default policy and a bound one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_velto.h"
#include "support/temp_dir.h"

namespace {

using velto_test::RunResult;

class PortscanConfigRuns : public ::testing::Test {
  protected:
    velto_test::TempDir dir;

    RunResult Check(const std::string& text, const std::string& name = "portscan.conf") {
        std::string conf = dir.WriteFile(name, text);
        return velto_test::RunVelto({"-T", "-c", conf, "-l", dir.path()});
    }
    std::string Conf(const std::string& name = "portscan.conf") { return dir.PathOf(name); }
};

TEST_F(PortscanConfigRuns, TestModePrintsTheConfigurationBlock) {
    RunResult run = Check("preprocessor kvportscan\n");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(
                  "Portscan Detection Config:\n"
                  "    Detect Protocols:  TCP UDP \n"
                  "    Detect Scan Type:  portscan portsweep decoy_portscan distributed_portscan\n"
                  "    Sensitivity Level: Low\n"
                  "    Memcap (in bytes): 1048576\n"
                  "    Number of Nodes:   6594\n"),
              std::string::npos)
        << run.err;

    run = Check(
        "preprocessor kvportscan: PROTO { all } scan_type { portsweep decoy_portscan } "
        "sense_level { low high } memcap { 20000 } logfile { scan.log } "
        "ignore_scanners { 10.1.0.0/16, !10.1.2.3 } "
        "ignore_scanned { 10.2.0.1 80 8000-8080 } watch_ip { [192.168.0.0/255.255.0.0] } "
        "include_midstream print_tracker\n");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("Portscan Detection Config:\n"
                           "    Detect Protocols:  TCP UDP ICMP IP\n"
                           "    Detect Scan Type:  portsweep decoy_portscan \n"
                           "    Sensitivity Level: High/Experimental\n"
                           "    Memcap (in bytes): 20000\n"
                           "    Number of Nodes:   62\n"
                           "    Logfile:           " +
                           dir.PathOf("scan.log") +
                           "\n"
                           "    Ignore Scanner IP List:\n"
                           "        !10.1.2.3 / 255.255.255.255 : \n"
                           "        10.1.0.0 / 255.255.0.0 : \n"
                           "    Ignore Scanned IP List:\n"
                           "        10.2.0.1 / 255.255.255.255 : 80 8000-8080 \n"
                           "    Watch IP List:\n"
                           "        192.168.0.0 / 255.255.0.0 : \n"),
              std::string::npos)
        << run.err;
}

TEST_F(PortscanConfigRuns, BadLinesExitWithTheirMessage) {
    struct Case {
        std::string args;
        std::string message;  // after "FILE(1) => " unless it starts with "!"
    };
    const Case cases[] = {
        {"proto tcp", "No argument to 'proto' config option.\n"},
        {"proto { tcp", "No ending brace to 'proto' config option.\n"},
        {"proto { tcp smtp }", "Invalid argument to 'proto' config option.\n"},
        {"scan_type {", "No ending brace to 'scan_type' config option.\n"},
        {"sense_level { paranoid }", "Invalid argument to 'sense_level' config option.\n"},
        {"memcap { 0 }", "Invalid argument to 'memcap' config option.\n"},
        {"memcap { lots }", "Invalid argument to 'memcap' config option.\n"},
        {"memcap { 100000 ", "No ending brace to 'memcap' config option.\n"},
        {"memcap { 100000 more }", "Invalid argument to 'memcap' config option.\n"},
        {"memcap { 8799 }",
         "'memcap' limit not sufficient to run kvportscan preprocessor.  Please increase this value or keep the default memory usage.\n"},
        {"logfile { a b }", "Invalid argument to 'logfile' config option.\n"},
        {"logfile {", "No ending brace to 'logfile' config option.\n"},
        {"ignore_scanners 10.0.0.1", "No argument to 'ignore_scanners' config option.\n"},
        {"ignore_scanned { }", "Invalid argument to 'ignore_scanned' config option.\n"},
        {"watch_ip { 10.0.0.1", "No ending brace to 'watch_ip' config option.\n"},
        {"watch_ip { 10.0.0.300 }", "Invalid ip_list to 'watch_ip' option.\n"},
        {"detect_syn_floods", "Invalid option 'detect_syn_floods' to portscan preprocessor.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        RunResult run = Check("preprocessor kvportscan: " + c.args + "\n");
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("ERROR: " + Conf() + "(1) => " + c.message), std::string::npos)
            << run.err;
    }
    RunResult twice = Check("preprocessor kvportscan\npreprocessor kvportscan\n");
    EXPECT_EQ(twice.status, 1);
    EXPECT_NE(twice.err.find(Conf() + "(2) Can only configure kvportscan once.\n"),
              std::string::npos)
        << twice.err;
}

// A bound policy reads its own file: it needs the default policy's
// configuration first, takes over its memory cap, may not name a log file
// and must detect something.
TEST_F(PortscanConfigRuns, ABoundPolicyFollowsTheDefaultPolicy) {
    const std::string bound = "config binding: " + Conf("bound.conf") + " vlan 5\n";
    struct Case {
        std::string bound_line;
        std::string default_file;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"preprocessor kvportscan: memcap { 8799 }\n",
         "preprocessor kvportscan: memcap { 9000 }\n" + bound, 0,
         "    Memcap (in bytes): 8799\n    Number of Nodes:   55\n"},
        {"preprocessor kvportscan\n", bound, 1,
         Conf("bound.conf") +
             "(1) Portscan: Must configure default policy if other policies are going to be configured.\n"},
        {"preprocessor kvportscan: logfile { other.log }\n", "preprocessor kvportscan\n" + bound, 1,
         Conf("bound.conf") + "(1) Portscan:  logfile can only be configured in default policy.\n"},
        {"preprocessor kvportscan: sense_level { }\n", "preprocessor kvportscan\n" + bound, 1,
         "ERROR: Failed to initialize the kvportscan detection module.  Please check your configuration before submitting a bug.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bound_line);
        dir.WriteFile("bound.conf", c.bound_line);
        RunResult run = Check(c.default_file);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

}  // namespace
