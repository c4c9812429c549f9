// Opening capture files in process: the queue a check-only open leaves
// behind, the snaplen and data-link type an open takes from the file, and
// the filter-file reader's comment blanking.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "capture.h"
#include "kvlist.h"
#include "support/packet_builder.h"
#include "support/scoped_engine.h"
#include "support/temp_dir.h"
#include "velto_config.h"

namespace {

using velto_test::CaptureWriter;
using velto_test::PacketBuilder;
using velto_test::TempDir;

constexpr int kDatalinkRaw = 12;
constexpr int kSnaplen = 300;

class CaptureOpenTest : public ::testing::Test {
  protected:
    void SetUp() override {
        config_ =
            std::make_unique<velto_test::ScopedConfig>(velto_test::ScopedConfig::Policies::kNone);
        VeltoConfig* config = config_->get();
        config->run_mode = RUN_MODE_PACKET_DUMP;
        config->run_flags |= RUN_FLAG_READ_CAPTURE_FILES;
        config->logging_flags |= LOGGING_FLAG_QUIET;
        pcap_file_queue = ptrqueue_new();
        pcap_saved_queue = ptrqueue_new();
        for (const char* name : {"first.pcap", "second.pcap"}) {
            std::string path = dir_.PathOf(name);
            CaptureWriter writer(path, kDatalinkRaw, kSnaplen);
            writer.Write(PacketBuilder().Ipv4().Udp().Build());
            ptrqueue_add(pcap_file_queue, strdup(path.c_str()));
        }
    }
    void TearDown() override {
        ClosePcap();
        FreeCaptureFileQueues();
        config_.reset();
    }
    static std::string Head(PtrList* queue) {
        void* name = ptrlist_first(queue);
        return name != nullptr ? static_cast<char*>(name) : "";
    }
    std::unique_ptr<velto_test::ScopedConfig> config_;
    TempDir dir_;
};

TEST_F(CaptureOpenTest, ACheckOnlyOpenLeavesTheFirstFileToBeReadFirst) {
    PrepareCaptureSource(1);
    EXPECT_EQ(capture_handle, nullptr);
    EXPECT_EQ(ptrlist_count(pcap_file_queue), 2);
    EXPECT_EQ(ptrlist_count(pcap_saved_queue), 0);
    EXPECT_EQ(Head(pcap_file_queue), dir_.PathOf("first.pcap"));

    PrepareCaptureSource(0);
    ASSERT_NE(capture_handle, nullptr);
    EXPECT_EQ(Head(pcap_saved_queue), dir_.PathOf("first.pcap"));
    EXPECT_EQ(Head(pcap_file_queue), dir_.PathOf("second.pcap"));
    EXPECT_EQ(capture_datalink, kDatalinkRaw);
    EXPECT_EQ(capture_snaplen, kSnaplen);
    EXPECT_STREQ(capture_interface, "[reading from a file]");
}

TEST(ReadBpfFilterFileTest, CommentsBecomeBlanksUpToTheLineEnd) {
    TempDir dir;
    std::string path = dir.WriteFile("f.bpf", "tcp # web\r\nor udp #\n#all\n");
    char* text = ReadBpfFilterFile(path.c_str());
    EXPECT_STREQ(text, "tcp      \r\nor udp  \n    \n");
    free(text);
}

}  // namespace
