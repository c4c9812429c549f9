// Shared fixture of the output tests: an intrusion-detection configuration
// in force (UTC time stamps, protocol names fixed, the log directory in a
// temporary directory), frames built in code and decoded by the real
// Ethernet decoder into a packet record the outputs are handed directly,
// and the text a TextLog or a file received.
#pragma once

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "alert_file.h"
#include "decode.h"
#include "support/packet_builder.h"
#include "support/scoped_engine.h"
#include "support/temp_dir.h"
#include "velto_config.h"

struct TextLog;
struct OptTreeNode;

namespace outputs_test {

using velto_test::Bytes;
using velto_test::Hex;

// A decoded frame: the record and the capture header and bytes it points
// into (each on the heap, so that the record survives moves).
struct DecodedFrame {
    std::unique_ptr<pcap_pkthdr> header;
    std::unique_ptr<uint8_t[]> bytes;
    std::unique_ptr<Packet> packet;
};

// Decodes an Ethernet frame captured at kFrameSeconds.kFrameMicros; the
// bytes are copied into a buffer of their exact size, so AddressSanitizer
// sees any read past the capture.
DecodedFrame Decode(const Bytes& frame);

inline constexpr int64_t kFrameSeconds = 1262347205;  // 2010-01-01 12:00:05 UTC
inline constexpr int64_t kFrameMicros = 42;
inline constexpr char kStamp[] = "01/01-12:00:05.000042 ";
inline constexpr char kSeparatorLine[] =
    "=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+\n\n";

// The data of the output function last added to the global alert list: the
// context an output's init made.
void* LastAlertContext();
// The same for the global log list.
void* LastLogContext();
// Empties the global alert, log, clean-exit and restart lists (the contexts
// are the test's to release).
void ForgetRegisteredOutputs();

// Every file of a directory, by name, with its contents.
std::vector<std::pair<std::string, std::string>> FilesIn(const std::string& directory);
// Names in `directory` that begin with `prefix`, in order (time-stamped
// names sort by their seconds).
std::vector<std::string> FilesStartingWith(const std::string& directory, const std::string& prefix);
// The path of the one file in `directory` whose name begins with `prefix`
// (a test failure when there is not exactly one).
std::string OnlyFile(const std::string& directory, const std::string& prefix);
// The lines the Python readers beside these tests print for a legacy
// unified file of `kind` (log, alert or unified) and for a unified2 file.
std::vector<std::string> ReadUnified(const std::string& kind, const std::string& path);
std::vector<std::string> ReadUnified2(const std::string& path);

// What a TextLog buffered and not yet flushed, and clears it.
std::string TakeBuffered(TextLog* log);

class OutputsTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    void SetOutputFlags(uint32_t flags) { config_->output_flags = flags; }
    // A memory-only log: a TextLog over a file in the temporary directory,
    // whose buffer the test reads before anything is flushed.
    TextLog* NewBufferLog(unsigned int size = 4096);

    // FileOutputTest's configuration is also the one being parsed.
    velto_test::ScopedConfig::Parsing parsing_ = velto_test::ScopedConfig::Parsing::kNo;
    std::unique_ptr<velto_test::ScopedConfig> config_in_force_;
    VeltoConfig* config_ = nullptr;
    velto_test::TempDir temp_;
    std::string log_dir_;
};

// The wall clock of the file outputs (alert_file_clock) standing at a
// second the test sets; FileOutputTest puts it in place at 1000.
extern time_t fake_wall_clock;
time_t FakeWallClock(time_t* out);

// For the outputs that write files of their own: declarations register into
// the test's configuration (the one being parsed), and the wall clock is
// fake_wall_clock.
class FileOutputTest : public OutputsTest {
  protected:
    FileOutputTest() { parsing_ = velto_test::ScopedConfig::Parsing::kYes; }
    void SetUp() override;
    void TearDown() override;
    // Declares the output (its init with `args`), runs and forgets the
    // post-configuration functions it registered, and answers the context
    // of the alert function it added last (`alert`) or of the log function.
    void* Declare(void (*init)(char* args), const std::string& args, bool alert);
};

// A rebuilt stream packet of three TCP segments of 10.0.0.1:1024 ->
// 10.0.0.2:80 (payloads "aaaa", "bbbb", "cccc" at sequence numbers 100,
// 104 and 108, captured at 500.1, 501.2 and 502.3) and the rebuilt packet
// of their twelve bytes.  While the object lives, a stand-in of the stream
// interface hands the segments out through its walks (and the obfuscation
// map's segment walk); stream_interface is empty again afterwards.
class FakeRebuiltStream {
  public:
    FakeRebuiltStream();
    ~FakeRebuiltStream();
    FakeRebuiltStream(const FakeRebuiltStream&) = delete;
    FakeRebuiltStream& operator=(const FakeRebuiltStream&) = delete;

    Packet* packet() { return rebuilt.packet.get(); }
    // The captured bytes of segment i.
    Bytes Segment(size_t i) const;

    std::vector<DecodedFrame> segments;
    DecodedFrame rebuilt;
};

// A rule with a classification, priority 3 and a reference of each kind
// (with URL, system without URL, no system), to make current_rule.
OptTreeNode* TestRule();

// What PrintIpPacket of the packet display prints for the packet.
std::string Displayed(Packet* packet);

// Frames used by several tests.
Bytes TcpFrame(const std::string& payload = "");
Bytes UdpFrame(const std::string& payload = "");
Bytes IcmpEchoFrame();
// An ARP request from 10.0.0.1 for 10.0.0.2 sent to the default Ethernet
// destination, not to broadcast (ARP spoof detection's unicast check flags it).
Bytes UnicastArpRequest();

}  // namespace outputs_test
