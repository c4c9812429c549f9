// The configuration file reader: lines, continuations, includes, the table
// of top-level keywords, `ruletype` blocks, the library keywords and the two
// passes over the configuration files.
//
// A line is read, its leading white space skipped, comments and blank lines
// dropped (before continuation joining, so they may sit inside a continued
// line), continued lines joined, and the result split into a keyword and
// its argument.  The keyword's row says in which pass it acts, whether its
// argument is expanded and whether bound policies may use it.
#include "parser.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "config_directives.h"
#include "engine_util.h"
#include "kvutil/kvghash.h"
#include "kvutil/policy.h"
#include "kvutil/rule_index_map.h"
#include "kvutil/str_search.h"
#include "parser_declarations.h"
#include "velto_config.h"

const char* parse_file_name = nullptr;
int parse_file_line = 0;
int parse_rules_pass = 0;
RuleIndexMap* rule_index_map = nullptr;
const RuleReader* rule_reader = nullptr;

namespace {

// Room for the file name and line in front of a cut message.
constexpr size_t kPositionRoom = 4096;
// fgets reads at most this many characters, line end included; one more
// than fits before the line end means the line was longer than that.
constexpr size_t kLineBufferSize = CONFIG_LINE_READ_SIZE + 1;
constexpr size_t kMaxLineRead = CONFIG_LINE_READ_SIZE - 1;
constexpr size_t kMaxJoinedLength = CONFIG_JOINED_LINE_LIMIT - 1;
constexpr size_t kWorkingDirectorySize = 4096;
// One slot more than the rules a configuration may index.
constexpr int kRuleIndexMapSlots = 131070;
constexpr const char kTooLongContact[] =
    "If you have a legitimate need for more space, please report it to the velto developers through the project's issue tracker.";

// The main file of the parse in progress (owned), "null" when there is none.
char* main_config_path = nullptr;

// Files being read, outermost first, by device and inode: an include that
// names one of them again would never end.
struct OpenFile {
    dev_t device;
    ino_t inode;
};
OpenFile include_chain[INCLUDE_DEPTH_MAX];
int include_depth = 0;

void OnKeywordConfigLine(VeltoConfig* config, uint32_t policy_id, const char* argument);
void OnKeywordDynamicDetection(VeltoConfig* config, uint32_t, const char* argument);
void OnKeywordDynamicEngine(VeltoConfig* config, uint32_t, const char* argument);
void OnKeywordDynamicPreprocessor(VeltoConfig* config, uint32_t, const char* argument);
void OnKeywordIpvar(VeltoConfig*, uint32_t, const char*);

// clang-format off
const TopLevelKeyword kTopLevelKeywords[] = {
    {.name = "config", .pass = PASS_CONFIGURATION, .expand = 1, .default_only = 0, .handler = OnKeywordConfigLine},
    {.name = "dynamicdetection", .pass = PASS_CONFIGURATION, .expand = 1, .default_only = 1, .handler = OnKeywordDynamicDetection},
    {.name = "dynamicengine", .pass = PASS_CONFIGURATION, .expand = 1, .default_only = 1, .handler = OnKeywordDynamicEngine},
    {.name = "dynamicpreprocessor", .pass = PASS_CONFIGURATION, .expand = 1, .default_only = 1, .handler = OnKeywordDynamicPreprocessor},
    {.name = "include", .pass = PASS_BOTH, .expand = 1, .default_only = 0, .handler = OnKeywordInclude},
    {.name = "ipvar", .pass = PASS_CONFIGURATION, .expand = 0, .default_only = 0, .handler = OnKeywordIpvar},
    {.name = "output", .pass = PASS_CONFIGURATION, .expand = 1, .default_only = 1, .handler = OnKeywordOutput},
    {.name = "portvar", .pass = PASS_CONFIGURATION, .expand = 0, .default_only = 0, .handler = OnKeywordPortvar},
    {.name = "preprocessor", .pass = PASS_CONFIGURATION, .expand = 1, .default_only = 0, .handler = OnKeywordPreprocessor},
    {.name = "ruletype", .pass = PASS_BOTH, .expand = 1, .default_only = 0, .handler = nullptr},  // read by ReadConfigurationFile itself
    {.name = "var", .pass = PASS_CONFIGURATION, .expand = 0, .default_only = 0, .handler = OnKeywordVar},
    {.name = nullptr},
};
// clang-format on

// "file(line) text\n" while a file is read, else "text\n"; the text itself is
// cut to REPORT_BUFFER_SIZE - 1 characters first.
void ComposeParseMessage(char* out, size_t size, const char* format, va_list ap) {
    char text[REPORT_BUFFER_SIZE];
    vsnprintf(text, sizeof text, format, ap);
    if (parse_file_name != nullptr && parse_file_name[0] != '\0') {
        snprintf(out, size, "%s(%d) %s\n", parse_file_name, parse_file_line, text);
    } else {
        snprintf(out, size, "%s\n", text);
    }
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

const char* SkipBlanks(const char* text) {
    while (IsBlank(*text)) {
        text++;
    }
    return text;
}

bool IsCommentOrBlank(const char* text) {
    return *text == '\0' || *text == '#' || *text == ';';
}

// Reads one line into `buffer`; false at the end of the file.  A line too
// long for the buffer is fatal: read in pieces it would become other lines.
bool ReadRawLine(FILE* file, char* buffer) {
    if (fgets(buffer, static_cast<int>(kMaxLineRead + 1), file) == nullptr) {
        return false;
    }
    parse_file_line++;
    if (strlen(buffer) == kMaxLineRead) {
        ReportParseFatal(
            "Line greater than or equal to %u characters which is more than the parser is willing to handle.  Try splitting it up on multiple lines if possible.",
            static_cast<unsigned>(CONFIG_LINE_READ_SIZE));
    }
    return true;
}

// The reader's own keywords first, then detection's.
const TopLevelKeyword* FindKeyword(const char* name) {
    for (const TopLevelKeyword* row = kTopLevelKeywords; row->name != nullptr; row++) {
        if (strcasecmp(row->name, name) == 0) {
            return row;
        }
    }
    for (const TopLevelKeyword* row = rule_reader->keywords; row->name != nullptr; row++) {
        if (strcasecmp(row->name, name) == 0) {
            return row;
        }
    }
    return nullptr;
}

void OnKeywordConfigLine(VeltoConfig* config, uint32_t policy_id, const char* argument) {
    OnKeywordConfig(config, policy_id, argument);
}
void OnKeywordIpvar(VeltoConfig*, uint32_t, const char*) {
    // Detection is IPv4-only; address variables are plain `var`s.
    ReportParseFatal("Unknown rule type: %s.", "ipvar");
}

DynamicLibPathList** LibraryList(VeltoConfig* config, uint32_t kind) {
    switch (kind) {
        case DYNAMIC_LIB_ENGINE:
            return &config->dyn_engines;
        case DYNAMIC_LIB_DETECTION:
            return &config->dyn_rules;
        default:
            return &config->dyn_preprocs;
    }
}

void OnLibraryKeyword(VeltoConfig* config, uint32_t kind, const char* argument,
                      const char* keyword) {
    DynamicLibPathList** list = LibraryList(config, kind);
    if (*list == nullptr) {
        *list = static_cast<DynamicLibPathList*>(ZeroAlloc(sizeof(DynamicLibPathList)));
        (*list)->kind = kind;
    }
    ParseDynamicLibSpec(*list, argument, keyword);
}
void OnKeywordDynamicDetection(VeltoConfig* config, uint32_t, const char* argument) {
    OnLibraryKeyword(config, DYNAMIC_LIB_DETECTION, argument, "dynamicdetection");
}
void OnKeywordDynamicEngine(VeltoConfig* config, uint32_t, const char* argument) {
    OnLibraryKeyword(config, DYNAMIC_LIB_ENGINE, argument, "dynamicengine");
}
void OnKeywordDynamicPreprocessor(VeltoConfig* config, uint32_t, const char* argument) {
    OnLibraryKeyword(config, DYNAMIC_LIB_PREPROCESSOR, argument, "dynamicpreprocessor");
}

// Skips a `ruletype` block up to its closing "}" line.
void SkipRuleTypeBlock(FILE* file, const char* argument) {
    for (;;) {
        char* line = ReadNextConfigLine(file);
        if (line == nullptr) {
            ReportParseFatal("Rule type declaration syntax error: %s.", argument);
        }
        int count = 0;
        char** tokens = str_split(line, " \t", 0, &count, 0);
        bool closed = count == 1 && strcmp(tokens[0], "}") == 0;
        str_split_free(&tokens, count);
        free(line);
        if (closed) {
            return;
        }
    }
}

// Splits `line` into at most two tokens; returns the count.
int SplitTwo(const char* line, char*** tokens) {
    int count = 0;
    *tokens = str_split(line, " \t", 2, &count, 0);
    return count;
}

void OnRuleTypeLine(VeltoConfig* config, uint32_t policy_id, FILE* file, const char* argument) {
    if (parse_rules_pass || policy_id != 0) {
        SkipRuleTypeBlock(file, argument);
    } else {
        rule_reader->rule_type_block(config, file, argument);
    }
}

// Hands one complete keyword line to its handler.
void DispatchLine(VeltoConfig* config, uint32_t policy_id, FILE* file, const char* text) {
    char** tokens = nullptr;
    int count = SplitTwo(text, &tokens);
    if (count != 2) {
        str_split_free(&tokens, count);
        size_t length = strlen(text);
        while (length > 0 && IsBlank(text[length - 1])) {
            length--;
        }
        ReportParseFatal("Invalid configuration line: %.*s", static_cast<int>(length), text);
    }
    char* keyword = DupStringOrDie(SubstituteVariables(config, tokens[0]));
    const TopLevelKeyword* row = FindKeyword(keyword);
    if (row == nullptr) {
        if (parse_rules_pass) {
            rule_reader->declared_type_rule(config, keyword, tokens[1]);
        }
    } else if ((policy_id != 0 && row->default_only) ||
               (row->pass == PASS_RULES && !parse_rules_pass) ||
               (row->pass == PASS_CONFIGURATION && parse_rules_pass)) {
        // not for this policy or this pass
    } else {
        char* argument =
            DupStringOrDie(row->expand ? SubstituteVariables(config, tokens[1]) : tokens[1]);
        if (row->handler == nullptr) {
            OnRuleTypeLine(config, policy_id, file, argument);
        } else {
            row->handler(config, policy_id, argument);
        }
        free(argument);
    }
    free(keyword);
    str_split_free(&tokens, count);
}

// Refuses, with the includer's file and line, a file that is already being
// read (by device and inode, whatever its spelling) and a chain too deep.
void CheckIncludeTarget(const struct stat& status, const char* path) {
    for (int i = 0; i < include_depth; i++) {
        if (include_chain[i].device == status.st_dev && include_chain[i].inode == status.st_ino) {
            ReportParseFatal("Include cycle: \"%s\" is already being read.", path);
        }
    }
    if (include_depth == INCLUDE_DEPTH_MAX) {
        ReportParseFatal("Includes nested deeper than %d files at \"%s\".", INCLUDE_DEPTH_MAX,
                         path);
    }
}

// Opens a configuration file for reading; fatal unless it is a regular
// file that can be read.
FILE* OpenConfigurationFile(const char* path) {
    const char* reason = nullptr;
    int fd = OpenRegularFileForReading(path, &reason);
    FILE* file = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (file == nullptr) {
        if (fd >= 0) {
            reason = strerror(errno);
            close(fd);
        }
        ReportFatal("Unable to open rules file \"%s\": %s.\n", path, reason);
    }
    return file;
}

void EnterFile(FILE* file, const char* path) {
    struct stat status {};
    if (fstat(fileno(file), &status) != 0) {
        ReportFatal("%s(%d) fstat() of \"%s\" failed: %s\n", __FILE__, __LINE__, path,
                    strerror(errno));
    }
    CheckIncludeTarget(status, path);
    include_chain[include_depth++] = OpenFile{status.st_dev, status.st_ino};
}

}  // namespace

void ReportParseWarning(const char* format, ...) {
    char message[REPORT_BUFFER_SIZE + kPositionRoom];
    va_list ap;
    va_start(ap, format);
    ComposeParseMessage(message, sizeof message, format, ap);
    va_end(ap);
    ReportInfo("%s", message);
}

void ReportParseFatal(const char* format, ...) {
    char message[REPORT_BUFFER_SIZE + kPositionRoom];
    va_list ap;
    va_start(ap, format);
    ComposeParseMessage(message, sizeof message, format, ap);
    va_end(ap);
    ReportFatal("%s", message);
}

char* ReadNextConfigLine(FILE* file) {
    char* buffer = static_cast<char*>(ZeroAlloc(kLineBufferSize));
    while (ReadRawLine(file, buffer)) {
        const char* text = SkipBlanks(buffer);
        if (IsCommentOrBlank(text)) {
            continue;
        }
        size_t length = strlen(text);
        while (length > 0 && IsBlank(text[length - 1])) {
            length--;
        }
        char* line = BoundedStrdup(text, length);
        free(buffer);
        if (line == nullptr) {
            ReportFatal("%s(%d) Out of memory reading a configuration line.\n", __FILE__, __LINE__);
        }
        return line;
    }
    free(buffer);
    return nullptr;
}

void ReadConfigurationFile(VeltoConfig* config, uint32_t policy_id, const char* path) {
    FILE* file = OpenConfigurationFile(path);
    EnterFile(file, path);
    char* buffer = static_cast<char*>(ZeroAlloc(kLineBufferSize));
    char* pending = nullptr;  // a continued line waiting for its next piece
    size_t pending_length = 0;
    while (ReadRawLine(file, buffer)) {
        const char* text = SkipBlanks(buffer);
        if (IsCommentOrBlank(text)) {
            continue;
        }
        size_t length = strlen(text);
        char* line = nullptr;
        if (pending != nullptr) {
            if (pending_length + length + 1 > kMaxJoinedLength) {
                ReportParseFatal(
                    "Rule greater than or equal to %u characters which is more than the parser is willing to handle.  %s",
                    static_cast<unsigned>(CONFIG_JOINED_LINE_LIMIT), kTooLongContact);
            }
            line = static_cast<char*>(ZeroAlloc(pending_length + length + 1));
            memcpy(line, pending, pending_length);
            memcpy(line + pending_length, text, length);
            free(pending);
            pending = nullptr;
        } else {
            line = DupStringOrDie(text);
        }
        length = strlen(line);
        size_t last = length;
        while (last > 0 && IsBlank(line[last - 1])) {
            last--;
        }
        if (last > 0 && line[last - 1] == '\\') {
            line[last - 1] = '\0';
            pending = line;
            pending_length = last - 1;
            continue;
        }
        DispatchLine(config, policy_id, file, line);
        free(line);
    }
    if (pending != nullptr) {
        // The piece the backslash promised never came: say so rather than
        // drop the line.
        ReportParseFatal(
            "Line ends with '\\' but the file ends before the line it continues into.");
    }
    free(pending);
    free(buffer);
    fclose(file);
    include_depth--;
}

char* MainConfigDirectory(const char* main_path) {
    const char* slash = strrchr(main_path, '/');
    if (slash == nullptr) {
        return DupStringOrDie("./");
    }
    char* directory = BoundedStrdup(main_path, static_cast<size_t>(slash - main_path) + 1);
    if (directory == nullptr) {
        ReportFatal("%s(%d) Out of memory copying the configuration directory.\n", __FILE__,
                    __LINE__);
    }
    return directory;
}

const char* MainConfigPath() {
    if (main_config_path == nullptr || strcmp(main_config_path, "null") == 0) {
        return nullptr;
    }
    return main_config_path;
}

void OnKeywordInclude(VeltoConfig* config, uint32_t policy_id, const char* path) {
    if (main_config_path != nullptr && strcmp(path, main_config_path) == 0) {
        ReportParseFatal("Cannot include \"%s\" in an include directive.", main_config_path);
    }
    const char* saved_name = parse_file_name;
    int saved_line = parse_file_line;
    char* name = DupStringOrDie(path);
    struct stat status {};
    if (stat(name, &status) != 0 && main_config_path != nullptr) {
        char* directory = MainConfigDirectory(main_config_path);
        size_t size = strlen(directory) + strlen(path) + 1;
        free(name);
        name = static_cast<char*>(ZeroAlloc(size));
        BoundedPrintf(name, size, "%s%s", directory, path);
        free(directory);
    }
    if (stat(name, &status) == 0) {
        // Reading a FIFO or a device such as /dev/zero never ends, and a
        // directory would include nothing: refused at the include line.
        if (!S_ISREG(status.st_mode)) {
            ReportParseFatal("Included file \"%s\" is not a regular file.", name);
        }
        CheckIncludeTarget(status, name);
    }
    parse_file_name = name;
    parse_file_line = 0;
    ReadConfigurationFile(config, policy_id, name);
    parse_file_name = saved_name;
    parse_file_line = saved_line;
    free(name);
}

char* ReplaceTopLevelCommas(char* text, char separator, const char* keyword) {
    if (keyword != nullptr && strchr(text, separator) != nullptr) {
        ReportFatal("%s(%d) => %s: '%c' not allowed in argument\n",
                    parse_file_name != nullptr ? parse_file_name : "", parse_file_line, keyword,
                    separator);
    }
    while (IsBlank(*text)) {
        text++;
    }
    int depth = 0;
    for (char* cursor = text; *cursor != '\0'; cursor++) {
        if (*cursor == '[') {
            depth++;
        } else if (*cursor == ']') {
            depth--;
        } else if (*cursor == ',' && depth <= 0) {
            *cursor = separator;
        }
    }
    return text;
}

void ParseDynamicLibSpec(DynamicLibPathList* list, const char* specifier, const char*) {
    if (list->count >= MAX_DYNAMIC_LIBS) {
        ReportParseFatal(
            "Maximum number of loaded libriaries of this dynamic library type exceeded: %d.",
            static_cast<int>(MAX_DYNAMIC_LIBS));
    }
    auto* entry = static_cast<DynamicLibPath*>(ZeroAlloc(sizeof(DynamicLibPath)));
    int count = 0;
    char** words = str_split(specifier, " \t", 0, &count, 0);
    if (count == 0) {
        char directory[kWorkingDirectorySize];
        if (getcwd(directory, sizeof directory) == nullptr) {
            free(entry);
            ReportParseFatal("Dynamic library path too long.  %s", kTooLongContact);
        }
        entry->type = DYNAMIC_LIB_PATH_DIRECTORY;
        entry->path = DupStringOrDie(directory);
    } else if (count == 1) {
        entry->type = DYNAMIC_LIB_PATH_FILE;
        entry->path = DupStringOrDie(words[0]);
    } else if (count == 2) {
        if (strcasecmp(words[0], "file") == 0) {
            entry->type = DYNAMIC_LIB_PATH_FILE;
        } else if (strcasecmp(words[0], "directory") == 0) {
            entry->type = DYNAMIC_LIB_PATH_DIRECTORY;
        } else {
            ReportParseFatal(
                "Invalid specifier for Dynamic library specifier.  Should be file|directory pathname.");
        }
        entry->path = DupStringOrDie(words[1]);
    } else {
        ReportParseFatal("Missing/incorrect dynamic engine lib specifier.");
    }
    str_split_free(&words, count);
    list->paths[list->count++] = entry;
    struct stat status {};
    if (stat(entry->path, &status) != 0) {
        ReportFatal("%s(%d) Could not stat dynamic module path \"%s\": %s.\n", __FILE__, __LINE__,
                    entry->path, strerror(errno));
    }
}

namespace {

uint32_t InitialPolicyMode() {
    uint32_t flags = current_config != nullptr ? current_config->run_flags : 0;
    return (flags & RUN_FLAG_INLINE) ? POLICY_MODE_INLINE : POLICY_MODE_TAP;
}

// Variables, mode and per-policy state of a policy about to be read.
void PreparePolicy(VeltoConfig* config, PolicyConfig* policy, bool is_default) {
    CreatePortVarTables(policy);
    if (policy->preproc_rule_options == nullptr) {
        policy->preproc_rule_options = NewPreprocOptionTable();
    }
    if (policy->preproc_rule_options == nullptr) {
        ReportFatal("%s(%d) Could not allocate storage for preprocessor rule options.\n", __FILE__,
                    __LINE__);
    }
    policy->policy_mode = InitialPolicyMode();
    parse_policy_id = policy->policy_id;
    ClearConfigDirectiveMarks();
    if (is_default) {
        DefineInterfaceAddressVars(config);
    }
    DefineCommandLineVars(config);
}

}  // namespace

VeltoConfig* ParseRulesFile(const char* path) {
    VeltoConfig* config = VeltoConfigNew();
    parse_config = config;
    free(main_config_path);
    main_config_path = DupStringOrDie(path != nullptr ? path : "null");
    parse_file_line = 0;
    parse_file_name = main_config_path;
    include_depth = 0;
    RuleIndexMapFree(&rule_index_map);
    rule_index_map = RuleIndexMapNew(kRuleIndexMapSlots);
    if (rule_index_map == nullptr) {
        ReportFatal("%s(%d) Failed to create rule index map.\n", __FILE__, __LINE__);
    }
    ClearConfigDirectiveMarks();
    rule_reader->prepare(config);
    parse_rules_pass = 0;
    config->policy_map = PolicyMapNew();
    if (config->policy_map == nullptr) {
        ReportFatal("%s(%d) No memory to create policy configuration.\n", __FILE__, __LINE__);
    }
    int default_id = PolicyMapAddPolicy(config->policy_map, main_config_path);
    if (default_id < 0) {
        ReportFatal("%s(%d) No memory to create policy configuration.\n", __FILE__, __LINE__);
    }
    config->policy_map->default_policy_id = static_cast<uint32_t>(default_id);
    VeltoConfigAddPolicy(config, PolicyConfigNew());
    PreparePolicy(config, config->policies[default_id], true);
    if (path != nullptr) {
        ReadConfigurationFile(config, parse_policy_id, path);
    }
    for (uint32_t id = 0; id < config->policy_map->slot_count; id++) {
        const char* name = PolicyMapPolicyName(config->policy_map, id);
        if (id == config->policy_map->default_policy_id || name == nullptr) {
            continue;
        }
        // Bound policies start zero-filled: none of the default policy's
        // decoder and checksum defaults apply to them.
        auto* policy = static_cast<PolicyConfig*>(ZeroAlloc(sizeof(PolicyConfig)));
        VeltoConfigAddPolicy(config, policy);
        policy->policy_id = static_cast<uint16_t>(id);
        PreparePolicy(config, policy, false);
        OnKeywordInclude(config, id, name);
    }
    parse_config = nullptr;
    parse_file_name = nullptr;
    parse_file_line = 0;
    return config;
}

void BuildRuleChains(VeltoConfig* config) {
    if (config == nullptr || MainConfigPath() == nullptr) {
        return;
    }
    parse_config = config;
    parse_file_line = 0;
    parse_file_name = main_config_path;
    ReportInfo("\n");
    ReportInfo("+++++++++++++++++++++++++++++++++++++++++++++++++++\n");
    ReportInfo("Initializing rule chains...\n");
    parse_rules_pass = 1;
    include_depth = 0;
    PolicyMap* map = config->policy_map;
    parse_policy_id = map->default_policy_id;
    ReadConfigurationFile(config, parse_policy_id, main_config_path);
    for (uint32_t id = 0; id < map->slot_count; id++) {
        const char* name = PolicyMapPolicyName(map, id);
        if (id == map->default_policy_id || name == nullptr) {
            continue;
        }
        parse_policy_id = id;
        OnKeywordInclude(config, id, name);
    }
    parse_policy_id = map->default_policy_id;
    rule_reader->finish(config);
    parse_config = nullptr;
    parse_file_name = nullptr;
    parse_file_line = 0;
}

void FreeParsedConfig(VeltoConfig* config) {
    if (config == nullptr) {
        return;
    }
    FreePolicyVariables(config);
    for (uint32_t i = 0; i < config->num_policies; i++) {
        FreePolicyVersion(config->policies[i]);
    }
    PolicyMapFree(config->policy_map);
    config->policy_map = nullptr;
    rule_reader->release(config);
    FreePreprocDeclarations(config);
}
