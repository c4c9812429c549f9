// The `log_ascii` output: every logged packet appended, as the packet
// display's text, to a file chosen by the packet.  An IPv4 packet goes into
// the directory of one host of its conversation (the side outside the home
// network, `-h`, else the side with the higher port), one file per
// protocol and port pair ("TCP:1025-80"), ICMP type ("ICMP_ECHO"), other
// protocol ("PROTO47") or fragments ("IP_FRAG"); a rule that names a
// `logto` file gets that file in the log directory instead.  ARP packets go
// to "ARP", other frames to "PACKET_NONIP", and a log call without a packet
// to "log", all in the log directory.
//
// Each packet opens its file, appends and closes it, so nothing stays open
// between packets (the cost: an open and a close per logged packet).
// Directories are made with mode 0775 (less the umask) and never removed;
// failing to make a directory or open a file ends the engine.  No
// arguments, no context.
#pragma once

#include <cstdio>

struct AlertEvent;
struct Packet;

// What OpenLogFile is asked to open.
enum LogAsciiFileKind : int {
    LOG_ASCII_IP = 0,         // the rule's own file or the per-host file
    LOG_ASCII_NON_IP = 3,     // "PACKET_NONIP"
    LOG_ASCII_ARP = 4,        // "ARP"
    LOG_ASCII_NO_PACKET = 5,  // "log"
};

void LogAsciiSetup();
void LogAsciiInit(char* args);
void LogAscii(Packet* packet, char* message, void* context, AlertEvent* event);
void LogAsciiCleanExit(int signal, void* context);
void LogAsciiRestart(int signal, void* context);
// The file of that kind for the packet (and `current_rule`), opened for
// appending, the host directory made first; the caller closes it.  Fatal
// when the directory cannot be made or the file cannot be opened.
FILE* OpenLogFile(int kind, Packet* packet);
