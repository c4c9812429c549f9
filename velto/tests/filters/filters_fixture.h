// Shared fixture of the filter and tag tests: a configuration in force that
// the keyword parsers fill, the process-wide trackers released after each
// test, addresses written as text, and the exact text of a parse fatal.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "detection_filter.h"
#include "event_filter.h"
#include "parser/parser_fixture.h"
#include "rate_filter.h"
#include "support/scoped_engine.h"
#include "tag.h"
#include "velto_config.h"

namespace filters_test {

// Network-order address of dotted text.
inline uint32_t Ip(const char* text) {
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return address.s_addr;
}

// The end of standard error after a parse fatal outside a configuration
// file: the message, the line end the fatal path adds, and the closing line.
inline std::string Fatal(const std::string& message) {
    return "ERROR: " + parser_test::Escaped(message) + "\nFatal Error, Quitting\\.\\.\n$";
}

class FiltersTest : public ::testing::Test {
  protected:
    std::unique_ptr<velto_test::ScopedConfig> scoped_config_;
    VeltoConfig* config = nullptr;

    void SetUp() override {
        scoped_config_ =
            std::make_unique<velto_test::ScopedConfig>(velto_test::ScopedConfig::Policies::kNone);
        config = scoped_config_->get();
        parse_policy_id = 0;
        runtime_policy_id = 0;
    }
    void TearDown() override {
        EventFilterSettingsFree(config->event_filter_settings);
        config->event_filter_settings = nullptr;
        RateFilterTableFree(config->rate_filter_settings);
        config->rate_filter_settings = nullptr;
        DetectionFilterSettingsFree(config->detection_filter_settings);
        config->detection_filter_settings = nullptr;
        EventFilterTrackingFree();
        EventFilterClearMemo();
        RateFilterCleanup();
        DetectionFilterTrackingFree();
        scoped_config_.reset();
        parse_policy_id = 0;
        runtime_policy_id = 0;
    }

    // One event through the logging step's question, as the event queue asks it.
    int Test(uint32_t gen, uint32_t sig, const char* source, const char* destination,
             uint64_t now) {
        int answer = EventFilterTest(gen, sig, Ip(source), Ip(destination), now);
        EventFilterClearMemo();
        return answer;
    }
};

}  // namespace filters_test
