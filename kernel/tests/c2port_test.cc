// The C2 port class against a simulated C2 target: registration and its
// files, the id registers, flash programming enable, erase and block
// transfers, the failure paths of registration, and teardown leaving no
// allocation behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "kmod_fixture.h"
#include "sim.h"
#include "sim_c2.h"

namespace {

using kmod::Files;
using kmod::LogHas;
using kmod::Read;
using kmod::Write;

constexpr unsigned long long kNsPerMs = 1000000ULL;

class kmod_c2port : public kmod::SimTest {
  protected:
    void SetUp() override {
        SimTest::SetUp();
        ASSERT_EQ(sim_module_load(), 0);
        loaded_ = true;
    }

    void TearDown() override {
        for (c2sim_target* t : targets_) {
            if (c2sim_port_id(t) >= 0) {
                c2sim_unregister(t);
            }
            c2sim_destroy(t);
        }
        if (loaded_) {
            sim_module_unload();
        }
        EXPECT_EQ(sim_alloc_live(), 0) << "allocations left after module exit";
        SimTest::TearDown();
    }

    c2sim_target* Board(const c2sim_config& cfg = c2sim_default_config()) {
        c2sim_target* t = c2sim_create(&cfg);
        targets_.push_back(t);
        return t;
    }

    // A registered default board with access and flash access on.
    c2sim_target* ProgrammingBoard(const std::string& name = "board") {
        c2sim_target* t = Board();
        EXPECT_EQ(c2sim_register(t, name.c_str()), 0);
        EXPECT_EQ(Write("c2port0", "access", "1"), 1);
        EXPECT_EQ(Write("c2port0", "flash_access", "1"), 1);
        return t;
    }

    std::vector<c2sim_target*> targets_;
    bool loaded_ = false;
};

TEST_F(kmod_c2port, ModuleIdentifiesItselfAndExportsRegistration) {
    EXPECT_STREQ(sim_module_info("license"), "GPL");
    EXPECT_STREQ(sim_module_info("description"), "Silicon Labs C2 port support v. 0.51.0");
    EXPECT_TRUE(sim_symbol_exported("c2port_device_register"));
    EXPECT_TRUE(sim_symbol_exported("c2port_device_unregister"));
    ASSERT_GE(sim_log_count(), 1);
    EXPECT_EQ(sim_log_get(0).level, 6);
    EXPECT_EQ(std::string(sim_log_get(0).text).rfind("Silicon Labs C2 port support v. 0.51.0", 0),
              0u);
}

TEST_F(kmod_c2port, RegisteredPortHasItsFilesAndLogsItsGeometry) {
    ASSERT_EQ(c2sim_register(Board(), "board"), 0);

    std::vector<std::string> expected = {
        "name",   "flash_blocks_num", "flash_block_size", "flash_size",  "access",    "reset",
        "dev_id", "rev_id",           "flash_access",     "flash_erase", "flash_data"};
    EXPECT_EQ(Files("c2port0"), expected);
    struct {
        const char* attr;
        int mode;
    } modes[] = {{"name", 0444},      {"access", 0644},       {"reset", 0200},
                 {"dev_id", 0444},    {"flash_access", 0644}, {"flash_erase", 0200},
                 {"flash_data", 0644}};
    for (const auto& m : modes) {
        EXPECT_EQ(sim_sysfs_mode("c2port0", m.attr), m.mode) << m.attr;
    }
    EXPECT_EQ(Read("c2port0", "name"), "board\n");
    EXPECT_EQ(Read("c2port0", "flash_blocks_num"), "32\n");
    EXPECT_EQ(Read("c2port0", "flash_block_size"), "512\n");
    EXPECT_EQ(Read("c2port0", "flash_size"), "16384\n");
    EXPECT_EQ(Read("c2port0", "access"), "0\n");
    EXPECT_EQ(Read("c2port0", "flash_access"), "0\n");
    EXPECT_EQ(sim_sysfs_bin_size("c2port0", "flash_data"), 16384);
    EXPECT_EQ(Read("c2port0", "reset"), "errno:" + std::to_string(-EACCES));
    EXPECT_TRUE(LogHas("C2 port board added\n"));
    EXPECT_TRUE(LogHas("board flash has 32 blocks x 512 bytes (16384 bytes total)\n"));
}

TEST_F(kmod_c2port, LongNameKeepsThirtyOneCharacters) {
    std::string name(40, 'n');
    for (size_t i = 0; i < name.size(); ++i) {
        name[i] = static_cast<char>('a' + i % 26);
    }
    ASSERT_EQ(c2sim_register(Board(), name.c_str()), 0);
    EXPECT_EQ(Read("c2port0", "name"), name.substr(0, 31) + "\n");
}

TEST_F(kmod_c2port, IdsNeedAccess) {
    c2sim_target* t = Board();
    ASSERT_EQ(c2sim_register(t, "board"), 0);
    EXPECT_EQ(Read("c2port0", "dev_id"), "errno:" + std::to_string(-EBUSY));

    EXPECT_EQ(Write("c2port0", "access", "1"), 1);
    EXPECT_TRUE(c2sim_connected(t));
    EXPECT_EQ(Read("c2port0", "access"), "1\n");
    EXPECT_EQ(Read("c2port0", "dev_id"), "15\n");
    EXPECT_EQ(Read("c2port0", "rev_id"), "1\n");

    EXPECT_EQ(Write("c2port0", "access", "x"), -EINVAL);
    EXPECT_EQ(Write("c2port0", "access", "0\n"), 2);
    EXPECT_FALSE(c2sim_connected(t));
    EXPECT_EQ(Read("c2port0", "rev_id"), "errno:" + std::to_string(-EBUSY));
}

TEST_F(kmod_c2port, FlashAccessSendsTheKeyAndWaits) {
    c2sim_target* t = Board();
    ASSERT_EQ(c2sim_register(t, "board"), 0);
    EXPECT_EQ(Write("c2port0", "flash_access", "1"), -EBUSY);
    EXPECT_TRUE(LogHas("cannot enable board flash programming\n"));
    EXPECT_EQ(Write("c2port0", "flash_access", "one"), -EINVAL);

    ASSERT_EQ(Write("c2port0", "access", "1"), 1);
    ASSERT_EQ(Write("c2port0", "flash_access", "1"), 1);
    unsigned char fpctl[4];
    ASSERT_EQ(c2sim_fpctl_writes(t, fpctl, 4), 2);
    EXPECT_EQ(fpctl[0], 0x02);
    EXPECT_EQ(fpctl[1], 0x01);
    EXPECT_TRUE(c2sim_flash_enabled(t));
    EXPECT_GE(sim_clock_ns() - c2sim_flash_enabled_at(t), 25 * kNsPerMs);
    EXPECT_EQ(Read("c2port0", "flash_access"), "1\n");
}

TEST_F(kmod_c2port, ResetPulsesTheClockAndEndsFlashAccess) {
    c2sim_target* t = Board();
    ASSERT_EQ(c2sim_register(t, "board"), 0);
    EXPECT_EQ(Write("c2port0", "reset", "1"), -EBUSY);
    ASSERT_EQ(Write("c2port0", "access", "1"), 1);
    ASSERT_EQ(Write("c2port0", "flash_access", "1"), 1);

    EXPECT_EQ(Write("c2port0", "reset", "anything"), 8);
    EXPECT_EQ(c2sim_resets(t), 1);
    EXPECT_FALSE(c2sim_flash_enabled(t));
    EXPECT_EQ(Read("c2port0", "flash_access"), "0\n");
    // The target still answers after the reset.
    EXPECT_EQ(Read("c2port0", "dev_id"), "15\n");
}

TEST_F(kmod_c2port, EraseFillsTheFlashWithOnes) {
    c2sim_target* t = ProgrammingBoard();
    std::memset(c2sim_flash(t), 0x5A, c2sim_flash_size(t));
    EXPECT_EQ(Write("c2port0", "flash_erase", "1"), 1);
    std::vector<unsigned char> ones(c2sim_flash_size(t), 0xFF);
    EXPECT_EQ(std::memcmp(c2sim_flash(t), ones.data(), ones.size()), 0);
}

TEST_F(kmod_c2port, EraseFailures) {
    c2sim_target* t = Board();
    ASSERT_EQ(c2sim_register(t, "board"), 0);
    ASSERT_EQ(Write("c2port0", "access", "1"), 1);
    EXPECT_EQ(Write("c2port0", "flash_erase", "1"), -EBUSY) << "without flash access";
    ASSERT_EQ(Write("c2port0", "flash_access", "1"), 1);

    c2sim_set_command_status(t, 0x05);
    EXPECT_EQ(Write("c2port0", "flash_erase", "1"), -EBUSY);
    EXPECT_TRUE(LogHas("cannot erase board flash\n"));
}

TEST_F(kmod_c2port, EraseGivesUpAfterTenThousandPolls) {
    c2sim_config cfg = c2sim_default_config();
    cfg.busy_polls = 0;
    cfg.never_ready = 1;
    c2sim_target* t = Board(cfg);
    ASSERT_EQ(c2sim_register(t, "board"), 0);
    ASSERT_EQ(Write("c2port0", "access", "1"), 1);
    ASSERT_EQ(Write("c2port0", "flash_access", "1"), 1);
    long before = c2sim_address_reads(t);
    EXPECT_EQ(Write("c2port0", "flash_erase", "1"), -EIO);
    // One InBusy poll after the command byte, then every OutReady poll.
    EXPECT_EQ(c2sim_address_reads(t) - before, 1 + 10000);
}

TEST_F(kmod_c2port, BlockTransfersAreBoundedAndReadBack) {
    c2sim_target* t = ProgrammingBoard();
    ASSERT_EQ(Write("c2port0", "flash_erase", "1"), 1);
    const long size = 16384;

    std::vector<unsigned char> data(300);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<unsigned char>(i * 7 + 3);
    }
    EXPECT_EQ(sim_sysfs_bin_write("c2port0", "flash_data", 0, data.data(), data.size()), 128);
    EXPECT_EQ(std::memcmp(c2sim_flash(t), data.data(), 128), 0);
    EXPECT_EQ(c2sim_flash(t)[128], 0xFF) << "byte 128 belongs to the next call";
    EXPECT_EQ(sim_sysfs_bin_write("c2port0", "flash_data", size - 10, data.data(), data.size()),
              10);
    EXPECT_EQ(std::memcmp(c2sim_flash(t) + size - 10, data.data(), 10), 0);

    unsigned char back[300] = {};
    EXPECT_EQ(sim_sysfs_bin_read("c2port0", "flash_data", 0, back, 200), 128);
    EXPECT_EQ(std::memcmp(back, data.data(), 128), 0);
    EXPECT_EQ(sim_sysfs_bin_read("c2port0", "flash_data", size - 10, back, 200), 10);
    EXPECT_EQ(std::memcmp(back, data.data(), 10), 0);
    EXPECT_EQ(sim_sysfs_bin_read("c2port0", "flash_data", size, back, 16), 0);

    EXPECT_EQ(sim_sysfs_bin_write_raw("c2port0", "flash_data", size, data.data(), 16), -EINVAL);
    EXPECT_TRUE(LogHas("cannot write board flash\n"));
}

TEST_F(kmod_c2port, BlockTransfersNeedBothAccessBits) {
    c2sim_target* t = Board();
    ASSERT_EQ(c2sim_register(t, "board"), 0);
    unsigned char buf[8] = {};
    EXPECT_EQ(sim_sysfs_bin_read("c2port0", "flash_data", 0, buf, 8), -EBUSY);
    ASSERT_EQ(Write("c2port0", "access", "1"), 1);
    EXPECT_EQ(sim_sysfs_bin_write("c2port0", "flash_data", 0, buf, 8), -EBUSY);
    EXPECT_FALSE(LogHas("cannot write board flash\n"));
    EXPECT_FALSE(LogHas("cannot read board flash\n"));
}

TEST_F(kmod_c2port, RegistrationWithoutGetDataIsRefused) {
    c2sim_config cfg = c2sim_default_config();
    cfg.omit_get_data = 1;
    EXPECT_EQ(c2sim_register(Board(cfg), "broken"), -EINVAL);
    EXPECT_FALSE(sim_device_exists("c2port0"));
    ASSERT_EQ(c2sim_register(Board(), "good"), 0);
    EXPECT_TRUE(sim_device_exists("c2port0")) << "the refused board used no id";
}

TEST_F(kmod_c2port, RegistrationFailuresUndoEverything) {
    struct {
        sim_fail_point point;
        long error;
    } cases[] = {{SIM_FAIL_KMALLOC, -ENOMEM},
                 {SIM_FAIL_IDR_PRE_GET, -ENOMEM},
                 {SIM_FAIL_DEVICE_CREATE, -ENOMEM},
                 {SIM_FAIL_BIN_FILE, -ENOMEM}};
    long baseline = sim_alloc_live();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.point);
        c2sim_target* t = Board();
        sim_fail_at(c.point, 1);
        EXPECT_EQ(c2sim_register(t, "board"), c.error);
        sim_fail_at(c.point, 0);
        EXPECT_FALSE(sim_device_exists("c2port0"));
        EXPECT_EQ(sim_alloc_live(), baseline);
    }
    ASSERT_EQ(c2sim_register(Board(), "board"), 0);
    EXPECT_TRUE(sim_device_exists("c2port0")) << "no failed registration kept its id";
}

TEST_F(kmod_c2port, TwoPortsAndIdReuse) {
    c2sim_config small = c2sim_default_config();
    small.blocks = 4;
    c2sim_target* first = Board();
    c2sim_target* second = Board(small);
    ASSERT_EQ(c2sim_register(first, "first"), 0);
    ASSERT_EQ(c2sim_register(second, "second"), 0);
    EXPECT_EQ(Read("c2port0", "name"), "first\n");
    EXPECT_EQ(Read("c2port1", "name"), "second\n");
    // One flash_data record serves both ports: the last size is shown.
    EXPECT_EQ(sim_sysfs_bin_size("c2port0", "flash_data"), 2048);

    c2sim_unregister(first);
    EXPECT_TRUE(LogHas("C2 port first removed\n"));
    EXPECT_FALSE(sim_device_exists("c2port0"));
    EXPECT_TRUE(sim_device_exists("c2port1"));
    c2sim_target* third = Board();
    ASSERT_EQ(c2sim_register(third, "third"), 0);
    EXPECT_EQ(c2sim_port_id(third), 0);
    EXPECT_EQ(Read("c2port0", "name"), "third\n");
}

TEST_F(kmod_c2port, EachPortIsBoundedByItsOwnFlash) {
    c2sim_config small = c2sim_default_config();
    small.blocks = 4;  // 2048 bytes
    c2sim_target* first = Board(small);
    ASSERT_EQ(c2sim_register(first, "small"), 0);
    ASSERT_EQ(c2sim_register(Board(), "big"), 0);
    // The shared file now claims 16384 bytes, also for the small port.
    ASSERT_EQ(sim_sysfs_bin_size("c2port0", "flash_data"), 16384);
    ASSERT_EQ(Write("c2port0", "access", "1"), 1);
    ASSERT_EQ(Write("c2port0", "flash_access", "1"), 1);
    unsigned char buf[64] = {};
    EXPECT_EQ(sim_sysfs_bin_read("c2port0", "flash_data", 4096, buf, 64), 0);
    EXPECT_EQ(sim_sysfs_bin_write("c2port0", "flash_data", 4096, buf, 64), -EINVAL);
    EXPECT_EQ(sim_sysfs_bin_read("c2port0", "flash_data", 2048 - 16, buf, 64), 16);
}

// A listener that reacts to the new device must find a complete port.
void ReadAndConnect(const char* dev, void* ctx) {
    auto* seen = static_cast<std::string*>(ctx);
    *seen = Read(dev, "name");
    Write(dev, "access", "1");
}

TEST_F(kmod_c2port, NewDeviceIsUsableWhenItAppears) {
    std::string seen;
    sim_set_device_hook(ReadAndConnect, &seen);
    c2sim_target* t = Board();
    ASSERT_EQ(c2sim_register(t, "early"), 0);
    sim_set_device_hook(nullptr, nullptr);
    EXPECT_EQ(seen, "early\n");
    // Registration releases the lines before the device appears, so the
    // listener's access stays on.
    EXPECT_TRUE(c2sim_connected(t));
    EXPECT_EQ(Read("c2port0", "dev_id"), "15\n");
}

TEST(kmod_c2port_init, ClassFailureIsReported) {
    sim_reset();
    sim_fail_at(SIM_FAIL_CLASS_CREATE, 1);
    EXPECT_EQ(sim_module_load(), -ENOMEM);
    EXPECT_TRUE(LogHas("c2port: failed to allocate class\n"));
    EXPECT_EQ(sim_alloc_live(), 0);
}

}  // namespace
