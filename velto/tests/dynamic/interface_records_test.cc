// The engine and preprocessor records as an outside library sees them: the
// sample C libraries are loaded and initialised in this process, keep the
// records they are handed, and the tests read those copies back through each
// library's probe (dlopen with RTLD_NOLOAD) and call the slots through them.
// The C compiler laid the records out, so a slot out of place shows here.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "decode.h"
#include "detect.h"
#include "dynamic-plugins/dynamic_loader.h"
#include "http_buffers.h"
#include "libraries/sample_probe.h"
#include "obfuscation.h"
#include "parse_report.h"
#include "parser.h"
#include "stream_api.h"
#include "string_finder.h"
#include "support/scoped_engine.h"
#include "velto_config.h"
#include "wire.h"

namespace velto_test {
namespace {

std::string Lib(const std::string& name) {
    return std::string(VELTO_SAMPLE_LIB_DIR) + "/lib" + name + ".so";
}

class InterfaceRecords : public ::testing::Test {
  protected:
    void TearDown() override {
        ClosePreprocessorLibs();
        CloseDetectionLibs();
        CloseEngineLibs();
    }

    // The probe of a library the loader holds open.
    static const SampleProbe* Probe(const std::string& name) {
        void* handle = dlopen(Lib(name).c_str(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_NE(handle, nullptr) << name << " is not loaded";
        if (handle == nullptr) {
            return nullptr;
        }
        auto probe = reinterpret_cast<SampleLibraryProbeFunc>(dlsym(handle, "SampleLibraryProbe"));
        const SampleProbe* result = probe();
        dlclose(handle);  // the loader's reference keeps it open
        return result;
    }

    static const DynamicPreprocessorInterface& PreprocessorRecord() {
        LoadPreprocessorLib(Lib("test_preproc").c_str(), 0);
        InitPreprocessorLibs();
        const SampleProbe* probe = Probe("test_preproc");
        EXPECT_EQ(probe->preprocessor_inits, 1);
        return probe->preprocessor;
    }

    ScopedRegistries registries_;
    ScopedConfig config_;
};

TEST_F(InterfaceRecords, PreprocessorRecordHeaderAndDataSlots) {
    ASSERT_EQ(stream_interface, nullptr) << "no stream configuration in this process";
    const DynamicPreprocessorInterface& record = PreprocessorRecord();
    EXPECT_EQ(record.version, 5);
    EXPECT_EQ(record.size, 560);
    EXPECT_EQ(record.decodeBufferSize, 0xFFFF);
    EXPECT_EQ(record.decodeBuffer, decode_buffer);
    for (int i = 0; i < DYNAMIC_HTTP_BUFFER_COUNT; i++) {
        EXPECT_EQ(record.httpBuffers[i], &http_buffers[i]);
        EXPECT_EQ(reinterpret_cast<const char*>(record.httpBuffers[i]) -
                      reinterpret_cast<const char*>(record.httpBuffers[0]),
                  16 * i);
    }
    EXPECT_EQ(record.streamInterface, nullptr);
    EXPECT_EQ(record.searchApi, &string_finder_api);
    EXPECT_EQ(record.configFileName, &parse_file_name);
    EXPECT_EQ(record.configLineNumber, &parse_file_line);
    EXPECT_EQ(record.obfuscationApi, obfuscation_api);
    EXPECT_EQ(record.unusedPointer, nullptr);
    EXPECT_EQ(record.unusedQuery(), 0);
    EXPECT_STREQ(*record.debugFileName, "unknown");
}

TEST_F(InterfaceRecords, PacketSlotsSetTheMasksAndSwitches) {
    const DynamicPreprocessorInterface& record = PreprocessorRecord();
    Packet packet{};
    EXPECT_EQ(record.enablePreprocessor(&packet, 37), 0);
    EXPECT_EQ(packet.preprocessor_mask, 1u << 5);  // the id is taken modulo 32
    EXPECT_EQ(record.requestReassembledPacket(&packet, 33), 0);
    EXPECT_EQ(packet.reassembly_mask, 1u << 1);
    EXPECT_NE(packet.flags & PKT_PREPROC_RPKT, 0u);
    record.clearPreprocessorMask(&packet);
    EXPECT_EQ(packet.preprocessor_mask, 0u);

    packet.preprocessor_mask = UINT32_MAX;
    do_detect = do_detect_content = 1;
    record.disablePayloadDetection(&packet);
    EXPECT_EQ(packet.preprocessor_mask, 0u);
    EXPECT_EQ(do_detect_content, 0);
    EXPECT_EQ(do_detect, 1);
    record.disableAllDetection(&packet);
    EXPECT_EQ(do_detect, 0);
}

TEST_F(InterfaceRecords, PolicySlots) {
    const DynamicPreprocessorInterface& record = PreprocessorRecord();
    uint32_t saved_parse = parse_policy_id;
    uint32_t saved_runtime = runtime_policy_id;
    parse_policy_id = 3;
    runtime_policy_id = 2;
    EXPECT_EQ(record.getDefaultPolicy(), 0u);
    EXPECT_EQ(record.getParsePolicy(), 3u);
    EXPECT_EQ(record.getRuntimePolicy(), 2u);
    record.setParsePolicy(5);
    EXPECT_EQ(parse_policy_id, 5u);
    EXPECT_EQ(record.getDefaultPolicy(), 0u);
    parse_policy_id = saved_parse;
    runtime_policy_id = 0;

    const struct {
        uint32_t mode;
        int answer;
    } kModes[] = {{POLICY_MODE_TAP, 0}, {POLICY_MODE_INLINE, 2}, {0, 0}};
    for (const auto& mode : kModes) {
        config_->policies[0]->policy_mode = mode.mode;
        EXPECT_EQ(record.inInlineMode(), mode.answer) << "policy mode " << mode.mode;
    }
    runtime_policy_id = saved_runtime;
}

TEST_F(InterfaceRecords, NumberSlotsClearErrnoFirst) {
    const DynamicPreprocessorInterface& record = PreprocessorRecord();
    char text[] = "12x";
    char* end = nullptr;
    errno = ERANGE;
    EXPECT_EQ(record.strToLong(text, &end, 10), 12);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(*end, 'x');
    errno = ERANGE;
    EXPECT_EQ(record.strToULong("ff", nullptr, 16), 255u);
    EXPECT_EQ(errno, 0);
}

TEST_F(InterfaceRecords, EngineRecordCopiesTheDumpDirectory) {
    ASSERT_EQ(stream_interface, nullptr);
    std::string directory = "/var/tmp/dump";
    LoadEngineLib(Lib("test_engine").c_str(), 0);
    InitEngineLibs(directory.c_str());
    const SampleProbe* probe = Probe("test_engine");
    ASSERT_EQ(probe->engine_inits, 1);
    const DynamicEngineInterface& record = probe->engine;
    EXPECT_EQ(record.version, 5);
    EXPECT_EQ(record.decodeBuffer, decode_buffer);
    EXPECT_EQ(record.httpBuffers[9], &http_buffers[9]);
    ASSERT_NE(record.dumpDirectory, nullptr);
    EXPECT_NE(record.dumpDirectory, directory.c_str());
    EXPECT_EQ(std::string(record.dumpDirectory), directory);
    EXPECT_STREQ(*record.debugFileName, "unknown");
}

// Without stream tracking nothing is stored on or found for a packet.
TEST_F(InterfaceRecords, SessionDataNeedsStreamTracking) {
    ASSERT_EQ(stream_interface, nullptr);
    LoadEngineLib(Lib("test_engine").c_str(), 0);
    InitEngineLibs(nullptr);
    const DynamicEngineInterface& record = Probe("test_engine")->engine;
    EXPECT_EQ(record.dumpDirectory, nullptr);
    int data = 0;
    Packet packet{};
    record.storeSessionData(&packet, &data);
    EXPECT_EQ(record.fetchSessionData(&packet), nullptr);
    record.storeSessionData(nullptr, &data);
    EXPECT_EQ(record.fetchSessionData(nullptr), nullptr);
}

}  // namespace
}  // namespace velto_test
