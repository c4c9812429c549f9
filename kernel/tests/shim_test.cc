// Self-test of the kernel stand-in: the misuse it must report (or the
// module tests would pass on broken modules) and the kernel's parsing,
// checksum and id functions the modules rely on.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "sim.h"
#include "sim_probe.h"

namespace {

TEST(kmod_shim, MisuseIsReported) {
    struct {
        const char* what;
        void (*probe)();
        const char* fault;
    } cases[] = {
        {"mutex under a spin lock", probe_mutex_under_spin_lock, "atomic context"},
        {"mutex with interrupts off", probe_mutex_with_irqs_off, "atomic context"},
        {"spin lock taken twice", probe_spin_lock_twice, "taken twice"},
        {"free mutex released", probe_unlock_free_mutex, "released while free"},
        {"uninitialised mutex", probe_uninitialised_mutex, "uninitialised"},
        {"sleeping allocation in atomic context", probe_sleeping_alloc_in_atomic, "atomic context"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim_reset();
        c.probe();
        ASSERT_GE(sim_fault_count(), 1);
        EXPECT_NE(std::string(sim_fault_text(0)).find(c.fault), std::string::npos)
            << sim_fault_text(0);
    }
    sim_reset();
}

TEST(kmod_shim, CorrectUseIsQuiet) {
    sim_reset();
    probe_balanced_locks();
    probe_atomic_alloc_in_atomic();
    EXPECT_EQ(sim_fault_count(), 0) << sim_fault_text(0);
    EXPECT_FALSE(sim_in_atomic());
    EXPECT_EQ(sim_alloc_live(), 0);
}

TEST(kmod_shim, KstrtouintParsesAsTheKernel) {
    struct {
        const char* text;
        unsigned base;
        int ret;
        unsigned value;
    } cases[] = {
        {"9", 10, 0, 9},
        {"9\n", 10, 0, 9},
        {"+7", 10, 0, 7},
        {"0x1f", 0, 0, 31},
        {"017", 0, 0, 15},
        {"4294967295", 10, 0, 4294967295u},
        {"4294967296", 10, -ERANGE, 0},
        {"abc", 10, -EINVAL, 0},
        {"", 10, -EINVAL, 0},
        {"-1", 10, -EINVAL, 0},
        {"1 ", 10, -EINVAL, 0},
        {"1\n\n", 10, -EINVAL, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        unsigned value = 0;
        EXPECT_EQ(probe_kstrtouint(c.text, c.base, &value), c.ret);
        if (c.ret == 0) {
            EXPECT_EQ(value, c.value);
        }
    }
    int v = 0;
    EXPECT_EQ(probe_sscanf_int("x", &v), 0);
    EXPECT_EQ(probe_sscanf_int(" 12abc", &v), 1);
    EXPECT_EQ(v, 12);
}

TEST(kmod_shim, Crc32AndBitReversal) {
    const unsigned char check[] = "123456789";
    // The CRC-32 check value 0xCBF43926 is the final complement of the register.
    EXPECT_EQ(~probe_crc32_le(check, 9), 0xCBF43926u);
    EXPECT_EQ(probe_bitrev32(0x00000001u), 0x80000000u);
    EXPECT_EQ(probe_bitrev32(0x12345678u), 0x1E6A2C48u);
}

TEST(kmod_shim, IdrHandsOutTheLowestFreeId) {
    sim_reset();
    int ids[6] = {};
    ASSERT_EQ(probe_idr_sequence(ids, 6), 0);
    // 0, 1 (freed), 1, 2 (freed), 2, 3 (freed)
    const int expected[6] = {0, 1, 1, 2, 2, 3};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(ids[i], expected[i]) << i;
    }
    EXPECT_EQ(sim_fault_count(), 0);
}

}  // namespace
