// Shared fixture of the packet display tests: a packet-dump configuration in
// force (fixed time-zone offset, protocol names built), frames written to a
// capture file and read back through libpcap, each record decoded by the
// real decoder of the file's data-link type and printed exactly as
// packet-dump mode prints it, into memory.
//
// PrintCaptureFile is the whole of packet-dump mode except the command line
// and the capture loop's reading; the tests of the binary
// (dump_mode_binary_test.cc) compare its standard output with the same text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "decode.h"
#include "support/packet_builder.h"
#include "support/scoped_engine.h"
#include "support/temp_dir.h"
#include "velto_config.h"

namespace display_test {

using velto_test::Bytes;

// Decodes every record of the capture at `path`, hands each to the capture
// loop's packet-dump dispatch and returns what it prints on standard output,
// the notes that the decoders print there included.  Each frame is copied into a buffer of its
// exact size, so AddressSanitizer sees any read past the captured bytes.  A file libpcap refuses
// gives the text "error: " and libpcap's message.
std::string PrintCaptureFile(const std::string& path);

// Calls `print` with a memory stream and returns what it wrote.
template <typename Print>
std::string Captured(Print print) {
    char* text = nullptr;
    size_t length = 0;
    FILE* stream = open_memstream(&text, &length);
    print(stream);
    fclose(stream);
    std::string result(text, length);
    free(text);
    return result;
}

// One frame of a capture: bytes, time stamp and wire length (0: its size).
struct Frame {
    Bytes bytes;
    int64_t seconds = 1262347205;  // 2010-01-01 12:00:05 UTC
    int64_t microseconds = 42;
    uint32_t wire_length = 0;
};

class DisplayTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Output flags of the command line (OUTPUT_FLAG_*), replacing the old.
    void SetOutputFlags(uint32_t flags) { config_->output_flags = flags; }

    // Writes the frames to a capture of `datalink` and prints it.
    std::string PrintFrames(const std::vector<Frame>& frames, int datalink = 1);
    std::string PrintFrame(const Bytes& frame, int datalink = 1) {
        return PrintFrames({Frame{frame}}, datalink);
    }

    std::unique_ptr<velto_test::ScopedConfig> scoped_config_;
    VeltoConfig* config_ = nullptr;
    velto_test::TempDir temp_;
};

// The time stamp text of the fixture frames (UTC, no year).
inline constexpr char kStamp[] = "01/01-12:00:05.000042 ";
inline constexpr char kSeparatorLine[] =
    "=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+\n\n";

}  // namespace display_test
