// Where the built binary writes its alert file: the log directory of the
// merged configuration (-l, else `config logdir`), the `alertfile` name
// inside it, for the default outputs and for -A fast and -A full, and never
// the default directory or the working directory instead.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/packet_builder.h"
#include "support/run_velto.h"
#include "support/temp_dir.h"

namespace {

using velto_test::CaptureWriter;
using velto_test::Ipv4Address;
using velto_test::PacketBuilder;
using velto_test::ReadFile;
using velto_test::RunOptions;
using velto_test::RunResult;
using velto_test::RunVelto;
using velto_test::TempDir;

constexpr const char* kDefaultAlertFile = "/var/log/velto/alert";
constexpr const char* kRule =
    "alert tcp any any -> any 80 (msg:\"word seen\"; content:\"word\"; sid:100; rev:1;)\n";

// What the default alert file looks like before a run, so that a run that
// writes there is caught whether or not the directory exists here.
struct FileState {
    bool exists = false;
    off_t size = 0;
    bool operator==(const FileState&) const = default;
};
FileState StateOf(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        return {};
    }
    return {true, st.st_size};
}

struct Case {
    const char* name;
    std::string config;              // before the rule; LOGS names the log directory
    std::vector<std::string> flags;  // LOGS as above
    const char* alert_file;          // expected, inside the log directory
    const char* expected;            // a text the file must hold
};

class LogDirectoryTest : public testing::Test {
  protected:
    TempDir dir;
    std::string logs = dir.MakeDir("logs");
    std::string elsewhere = dir.MakeDir("elsewhere");
    std::string work = dir.MakeDir("work");

    std::string Substitute(std::string text) const {
        for (size_t at; (at = text.find("LOGS")) != std::string::npos;) {
            text.replace(at, 4, logs);
        }
        return text;
    }

    RunResult Run(const Case& c) {
        std::string capture = dir.PathOf("word.pcap");
        {
            CaptureWriter writer(capture);
            writer.Write(PacketBuilder()
                             .Ethernet()
                             .Ipv4({.source = Ipv4Address("192.168.1.3"),
                                    .destination = Ipv4Address("192.168.1.2")})
                             .Tcp({.source_port = 4000, .destination_port = 80})
                             .Payload("a word")
                             .Build());
        }
        std::string conf = dir.WriteFile("velto.conf", Substitute(c.config) + kRule);
        std::vector<std::string> args = {"-q", "-k", "none", "-c", conf, "-r", capture};
        for (const std::string& flag : c.flags) {
            args.push_back(Substitute(flag));
        }
        RunOptions options;
        options.working_dir = work;
        return RunVelto(args, options);
    }
};

TEST_F(LogDirectoryTest, AlertFileLandsInTheMergedLogDirectory) {
    const char* full = "[**] [1:100:1] word seen [**]\n";
    const char* fast = "{TCP} 192.168.1.3:4000 -> 192.168.1.2:80\n";
    const Case cases[] = {
        {"default outputs", "", {"-l", "LOGS"}, "alert", full},
        {"-A fast", "", {"-A", "fast", "-l", "LOGS"}, "alert", fast},
        {"-A full", "", {"-A", "full", "-l", "LOGS"}, "alert", full},
        {"config logdir", "config logdir: LOGS\n", {}, "alert", full},
        {"-l wins over config logdir",
         "config logdir: " + elsewhere + "\n",
         {"-l", "LOGS"},
         "alert",
         full},
        {"relative alertfile", "config alertfile: myalerts\n", {"-l", "LOGS"}, "myalerts", full},
        {"relative alertfile, -A fast",
         "config logdir: LOGS\nconfig alertfile: fast.txt\n",
         {"-A", "fast"},
         "fast.txt",
         fast},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileState before = StateOf(kDefaultAlertFile);
        RunResult result = Run(c);
        ASSERT_EQ(result.status, 0) << result.err;
        std::string written = ReadFile(logs + "/" + c.alert_file);
        EXPECT_NE(written.find(c.expected), std::string::npos) << written;
        EXPECT_EQ(StateOf(kDefaultAlertFile), before);
        EXPECT_FALSE(StateOf(work + "/" + c.alert_file).exists);
        EXPECT_FALSE(StateOf(elsewhere + "/alert").exists);
        std::filesystem::remove_all(logs);
        std::filesystem::create_directories(logs);
    }
}

}  // namespace
