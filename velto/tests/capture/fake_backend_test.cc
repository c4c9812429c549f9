// The packet loop over a fake capture: the paths a real interface rarely
// shows on demand.  A failing dispatch, live reads that time out while
// signals arrive, capture counters that wrap, and packet counts beyond what
// libpcap's int count can carry.
#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "capture.h"
#include "process.h"
#include "stats.h"
#include "support/scoped_engine.h"
#include "velto.h"
#include "velto_config.h"

namespace {

using Callback = void (*)(unsigned char*, const pcap_pkthdr*, const unsigned char*);

// What the fake dispatch does on each call, and what it was asked for.
std::vector<int> requested_counts;
int (*dispatch_script)(pcap* handle, int call, int count) = nullptr;

int FakeDispatch(pcap* handle, int count, Callback, unsigned char*) {
    requested_counts.push_back(count);
    return dispatch_script(handle, static_cast<int>(requested_counts.size()), count);
}

void FakeClose(pcap* handle) {
    pcap_close(handle);
}

const CaptureBackend kFakeBackend = {
    nullptr, nullptr, FakeDispatch, pcap_datalink, pcap_snapshot, FakeClose,
};

// Received counts that pass 2^32 between the first and the second reading.
int WrappingStats(pcap*, pcap_stat* stats) {
    static const unsigned kReadings[] = {0xFFFFFF00u, 0x100u, 0x200u};
    static int reading = 0;
    memset(stats, 0, sizeof *stats);
    stats->ps_recv = kReadings[reading < 2 ? reading++ : 2];
    return 0;
}

class FakeBackendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        config_ =
            std::make_unique<velto_test::ScopedConfig>(velto_test::ScopedConfig::Policies::kNone);
        cmdline_config = config_->get();
        cmdline_config->run_mode = RUN_MODE_IDS;
        capture_handle = pcap_open_dead(DLT_EN10MB, 65535);
        capture_datalink = DLT_EN10MB;
        SelectLinkDecoder();
        previous_ = SetCaptureBackend(&kFakeBackend);
        requested_counts.clear();
    }
    void TearDown() override {
        SetCaptureBackend(previous_);
        ClosePcap();
        cmdline_config = nullptr;
        config_.reset();
    }
    // Signals are recorded from here on and acted on by the loop's polls.
    static void StartRunning() {
        InstallSignalHandlers();
        initializing = 0;
    }
    std::unique_ptr<velto_test::ScopedConfig> config_;
    const CaptureBackend* previous_ = nullptr;
};

TEST_F(FakeBackendTest, DispatchErrorEndsWithTheLibraryText) {
    dispatch_script = [](pcap* handle, int, int) {
        strcpy(pcap_geterr(handle), "device went away");
        return -1;
    };
    EXPECT_EXIT(
        {
            StartRunning();
            RunPacketLoop(PACKET_COUNT_UNLIMITED);
        },
        ::testing::ExitedWithCode(1), "pcap_loop: device went away\n.*Velto exiting\n");
}

TEST_F(FakeBackendTest, LiveTimeoutsActOnSignalsAndWrappedCountersAreFolded) {
    dispatch_script = [](pcap*, int call, int) {
        raise(call < 3 ? SIGUSR1 : SIGTERM);
        return 0;  // the read timed out with nothing captured
    };
    SetCaptureStatsReader(WrappingStats);
    EXPECT_EXIT(
        {
            StartRunning();
            RunPacketLoop(PACKET_COUNT_UNLIMITED);
        },
        ::testing::ExitedWithCode(0),
        "Received: +4294967040\n.*Received: +4294967551\n.*Run time prior to being shutdown.*"
        "Received: +4294967807\n.*Velto exiting\n");
    SetCaptureStatsReader(nullptr);
}

TEST_F(FakeBackendTest, CountsBeyondAnIntAreHandedOverInBoundedPieces) {
    dispatch_script = [](pcap*, int, int count) { return count; };
    uint64_t beyond_int = 3000000000ull;
    RunPacketLoop(beyond_int);
    EXPECT_EQ(requested_counts,
              (std::vector<int>{INT_MAX, static_cast<int>(beyond_int - INT_MAX)}));

    requested_counts.clear();
    // A live read may hand over fewer frames than asked for.
    dispatch_script = [](pcap*, int, int count) { return count > 4 ? 4 : count; };
    RunPacketLoop(10);
    EXPECT_EQ(requested_counts, (std::vector<int>{10, 6, 2}));
}

TEST_F(FakeBackendTest, AnUnlimitedCountAsksForEverythingEveryTime) {
    dispatch_script = [](pcap*, int call, int count) {
        fprintf(stderr, "dispatch %d\n", count);
        if (call == 3) {
            raise(SIGTERM);
            return 0;
        }
        return 1000;
    };
    EXPECT_EXIT(
        {
            StartRunning();
            RunPacketLoop(PACKET_COUNT_UNLIMITED);
        },
        ::testing::ExitedWithCode(0), "dispatch -1\ndispatch -1\ndispatch -1\n");
}

}  // namespace
