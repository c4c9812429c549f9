// The performance monitor: a preprocessor that sees every packet and, once
// per sampling interval, writes statistics about the engine's own work
// (the base statistics of perf_base.h, the flow, flow-ip and event
// statistics of perf_flow.h and perf_event.h) to the console, to a
// comma-separated statistics file and to an address-pair (flow-ip) file.
//
// Configuration: `preprocessor PerfMonitor: WORDS`, once, in the default
// policy (see kKeywords in vpp_perfmonitor.cc).  The interval is checked
// every `pktcnt` packets, against packet time when reading capture files and
// against the wall clock when capturing live.  The statistics file is
// archived under yesterday's date in its own directory when it outgrows its
// size limit or when the rotation signal asks for it (perfmon_rotate_request);
// the flow-ip file rolls the same way on its size.  An archive step that does
// not complete leaves the file's lines where they were and the file is
// reopened appending, so nothing already written is lost.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "perfmon_api.h"

struct Packet;

// PerfMonitorConfig::flags.
inline constexpr uint32_t PERF_BASE = 0x1;       // base statistics (always)
inline constexpr uint32_t PERF_FLOW = 0x2;       // flow statistics
inline constexpr uint32_t PERF_EVENT = 0x4;      // event statistics
inline constexpr uint32_t PERF_CONSOLE = 0x10;   // console output
inline constexpr uint32_t PERF_FILE = 0x20;      // the statistics file is open
inline constexpr uint32_t PERF_SUMMARY = 0x80;   // one sample, written at exit
inline constexpr uint32_t PERF_FLOW_IP = 0x200;  // address-pair statistics
// PerfApplyFlag's other requests.
inline constexpr uint32_t PERF_PACKET_COUNT = 0x40;
inline constexpr uint32_t PERF_FILE_CLOSE = 0x100;

inline constexpr int32_t PERF_DEFAULT_INTERVAL = 60;
inline constexpr uint32_t PERF_DEFAULT_PACKET_COUNT = 10000;
inline constexpr uint32_t PERF_NEGATIVE_PACKET_COUNT = 1000;  // what `pktcnt -N` gives
inline constexpr int32_t PERF_DEFAULT_FLOW_PORT_LIMIT = 1023;
inline constexpr int32_t PERF_MAX_FLOW_PORT_LIMIT = 65536;
inline constexpr uint32_t PERF_DEFAULT_MAX_FILE_SIZE = 2147483648u;
inline constexpr uint32_t PERF_MIN_FILE_SIZE = 4096;
// `max_file_size N` stores N less this: room for the line that passes it.
inline constexpr uint32_t PERF_FILE_SIZE_MARGIN = 512;
inline constexpr uint32_t PERF_DEFAULT_FLOW_IP_MEMCAP = 52428800;

// PerfArchiveLog's results.
inline constexpr int PERF_ARCHIVED = 0;
inline constexpr int PERF_ARCHIVE_NOTHING = 1;     // no name, or the file is not open
inline constexpr int PERF_ARCHIVE_INCOMPLETE = 2;  // reported; the file keeps its lines

struct PerfMonitorConfig {
    uint32_t flags;
    uint32_t packet_count;    // packets between two interval checks; 0: every packet
    int32_t sample_interval;  // seconds
    int64_t sample_start;     // seconds; 0: no sample started
    char* file_name;          // the statistics file, or nullptr
    FILE* file;
    int32_t reset_mode;  // PERF_MODE_RESET or PERF_MODE_ACCUMULATE
    int32_t flow_port_limit;
    uint32_t max_file_size;   // bytes
    char* flow_ip_file_name;  // or nullptr
    FILE* flow_ip_file;
    uint32_t flow_ip_memcap;  // bytes
};

// The monitor's configuration, nullptr until `PerfMonitor` is read.
extern PerfMonitorConfig* perfmon_config;
// The clock of the archive dates and the flow-ip file's time stamps (and of
// sampling when capturing live); tests put their own.
extern time_t (*perfmon_clock)(time_t*);

void PerfMonitorRegister();
void PerfMonitorConfigure(char* args);
void PerfMonitorProcess(Packet* packet, void* context);
void PerfMonitorCleanExit(int signal, void* data);
void PerfMonitorRestart(int signal, void* data);
void PerfMonitorReset(int signal, void* data);
void PerfMonitorResetStats(int signal, void* data);

// Archives the statistics file and opens it again: 0, or 1 without a
// configuration or an open file.  Failing to reopen it is fatal.
int PerfRollLog();
// The same for the flow-ip file, on its size.
int PerfRollFlowIpLog();
// Closes the stream and moves the file's lines to the archive of
// yesterday's date in the file's directory (renamed when there is none,
// else appended, going on to "DATE.0", "DATE.1", ... while an archive is
// over the size limit).  PERF_ARCHIVED, PERF_ARCHIVE_NOTHING, or
// PERF_ARCHIVE_INCOMPLETE when a rename, open, read or write failed
// (reported; the file keeps every line it had).
int PerfArchiveLog(const char* name, FILE* stream);
// Opens (appending the first time and after an incomplete archive, else
// truncating) and closes the flow-ip file: 0 / -1.
int PerfOpenFlowIpLog(PerfMonitorConfig* config);
void PerfCloseFlowIpLog(PerfMonitorConfig* config);

// ---- Setters (each 0) ----
int PerfInit(PerfMonitorConfig* config);
int PerfSetMaxFileSize(PerfMonitorConfig* config, uint32_t size);
int PerfSetSampleInterval(PerfMonitorConfig* config, int32_t seconds);
int PerfSetResetMode(PerfMonitorConfig* config, int32_t mode);
// ORs in only PERF_BASE, PERF_FLOW, PERF_EVENT, PERF_CONSOLE and PERF_FLOW_IP.
int PerfSetFlags(PerfMonitorConfig* config, uint32_t bits);
// PERF_FILE opens the statistics file (-1 on failure), PERF_FILE_CLOSE
// closes it, PERF_PACKET_COUNT takes *value as the packet count,
// PERF_SUMMARY sets at exit only.
int PerfApplyFlag(PerfMonitorConfig* config, uint32_t which, const uint32_t* value);

// ---- Sampling ----
void PerfSample(PerfMonitorConfig* config, Packet* packet, int rebuilt);
void PerfCheckInterval(Packet* packet, PerfMonitorConfig* config);
void PerfUpdatePacket(PerfMonitorConfig* config, const uint8_t* frame, uint32_t length,
                      int rebuilt);
void PerfResetAll(PerfMonitorConfig* config, Packet* packet);
void PerfReset(PerfMonitorConfig* config);
void PerfDumpSample(PerfMonitorConfig* config);
void PerfDumpFinal(PerfMonitorConfig* config);
