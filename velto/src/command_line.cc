// The command line (see command_line.h).
//
// getopt_long is run twice over the same vector; setting optind to 0 makes
// glibc restart the scan from scratch, including its state inside grouped
// short options.  The scanner prints its own diagnostic for an unknown
// option in each pass.
#include "command_line.h"

#include <getopt.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config_directives.h"
#include "messages_alloc.h"
#include "parser_declarations.h"
#include "velto_config.h"

CommandLineVar* command_line_vars = nullptr;
CaptureItemList* capture_item_list = nullptr;
int pcap_loop_count = 0;

char* config_file = nullptr;
char* config_dir = nullptr;
void (*show_version_info)() = PrintBanner;

namespace {

constexpr const char* kShortOptions =
    "?a:A:bB:c:CdDeEfF:g:G:h:Hi:Ik:K:l:L:m:Mn:NoOpP:qQr:R:sS:t:Tu:UvVw:XxyzZ:";
constexpr unsigned long kMaxLogId = 65535;
constexpr int kLogIdShift = 16;
constexpr size_t kMaxPcapLogNameLength = 255;
constexpr long kMaxPcapLoop = 2147483647L;

// Codes the scanner returns for long options without a short form.
enum LongOptionCode {
    PID_PATH = 1,
    ALERT_BEFORE_PASS,
    TREAT_DROP_AS_ALERT,
    PROCESS_ALL_EVENTS,
    DYNAMIC_ENGINE_FILE,
    DYNAMIC_ENGINE_DIRECTORY,
    DYNAMIC_DETECTION_FILE,
    DYNAMIC_DETECTION_DIRECTORY,
    DUMP_DYNAMIC_RULES,
    DYNAMIC_PREPROC_FILE,
    DYNAMIC_PREPROC_DIRECTORY,
    CREATE_PID_FILE,
    NO_LOCK_PID_FILE,
    DISABLE_INLINE_INIT,
    NO_TIMESTAMPS,
    PCAP_FILE,
    PCAP_LIST,
    PCAP_DIR,
    PCAP_FILTER,
    PCAP_NO_FILTER,
    PCAP_LOOP,
    PCAP_RESET,
    PCAP_SHOW,
    EXIT_CHECK,
    SEARCH_METHOD,
    REQUIRE_RULE_SID,
};

const option kLongOptions[] = {
    {"logid", required_argument, nullptr, 'G'},
    {"perfmon-file", required_argument, nullptr, 'Z'},
    {"pid-path", required_argument, nullptr, PID_PATH},
    {"snaplen", required_argument, nullptr, 'P'},
    {"help", no_argument, nullptr, '?'},
    {"version", no_argument, nullptr, 'V'},
    {"alert-before-pass", no_argument, nullptr, ALERT_BEFORE_PASS},
    {"treat-drop-as-alert", no_argument, nullptr, TREAT_DROP_AS_ALERT},
    {"process-all-events", no_argument, nullptr, PROCESS_ALL_EVENTS},
    {"dynamic-engine-lib", required_argument, nullptr, DYNAMIC_ENGINE_FILE},
    {"dynamic-engine-lib-dir", required_argument, nullptr, DYNAMIC_ENGINE_DIRECTORY},
    {"dynamic-detection-lib", required_argument, nullptr, DYNAMIC_DETECTION_FILE},
    {"dynamic-detection-lib-dir", required_argument, nullptr, DYNAMIC_DETECTION_DIRECTORY},
    {"dump-dynamic-rules", optional_argument, nullptr, DUMP_DYNAMIC_RULES},
    {"dynamic-preprocessor-lib", required_argument, nullptr, DYNAMIC_PREPROC_FILE},
    {"dynamic-preprocessor-lib-dir", required_argument, nullptr, DYNAMIC_PREPROC_DIRECTORY},
    {"create-pidfile", no_argument, nullptr, CREATE_PID_FILE},
    {"nolock-pidfile", no_argument, nullptr, NO_LOCK_PID_FILE},
    {"disable-inline-initialization", no_argument, nullptr, DISABLE_INLINE_INIT},
    {"nostamps", no_argument, nullptr, NO_TIMESTAMPS},
    {"pcap-single", required_argument, nullptr, 'r'},
    {"pcap-file", required_argument, nullptr, PCAP_FILE},
    {"pcap-list", required_argument, nullptr, PCAP_LIST},
    {"pcap-dir", required_argument, nullptr, PCAP_DIR},
    {"pcap-filter", required_argument, nullptr, PCAP_FILTER},
    {"pcap-no-filter", no_argument, nullptr, PCAP_NO_FILTER},
    {"pcap-loop", required_argument, nullptr, PCAP_LOOP},
    {"pcap-reset", no_argument, nullptr, PCAP_RESET},
    {"pcap-show", no_argument, nullptr, PCAP_SHOW},
    {"exit-check", required_argument, nullptr, EXIT_CHECK},
    {"search-method", required_argument, nullptr, SEARCH_METHOD},
    {"man", required_argument, nullptr, SEARCH_METHOD},
    {"conf-error-out", no_argument, nullptr, 'x'},
    {"require-rule-sid", no_argument, nullptr, REQUIRE_RULE_SID},
    {nullptr, 0, nullptr, 0},
};

// State of the second pass that does not outlive it.
struct SecondPassState {
    bool alert_seen = false;
    bool log_seen = false;
    char* capture_filter = nullptr;  // the --pcap-filter in force
};

void OpenSystemLog() {
    openlog("velto", LOG_CONS | LOG_PID, LOG_DAEMON);
}

void ReadFirstPass(VeltoConfig* config, int argc, char** argv) {
    bool daemon_seen = false;
    bool syslog_seen = false;
    optind = 0;
    int option = 0;
    while ((option = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr)) != -1) {
        switch (option) {
            case 'E':
            case 'D':
                if (daemon_seen) {
                    break;
                }
                daemon_seen = true;
                if (option == 'E') {
                    config->run_flags |= RUN_FLAG_DAEMON_RESTART;
                }
                OpenSystemLog();
                ApplyConfigDaemon(config, nullptr);
                break;
            case 'M':
                if (syslog_seen) {
                    break;
                }
                syslog_seen = true;
                OpenSystemLog();
                config->logging_flags |= LOGGING_FLAG_SYSLOG;
                break;
            case 'q':
                ApplyConfigQuiet(config, nullptr);
                break;
            default:
                break;
        }
    }
}

void DeclareOutput(VeltoConfig* config, const char* declaration) {
    OnKeywordOutput(config, 0, declaration);
}

void ApplyAlertMode(VeltoConfig* config, const char* mode) {
    struct AlertMode {
        const char* name;
        const char* output;  // nullptr: declares nothing
        bool no_log;
        uint32_t output_flags;
    };
    static const AlertMode kModes[] = {
        {"none", nullptr, false, 0},
        {"packet-count", nullptr, false, OUTPUT_FLAG_ALERT_PACKET_COUNT},
        {"full", "alert_full", false, 0},
        {"fast", "alert_fast", false, 0},
        {"console", "alert_fast: stdout", false, 0},
        {"qvx", "alert_fast: stdout packet", true,
         OUTPUT_FLAG_APP_DATA | OUTPUT_FLAG_SHOW_DATA_LINK},
        {"wz", "alert_fast: stdout packet", true,
         OUTPUT_FLAG_APP_DATA | OUTPUT_FLAG_SHOW_DATA_LINK},
        {"kqf", "alert_fast: stdout packet", true,
         OUTPUT_FLAG_APP_DATA | OUTPUT_FLAG_SHOW_DATA_LINK},
        {"zpy", "unified2", false, 0},
        {"unsock", "alert_unixsock", false, 0},
        {"test", "alert_test", true, 0},
    };
    for (const auto& row : kModes) {
        if (strcasecmp(mode, row.name) != 0) {
            continue;
        }
        if (strcasecmp(mode, "none") == 0) {
            config->no_alert = 1;
        }
        if (row.output != nullptr) {
            DeclareOutput(config, row.output);
        }
        if (row.no_log) {
            config->no_log = 1;
        }
        config->output_flags |= row.output_flags;
        return;
    }
    ReportFatal("Unknown command line alert option: %s\n", mode);
}

void ApplyLogMode(VeltoConfig* config, const char* mode) {
    if (strcasecmp(mode, "none") == 0) {
        config->no_log = 1;
    } else if (strcasecmp(mode, "pcap") == 0) {
        DeclareOutput(config, "log_tcpdump");
    } else if (strcasecmp(mode, "ascii") == 0) {
        DeclareOutput(config, "log_ascii");
    } else {
        ReportFatal("Unknown command line log option: %s\n", mode);
    }
}

void SetLogIdentifier(VeltoConfig* config, const char* text) {
    char* end = nullptr;
    errno = 0;
    unsigned long id = strtoul(text, &end, 0);
    if (errno == ERANGE || end == text || *end != '\0' || strchr(text, '-') != nullptr ||
        id > kMaxLogId) {
        ReportFatal("Velto log identifier invalid: %s.  It must be between 0 and %u.\n", text,
                    static_cast<unsigned>(kMaxLogId));
    }
    config->event_id_base = static_cast<uint32_t>(id << kLogIdShift);
}

void SetPidFileSuffix(VeltoConfig* config, const char* suffix) {
    size_t length = strlen(suffix);
    if (length == 0 || length > PID_FILE_SUFFIX_MAX || strstr(suffix, "..") != nullptr ||
        strchr(suffix, '/') != nullptr) {
        ReportFatal(
            "Invalid pidfile suffix: %s.  Suffix must less than %u characters and not have \"..\" or \"/\" in the name.\n",
            suffix, static_cast<unsigned>(PID_FILE_SUFFIX_MAX + 1));
    }
    BoundedStrcpy(config->pidfile_suffix, suffix, sizeof config->pidfile_suffix);
}

void SetPcapLogFile(VeltoConfig* config, const char* name) {
    if (strlen(name) > kMaxPcapLogNameLength) {
        ReportFatal("Pcap log file name \"%s\" has to be less than or equal to 256 characters.\n",
                    name);
    }
    DeclareOutput(config, "log_tcpdump");
    free(config->pcap_log_file);
    config->pcap_log_file = DupStringOrDie(name);
}

void AddCommandLineVar(const char* argument) {
    const char* equals = strchr(argument, '=');
    if (equals == nullptr) {
        ReportFatal("Format for command line variable definitions is:\n -S var=value\n");
    }
    auto* var = static_cast<CommandLineVar*>(ZeroAlloc(sizeof(CommandLineVar)));
    var->name = BoundedStrdup(argument, static_cast<size_t>(equals - argument));
    var->value = DupStringOrDie(equals + 1);
    var->text = DupStringOrDie(argument);
    var->text[equals - argument] = ' ';
    for (const CommandLineVar* old = command_line_vars; old != nullptr; old = old->next) {
        if (strcasecmp(old->name, var->name) == 0) {
            char name[REPORT_BUFFER_SIZE];
            BoundedStrcpy(name, var->name, sizeof name);
            FreeCommandLineVars(var);
            FreeCommandLineVars(command_line_vars);
            command_line_vars = nullptr;
            ReportFatal("Duplicate variable name: %s.\n", name);
        }
    }
    var->next = command_line_vars;
    command_line_vars = var;
}

void AddDynamicLib(DynamicLibPathList** list, uint32_t kind, uint32_t type, const char* path) {
    static const char* const kTooMany[] = {
        "Maximum number of loaded Dynamic Engine Libs (%d) exceeded.\n",
        "Maximum number of loaded Dynamic Detection Libs (%d) exceeded.\n",
        "Maximum number of loaded Dynamic Preprocessor Libs (%d) exceeded.\n",
    };
    if (path == nullptr || *path == '\0') {
        ReportFatal("%s(%d) NULL arguments.\n", __FILE__, __LINE__);
    }
    if (*list == nullptr) {
        *list = static_cast<DynamicLibPathList*>(ZeroAlloc(sizeof(DynamicLibPathList)));
        (*list)->kind = kind;
    }
    if ((*list)->count >= MAX_DYNAMIC_LIBS) {
        ReportFatal(kTooMany[kind], static_cast<int>(MAX_DYNAMIC_LIBS));
    }
    auto* entry = static_cast<DynamicLibPath*>(ZeroAlloc(sizeof(DynamicLibPath)));
    entry->type = type;
    entry->path = DupStringOrDie(path);
    (*list)->paths[(*list)->count++] = entry;
}

void SetPcapLoop(const char* text) {
    long count = 0;
    char* end = nullptr;
    errno = 0;
    count = strtol(text, &end, 0);
    if (errno == ERANGE || end == text || *end != '\0' || count < 0 || count > kMaxPcapLoop) {
        ReportFatal("Valid values for --pcap-loop are between 0 and 2147483647\n");
    }
    pcap_loop_count = count == 0 ? -1 : static_cast<int>(count);
}

void SetExitCheck(VeltoConfig* config, const char* text) {
    char* end = nullptr;
    errno = 0;
    unsigned long long count = strtoull(text, &end, 0);
    if (errno == ERANGE || end == text || *end != '\0' || strchr(text, '-') != nullptr) {
        ReportFatal("--exit-check value must be non-negative integer\n");
    }
    config->exit_check = count;
    ReportInfo("Exit Check: limit = %ld callbacks\n", static_cast<long>(count));
}

void SetSearchMethod(VeltoConfig* config, const char* method) {
    if (config->detection != nullptr) {
        ReportFatal("Can only configure search method once.\n");
    }
    if (detection_config_parts->set_search_method(config, method) != 0) {
        ReportFatal("Invalid search method: %s.\n", method);
    }
}

void SetConfigFile(VeltoConfig* config, const char* path) {
    free(config_file);
    config_file = DupStringOrDie(path);
    config->mode_flags |= MODE_FLAG_CONFIG_FILE;
}

[[noreturn]] void HelpAndExit(const char* program) {
    show_version_info();
    PrintUsage(program);
    exit(1);
}

// Options that set one flag bit and take no argument.
bool ApplyFlagOption(VeltoConfig* config, int option) {
    struct FlagOption {
        int option;
        uint32_t VeltoConfig::*field;
        uint32_t bit;
    };
    static const FlagOption kFlags[] = {
        {'C', &VeltoConfig::output_flags, OUTPUT_FLAG_CHAR_DATA},
        {'d', &VeltoConfig::output_flags, OUTPUT_FLAG_APP_DATA},
        {'e', &VeltoConfig::output_flags, OUTPUT_FLAG_SHOW_DATA_LINK},
        {'f', &VeltoConfig::output_flags, OUTPUT_FLAG_LINE_BUFFER},
        {'H', &VeltoConfig::run_flags, RUN_FLAG_STATIC_HASH},
        {'I', &VeltoConfig::output_flags, OUTPUT_FLAG_ALERT_INTERFACE},
        {'O', &VeltoConfig::output_flags, OUTPUT_FLAG_OBFUSCATE},
        {'p', &VeltoConfig::run_flags, RUN_FLAG_NO_PROMISCUOUS},
        {'T', &VeltoConfig::mode_flags, MODE_FLAG_TEST},
        {'U', &VeltoConfig::output_flags, OUTPUT_FLAG_USE_UTC},
        {'v', &VeltoConfig::logging_flags, LOGGING_FLAG_VERBOSE},
        {'w', &VeltoConfig::output_flags, OUTPUT_FLAG_SHOW_WIFI_MGMT},
        {'X', &VeltoConfig::output_flags, OUTPUT_FLAG_VERBOSE_DUMP},
        {'x', &VeltoConfig::run_flags, RUN_FLAG_CONF_ERROR_OUT},
        {'y', &VeltoConfig::output_flags, OUTPUT_FLAG_INCLUDE_YEAR},
        {ALERT_BEFORE_PASS, &VeltoConfig::run_flags, RUN_FLAG_ALERT_BEFORE_PASS},
        {TREAT_DROP_AS_ALERT, &VeltoConfig::run_flags, RUN_FLAG_TREAT_DROP_AS_ALERT},
        {PROCESS_ALL_EVENTS, &VeltoConfig::run_flags, RUN_FLAG_PROCESS_ALL_EVENTS},
        {CREATE_PID_FILE, &VeltoConfig::run_flags, RUN_FLAG_CREATE_PID_FILE},
        {NO_LOCK_PID_FILE, &VeltoConfig::run_flags, RUN_FLAG_NO_LOCK_PID_FILE},
        {DISABLE_INLINE_INIT, &VeltoConfig::run_flags, RUN_FLAG_DISABLE_INLINE_INIT},
        {NO_TIMESTAMPS, &VeltoConfig::output_flags, OUTPUT_FLAG_NO_TIMESTAMP},
        {PCAP_RESET, &VeltoConfig::run_flags, RUN_FLAG_PCAP_RESET},
        {PCAP_SHOW, &VeltoConfig::run_flags, RUN_FLAG_PCAP_SHOW},
        {REQUIRE_RULE_SID, &VeltoConfig::run_flags, RUN_FLAG_REQUIRE_RULE_SID},
    };
    for (const auto& row : kFlags) {
        if (row.option == option) {
            config->*row.field |= row.bit;
            return true;
        }
    }
    return false;
}

// Options whose value goes to a setter shared with the `config` directives.
bool ApplySharedSetter(VeltoConfig* config, int option, const char* value) {
    struct SetterOption {
        int option;
        void (*setter)(VeltoConfig*, const char*);
    };
    static const SetterOption kSetters[] = {
        {'F', ApplyConfigBpfFile},
        {'g', ApplyConfigSetGid},
        {'h', ApplyConfigReferenceNet},
        {'i', ApplyConfigInterface},
        {'k', ApplyConfigChecksumMode},
        {'l', ApplyConfigLogdir},
        {'m', ApplyConfigUmask},
        {'n', ApplyConfigPktCount},
        {'P', ApplyConfigSnaplen},
        {'t', ApplyConfigChroot},
        {'u', ApplyConfigSetUid},
        {'B', SetObfuscationMask},
        {'Z', SetPerfmonFile},
        {PID_PATH, SetPidPath},
        {DUMP_DYNAMIC_RULES, ApplyConfigDumpDynamicRulesPath},
    };
    for (const auto& row : kSetters) {
        if (row.option == option) {
            row.setter(config, value);
            return true;
        }
    }
    return false;
}

void AddCommandLineCapture(VeltoConfig* config, uint32_t type, const char* path,
                           const char* filter) {
    AddCaptureItem(type, path, filter);
    config->run_flags |= RUN_FLAG_READ_CAPTURE_FILES;
}

void ApplyCaptureOption(VeltoConfig* config, int option, const char* value,
                        SecondPassState* state) {
    switch (option) {
        case 'r':
            AddCommandLineCapture(config, CAPTURE_ITEM_FILE, value, nullptr);
            break;
        case PCAP_FILE:
            AddCommandLineCapture(config, CAPTURE_ITEM_FILE_LIST, value, state->capture_filter);
            break;
        case PCAP_LIST:
            AddCommandLineCapture(config, CAPTURE_ITEM_LIST, value, state->capture_filter);
            break;
        case PCAP_DIR:
            AddCommandLineCapture(config, CAPTURE_ITEM_DIRECTORY, value, state->capture_filter);
            break;
        case PCAP_FILTER:
            free(state->capture_filter);
            state->capture_filter = DupStringOrDie(value);
            break;
        case PCAP_NO_FILTER:
            free(state->capture_filter);
            state->capture_filter = nullptr;
            break;
        case PCAP_LOOP:
            SetPcapLoop(value);
            break;
        default:
            break;
    }
}

void ApplyLibraryOption(VeltoConfig* config, int option, const char* value) {
    switch (option) {
        case DYNAMIC_ENGINE_FILE:
            AddDynamicLib(&config->dyn_engines, DYNAMIC_LIB_ENGINE, DYNAMIC_LIB_PATH_FILE, value);
            break;
        case DYNAMIC_ENGINE_DIRECTORY:
            AddDynamicLib(&config->dyn_engines, DYNAMIC_LIB_ENGINE, DYNAMIC_LIB_PATH_DIRECTORY,
                          value);
            break;
        case DYNAMIC_DETECTION_FILE:
            AddDynamicLib(&config->dyn_rules, DYNAMIC_LIB_DETECTION, DYNAMIC_LIB_PATH_FILE, value);
            break;
        case DYNAMIC_DETECTION_DIRECTORY:
            AddDynamicLib(&config->dyn_rules, DYNAMIC_LIB_DETECTION, DYNAMIC_LIB_PATH_DIRECTORY,
                          value);
            break;
        case DYNAMIC_PREPROC_FILE:
            AddDynamicLib(&config->dyn_preprocs, DYNAMIC_LIB_PREPROCESSOR, DYNAMIC_LIB_PATH_FILE,
                          value);
            break;
        case DYNAMIC_PREPROC_DIRECTORY:
            AddDynamicLib(&config->dyn_preprocs, DYNAMIC_LIB_PREPROCESSOR,
                          DYNAMIC_LIB_PATH_DIRECTORY, value);
            break;
        default:
            break;
    }
}

void ApplySecondPassOption(VeltoConfig* config, int option, const char* value, const char* program,
                           SecondPassState* state) {
    if (ApplyFlagOption(config, option) || ApplySharedSetter(config, option, value)) {
        return;
    }
    switch (option) {
        case 'D':
        case 'E':
        case 'M':
        case 'q':
            break;  // read by the first pass
        case '?':
            HelpAndExit(program);
        case 'a':
        case 'o':
        case 'z':
            ReportFatal("Invalid option: %c.\n", option);
        case 'A':
            ApplyAlertMode(config, value);
            state->alert_seen = true;
            break;
        case 'b':
            DeclareOutput(config, "log_tcpdump");
            state->log_seen = true;
            break;
        case 'c':
            SetConfigFile(config, value);
            break;
        case 'G':
            SetLogIdentifier(config, value);
            break;
        case 'K':
            ApplyLogMode(config, value);
            state->log_seen = true;
            break;
        case 'L':
            SetPcapLogFile(config, value);
            state->log_seen = true;
            break;
        case 'N':
            ApplyConfigNoLog(config, nullptr);
            break;
        case 'Q':
            ReportInfo("Enabling inline operation\n");
            config->run_flags |= RUN_FLAG_INLINE;
            break;
        case 'R':
            SetPidFileSuffix(config, value);
            break;
        case 's':
            DeclareOutput(config, "alert_syslog");
            state->alert_seen = true;
            break;
        case 'S':
            AddCommandLineVar(value);
            break;
        case 'V':
            config->mode_flags |= MODE_FLAG_VERSION;
            ApplyConfigQuiet(config, nullptr);
            break;
        case EXIT_CHECK:
            SetExitCheck(config, value);
            break;
        case SEARCH_METHOD:
            SetSearchMethod(config, value);
            break;
        default:
            ApplyCaptureOption(config, option, value, state);
            ApplyLibraryOption(config, option, value);
            break;
    }
}

void CheckConsistency(const VeltoConfig* config) {
    if (config->mode_flags & MODE_FLAG_TEST) {
        if (config->run_flags & RUN_FLAG_DAEMON) {
            ReportFatal(
                "Cannot use test mode and daemon mode together.\nTo verify configuration, run first in test mode and then restart in daemon mode.\n");
        }
        if (config_file == nullptr) {
            ReportFatal(
                "Test mode must be run with a velto configuration file.  Use the '-c' option on the command line to specify a configuration file.\n");
        }
    }
    if (config->interface != nullptr && capture_item_list != nullptr) {
        ReportFatal("Cannot listen on interface and read pcaps at the same time.\n");
    }
}

// First configuration file that exists of the default places, or nullptr.
char* FindDefaultConfigFile() {
    struct stat info;
    const char* fixed[] = {"/etc/velto.conf", "./velto.conf"};
    for (const char* path : fixed) {
        if (stat(path, &info) == 0) {
            return DupStringOrDie(path);
        }
    }
    const char* home = getenv("HOME");
    if (home == nullptr) {
        return nullptr;
    }
    size_t size = strlen(home) + sizeof "/.veltorc";
    auto* path = static_cast<char*>(ZeroAlloc(size));
    BoundedPrintf(path, size, "%s/.veltorc", home);
    if (stat(path, &info) == 0) {
        return path;
    }
    free(path);
    return nullptr;
}

[[noreturn]] void NothingToDo(const char* program) {
    PrintBanner();
    PrintUsage(program);
    ReportError("\n");
    ReportError("\n");
    ReportError("Uh, you need to tell me to do something...");
    ReportError("\n");
    ReportError("\n");
    ReportFatal("%s", "");
}

uint32_t ChooseRunMode(VeltoConfig* config, const SecondPassState& state) {
    if (config->mode_flags & MODE_FLAG_VERSION) {
        return RUN_MODE_VERSION;
    }
    if (config->mode_flags & MODE_FLAG_DUMP_DYNAMIC_RULES) {
        return RUN_MODE_RULE_DUMP;
    }
    if (config->mode_flags & MODE_FLAG_TEST) {
        return RUN_MODE_TEST;
    }
    if ((config->mode_flags & MODE_FLAG_CONFIG_FILE) && config_file != nullptr) {
        return RUN_MODE_IDS;
    }
    if ((!state.alert_seen && state.log_seen) || config->log_dir != nullptr) {
        config->no_alert = 1;
        return RUN_MODE_PACKET_LOG;
    }
    if (!state.alert_seen && !state.log_seen && (config->logging_flags & LOGGING_FLAG_VERBOSE)) {
        config->no_alert = 1;
        config->no_log = 1;
        return RUN_MODE_PACKET_DUMP;
    }
    return RUN_MODE_IDS;
}

void SelectRunMode(VeltoConfig* config, const SecondPassState& state, const char* program) {
    config->run_mode = ChooseRunMode(config, state);
    if ((config->run_mode == RUN_MODE_IDS || config->run_mode == RUN_MODE_TEST) &&
        config_file == nullptr) {
        config_file = FindDefaultConfigFile();
        if (config_file == nullptr) {
            NothingToDo(program);
        }
    }
    if (config->run_mode == RUN_MODE_PACKET_LOG && config->output_declarations == nullptr) {
        DeclareOutput(config, "log_tcpdump");
    }
}

}  // namespace

const char* CommandLineShortOptions() {
    return kShortOptions;
}

const option* CommandLineLongOptions() {
    return kLongOptions;
}

void ParseCommandLine(VeltoConfig* config, int argc, char** argv) {
    ReadFirstPass(config, argc, argv);
    SecondPassState state;
    optind = 0;
    int option = 0;
    while ((option = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr)) != -1) {
        ApplySecondPassOption(config, option, optarg, argv[0], &state);
    }
    free(config->bpf_filter);
    config->bpf_filter = JoinArgs(argv + optind);
    CheckConsistency(config);
    free(state.capture_filter);
    if (pcap_loop_count != 0 && capture_item_list == nullptr) {
        ReportFatal(
            "--pcap-loop can only be used in combination with pcaps on the command line.\n");
    }
    SelectRunMode(config, state, argv[0]);
}

char* JoinArgs(char** words) {
    size_t size = 1;
    bool anything = false;
    for (char** word = words; *word != nullptr; word++) {
        size += strlen(*word) + 1;
        anything = anything || (*word)[strspn(*word, " \t\r\n\f\v")] != '\0';
    }
    if (!anything) {
        return nullptr;
    }
    auto* text = static_cast<char*>(calloc(1, size));
    if (text == nullptr) {
        ReportFatal("calloc() failed: %s\n", strerror(errno));
    }
    for (char** word = words; *word != nullptr; word++) {
        if (word != words) {
            strcat(text, " ");
        }
        strcat(text, *word);
    }
    return text;
}

void AddCaptureItem(uint32_t type, const char* path, const char* filter) {
    if (capture_item_list == nullptr) {
        capture_item_list = static_cast<CaptureItemList*>(ZeroAlloc(sizeof(CaptureItemList)));
    }
    auto* item = static_cast<CaptureItem*>(ZeroAlloc(sizeof(CaptureItem)));
    item->type = type;
    item->path = DupStringOrDie(path);
    if (type != CAPTURE_ITEM_FILE && filter != nullptr) {
        item->filter = DupStringOrDie(filter);
    }
    if (capture_item_list->tail == nullptr) {
        capture_item_list->head = item;
    } else {
        capture_item_list->tail->next = item;
    }
    capture_item_list->tail = item;
    capture_item_list->count++;
}

void FreeCommandLineVars(CommandLineVar* list) {
    while (list != nullptr) {
        CommandLineVar* next = list->next;
        free(list->name);
        free(list->value);
        free(list->text);
        free(list);
        list = next;
    }
}

void FreeCaptureItemList(CaptureItemList* list) {
    if (list == nullptr) {
        return;
    }
    for (CaptureItem* item = list->head; item != nullptr;) {
        CaptureItem* next = item->next;
        free(item->path);
        free(item->filter);
        free(item);
        item = next;
    }
    free(list);
}
