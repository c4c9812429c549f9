// The NS8390 core against a simulated controller and card: controller
// initialisation, the multicast filter, the two-buffer transmitter, the
// receive ring and its repairs, the interrupt loop and its recoveries, and
// the transmit time-out.  The stand-in checks every register access after
// the probe for the page lock, and the fixture checks that every socket
// buffer was freed.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "kmod_fixture.h"
#include "sim.h"
#include "sim_ns8390.h"

namespace {

using kmod::LogCount;
using kmod::LogHas;
using Bytes = std::vector<unsigned char>;

constexpr unsigned char kMac[6] = {0x00, 0x00, 0xc0, 0x12, 0x34, 0x56};
constexpr unsigned char kPeer[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr int kBusy = 0x10;
constexpr unsigned char kTxStart = 0x40, kRxStart = 0x4C, kStop = 0x80;
constexpr unsigned char kTsrSent = 0x01;

// An Ethernet II frame of `len` bytes to `dest`, IPv4 type, numbered payload.
Bytes Frame(size_t len, const unsigned char* dest = kMac, unsigned char seed = 0) {
    Bytes f(len);
    std::memcpy(f.data(), dest, 6);
    std::memcpy(f.data() + 6, kPeer, 6);
    f[12] = 0x08;
    f[13] = 0x00;
    for (size_t i = 14; i < len; ++i) {
        f[i] = static_cast<unsigned char>(i + seed);
    }
    return f;
}

class kmod_8390 : public kmod::SimTest {
  protected:
    void SetUp() override {
        SimTest::SetUp();
        ASSERT_EQ(sim_module_load(), 0);
        ns8390card_config cfg = ns8390card_default_config();
        card_ = ns8390card_create(&cfg);
        ASSERT_NE(card_, nullptr);
    }

    void TearDown() override {
        ns8390card_destroy(card_);
        sim_module_unload();
        EXPECT_EQ(sim_alloc_live(), 0) << "socket buffers or devices left";
        SimTest::TearDown();
    }

    void Open() { ASSERT_EQ(ns8390card_open(card_), 0); }

    ns8390card_stats Stats() {
        ns8390card_stats s{};
        ns8390card_get_stats(card_, &s);
        return s;
    }

    unsigned Reg(ns8390sim_reg r) { return ns8390sim_read_reg(card_, r); }

    std::vector<ns8390sim_write> Writes() {
        std::vector<ns8390sim_write> w(4096);
        w.resize(static_cast<size_t>(ns8390sim_writes(card_, w.data(), 4096)));
        return w;
    }

    // Writes to one register (page, offset), in order.
    std::vector<unsigned> WritesTo(int page, int offset) {
        std::vector<unsigned> v;
        for (const ns8390sim_write& w : Writes()) {
            if (w.offset == offset && (offset == 0 || w.page == page)) {
                v.push_back(w.value);
            }
        }
        return v;
    }

    Bytes TxFrame(int index, unsigned char* page = nullptr) {
        Bytes buf(2048);
        int n = ns8390sim_tx_frame(card_, index, buf.data(), buf.size(), page);
        buf.resize(n < 0 ? 0 : static_cast<size_t>(n));
        return buf;
    }

    Bytes PopRx(unsigned short* protocol = nullptr) {
        Bytes buf(2048);
        unsigned short proto = 0;
        int n = ns8390card_rx_pop(card_, buf.data(), buf.size(), &proto);
        buf.resize(n < 0 ? 0 : static_cast<size_t>(n));
        if (protocol) {
            *protocol = proto;
        }
        return buf;
    }

    void TxState(int* tx1, int* tx2, int* last) { ns8390card_tx_state(card_, tx1, tx2, last); }

    ns8390card* card_ = nullptr;
};

TEST_F(kmod_8390, ExportsTheCore) {
    EXPECT_STREQ(sim_module_info("license"), "GPL");
    for (const char* sym : {"NS8390_init", "__alloc_ei_netdev", "ei_netdev_ops", "ei_open",
                            "ei_close", "ei_start_xmit", "ei_tx_timeout", "ei_get_stats",
                            "ei_set_multicast_list", "ei_interrupt", "ei_poll"}) {
        EXPECT_TRUE(sim_symbol_exported(sym)) << sym;
    }
}

TEST(kmod_8390_init, InitialisationProgramsTheController) {
    struct {
        int word16, bigendian;
        unsigned dcr;
    } cases[] = {{0, 0, 0x48}, {1, 0, 0x49}, {1, 1, 0x4B}, {0, 1, 0x48}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dcr);
        sim_reset();
        ns8390card_config cfg = ns8390card_default_config();
        cfg.word16 = c.word16;
        cfg.bigendian = c.bigendian;
        ns8390card* card = ns8390card_create(&cfg);
        ASSERT_NE(card, nullptr);
        ns8390sim_clear_writes(card);
        ns8390card_init(card, 1);

        EXPECT_EQ(ns8390sim_read_reg(card, NS8390_DCR), c.dcr);
        EXPECT_EQ(ns8390sim_read_reg(card, NS8390_RCR), 0x04u);
        EXPECT_EQ(ns8390sim_read_reg(card, NS8390_TCR), 0x00u);
        EXPECT_EQ(ns8390sim_read_reg(card, NS8390_IMR), 0x3Fu);
        EXPECT_EQ(ns8390sim_read_reg(card, NS8390_PSTART), kRxStart);
        EXPECT_EQ(ns8390sim_read_reg(card, NS8390_PSTOP), kStop);
        EXPECT_EQ(ns8390sim_read_reg(card, NS8390_BNRY), kStop - 1u);
        EXPECT_EQ(ns8390sim_read_reg(card, NS8390_CURR), kRxStart);
        EXPECT_EQ(ns8390sim_read_reg(card, NS8390_TPSR), kTxStart);
        EXPECT_EQ(ns8390sim_read_reg(card, NS8390_CR) & 0x03u, 0x02u) << "controller started";
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(ns8390sim_par(card, i), kMac[i]);
        }
        // Monitor and loopback mode come first, while the ring is set up.
        ns8390sim_write first[6];
        ASSERT_GE(ns8390sim_writes(card, first, 6), 6);
        EXPECT_EQ(first[0].value, 0x21);
        EXPECT_EQ(sim_fault_count(), 0) << sim_fault_text(0);
        ns8390card_destroy(card);
        EXPECT_EQ(sim_alloc_live(), 0);
    }
}

TEST_F(kmod_8390, OpenStartsAndCloseStops) {
    EXPECT_EQ(ns8390card_watchdog(card_), 0);
    Open();
    EXPECT_EQ(ns8390card_watchdog(card_), 50);
    EXPECT_FALSE(ns8390card_queue_stopped(card_));
    EXPECT_EQ(Reg(NS8390_CR) & 0x03u, 0x02u);
    EXPECT_EQ(ns8390card_close(card_), 0);
    EXPECT_TRUE(ns8390card_queue_stopped(card_));
    EXPECT_EQ(Reg(NS8390_CR) & 0x03u, 0x01u) << "controller stopped";
    EXPECT_EQ(Reg(NS8390_IMR), 0u);
}

TEST_F(kmod_8390, MulticastFilterAndReceiveMode) {
    // Indexes from Python: i = int(f"{~zlib.crc32(mac) & 0xffffffff:032b}"[::-1], 2) >> 26,
    // byte i >> 3, bit i & 7.
    const unsigned char ipv4_all_hosts[1][6] = {{0x01, 0x00, 0x5e, 0x00, 0x00, 0x01}};
    const unsigned char ipv6_all_nodes[1][6] = {{0x33, 0x33, 0x00, 0x00, 0x00, 0x01}};
    struct {
        const char* what;
        int promisc, allmulti;
        const unsigned char (*mc)[6];
        int count;
        unsigned char mar[8];
        unsigned rcr;
    } cases[] = {
        {"01:00:5e:00:00:01", 0, 0, ipv4_all_hosts, 1, {0, 0, 0, 0x80, 0, 0, 0, 0}, 0x0C},
        {"33:33:00:00:00:01", 0, 0, ipv6_all_nodes, 1, {0, 0, 0, 0, 0, 0, 0, 0x40}, 0x0C},
        {"promiscuous", 1, 0, nullptr, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0x1C},
        {"all-multicast", 0, 1, nullptr, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0x0C},
        {"no address", 0, 0, nullptr, 0, {0, 0, 0, 0, 0, 0, 0, 0}, 0x04},
    };
    Open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ns8390card_set_rx_mode(card_, c.promisc, c.allmulti, c.mc, c.count);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(ns8390sim_mar(card_, i), c.mar[i]) << "MAR" << i;
        }
        EXPECT_EQ(Reg(NS8390_RCR), c.rcr);
    }

    // With the filter loaded, the controller passes the group's frames up.
    ns8390card_set_rx_mode(card_, 0, 0, ipv4_all_hosts, 1);
    ASSERT_EQ(ns8390sim_receive(card_, Frame(64, ipv4_all_hosts[0]).data(), 64), 0);
    EXPECT_EQ(ns8390sim_receive(card_, Frame(64, ipv6_all_nodes[0]).data(), 64), -1);
    ns8390card_interrupt(card_);
    EXPECT_EQ(Stats().multicast, 1u);
    EXPECT_EQ(PopRx().size(), 64u);
}

TEST_F(kmod_8390, ShortFrameIsPaddedToSixtyBytes) {
    Open();
    Bytes frame = Frame(42);
    ASSERT_EQ(ns8390card_xmit(card_, frame.data(), frame.size()), 0);
    EXPECT_TRUE(ns8390sim_tx_busy(card_));
    EXPECT_EQ(Reg(NS8390_TBCR), 60u);
    EXPECT_EQ(Reg(NS8390_TPSR), kTxStart);
    ns8390sim_complete_tx(card_, kTsrSent);
    ASSERT_TRUE(ns8390card_interrupt(card_));

    unsigned char page = 0;
    Bytes sent = TxFrame(0, &page);
    Bytes expected = frame;
    expected.resize(60, 0);
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(page, kTxStart);
    EXPECT_EQ(Stats().tx_bytes, 60u);
    EXPECT_EQ(Stats().tx_packets, 1u);
    EXPECT_EQ(sim_irq_depth(ns8390card_irq(card_)), 0);
}

TEST_F(kmod_8390, TwoBuffersThenBusy) {
    Open();
    Bytes first = Frame(100, kPeer, 1), second = Frame(200, kPeer, 2), third = Frame(300);
    ASSERT_EQ(ns8390card_xmit(card_, first.data(), first.size()), 0);
    EXPECT_FALSE(ns8390card_queue_stopped(card_));
    ASSERT_EQ(ns8390card_xmit(card_, second.data(), second.size()), 0);
    EXPECT_TRUE(ns8390card_queue_stopped(card_));
    int tx1, tx2, last;
    TxState(&tx1, &tx2, &last);
    EXPECT_EQ(tx1, -1);
    EXPECT_EQ(tx2, 200);
    EXPECT_EQ(last, -1);

    EXPECT_EQ(ns8390card_xmit(card_, third.data(), third.size()), kBusy);
    EXPECT_EQ(Stats().tx_errors, 1u);
    EXPECT_EQ(Reg(NS8390_IMR), 0x3Fu) << "busy answer unmasks the controller";

    sim_clock_advance_ns(70'000'000);
    ns8390sim_complete_tx(card_, kTsrSent);
    ASSERT_TRUE(ns8390card_interrupt(card_));
    TxState(&tx1, &tx2, &last);
    EXPECT_EQ(tx1, 0);
    EXPECT_EQ(tx2, -1);
    EXPECT_EQ(last, 2);
    EXPECT_EQ(ns8390card_trans_start(card_), sim_jiffies());
    EXPECT_FALSE(ns8390card_queue_stopped(card_));
    EXPECT_TRUE(ns8390sim_tx_busy(card_)) << "buffer 2 went out at once";
    EXPECT_EQ(Reg(NS8390_TPSR), kTxStart + 6u);

    ns8390sim_complete_tx(card_, kTsrSent);
    ASSERT_TRUE(ns8390card_interrupt(card_));
    TxState(&tx1, &tx2, &last);
    EXPECT_EQ(tx2, 0);
    EXPECT_EQ(last, 10) << "idle after buffer 2";
    EXPECT_FALSE(ns8390sim_tx_busy(card_));

    ASSERT_EQ(ns8390sim_tx_count(card_), 2);
    unsigned char page = 0;
    EXPECT_EQ(TxFrame(0), first);
    EXPECT_EQ(TxFrame(1, &page), second);
    EXPECT_EQ(page, kTxStart + 6);
    EXPECT_EQ(Stats().tx_packets, 2u);
    EXPECT_EQ(Stats().tx_bytes, 300u);
    EXPECT_FALSE(LogHas("trigger_send() called with the transmitter busy\n"));
}

TEST_F(kmod_8390, TransmitStatusLandsInItsCounters) {
    struct {
        const char* what;
        unsigned char tsr;
        unsigned long packets, errors, collisions, aborted, fifo;
    } cases[] = {
        {"sent", 0x01, 1, 0, 0, 0, 0},
        {"sent after collisions", 0x05, 1, 0, 1, 0, 0},
        {"aborted", 0x08, 0, 1, 16, 1, 0},
        {"underrun", 0x20, 0, 1, 0, 0, 1},
    };
    Open();
    ns8390card_stats before = Stats();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes f = Frame(80);
        ASSERT_EQ(ns8390card_xmit(card_, f.data(), f.size()), 0);
        ns8390sim_complete_tx(card_, c.tsr);
        ASSERT_TRUE(ns8390card_interrupt(card_));
        ns8390card_stats s = Stats();
        EXPECT_EQ(s.tx_packets - before.tx_packets, c.packets);
        EXPECT_EQ(s.tx_errors - before.tx_errors, c.errors);
        EXPECT_EQ(s.collisions - before.collisions, c.collisions);
        EXPECT_EQ(s.tx_aborted_errors - before.tx_aborted_errors, c.aborted);
        EXPECT_EQ(s.tx_fifo_errors - before.tx_fifo_errors, c.fifo);
        int tx1, tx2, last;
        TxState(&tx1, &tx2, &last);
        EXPECT_EQ(tx1, 0) << "the buffer is free again";
        EXPECT_EQ(Reg(NS8390_ISR), 0u);
        before = s;
    }
}

TEST_F(kmod_8390, TransmitErrorWithoutAbortOnlyCounts) {
    Open();
    Bytes f = Frame(80);
    ASSERT_EQ(ns8390card_xmit(card_, f.data(), f.size()), 0);
    // Carrier lost and a late collision, then the error bit alone.
    ns8390sim_complete_tx(card_, 0x90);
    ns8390sim_raise(card_, 0x08);
    ASSERT_TRUE(ns8390card_interrupt(card_));
    ns8390card_stats s = Stats();
    EXPECT_EQ(s.tx_errors, 1u);
    EXPECT_EQ(s.tx_carrier_errors, 1u);
    EXPECT_EQ(s.tx_window_errors, 1u);
    EXPECT_EQ(s.tx_heartbeat_errors, 0u);
    EXPECT_EQ(Reg(NS8390_ISR), 0u);
}

TEST_F(kmod_8390, ReceivedFrameReachesTheStack) {
    Open();
    Bytes frame = Frame(100);
    ASSERT_EQ(ns8390sim_receive(card_, frame.data(), frame.size()), 0);
    EXPECT_TRUE(ns8390sim_irq_asserted(card_));
    ASSERT_TRUE(ns8390card_interrupt(card_));
    EXPECT_FALSE(ns8390sim_irq_asserted(card_));

    ASSERT_EQ(ns8390card_rx_count(card_), 1);
    unsigned short protocol = 0;
    EXPECT_EQ(PopRx(&protocol), frame);
    EXPECT_EQ(protocol, 0x0800);
    ns8390card_stats s = Stats();
    EXPECT_EQ(s.rx_packets, 1u);
    EXPECT_EQ(s.rx_bytes, 100u);
    EXPECT_EQ(s.rx_errors, 0u);
    EXPECT_EQ(Reg(NS8390_BNRY), kRxStart) << "boundary one page behind the next frame";
}

TEST_F(kmod_8390, FramesAcrossTheRingEnd) {
    Open();
    // 1500-byte frames take 6 pages; after 8 the ring has 4 pages left.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 4; ++i) {
            Bytes f = Frame(1500, kMac, static_cast<unsigned char>(round * 4 + i));
            ASSERT_EQ(ns8390sim_receive(card_, f.data(), f.size()), 0);
        }
        ASSERT_TRUE(ns8390card_interrupt(card_));
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(PopRx(), Frame(1500, kMac, static_cast<unsigned char>(round * 4 + i)))
                << "round " << round << " frame " << i;
        }
    }
    EXPECT_EQ(Stats().rx_packets, 12u);
    EXPECT_EQ(Stats().rx_errors, 0u);
    EXPECT_FALSE(LogHas("next frame inconsistency, 0x80\n"));
}

TEST_F(kmod_8390, BrokenRingHeaders) {
    Open();
    Bytes body = Frame(64);
    // A 1600-byte frame whose next page fits that count: skipped as too long.
    unsigned char after_long = kRxStart + 1 + (1604 >> 8);
    ns8390sim_put_frame(card_, 0x01, after_long, 1604, body.data(), body.size(), after_long);
    ASSERT_TRUE(ns8390card_interrupt(card_));
    ns8390card_stats s = Stats();
    EXPECT_EQ(s.rx_length_errors, 1u);
    EXPECT_EQ(s.rx_errors, 1u);
    EXPECT_EQ(s.rx_packets, 0u);
    EXPECT_EQ(Reg(NS8390_BNRY), after_long - 1u);

    // A FIFO overrun status.
    unsigned char next = after_long + 1;
    ns8390sim_put_frame(card_, 0x08, next, 68, body.data(), body.size(), next);
    ASSERT_TRUE(ns8390card_interrupt(card_));
    EXPECT_EQ(Stats().rx_fifo_errors, 1u);
    EXPECT_EQ(Stats().rx_errors, 2u);

    // A next page that fits no rule: resynchronise with CURR.
    unsigned char curr = next + 5;
    ns8390sim_put_frame(card_, 0x01, 0x7E, 68, body.data(), body.size(), curr);
    ASSERT_TRUE(ns8390card_interrupt(card_));
    EXPECT_EQ(Stats().rx_errors, 3u);
    EXPECT_EQ(Reg(NS8390_BNRY), curr - 1u);
    EXPECT_EQ(ns8390card_rx_count(card_), 0);

    // The ring works again afterwards.
    ASSERT_EQ(ns8390sim_receive(card_, body.data(), body.size()), 0);
    ASSERT_TRUE(ns8390card_interrupt(card_));
    EXPECT_EQ(PopRx(), body);
}

TEST_F(kmod_8390, AtMostNineFramesPerCall) {
    Open();
    for (int i = 0; i < 12; ++i) {
        Bytes f = Frame(64, kMac, static_cast<unsigned char>(i));
        ASSERT_EQ(ns8390sim_receive(card_, f.data(), f.size()), 0);
    }
    ASSERT_TRUE(ns8390card_interrupt(card_));
    EXPECT_EQ(ns8390card_rx_count(card_), 9);
    // The rest waits for the next interrupt.
    ns8390sim_raise(card_, 0x01);
    ASSERT_TRUE(ns8390card_interrupt(card_));
    EXPECT_EQ(ns8390card_rx_count(card_), 12);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(PopRx(), Frame(64, kMac, static_cast<unsigned char>(i)));
    }
}

TEST_F(kmod_8390, FailedBufferAllocationDropsAndStops) {
    Open();
    for (int i = 0; i < 2; ++i) {
        Bytes f = Frame(64, kMac, static_cast<unsigned char>(i));
        ASSERT_EQ(ns8390sim_receive(card_, f.data(), f.size()), 0);
    }
    sim_fail_at(SIM_FAIL_SKB_ALLOC, 1);
    ASSERT_TRUE(ns8390card_interrupt(card_));
    EXPECT_EQ(Stats().rx_dropped, 1u);
    EXPECT_EQ(ns8390card_rx_count(card_), 0) << "receiving stops at the failure";
    ns8390sim_raise(card_, 0x01);
    ASSERT_TRUE(ns8390card_interrupt(card_));
    EXPECT_EQ(PopRx(), Frame(64, kMac, 0)) << "the frame stayed in the ring";
    EXPECT_EQ(PopRx(), Frame(64, kMac, 1));
}

TEST_F(kmod_8390, StuckInterruptStatusEndsAfterElevenPasses) {
    Open();
    ns8390sim_stick_isr(card_, 0x40);
    ns8390sim_clear_writes(card_);
    EXPECT_TRUE(ns8390card_interrupt(card_));
    EXPECT_EQ(LogCount("Too much work at interrupt, status 0x40\n"), 1);
    std::vector<unsigned> isr = WritesTo(0, 0x07);
    ASSERT_EQ(isr.size(), 12u);
    EXPECT_EQ(std::vector<unsigned>(isr.begin(), isr.end() - 1), std::vector<unsigned>(11, 0x40));
    EXPECT_EQ(isr.back(), 0x3Fu);
}

TEST_F(kmod_8390, RemovedCardIsNotReportedAsTooMuchWork) {
    Open();
    ns8390sim_isr_reads_ff(card_, 1);
    EXPECT_TRUE(ns8390card_interrupt(card_));
    ns8390sim_isr_reads_ff(card_, 0);
    for (const kmod::LogLine& line : kmod::Log()) {
        EXPECT_EQ(line.text.find("Too much work"), std::string::npos) << line.text;
    }
}

TEST_F(kmod_8390, RingOverwriteRecoveryResendsTheCutFrame) {
    Open();
    Bytes out = Frame(120, kPeer);
    ASSERT_EQ(ns8390card_xmit(card_, out.data(), out.size()), 0);
    Bytes waiting = Frame(64);
    ASSERT_EQ(ns8390sim_receive(card_, waiting.data(), waiting.size()), 0);
    ns8390sim_raise(card_, 0x10);
    ns8390sim_clear_writes(card_);
    unsigned long long start = sim_clock_ns();

    ASSERT_TRUE(ns8390card_interrupt(card_));
    EXPECT_EQ(Stats().rx_over_errors, 1u);
    EXPECT_EQ(ns8390sim_tx_cut(card_), 1);
    EXPECT_TRUE(ns8390sim_tx_busy(card_)) << "the cut frame is being sent again";
    EXPECT_GE(sim_clock_ns() - start, 10'000'000ULL);
    EXPECT_EQ(PopRx(), waiting) << "the ring was emptied during the recovery";

    // The data sheet's order: stop, clear the remote count, loopback,
    // start, empty the ring, acknowledge, normal transmit, resend.
    std::vector<std::pair<int, unsigned>> expected = {{0x00, 0x21}, {0x0A, 0x00}, {0x0B, 0x00},
                                                      {0x0D, 0x02}, {0x00, 0x22}, {0x07, 0x10},
                                                      {0x0D, 0x00}, {0x00, 0x26}};
    size_t next = 0;
    for (const ns8390sim_write& w : Writes()) {
        if (next < expected.size() && w.offset == expected[next].first &&
            w.value == expected[next].second && (w.offset == 0 || w.page == 0)) {
            ++next;
        }
    }
    EXPECT_EQ(next, expected.size()) << "step " << next << " of the recovery is missing";

    ns8390sim_complete_tx(card_, kTsrSent);
    ASSERT_TRUE(ns8390card_interrupt(card_));
    ASSERT_EQ(ns8390sim_tx_count(card_), 1);
    EXPECT_EQ(TxFrame(0), out);
    EXPECT_EQ(Stats().tx_packets, 1u);
}

TEST_F(kmod_8390, CounterOverflowAddsTheTallies) {
    Open();
    ns8390sim_set_counters(card_, 3, 5, 7);
    ASSERT_TRUE(ns8390card_interrupt(card_));
    ns8390card_stats s = Stats();
    EXPECT_EQ(s.rx_frame_errors, 3u);
    EXPECT_EQ(s.rx_crc_errors, 5u);
    EXPECT_EQ(s.rx_missed_errors, 7u);
    EXPECT_EQ(Reg(NS8390_ISR), 0u);
    // Reading the statistics of a running card collects the tallies too.
    ns8390sim_set_counters(card_, 1, 1, 1);
    ns8390sim_raise(card_, 0);
    EXPECT_EQ(Stats().rx_crc_errors, 6u);
}

TEST_F(kmod_8390, HandlerEnteredWhileTransmitMaskedAnswersNotHandled) {
    Open();
    ASSERT_EQ(ns8390sim_receive(card_, Frame(64).data(), 64), 0);
    ns8390card_set_irqlock(card_, 1);
    EXPECT_FALSE(ns8390card_interrupt(card_));
    ns8390card_set_irqlock(card_, 0);
    ASSERT_FALSE(kmod::Log().empty());
    // Offset 0x0F reads back as CNTR2 on page 0, so "imr" shows the tally.
    EXPECT_EQ(
        kmod::Log().back().text.rfind("Interrupted while interrupts are masked! isr=0x1 imr=", 0),
        0u);
    EXPECT_EQ(ns8390card_rx_count(card_), 0);
    EXPECT_TRUE(ns8390card_interrupt(card_));
    EXPECT_EQ(PopRx().size(), 64u);
}

TEST_F(kmod_8390, NothingPendingIsNotHandled) {
    Open();
    EXPECT_FALSE(ns8390card_interrupt(card_));
}

TEST_F(kmod_8390, InterruptFromStoppedCard) {
    ns8390sim_raise(card_, 0x01);
    EXPECT_TRUE(ns8390card_interrupt(card_));
    EXPECT_TRUE(LogHas("interrupt from stopped card\n"));
    EXPECT_EQ(Reg(NS8390_ISR) & 0x7Fu, 0u);
}

TEST_F(kmod_8390, PollKeepsTheLineDepth) {
    Open();
    ASSERT_EQ(ns8390sim_receive(card_, Frame(64).data(), 64), 0);
    int depth = sim_irq_depth(ns8390card_irq(card_));
    ns8390card_poll(card_);
    EXPECT_EQ(sim_irq_depth(ns8390card_irq(card_)), depth);
    EXPECT_EQ(PopRx().size(), 64u);
}

TEST_F(kmod_8390, TransmitTimeoutResetsAndFlipsTransceiverWhenNothingWentOut) {
    Open();
    Bytes f = Frame(80);
    ASSERT_EQ(ns8390card_xmit(card_, f.data(), f.size()), 0);
    ASSERT_EQ(ns8390card_xmit(card_, f.data(), f.size()), 0);
    ASSERT_TRUE(ns8390card_queue_stopped(card_));
    ns8390card_tx_timeout(card_);
    EXPECT_EQ(ns8390card_resets(card_), 1);
    EXPECT_EQ(ns8390card_interface_num(card_), 1);
    EXPECT_FALSE(ns8390card_queue_stopped(card_));
    EXPECT_EQ(Stats().tx_errors, 1u);
    EXPECT_EQ(Reg(NS8390_CR) & 0x03u, 0x02u) << "initialised again with start";
    EXPECT_EQ(Reg(NS8390_IMR), 0x3Fu);
    int tx1, tx2, last;
    TxState(&tx1, &tx2, &last);
    EXPECT_EQ(tx1, 0);
    EXPECT_EQ(tx2, 0);
    EXPECT_EQ(sim_irq_depth(ns8390card_irq(card_)), 0);

    // Once a frame went out the transceiver is right: it stays.
    ASSERT_EQ(ns8390card_xmit(card_, f.data(), f.size()), 0);
    ns8390sim_complete_tx(card_, kTsrSent);
    ASSERT_TRUE(ns8390card_interrupt(card_));
    ns8390card_tx_timeout(card_);
    EXPECT_EQ(ns8390card_interface_num(card_), 1);
    EXPECT_EQ(ns8390card_resets(card_), 2);
}

TEST(kmod_8390_alloc, AllocationFailureLeavesNothing) {
    sim_reset();
    sim_fail_at(SIM_FAIL_KMALLOC, 1);
    ns8390card_config cfg = ns8390card_default_config();
    EXPECT_EQ(ns8390card_create(&cfg), nullptr);
    EXPECT_EQ(sim_alloc_live(), 0);
}

}  // namespace
