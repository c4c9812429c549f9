// End-to-end runs of the built engine over HTTP conversations the tests
// write: the frames of TCP conversations (support/conversation.h) into a
// capture through libpcap, a configuration with stream tracking, HTTP
// inspection and `output alert_test: stdout, msg`, and `velto -c FILE -r
// CAPTURE -l DIR` in UTC.  The alert lines come back as "packet gid:sid
// message".
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http_fixture.h"
#include "support/conversation.h"
#include "support/engine_run.h"
#include "support/run_velto.h"
#include "support/temp_dir.h"

namespace http_test {

// Stream tracking as the runs configure it: sessions are tracked but their
// data is not reassembled, so each alert line comes from the inspection of
// one packet as it was sent (a rebuilt stream packet would inspect the same
// bytes a second time).
inline const std::string kRunStreamLines =
    "preprocessor stream5_global: track_udp no\n"
    "preprocessor stream5_tcp: ports both none\n";

class HttpRunTest : public ::testing::Test {
  protected:
    void SetUp() override { dir_.WriteFile("unicode.map", kUnicodeMap); }

    // Runs the engine over the frames with the stream lines, `config` and
    // the test output; `extra` goes in front of "-c".
    velto_test::RunResult Run(const std::vector<velto_test::TimedFrame>& frames,
                              const std::string& config, const std::vector<std::string>& extra = {},
                              const std::string& stream = kRunStreamLines) {
        std::string capture = dir_.PathOf("input.pcap");
        velto_test::WriteCapture(capture, frames);
        std::string conf =
            dir_.WriteFile("velto.conf", stream + "output alert_test: stdout, msg\n" + config);
        std::vector<std::string> args = extra;
        args.insert(args.end(), {"-c", conf, "-r", capture, "-l", dir_.path()});
        velto_test::RunOptions options;
        options.set_env["TZ"] = "UTC";
        return velto_test::RunVelto(args, options);
    }
    // "packet gid:sid message" of each alert line.
    static std::vector<std::string> Alerts(const velto_test::RunResult& result) {
        std::vector<std::string> alerts;
        for (const std::string& line : velto_test::Lines(result.out)) {
            std::vector<std::string> fields;
            size_t start = 0;
            for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
                fields.push_back(line.substr(start, tab - start));
            }
            if (fields.size() >= 5) {
                alerts.push_back(fields[0] + " " + fields[1] + ":" + fields[2] + " " + fields[4]);
            }
        }
        return alerts;
    }

    velto_test::TempDir dir_;
};

inline const std::string kHttpGlobal =
    "preprocessor http_inspect: global iis_unicode_map unicode.map 1252";
inline const std::string kHttpServer = "preprocessor http_inspect_server: server ";

}  // namespace http_test
