// Test support shared by the kernel module tests: a fixture that gives each
// test a fresh stand-in and fails it on any recorded fault (lock misuse,
// sleeping in atomic context, protocol errors of the simulated hardware),
// plus small readers of the kernel log and of sysfs.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim.h"

namespace kmod {

struct LogLine {
    int level;
    std::string device;
    std::string text;
};

inline std::vector<LogLine> Log() {
    std::vector<LogLine> lines;
    for (int i = 0; i < sim_log_count(); ++i) {
        sim_log_entry e = sim_log_get(i);
        lines.push_back({e.level, e.device, e.text});
    }
    return lines;
}

// Number of log lines whose text equals `text` exactly.
inline int LogCount(const std::string& text) {
    int n = 0;
    for (const LogLine& line : Log()) {
        n += line.text == text;
    }
    return n;
}

inline bool LogHas(const std::string& text) {
    return LogCount(text) > 0;
}

// Show result as text; a negative errno comes back as "errno:N".
inline std::string Read(const std::string& dev, const std::string& attr) {
    char buf[4096];
    ssize_t n = sim_sysfs_read(dev.c_str(), attr.c_str(), buf, sizeof(buf));
    if (n < 0) {
        return "errno:" + std::to_string(n);
    }
    return std::string(buf, static_cast<size_t>(n));
}

inline ssize_t Write(const std::string& dev, const std::string& attr, const std::string& text) {
    return sim_sysfs_write(dev.c_str(), attr.c_str(), text.c_str());
}

inline std::vector<std::string> Files(const std::string& dev) {
    std::vector<std::string> names;
    for (int i = 0; i < sim_sysfs_count(dev.c_str()); ++i) {
        names.emplace_back(sim_sysfs_name(dev.c_str(), i));
    }
    return names;
}

class SimTest : public ::testing::Test {
  protected:
    void SetUp() override { sim_reset(); }

    void TearDown() override {
        for (int i = 0; i < sim_fault_count(); ++i) {
            ADD_FAILURE() << "stand-in fault: " << sim_fault_text(i);
        }
    }
};

}  // namespace kmod
