// Dummy network devices: devices made at load and through rtnetlink, their
// set-up, address validation, per-CPU transmit statistics, and the
// rollback when a device cannot be made.
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

#include "kmod_fixture.h"
#include "sim.h"

namespace {

constexpr unsigned long long kFeatures = 0x11069;
constexpr unsigned kNoArp = 0x80, kMulticast = 0x1000, kLiveAddrChange = 0x100000;

class kmod_dummy : public kmod::SimTest {
  protected:
    void TearDown() override {
        if (loaded_) {
            sim_module_unload();
        }
        EXPECT_EQ(sim_netdev_count(), 0) << "module exit removes every device";
        EXPECT_EQ(sim_percpu_live(), 0);
        EXPECT_EQ(sim_skb_live(), 0);
        EXPECT_EQ(sim_alloc_live(), 0);
        SimTest::TearDown();
    }

    int Load(int numdummies) {
        EXPECT_EQ(sim_param_set_int("numdummies", numdummies), 0);
        int ret = sim_module_load();
        loaded_ = ret == 0;
        return ret;
    }

    bool loaded_ = false;
};

TEST_F(kmod_dummy, ModuleAndParameter) {
    EXPECT_STREQ(sim_module_info("license"), "GPL");
    EXPECT_STREQ(sim_module_info("alias"), "rtnl-link-dummy");
    EXPECT_EQ(sim_param_perm("numdummies"), 0) << "not visible in sysfs";
    EXPECT_STREQ(sim_param_desc("numdummies"), "Number of dummy pseudo devices");
}

TEST_F(kmod_dummy, NoDevicesAtZero) {
    ASSERT_EQ(Load(0), 0);
    EXPECT_TRUE(sim_rtnl_kind_registered("dummy"));
    EXPECT_EQ(sim_netdev_count(), 0);
}

TEST_F(kmod_dummy, ThreeDevicesSetUpAsDummies) {
    sim_random_seed(42);
    ASSERT_EQ(Load(3), 0);
    EXPECT_EQ(sim_netdev_count(), 3);
    std::set<std::string> addrs;
    for (const char* name : {"dummy0", "dummy1", "dummy2"}) {
        SCOPED_TRACE(name);
        sim_netdev_info info{};
        ASSERT_EQ(sim_netdev_get_info(name, &info), 0);
        EXPECT_EQ(info.features, kFeatures);
        EXPECT_TRUE(info.flags & kNoArp);
        EXPECT_FALSE(info.flags & kMulticast);
        EXPECT_TRUE(info.priv_flags & kLiveAddrChange);
        EXPECT_EQ(info.tx_queue_len, 0u);
        EXPECT_EQ(info.addr_assign_type & 1, 1) << "random address";
        EXPECT_EQ(info.addr[0] & 0x01, 0) << "unicast";
        EXPECT_EQ(info.addr[0] & 0x02, 0x02) << "locally administered";
        EXPECT_STREQ(info.kind, "dummy");
        addrs.insert(std::string(reinterpret_cast<char*>(info.addr), 6));
    }
    EXPECT_EQ(addrs.size(), 3u) << "distinct addresses";
}

TEST_F(kmod_dummy, NewlinkValidatesTheAddress) {
    ASSERT_EQ(Load(1), 0);
    const unsigned char five[5] = {0x02, 1, 2, 3, 4};
    const unsigned char multicast[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
    const unsigned char zeros[6] = {};
    const unsigned char good[6] = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0xee};
    EXPECT_EQ(sim_rtnl_newlink("dummy", nullptr, five, 5), -EINVAL);
    EXPECT_EQ(sim_rtnl_newlink("dummy", nullptr, multicast, 6), -EADDRNOTAVAIL);
    EXPECT_EQ(sim_rtnl_newlink("dummy", nullptr, zeros, 6), -EADDRNOTAVAIL);
    EXPECT_EQ(sim_netdev_count(), 1);

    ASSERT_EQ(sim_rtnl_newlink("dummy", nullptr, good, 6), 0);
    sim_netdev_info info{};
    ASSERT_EQ(sim_netdev_get_info("dummy1", &info), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info.addr), 6),
              std::string(reinterpret_cast<const char*>(good), 6));

    ASSERT_EQ(sim_rtnl_newlink("dummy", "dmy", nullptr, 0), 0);
    EXPECT_TRUE(sim_netdev_exists("dmy"));
    EXPECT_EQ(sim_rtnl_dellink("dummy1"), 0);
    EXPECT_FALSE(sim_netdev_exists("dummy1"));
    EXPECT_EQ(sim_percpu_live(), 2) << "the deleted device freed its statistics";
}

TEST_F(kmod_dummy, TransmitsOverFourCpusSumUp) {
    ASSERT_EQ(Load(1), 0);
    sim_set_cpus(4);
    unsigned long long bytes = 0;
    for (int i = 0; i < 1000; ++i) {
        sim_set_cpu(i % 4);
        unsigned len = 60 + static_cast<unsigned>(i % 1400);
        ASSERT_EQ(sim_netdev_xmit("dummy0", len), 0);
        bytes += len;
    }
    EXPECT_EQ(sim_skb_live(), 0) << "every frame consumed";
    sim_link_stats64 stats{};
    ASSERT_EQ(sim_netdev_stats64("dummy0", &stats), 0);
    EXPECT_EQ(stats.tx_packets, 1000u);
    EXPECT_EQ(stats.tx_bytes, bytes);
    EXPECT_EQ(stats.rx_packets, 0u);
    EXPECT_EQ(stats.rx_bytes, 0u);
}

TEST_F(kmod_dummy, FailureAtLoadRollsBack) {
    struct {
        const char* what;
        sim_fail_point point;
        int nth;
    } cases[] = {
        {"per-CPU statistics of dummy1", SIM_FAIL_PERCPU_ALLOC, 2},
        {"registration of dummy1", SIM_FAIL_REGISTER_NETDEV, 2},
        {"allocation of dummy0", SIM_FAIL_KMALLOC, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim_fail_at(c.point, c.nth);
        EXPECT_EQ(Load(3), -ENOMEM);
        sim_fail_at(c.point, 0);
        EXPECT_FALSE(sim_rtnl_kind_registered("dummy"));
        EXPECT_FALSE(sim_netdev_exists("dummy0"));
        EXPECT_EQ(sim_netdev_count(), 0);
        EXPECT_EQ(sim_percpu_live(), 0);
        EXPECT_EQ(sim_alloc_live(), 0);
    }
}

TEST_F(kmod_dummy, KindTakenLeavesTheOwnerAlone) {
    ASSERT_EQ(Load(1), 0);
    // A second init finds the kind taken; it must not unregister it.
    EXPECT_EQ(sim_module_load(), -EEXIST);
    EXPECT_TRUE(sim_rtnl_kind_registered("dummy"));
    EXPECT_TRUE(sim_netdev_exists("dummy0"));
}

TEST_F(kmod_dummy, ExitRemovesEveryDevice) {
    ASSERT_EQ(Load(2), 0);
    ASSERT_EQ(sim_rtnl_newlink("dummy", nullptr, nullptr, 0), 0);
    EXPECT_TRUE(sim_netdev_exists("dummy2"));
    sim_module_unload();
    loaded_ = false;
    EXPECT_FALSE(sim_rtnl_kind_registered("dummy"));
}

}  // namespace
