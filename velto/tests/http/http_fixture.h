// Shared fixture of the HTTP inspection tests: a configuration being parsed
// and in force (one default policy, quiet), the configuration file's
// directory in a temporary directory where tests write their IIS unicode
// maps, and the keyword handler called as the reader calls it.  Everything
// HTTP inspection and the registries keep in process-wide state is
// released after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "messages_alloc.h"
#include "plugbase.h"
#include "preprocessors/http_config.h"
#include "preprocessors/http_inspect.h"
#include "preprocessors/vpp_httpinspect.h"
#include "support/scoped_engine.h"
#include "support/temp_dir.h"
#include "velto.h"
#include "velto_config.h"

namespace http_test {

// A map of two code pages written for these tests: 1252 maps U+00C0,
// U+00E0, U+3000 (ideographic space) and U+FF21 (fullwidth A); 437 maps
// U+00C7 and U+00FC.
inline constexpr char kUnicodeMap[] =
    "# code points and the ASCII byte each becomes\n"
    "437 (OEM - United States)\n"
    "00c7:43 00fc:75 \n"
    "\n"
    "1252 (ANSI - Latin I)\n"
    "00c0:41 00e0:61 3000:20 ff21:41 \n"
    "\n";

class HttpConfigTest : public ::testing::Test {
  protected:
    std::unique_ptr<velto_test::ScopedConfig> scoped_config_;  // in force and parsed
    VeltoConfig* config = nullptr;
    velto_test::TempDir dir;
    char* saved_config_dir = nullptr;

    void SetUp() override {
        saved_config_dir = config_dir;
        config_dir = DupStringOrDie((dir.path() + "/").c_str());
        dir.WriteFile("unicode.map", kUnicodeMap);
        NewConfiguration();
    }
    void TearDown() override {
        EndConfiguration();
        free(config_dir);
        config_dir = saved_config_dir;
    }
    // A fresh configuration, as at start-up.
    void NewConfiguration() {
        scoped_config_ =
            std::make_unique<velto_test::ScopedConfig>(velto_test::ScopedConfig::Parsing::kYes);
        config = scoped_config_->get();
        config->logging_flags |= LOGGING_FLAG_QUIET;
        runtime_policy_id = 0;
    }
    // The clean exit of HTTP inspection and of the configuration.
    void EndConfiguration() {
        HttpInspectCleanExit(PLUGIN_SIGNAL_EXIT, nullptr);
        HttpInspectResetStats(0, nullptr);
        FreePluginRegistries();
        scoped_config_.reset();
        config = nullptr;
        runtime_policy_id = 0;
    }
    void Restart() {
        EndConfiguration();
        NewConfiguration();
    }

    // A keyword line as the reader hands it over.
    static void Line(const char* args) {
        char* copy = DupStringOrDie(args);
        HttpInspectConfigure(copy);
        free(copy);
    }
    // The global line with the test map (and `extra` keywords).
    static void Global(const std::string& extra = "") {
        Line(("global iis_unicode_map unicode.map 1252 " + extra).c_str());
    }
    static void Server(const std::string& rest) { Line(("server " + rest).c_str()); }

    static HttpGlobalConfig* GlobalConfig() { return HttpInspectPolicyConfig(0); }
    static HttpServerConfig* DefaultServer() { return GlobalConfig()->default_server; }
    // The server configuration the lookup finds for a dotted address.
    static HttpServerConfig* ServerAt(const char* dotted);
};

// A golden file of this test folder.
inline std::string ReadGolden(const std::string& name) {
    return velto_test::ReadFile(std::string(VELTO_TEST_AREA_DIR) + "/" + name);
}

inline uint32_t HostAddress(const char* dotted) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    sscanf(dotted, "%u.%u.%u.%u", &a, &b, &c, &d);
    return (a << 24) | (b << 16) | (c << 8) | d;
}

inline HttpServerConfig* HttpConfigTest::ServerAt(const char* dotted) {
    int status = 0;
    return HttpServerLookupFind(GlobalConfig()->server_lookup, HostAddress(dotted), &status);
}

}  // namespace http_test
