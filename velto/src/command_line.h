// The command line: two option passes into the command-line configuration,
// the capture filter from the remaining words, the consistency checks and
// the choice of run mode.
//
// The first pass reads only what decides where messages go (daemon, syslog,
// quiet), so that every message of the second pass is routed correctly.
#pragma once

#include <cstdint>

struct VeltoConfig;
struct option;

// One -S name=value.  `text` is the whole argument with its first '=' made a
// blank, the form the variable parser reads.
struct CommandLineVar {
    char* name;
    char* value;
    char* text;
    CommandLineVar* next;
};

// Kinds of capture items.
enum CaptureItemType : uint32_t {
    CAPTURE_ITEM_FILE = 17,
    CAPTURE_ITEM_FILE_LIST = 18,
    CAPTURE_ITEM_LIST = 19,
    CAPTURE_ITEM_DIRECTORY = 20,
};

// One capture source named on the command line, with the file-name filter
// in force when it was given (nullptr for none).
struct CaptureItem {
    uint32_t type;  // CaptureItemType
    char* path;
    char* filter;
    CaptureItem* next;
};

struct CaptureItemList {
    CaptureItem* head;
    CaptureItem* tail;
    uint32_t count;
};

// -S definitions, newest first; read by the variable parser.
extern CommandLineVar* command_line_vars;
// Capture items in command-line order; nullptr until the first one.
extern CaptureItemList* capture_item_list;
// --pcap-loop: 0 not given, -1 endless, else the number of passes.
extern int pcap_loop_count;

// Both passes over argv into `config` (normally cmdline_config, which must
// also be current_config for the messages), the capture filter, the checks
// and the choice of run mode.  Every error is fatal.  -? and unknown options
// print the version and usage and exit with status 1.
void ParseCommandLine(VeltoConfig* config, int argc, char** argv);

// The scanner's short-option string and long-option table, for a rescan of
// the saved arguments (the restart turns -D into -E).
const char* CommandLineShortOptions();
const option* CommandLineLongOptions();

// Writes the usage text to standard output.
void PrintUsage(const char* program_name);
// The banner alone, through ReportInfo (usage.cc).
void PrintBanner();

// Path of the configuration file: nullptr until -c or the default search
// sets it (owned).
extern char* config_file;
// The directory of config_file, up to and including the last '/' ("./" when
// the path has none); set and freed by the driver.
extern char* config_dir;

// What the help option prints before the usage: the driver's banner with the
// versions of the loaded outside libraries, installed at start-up; the
// banner alone without it.
extern void (*show_version_info)();
// The words joined by single blanks; nullptr when there are none or they
// are all white space.  Caller frees.
char* JoinArgs(char** words);

// Appends a capture item (copies of the path and, but for single files, the
// filter), creating the list on first use.  Can't fail.
void AddCaptureItem(uint32_t type, const char* path, const char* filter);

void FreeCommandLineVars(CommandLineVar* list);
void FreeCaptureItemList(CaptureItemList* list);
