// End-to-end runs of the built engine over made-up traffic: the frames a
// test builds written to a capture through libpcap (frame i stamped
// kRunSeconds + i seconds, i microseconds), its configuration file, and
// `velto -c FILE -r CAPTURE -l DIR` with time stamps in UTC.  Also Python,
// which tests read the engine's files with, and small text helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/packet_builder.h"
#include "support/run_velto.h"
#include "support/temp_dir.h"

namespace velto_test {

inline constexpr int64_t kRunSeconds = 1262347200;  // 2010-01-01 12:00:00 UTC

// Writes the frames into `path`.
void WriteCapture(const std::string& path, const std::vector<Bytes>& frames);

class EngineRunTest : public ::testing::Test {
  protected:
    // The arguments of a run over the frames with the configuration text
    // (files in the temporary directory, which is also the log directory),
    // `extra` put in front of "-c".
    std::vector<std::string> RunArgs(const std::vector<Bytes>& frames, const std::string& config,
                                     const std::vector<std::string>& extra = {});
    RunResult Run(const std::vector<Bytes>& frames, const std::string& config,
                  const std::vector<std::string>& extra = {});
    static RunOptions Options();

    TempDir dir_;
};

// Runs Debian's python3 with the script text and its arguments.
RunResult RunPython(const std::string& script, const std::vector<std::string>& args);

// Lines of the text (without their line ends).
std::vector<std::string> Lines(const std::string& text);
// How many times `needle` occurs in `text`.
int Count(const std::string& text, const std::string& needle);

}  // namespace velto_test
