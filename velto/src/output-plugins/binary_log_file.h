// What the binary log outputs (tcpdump, unified, unified2) share: the names
// of their files, the reading of their "keyword value" argument items, and
// the masked copies of logged frames.
//
// File names.  A name beginning with "/" is a path; any other name lies in
// the log directory of the configuration in force, read when the file is
// opened, so a file opened after the chroot lands in the rewritten log
// directory.  Time-stamped names end in "." and the second of opening.
//
// Masked frames.  A packet whose payload the obfuscation map marks
// (obfuscation.h) is written masked: the map hands its bytes over in
// chunks, which are gathered here into the buffer the writer names for each
// frame (one frame for a packet, one per segment of a rebuilt stream
// packet), and the writer is told when a frame is complete.  Nothing is
// allocated; single-threaded like the rest of the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "parser_declarations.h"  // LOG_FILE_PATH_SIZE

struct Packet;
struct pcap_pkthdr;

// The path of a binary log file: `name` itself when it begins with "/",
// else "<log directory>/<name>" (DEFAULT_LOG_DIR while no configuration
// names one); with `stamped`, "." and `seconds` follow.  false when the
// path does not fit `size` (the buffer then holds no usable path).
bool FormatLogFilePath(char* path, size_t size, const char* name, bool stamped,
                       unsigned long seconds);

// In configuration-test mode, whether a log file could be opened at `path`
// for writing, without emptying a file already there or leaving a new one
// behind: 0, or the errno of the open that failed.  *unlink_error is the
// errno when the file this made could not be removed again, else 0.
int ProbeLogFile(const char* path, int* unlink_error);

// One item of a unified output's argument list ("limit 10"): the keyword is
// its text up to the first blank or tab, the value what follows after
// further blanks (nullptr when nothing does).  Both point into the item.
struct LogFileItem {
    std::string_view keyword;
    const char* value;
};
LogFileItem SplitLogFileItem(const char* item);

// The size limit of a unified file from its `limit` item, in MiB: 128 MiB
// for 0 or less, else at most 512 MiB; a larger value is lowered with
// ReportInfo "<unit> <file>(<line>)=> Lowering limit of <n>MB to 512MB".
uint32_t UnifiedLimitBytes(long long mebibytes, const char* unit);

// Where the masked frames of a packet go.  `begin` answers the buffer that
// takes the frame of this capture header (room for header->caplen bytes),
// or nullptr to give the packet up (it reports why); `end` is called once
// the frame is complete there and answers 0 to go on.
struct MaskedFrameWriter {
    uint8_t* (*begin)(const pcap_pkthdr* header, void* data);
    int (*end)(const pcap_pkthdr* header, uint32_t length, void* data);
    void* data;
};

// The largest frame libpcap captures, and one buffer of that size in which
// a writer may gather a masked frame (each writer is done with it before
// its output function returns).
inline constexpr uint32_t LARGEST_FRAME = 262144;
extern uint8_t masked_frame_buffer[LARGEST_FRAME];

// True when the packet has its frame and capture header and the map asks
// for its payload to be masked.
bool MaskingRequired(Packet* packet);
// Hands every frame of the packet, masked, to the writer: the packet's own
// frame, or each segment of a rebuilt stream packet.  true when all went
// through; false when the map could not mask them or the writer gave up
// (frames already ended stay written; nothing more is handed on).
bool WriteMaskedFrames(Packet* packet, const MaskedFrameWriter& writer);
