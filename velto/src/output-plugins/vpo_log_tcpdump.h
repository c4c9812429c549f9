// The `log_tcpdump` output, the engine's default log: every logged packet
// appended to a capture file in the tcpdump format through libpcap, which
// any capture reader reads back frame for frame.
//
// Declaration: `output log_tcpdump: [file [limit]]`: the file name ("velto.log"
// by default; `-L` replaces it) and the size limit (decimal with an optional
// K, M or G, as for the text alerts; 128 MiB by default).  The file is
// "<log directory>/<name>.<seconds>" (a name beginning with "/" is a path),
// without the suffix under `nostamp`.  It is opened at post-configuration,
// after the capture is open (its data-link type and snapshot length go into
// the file header) and after the chroot, so a name means the same file
// inside the jail.  The log rolls to a new time-stamped file before a
// record would pass the limit, at most once a wall-clock second (a file is
// never reopened under a name it had already used), and between capture
// files.  A rebuilt stream packet is written as its segments, each with its
// own capture header; payload bytes the obfuscation map marks are written
// masked (a record that cannot be masked is not written, and that is
// reported).  A write error is reported once per file, naming it, and at its
// close how many records went to it after the error.  At the clean exit the
// file is removed when the whole run alerted and logged nothing (a regular
// file only: a `nostamp` name may be a device or a link).
//
// The context is owned by the output from init to clean exit or restart.
#pragma once

#include <cstdint>
#include <ctime>

#include "output-plugins/binary_log_file.h"

struct AlertEvent;
struct Packet;
struct pcap_dumper;

struct LogTcpdumpContext {
    char* file_name;  // as configured, or the -L name (owned)
    pcap_dumper* dumper;
    time_t open_time;               // wall-clock second the current file was opened
    uint64_t bytes;                 // in the current file: its 24-byte header and every record
    uint64_t limit;                 // bytes
    uint64_t lost;                  // records given to the current file after its write error
    int write_failed;               // 1 once the current file's error was reported
    char path[LOG_FILE_PATH_SIZE];  // of the current file, empty before the first open
};

void LogTcpdumpSetup();
void LogTcpdumpInit(char* args);
// Parses the argument text (nullptr: none) into a new context; argument
// errors are fatal with the declaration's file and line.
LogTcpdumpContext* LogTcpdumpParseArgs(const char* args);
void LogTcpdumpPostConfig(int signal, void* context);
void LogTcpdump(Packet* packet, char* message, void* context, AlertEvent* event);
// Closes the current file and opens a new time-stamped one, unless the
// current one was opened within this wall-clock second.
void LogTcpdumpRollFile(LogTcpdumpContext* context);
// LogTcpdumpRollFile on the last declared tcpdump log; nothing without one.
void LogTcpdumpRollGlobal();
void VpoLogTcpdumpCleanExitFunc(int signal, void* context);
void VpoLogTcpdumpRestartFunc(int signal, void* context);
