// The program driver: the order in which the engine is brought up, the run
// modes, the clean exit that runs exactly once, and the banner.
//
// Start-up is one straight line (InitFromCommandLine, then the capture-side
// steps of RunEngine); every error on it is fatal.  The clean exit releases
// in the reverse order of what start-up built, and the last message goes out
// through a temporary configuration that keeps only the routing flags.
#include "velto.h"

#include <pcre.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "alert_file.h"
#include "builtin_plugins.h"
#include "capture.h"
#include "command_line.h"
#include "decode.h"
#include "decode_events.h"
#include "decode_ipv6.h"
#include "detect.h"
#include "detection-plugins/vp_replace.h"
#include "detection_filter.h"
#include "dynamic-plugins/dynamic_loader.h"
#include "dynamic-plugins/dynamic_records.h"
#include "dynamic-plugins/dynamic_rules.h"
#include "engine_util.h"
#include "event_filter.h"
#include "event_queue.h"
#include "fpcreate.h"
#include "http_buffers.h"
#include "kvutil/asn1.h"
#include "kvutil/kvhashfcn.h"
#include "messages_alloc.h"
#include "obfuscation.h"
#include "parser.h"
#include "parser_declarations.h"
#include "plugbase.h"
#include "preprocessors/perf_base.h"
#include "process.h"
#include "rate_filter.h"
#include "rules.h"
#include "signature.h"
#include "stats.h"
#include "tag.h"
#include "velto_config.h"

int end_of_input = 0;

namespace {

constexpr long kMicrosPerSecond = 1000000;
// Decoder events and drops of one frame wait in a queue twice the size of
// the event queue's default of 8 events.

bool command_line_read = false;
bool shutdown_done = false;
struct timeval start_time;
struct timeval end_time;

const char* RunModeLine(uint32_t mode) {
    switch (mode) {
        case RUN_MODE_RULE_DUMP:
            return "Running in Rule Dump mode\n";
        case RUN_MODE_IDS:
            return "Running in IDS mode\n";
        case RUN_MODE_TEST:
            return "Running in Test mode\n";
        case RUN_MODE_PACKET_LOG:
            return "Running in packet logging mode\n";
        case RUN_MODE_PACKET_DUMP:
            return "Running in packet dump mode\n";
        default:
            return nullptr;
    }
}

// The directory of the configuration file, with its trailing '/'.
char* ConfigDirectoryOf(const char* path) {
    const char* slash = strrchr(path, '/');
    if (slash == nullptr) {
        return DupStringOrDie("./");
    }
    return BoundedStrdup(path, static_cast<size_t>(slash - path) + 1);
}

// Reads the configuration file, or makes the empty configuration of the
// packet modes, and puts the merged result in force.
void ReadConfiguration() {
    uint32_t mode = cmdline_config->run_mode;
    if (config_file != nullptr) {
        SetupPreprocessors(BUILTIN_PREPROCESSORS);
        SetupRuleOptionPlugins(BUILTIN_RULE_OPTIONS);
        InitTagTables();
        ReportInfo("Parsing Rules file \"%s\"\n", config_file);
    } else if (mode != RUN_MODE_PACKET_LOG && mode != RUN_MODE_PACKET_DUMP) {
        return;  // the command-line configuration stays in force
    }
    VeltoConfig* parsed = ParseRulesFile(config_file);
    current_config = MergeCommandLineConfig(cmdline_config, parsed);
    InitSynToMulticastDstIp();
    if (config_file == nullptr) {
        return;
    }
    asn1_pool_init(current_config->asn1_mem != 0 ? static_cast<int>(current_config->asn1_mem)
                                                 : ASN1_POOL_DEFAULT);
    if (current_config->alert_file != nullptr) {
        // Once, against the merged log directory: every unnamed alert file
        // opens this path, wherever the process stands.
        char* resolved = ResolveLogFilePath(current_config, current_config->alert_file);
        free(current_config->alert_file);
        current_config->alert_file = resolved;
    }
    if (current_config->read_bin_file != nullptr) {
        AddCaptureItem(CAPTURE_ITEM_FILE, current_config->read_bin_file, nullptr);
    }
    if (current_config->run_flags & RUN_FLAG_ALERT_BEFORE_PASS) {
        ReorderRuleLists(current_config, "activation dynamic drop alert pass log");
    }
    ReportInfo("Tagged Packet Limit: %d\n", static_cast<int>(current_config->tagged_packet_limit));
    PrepareDetectionQueues(current_config);
}

void LoadLibraryList(const DynamicLibPathList* list, int (*load_file)(const char*, int),
                     void (*load_directory)(const char*)) {
    if (list == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < list->count; i++) {
        if (list->paths[i]->type == DYNAMIC_LIB_PATH_FILE) {
            load_file(list->paths[i]->path, 0);
        } else {
            load_directory(list->paths[i]->path);
        }
    }
}

void LoadOutsideLibraries() {
    parse_config = current_config;
    LoadLibraryList(current_config->dyn_engines, LoadEngineLib, LoadAllEngineLibs);
    LoadLibraryList(current_config->dyn_rules, LoadDetectionLib, LoadAllDetectionLibs);
    LoadLibraryList(current_config->dyn_preprocs, LoadPreprocessorLib, LoadAllPreprocessorLibs);
    CheckEngineCompatibility();
    parse_config = nullptr;
}

void PrintLibraryVersions(LoadedDynamicLib* (*next)(LoadedDynamicLib*),
                          const DynamicLibMeta* (*meta)(const LoadedDynamicLib*),
                          const char* format) {
    for (LoadedDynamicLib* lib = next(nullptr); lib != nullptr; lib = next(lib)) {
        const DynamicLibMeta* info = meta(lib);
        ReportInfo(format, info->unique_name, info->major, info->minor, info->build);
    }
}

void PrintRunTime() {
    gettimeofday(&end_time, nullptr);
    long seconds = end_time.tv_sec - start_time.tv_sec;
    long micros = end_time.tv_usec - start_time.tv_usec;
    if (micros < 0) {
        seconds--;
        micros += kMicrosPerSecond;
    }
    if (end_of_input) {
        ReportInfo("Run time for packet processing was %lu.%06lu seconds\n",
                   static_cast<unsigned long>(seconds), static_cast<unsigned long>(micros));
    } else if (RecordedStopSignal() != 0) {
        ReportInfo("Run time prior to being shutdown was %lu.%06lu seconds\n",
                   static_cast<unsigned long>(seconds), static_cast<unsigned long>(micros));
    }
}

// The capture's counts are read one last time before it closes; the
// statistics printed at exit use that reading.
void TakeFinalCaptureReading() {
    if (capture_handle == nullptr) {
        return;
    }
    RefreshCaptureStats(1);
    ReportExitCheck();
    ClosePcap();
}

// Version, rule-dump and test runs print no statistics; intrusion detection
// prints the rule-map event statistics first.
void PrintExitStatistics(uint32_t mode) {
    switch (mode) {
        case RUN_MODE_IDS:
            fpPrintRuleMapEventStats(current_config);
            PrintStatistics(STATS_AT_EXIT);
            break;
        case RUN_MODE_NONE:
        case RUN_MODE_PACKET_LOG:
        case RUN_MODE_PACKET_DUMP:
            PrintStatistics(STATS_AT_EXIT);
            break;
        default:
            break;
    }
}

void ReleaseDriverState() {
    FreeCommandLineVars(command_line_vars);
    command_line_vars = nullptr;
    FreeCaptureItemList(capture_item_list);
    capture_item_list = nullptr;
    FreePluginRegistries();
    FreeRegisteredDynamicRules();
    ClosePreprocessorLibs();
    CloseDetectionLibs();
    CloseEngineLibs();
    FreeProtocolNames();
    FreeCaptureFileQueues();
    FreeSynToMulticastDstIp();
    free(config_file);
    config_file = nullptr;
    free(config_dir);
    config_dir = nullptr;
}

// What the packet loop clears before each frame and between capture files.
void StartDetectionPacket() {
    EventFilterClearMemo();
    EventQueueReset();
    ReplaceQueueReset();
}

void ResetDetectionBetweenFiles() {
    EventQueueReset();
    ReplaceQueueReset();
    EventFilterResetTracking();
    RateFilterReset();
    ResetTagTables();
}

const PacketLoopHooks kPacketLoopHooks = {
    .inspect = Preprocess,
    .log = [](Packet* packet) { RunGlobalLogOutputs(packet, nullptr, nullptr, nullptr); },
    .skip_detection = DisableDetectionForPacket,
    .start_packet = StartDetectionPacket,
    .reset_between_files = ResetDetectionBetweenFiles,
    .count_wire_packet = [](uint32_t length) { PerfBaseCountWirePacket(&perf_base_stats, length); },
};

}  // namespace

void ShowVersionInfo() {
    uint32_t saved_logging = 0;
    if (current_config != nullptr) {
        saved_logging = current_config->logging_flags;
        current_config->logging_flags &= ~LOGGING_FLAG_QUIET;
    }
    PrintBanner();
    RemoveDuplicateEngineLibs();
    RemoveDuplicateDetectionLibs();
    RemoveDuplicatePreprocessorLibs();
    PrintLibraryVersions(NextEngineLib, EngineLibMeta,
                         "           Rules Engine: %s  Version %d.%d  <Build %d>\n");
    PrintLibraryVersions(NextDetectionLib, DetectionLibMeta,
                         "           Rules Object: %s  Version %d.%d  <Build %d>\n");
    PrintLibraryVersions(NextPreprocessorLib, PreprocessorLibMeta,
                         "           Preprocessor Object: %s  Version %d.%d  <Build %d>\n");
    if (current_config != nullptr) {
        current_config->logging_flags = saved_logging;
    }
}

// Outside libraries see the HTTP buffers as ten consecutive 16-byte records.
static_assert(HTTP_BUFFER_COUNT == DYNAMIC_HTTP_BUFFER_COUNT && sizeof(HttpBuffer) == 16);

void InstallEngineHooks() {
    for (int i = 0; i < HTTP_BUFFER_COUNT; i++) {
        dynamic_record_sources.http_buffers[i] = &http_buffers[i];
    }
    obfuscation_api = &obfuscation_table;
    dynamic_record_sources.obfuscation_api = &obfuscation_api;
    decoder_event_sink = EventQueueAddDecoderEvent;
    ip_proto_rule_check = fpCheckIpProtoRules;
    packet_loop_hooks = kPacketLoopHooks;
    detection_config_parts = &kDetectionConfigParts;
    RegisterDetectionConfigDirectives();
    rule_reader = &kRuleReader;
    message_routing = MessageRoutingInForce;
    alert_file_settings = AlertFileSettingsInForce;
    SetEngineEnd(ShutdownEngine, ExitEngine);
    show_version_info = ShowVersionInfo;
}

void InitFromCommandLine(int argc, char** argv) {
    InstallEngineHooks();
    InitGlobalTables();
    if (command_line_read) {
        ReportFatal("%s(%d) Trying to parse the command line again.\n", __FILE__, __LINE__);
    }
    command_line_read = true;
    cmdline_config = VeltoConfigNew();
    current_config = cmdline_config;
    ParseCommandLine(cmdline_config, argc, argv);
    hashfunc_use_fixed_seeds((cmdline_config->run_flags & RUN_FLAG_STATIC_HASH) != 0);
    if (config_file != nullptr) {
        config_dir = ConfigDirectoryOf(config_file);
    }
    const char* mode_line = RunModeLine(cmdline_config->run_mode);
    if (mode_line != nullptr) {
        ReportInfo("%s", mode_line);
    }
    ReportInfo("\n");
    ReportInfo("        --== Initializing Velto ==--\n");
    if (cmdline_config->run_mode != RUN_MODE_VERSION) {
        SetupOutputPlugins(BUILTIN_OUTPUTS);
    }
    ReadConfiguration();
    if (current_config->snaplen != -1) {
        capture_snaplen = current_config->snaplen;
    }
    PrepareCaptureFiles();
    if (current_config->bpf_filter == nullptr && current_config->bpf_file != nullptr) {
        ReportInfo("Reading filter from bpf file: %s\n", current_config->bpf_file);
        current_config->bpf_filter = ReadBpfFilterFile(current_config->bpf_file);
    }
    if (current_config->bpf_filter != nullptr) {
        ReportInfo("Velto BPF option: %s\n", current_config->bpf_filter);
    }
    LoadOutsideLibraries();
    uint32_t mode = current_config->run_mode;
    if (mode == RUN_MODE_VERSION) {
        ShowVersionInfo();
        ExitEngine(0);
    }
    if ((mode == RUN_MODE_IDS || mode == RUN_MODE_PACKET_LOG) &&
        !(current_config->no_log && current_config->no_alert)) {
        if (mode == RUN_MODE_PACKET_LOG) {
            CheckLogDirWritable();
        }
        ReportInfo("Log directory = %s\n",
                   current_config->log_dir != nullptr ? current_config->log_dir : "");
    }
    current_config->local_time_zone_seconds =
        (current_config->output_flags & OUTPUT_FLAG_USE_UTC) ? 0 : LocalTimeZoneSeconds(0);
    InstantiateOutputs(current_config);
    bool builds_detection = mode == RUN_MODE_IDS || mode == RUN_MODE_TEST;
    if (builds_detection) {
        InstantiatePreprocessors(current_config, 0);
    }
    InitEngineLibs(current_config->dynamic_rules_dump_path);
    if (mode == RUN_MODE_RULE_DUMP) {
        if (current_config->dynamic_rules_dump_path == nullptr) {
            ReportFatal("%s(%d) Please specify the directory path for dumping the dynamic rules \n",
                        __FILE__, __LINE__);
        }
        DumpDynamicRules();
        ExitEngine(0);
    }
    InitPreprocessorLibs();
    if (builds_detection) {
        InstantiatePreprocessors(current_config, 1);
        BuildRuleChains(current_config);
        RunPostRuleBuildFuncs();
    }
    InitDetectionLibs(current_config);
    if (builds_detection) {
        DetectionFilterPrintConfig(current_config->detection_filter_settings);
        RateFilterPrintConfig(current_config->rate_filter_settings);
        EventFilterPrintConfig(current_config->event_filter_settings);
        PrintRuleApplicationOrder(current_config->rule_lists);
        // After the libraries registered their rules: stubs none took are
        // disabled now.
        ApplyRuleStates(current_config);
        RunConfigCheckFuncs(current_config);
    }
    umask(static_cast<mode_t>(current_config->file_mask != 0 ? current_config->file_mask
                                                             : DEFAULT_FILE_MASK));
}

void RunEngine(int argc, char** argv) {
    RememberProgramPath(argv[0]);
    InstallSignalHandlers();
    errno = 0;
    InitFromCommandLine(argc, argv);
    if (current_config->run_flags & RUN_FLAG_DAEMON) {
        PrepareCaptureSource(1);
        ClosePcap();
        Daemonize();
    }
    PrepareCaptureSource(0);
    ApplyProcessSettings();
    SelectLinkDecoder();
    DecoderActionQueueInit(EVENT_QUEUE_MAX_DEFAULT);
    Ipv6FragTableInit(current_config->ipv6_max_frag_sessions);
    RunPostConfigInitFuncs(current_config);
    RunFuncDataList(current_config->output_post_config_funcs);
    fpCreatePortGroupsAndRuleMaps(current_config);
    ReportInfo("\n");
    ReportInfo("        --== Initialization Complete ==--\n");
    if (!(current_config->logging_flags & LOGGING_FLAG_QUIET)) {
        ShowVersionInfo();
    }
    if (current_config->run_mode == RUN_MODE_TEST) {
        ReportInfo("\n");
        ReportInfo("Velto successfully loaded all rules and checked all rule chains!\n");
        ExitEngine(0);
    }
    if (current_config->run_flags & RUN_FLAG_DAEMON) {
        ReportInfo("Velto initialization completed successfully (pid=%u)\n",
                   static_cast<unsigned>(getpid()));
    }
    const char* frames = getenv("PCAP_FRAMES");
    if (frames != nullptr) {
        ReportInfo("Using PCAP_FRAMES = %s\n", frames);
    } else {
        ReportInfo("Not Using PCAP_FRAMES\n");
    }
    initializing = 0;
    gettimeofday(&start_time, nullptr);
    RunPacketLoop(current_config->packet_count);
    end_of_input = 1;
    ExitEngine(0);
}

void ShutdownEngine(int status) {
    if (shutdown_done) {
        return;
    }
    shutdown_done = true;
    initializing = 0;
    uint32_t mode = current_config != nullptr ? current_config->run_mode : RUN_MODE_NONE;
    TakeFinalCaptureReading();
    if (mode == RUN_MODE_IDS) {
        RunPriorityFuncList(preproc_shutdown_funcs, PLUGIN_SIGNAL_EXIT);
        RunFuncDataList(plugin_shutdown_funcs, PLUGIN_SIGNAL_EXIT);
    }
    if (status == 0 && current_config != nullptr && mode != RUN_MODE_VERSION) {
        PrintRunTime();
    }
    if (mode == RUN_MODE_IDS || mode == RUN_MODE_TEST) {
        RunPriorityFuncList(preproc_clean_exit_funcs, PLUGIN_SIGNAL_EXIT);
        RunFuncDataList(plugin_clean_exit_funcs, PLUGIN_SIGNAL_EXIT);
    }
    DecoderActionQueueFree();
    Ipv6FragTableFree();
    FreeTagTables();
    EventFilterTrackingFree();
    RateFilterCleanup();
    DetectionFilterTrackingFree();
    asn1_pool_free();
    PrintExitStatistics(mode);
    ClosePidFiles();
    RemovePidFile();
    VeltoConfigFree(cmdline_config);
    if (current_config != cmdline_config) {
        FreeParsedConfig(current_config);
        VeltoConfigFree(current_config);
    }
    cmdline_config = nullptr;
    current_config = nullptr;
    ReleaseDriverState();
}

void ExitEngine(int status) {
    // Static: the record is large, and it must outlive this frame only until exit.
    static VeltoConfig last_words;
    memset(&last_words, 0, sizeof last_words);
    if (current_config != nullptr) {
        last_words.logging_flags =
            current_config->logging_flags & (LOGGING_FLAG_QUIET | LOGGING_FLAG_SYSLOG);
        last_words.run_flags = current_config->run_flags & RUN_FLAG_DAEMON;
    }
    ShutdownEngine(status);
    current_config = &last_words;
    ReportInfo("Velto exiting\n");
    current_config = nullptr;
    closelog();
    exit(status);
}
