// Capture and the packet loop: opening a live interface or a sequence of
// capture files through libpcap, the capture filter, the choice of the
// link-layer decoder, and the main loop that counts, decodes and hands on
// every frame by run mode.  It also owns the packet-time clock and the
// inline drop that decoders, detection and preprocessors call.
//
// Everything here runs on the engine's one thread.  libpcap calls
// OnCapturedPacket from inside pcap_dispatch; the Packet of one frame lives
// on the stack of DecodeAndInspectPacket, so nothing is allocated per packet.
// Every open, filter or data-link error is fatal (ReportFatal).
#pragma once

#include <cstdint>

#include "decode.h"

struct pcap;  // pcap_t
struct pcap_pkthdr;
struct bpf_program;
struct ActionQueue;
struct PtrList;

// Data-link type, snapshot length, handle and interface of the capture in
// use.  The snaplen is 1514 until the configuration or an opened capture file
// sets it; the handle is nullptr while closed; the interface name is owned
// here (nullptr until the first open fixes it).
extern int capture_datalink;
extern int capture_snaplen;
extern struct pcap* capture_handle;
extern const char* capture_interface;
// The decoder chosen for capture_datalink by SelectLinkDecoder.
extern LinkDecoder link_decoder;
// Capture files still to read and those already opened (owned strings).
extern PtrList* pcap_file_queue;
extern PtrList* pcap_saved_queue;
// Rolls the packet log when the loop moves on to the next capture file
// (under the configuration's reopen-log-on-reset mark, after a second of
// sleep): set by the tcpdump log when it is declared, else nullptr.
extern void (*roll_packet_log)();

// What the packet loop hands to the layers above it (detection, the
// outputs, the performance figures), set by the driver at start-up
// (InstallEngineHooks) so that the loop names none of them.  Every member is
// set before the first packet.
struct PacketLoopHooks {
    // Preprocessing and detection of one decoded packet (intrusion detection).
    int (*inspect)(Packet* packet);
    // Every global log output gets the packet (packet logging mode).
    void (*log)(Packet* packet);
    // Turns detection off for the packet being decoded (PKT_NO_INSPECT).
    void (*skip_detection)();
    // Before each frame of intrusion detection: the event queues and the
    // filters' per-packet memo start empty.
    void (*start_packet)();
    // Between two capture files: detection's queues, the filters' tracking
    // and the tags start again.
    void (*reset_between_files)();
    // Counts one captured frame of `captured_length` bytes in the
    // performance base figures.
    void (*count_wire_packet)(uint32_t captured_length);
};
extern PacketLoopHooks packet_loop_hooks;

// The libpcap calls the loop makes, so that tests can put a fake capture in
// place of a real one (dispatch errors, live read time-outs).  Every member
// has libpcap's own contract.
struct CaptureBackend {
    pcap* (*open_live)(const char* device, int snaplen, int promiscuous, int timeout_ms,
                       char* error);
    pcap* (*open_offline)(const char* path, char* error);
    int (*dispatch)(pcap* handle, int count,
                    void (*callback)(unsigned char*, const pcap_pkthdr*, const unsigned char*),
                    unsigned char* user);
    int (*datalink)(pcap* handle);
    int (*snapshot)(pcap* handle);
    void (*close)(pcap* handle);
};
// Replaces the backend; returns the one it replaced.  nullptr restores
// libpcap's own functions.
const CaptureBackend* SetCaptureBackend(const CaptureBackend* backend);

// Opens the capture when the run mode needs one: nothing in version and
// rule-dump modes, nor in test mode without a configured interface.  With
// check_only not 0, and always in test mode, the capture is closed again
// right after opening (it only proves that it can be opened).
void PrepareCaptureSource(int check_only);
// Opens the live interface or the next queued capture file, sets the filter
// and reads the data-link type; nothing when a capture is already open.
void OpenPcap();
// Closes the capture when open.
void ClosePcap();
// The runtime policy of a decoded packet (from its VLAN id and addresses),
// into runtime_policy_id and the packet's policy id.
void ChooseRuntimePolicy(Packet* packet);
// Sets link_decoder from capture_datalink (-e notes through ReportInfo);
// fatal for a type the engine cannot decode.
void SelectLinkDecoder();
// New string (caller frees) holding the filter text of a BPF file, with every
// '#' comment blanked out; every failure is fatal.
char* ReadBpfFilterFile(const char* path);

// Expands the command line's capture items into the file queue (and makes
// the saved queue), then releases the items.  Nothing when no item was
// given; every failure is fatal.
void PrepareCaptureFiles();
// Releases both file queues and every name in them.
void FreeCaptureFileQueues();

// The main loop: dispatches until the input or the packet count runs out
// (then returns), a stop signal arrives or a dispatch fails (both end the
// process through ExitEngine).  `packet_count` is the configured count,
// PACKET_COUNT_UNLIMITED for none.
void RunPacketLoop(uint64_t packet_count);

// Makes a live dispatch that waits for packets return at once, so that the
// loop acts on a signal on a quiet interface; nothing while files are read.
// Safe to call from a signal handler.
void WakeCaptureLoop();

// The libpcap callback: counts the frame, polls the signals, resets the
// per-packet state of detection and decodes the frame.
void OnCapturedPacket(unsigned char* user, const pcap_pkthdr* header, const unsigned char* frame);
// Decoding and the per-mode work for one frame; fragment reassembly calls it
// again for each rebuilt datagram with its tracker (nullptr from the loop).
void DecodeAndInspectPacket(unsigned char* user, const pcap_pkthdr* header, uint8_t* frame,
                            void* fragment_tracker);

// At the clean exit, with an exit-check count configured: the microseconds
// from the exit-check signal to now, or the callback count when the signal
// was never sent.  Takes one second of sleep to calibrate the clock.
void ReportExitCheck();
// Prints the decoded packet on standard output by its outermost printable
// layer: IPv4, else ARP, else EAPOL, else 802.11 (only with -w, which asks for
// management frames too); nothing for anything else.
void PrintPacketToConsole(Packet* packet);
// ReportInfo("[%lu]") with the number of capture callbacks so far.
void PrintPacketCount();
// The packet-time clock: seconds of the latest frame (0 before the first).
void RecordPacketTime(int64_t seconds);
int64_t LatestPacketTime();
