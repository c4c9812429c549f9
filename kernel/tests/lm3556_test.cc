// The LM3556 LED driver against a simulated I2C chip: probe and its
// refusals, brightness requests carried out by the chip's work item (also
// when made from atomic context), the indicator pattern file, and removal
// leaving the chip disabled and nothing allocated.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "kmod_fixture.h"
#include "leds-lm3556.h"
#include "sim.h"

namespace {

using kmod::LogHas;
using kmod::Read;
using kmod::Write;

constexpr unsigned kPatternA = 0x04, kPatternB = 0x05, kConf = 0x07, kICtrl = 0x09, kEnable = 0x0A,
                   kFlag = 0x0B;
constexpr unsigned kI2cFunc = 0x00000001;
constexpr unsigned short kAddr = 0x63;

class kmod_lm3556 : public kmod::SimTest {
  protected:
    void SetUp() override {
        SimTest::SetUp();
        ASSERT_EQ(sim_module_load(), 0);
        adapter_ = sim_i2c_adapter_create(kI2cFunc);
    }

    void TearDown() override {
        for (sim_i2c_device* d : devices_) {
            sim_i2c_device_destroy(d);
        }
        sim_module_unload();
        sim_i2c_adapter_destroy(adapter_);
        EXPECT_EQ(sim_work_pending(), 0);
        EXPECT_EQ(sim_alloc_live(), 0) << "allocations left after unbinding";
        SimTest::TearDown();
    }

    // A chip with REG_CONF 0x0E and REG_ENABLE 0x00 out of reset.
    sim_i2c_device* Chip(lm3556_board_config* pdata, sim_i2c_adapter* adapter = nullptr) {
        sim_i2c_device* d =
            sim_i2c_device_create(adapter ? adapter : adapter_, "leds-lm3556", kAddr, pdata);
        sim_i2c_set_reg(d, kConf, 0x0E);
        sim_i2c_set_reg(d, kEnable, 0x00);
        devices_.push_back(d);
        return d;
    }

    sim_i2c_device* BoundChip() {
        sim_i2c_device* d = Chip(&board_);
        EXPECT_EQ(sim_i2c_device_add(d), 0);
        sim_i2c_clear_writes(d);
        return d;
    }

    std::vector<sim_reg_write> Writes(sim_i2c_device* d) {
        std::vector<sim_reg_write> w(256);
        w.resize(static_cast<size_t>(sim_i2c_writes(d, w.data(), 256)));
        return w;
    }

    lm3556_board_config board_ = {1, 0, 1, 0, 1, 0, 1, 0};
    sim_i2c_adapter* adapter_ = nullptr;
    std::vector<sim_i2c_device*> devices_;
};

TEST_F(kmod_lm3556, ProbeProgramsTheChipAndRegistersThreeLeds) {
    EXPECT_STREQ(sim_module_info("license"), "GPL v2");
    EXPECT_STREQ(sim_module_info("alias"), "i2c:leds-lm3556");
    sim_i2c_device* d = Chip(&board_);
    ASSERT_EQ(sim_i2c_device_add(d), 0);
    EXPECT_EQ(sim_i2c_reg(d, kConf), 0xDE) << "bits 1-3 kept, 4, 6, 7 from the board";
    EXPECT_EQ(sim_i2c_reg(d, kEnable), 0x10);
    EXPECT_EQ(Read("flash", "max_brightness"), "16\n");
    EXPECT_EQ(Read("torch", "max_brightness"), "8\n");
    EXPECT_EQ(Read("indicator", "max_brightness"), "8\n");
    EXPECT_EQ(sim_sysfs_mode("indicator", "pattern"), 0200);
    EXPECT_TRUE(LogHas("LM3556 is initialized\n"));
}

TEST_F(kmod_lm3556, BrightnessSelectsModeAndCurrent) {
    struct {
        const char* led;
        const char* value;
        unsigned char i_ctrl_mask, i_ctrl, enable;
    } cases[] = {
        {"flash", "16", 0x0F, 15, 0x03},      {"torch", "1", 0x70, 0x00, 0x12},
        {"indicator", "8", 0x70, 0x70, 0x01}, {"torch", "0", 0x00, 0x00, 0x10},
        {"flash", "0", 0x00, 0x00, 0x10},
    };
    sim_i2c_device* d = BoundChip();
    sim_i2c_set_reg(d, kICtrl, 0xFF);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.led) + " " + c.value);
        unsigned char before = sim_i2c_reg(d, kICtrl);
        EXPECT_EQ(Write(c.led, "brightness", c.value), static_cast<ssize_t>(strlen(c.value)));
        EXPECT_EQ(sim_work_run(), 1);
        EXPECT_EQ(sim_i2c_reg(d, kICtrl) & c.i_ctrl_mask, c.i_ctrl);
        EXPECT_EQ(sim_i2c_reg(d, kICtrl) & ~c.i_ctrl_mask & 0xFF, before & ~c.i_ctrl_mask & 0xFF)
            << "only the mode's current bits change";
        EXPECT_EQ(sim_i2c_reg(d, kEnable), c.enable);
    }
}

TEST_F(kmod_lm3556, BrightnessIsCappedAtTheLedMaximum) {
    sim_i2c_device* d = BoundChip();
    EXPECT_EQ(Write("torch", "brightness", "200"), 3);
    sim_work_run();
    EXPECT_EQ(Read("torch", "brightness"), "8\n");
    EXPECT_EQ(sim_i2c_reg(d, kICtrl) & 0x70, 0x70);
}

TEST_F(kmod_lm3556, LastRequestWins) {
    sim_i2c_device* d = BoundChip();
    Write("torch", "brightness", "5");
    Write("flash", "brightness", "3");
    EXPECT_TRUE(Writes(d).empty()) << "no transfer before the work item runs";
    EXPECT_EQ(sim_work_run(), 1);
    EXPECT_EQ(sim_i2c_reg(d, kEnable), 0x03);
    EXPECT_EQ(sim_i2c_reg(d, kICtrl) & 0x0F, 2);
}

TEST_F(kmod_lm3556, BrightnessFromAtomicContextDoesNotSleep) {
    sim_i2c_device* d = BoundChip();
    ASSERT_EQ(sim_led_set_brightness_atomic("torch", 4), 0);
    EXPECT_EQ(sim_fault_count(), 0) << sim_fault_text(0);
    EXPECT_EQ(sim_work_run(), 1);
    EXPECT_EQ(sim_i2c_reg(d, kEnable), 0x12);
    EXPECT_EQ(sim_i2c_reg(d, kICtrl) & 0x70, 3 << 4);
}

TEST_F(kmod_lm3556, FlagAndRegisterFailures) {
    sim_i2c_device* d = BoundChip();
    sim_i2c_set_reg(d, kFlag, 0x05);
    Write("flash", "brightness", "1");
    sim_work_run();
    EXPECT_TRUE(LogHas("Last FLAG is 0x5\n"));
    EXPECT_EQ(sim_i2c_reg(d, kEnable), 0x03);

    sim_i2c_clear_writes(d);
    sim_i2c_fail_read(d, kFlag, -EIO);
    Write("torch", "brightness", "2");
    sim_work_run();
    EXPECT_TRUE(LogHas("Failed to read REG_FLAG Register\n"));
    EXPECT_TRUE(Writes(d).empty());
    sim_i2c_fail_read(d, kFlag, 0);

    sim_i2c_fail_write(d, kICtrl, -EIO);
    Write("torch", "brightness", "2");
    sim_work_run();
    EXPECT_TRUE(LogHas("Failed to write REG_I_CTRL Register\n"));
    EXPECT_EQ(sim_i2c_reg(d, kEnable), 0x03) << "REG_ENABLE untouched";
}

TEST_F(kmod_lm3556, PatternFile) {
    sim_i2c_device* d = BoundChip();
    EXPECT_EQ(Write("indicator", "pattern", "9\n"), 2);
    EXPECT_EQ(sim_i2c_reg(d, kPatternA), 0x51);
    EXPECT_EQ(sim_i2c_reg(d, kPatternB), 0x07);
    EXPECT_EQ(Write("indicator", "pattern", "1"), 1);
    EXPECT_EQ(sim_i2c_reg(d, kPatternA), 0xF1);
    EXPECT_EQ(sim_i2c_reg(d, kPatternB), 0x02);

    sim_i2c_clear_writes(d);
    EXPECT_EQ(Write("indicator", "pattern", "abc"), 3);
    EXPECT_TRUE(Writes(d).empty());
    EXPECT_TRUE(LogHas("Indicator pattern doesn't saved\n"));

    sim_log_clear();
    sim_i2c_fail_write(d, kPatternA, -EIO);
    EXPECT_EQ(Write("indicator", "pattern", "2"), 1);
    EXPECT_TRUE(Writes(d).empty()) << "register 0x05 only after 0x04 succeeded";
    EXPECT_TRUE(LogHas("Indicator pattern doesn't saved\n"));
    EXPECT_EQ(Read("indicator", "pattern"), "errno:" + std::to_string(-EACCES));
}

TEST_F(kmod_lm3556, ProbeRefusals) {
    sim_i2c_adapter* smbus_only = sim_i2c_adapter_create(0x00180000);
    EXPECT_EQ(sim_i2c_device_add(Chip(&board_, smbus_only)), -EOPNOTSUPP);
    EXPECT_TRUE(LogHas("i2c functionality check fail.\n"));

    EXPECT_EQ(sim_i2c_device_add(Chip(nullptr)), -ENODATA);
    EXPECT_TRUE(LogHas("Needs Platform Data.\n"));

    sim_i2c_device* unreadable = Chip(&board_);
    sim_i2c_fail_read(unreadable, kConf, -EIO);
    EXPECT_EQ(sim_i2c_device_add(unreadable), -EIO);
    EXPECT_TRUE(LogHas("Failed to read REG_CONF Register\n"));
    EXPECT_FALSE(sim_device_exists("flash"));

    sim_fail_at(SIM_FAIL_KMALLOC, 1);
    EXPECT_EQ(sim_i2c_device_add(Chip(&board_)), -ENOMEM);

    sim_fail_at(SIM_FAIL_LED_REGISTER, 3);
    sim_i2c_device* third_fails = Chip(&board_);
    EXPECT_EQ(sim_i2c_device_add(third_fails), -ENOMEM);
    EXPECT_FALSE(sim_device_exists("flash"));
    EXPECT_FALSE(sim_device_exists("torch"));
    EXPECT_FALSE(sim_device_exists("indicator"));
    EXPECT_EQ(sim_work_pending(), 0) << "the switch-off of the unregistered LEDs is dropped";

    for (sim_i2c_device* d : devices_) {
        EXPECT_FALSE(sim_i2c_device_bound(d));
    }
    EXPECT_EQ(sim_alloc_live(), 0) << "failed probes release what they took";
    for (sim_i2c_device* d : devices_) {
        sim_i2c_device_destroy(d);
    }
    devices_.clear();
    sim_i2c_adapter_destroy(smbus_only);
}

TEST_F(kmod_lm3556, RemoveDisablesTheChipLast) {
    sim_i2c_device* d = BoundChip();
    Write("flash", "brightness", "4");
    sim_work_run();
    Write("torch", "brightness", "3");
    sim_i2c_clear_writes(d);
    // Unbind with a request still queued: nothing may follow the disable.
    sim_i2c_device_unbind(d);
    std::vector<sim_reg_write> w = Writes(d);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].reg, kEnable);
    EXPECT_EQ(w[0].value, 0);
    EXPECT_EQ(sim_work_pending(), 0);
    EXPECT_FALSE(sim_device_exists("flash"));
    EXPECT_FALSE(sim_device_exists("indicator"));
    EXPECT_EQ(sim_alloc_live(), 0);
}

}  // namespace
