// `config detection` and the detection settings it fills.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fpcreate.h"
#include "messages_alloc.h"
#include "support/scoped_engine.h"
#include "velto_config.h"

namespace {

class DetectionSettingsTest : public testing::Test {
  protected:
    // Reports are written while a configuration is in force.
    void SetUp() override {
        scoped_config_ =
            std::make_unique<velto_test::ScopedConfig>(velto_test::ScopedConfig::Policies::kNone);
        config_ = scoped_config_->get();
    }
    void TearDown() override { scoped_config_.reset(); }

    // Applies the line and answers what it reported.
    std::string Apply(const char* line) {
        testing::internal::CaptureStderr();
        ApplyConfigDetection(config_, line);
        return testing::internal::GetCapturedStderr();
    }

    std::unique_ptr<velto_test::ScopedConfig> scoped_config_;
    VeltoConfig* config_ = nullptr;
};

TEST_F(DetectionSettingsTest, SearchMethods) {
    struct Case {
        const char* line;
        int method;
        int split;
        const char* message;
    };
    const Case cases[] = {
        {"search-method ac-bnfa", 11, 0, "Detection:\n   Search-Method = AC-BNFA-Q\n"},
        {"search-method AC-BNFA-NQ", 10, 0, "   Search-Method = AC-BNFA\n"},
        {"search-method ac-split", 12, 1,
         "   Search-Method = AC-Full-Q\n    Split Any/Any group = enabled\n"},
        {"search-method mwm", 4, 0, "   Search-Method = Low-Mem (MWM depracated)\n"},
        {"search-method lowmem", 13, 0, "   Search-Method = Low-Mem-Q\n"},
        {"search-method ac-nq, split-any-any", 6, 1, "    Split Any/Any group = enabled\n"},
    };
    for (const auto& c : cases) {
        std::string printed = Apply(c.line);
        EXPECT_EQ(config_->detection->search_method, c.method) << c.line;
        EXPECT_EQ(config_->detection->split_any_any, c.split) << c.line;
        EXPECT_NE(printed.find(c.message), std::string::npos) << c.line << ": " << printed;
    }
}

TEST_F(DetectionSettingsTest, SwitchesAndNumbers) {
    std::string printed = Apply(
        "search-optimize, enable-single-rule-group, debug-print-nocontent-rule-tests, "
        "debug-print-rule-group-build-details, debug-print-rule-groups-uncompiled, "
        "debug-print-rule-groups-compiled, bleedover-warnings-enabled, debug, no_stream_inserts, "
        "bleedover-port-limit 0x10, max_queue_events 7, max-pattern-len 20, "
        "debug-print-fast-pattern");
    const DetectionSettings* s = config_->detection;
    EXPECT_EQ(s->search_optimize, 1);
    EXPECT_EQ(s->flags, 0x3F);
    EXPECT_EQ(s->debug, 1);
    EXPECT_EQ(s->inspect_stream_inserts, 0);
    EXPECT_EQ(s->bleedover_port_limit, 16);
    EXPECT_EQ(s->max_queue_events, 7);
    EXPECT_EQ(s->max_pattern_len, 20);
    EXPECT_EQ(s->debug_print_fast_pattern, 1);
    EXPECT_EQ(s->configured, 1);
    EXPECT_NE(printed.find("Using Single-Rule-Group Detection\n"), std::string::npos);
    EXPECT_NE(printed.find("Bleedover Port Limit : 16\n"), std::string::npos);
    EXPECT_NE(printed.find("    Maximum pattern length = 20\n"), std::string::npos);
    EXPECT_NE(printed.find("    Search-Method-Optimizations = enabled\n"), std::string::npos);
    Apply("max-pattern-len 0");
    EXPECT_EQ(s->max_pattern_len, 0);
}

TEST_F(DetectionSettingsTest, SecondLineKeepsOnlyQueueEventsAndStreamInserts) {
    Apply("max_queue_events 9, no_stream_inserts, split-any-any, bleedover-port-limit 10");
    std::string printed = Apply("search-method ac-std");
    const DetectionSettings* s = config_->detection;
    EXPECT_NE(printed.find("Reconfiguring detection options."), std::string::npos);
    EXPECT_EQ(s->max_queue_events, 9);
    EXPECT_EQ(s->inspect_stream_inserts, 0);
    EXPECT_EQ(s->split_any_any, 0);
    EXPECT_EQ(s->bleedover_port_limit, 1024);
    EXPECT_EQ(s->search_method, 2);
    Apply("max_queue_events 3");
    EXPECT_EQ(s->max_queue_events, 3);
}

TEST_F(DetectionSettingsTest, ErrorsAreFatal) {
    const std::pair<const char*, const char*> cases[] = {
        {"search-method", "Need an argument to 'search-method'."},
        {"search-method quick", "Invalid argument to 'search-method': quick."},
        {"bleedover-port-limit", "Missing port-count argument to 'bleedover_port_limit'."},
        {"bleedover-port-limit 0",
         "Invalid argument for bleedover limit: 0.  Need a non-negative integer."},
        {"bleedover-port-limit 5x", "Invalid argument for bleedover limit: 5x."},
        {"max_queue_events", "Missing argument to 'max_queue_events'."},
        {"max_queue_events -1", "Invalid argument for max_queue_events: -1."},
        {"max-pattern-len", "Missing argument to 'max-pattern-len'."},
        {"max-pattern-len -2", "Invalid argument for max-pattern-len: -2."},
        {"fastest", "'fastest' is an invalid option to the 'config detection' configuration."},
    };
    for (const auto& [line, message] : cases) {
        EXPECT_EXIT(ApplyConfigDetection(config_, line), testing::ExitedWithCode(1), message)
            << line;
    }
}

TEST_F(DetectionSettingsTest, DefaultsAndEmptyArguments) {
    DetectionSettings* s = fpConfigNew();
    EXPECT_EQ(s->search_method, 10);
    EXPECT_EQ(s->inspect_stream_inserts, 1);
    EXPECT_EQ(s->max_queue_events, 5);
    EXPECT_EQ(s->bleedover_port_limit, 1024);
    EXPECT_EQ(fpConfigSetSearchMethod(s, "nope"), -1);
    EXPECT_EQ(s->search_method, 10);
    fpConfigFree(s);
    fpConfigFree(nullptr);
    Apply("");
    EXPECT_TRUE(config_->detection == nullptr || config_->detection->configured == 0);
}

}  // namespace
