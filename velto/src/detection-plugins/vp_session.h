// The session rule option: appends the payload of every packet the rule
// sees to a file per conversation under the log directory, for an analyst
// to read back (a clear-text login, say).  It always matches.
//
// Files: "<log dir>/<remote address>/SESSION:<higher port>-<lower port>",
// the remote side being the one outside the home network (-h), or the side
// with the higher port.  They hold clear-text payloads, so the directories
// are made with mode 0700 and the files with 0600 whatever the umask.  Each
// packet opens, appends and closes; a directory or file that cannot be had
// is reported (at most once a minute of packet time) and the packet skipped.
#pragma once

#include <cstdint>
#include <cstdio>

struct OptTreeNode;
struct Packet;

// SessionOptionData::mode.
inline constexpr uint32_t SESSION_PRINTABLE = 1;
inline constexpr uint32_t SESSION_ALL = 2;
inline constexpr uint32_t SESSION_BINARY = 3;

// One per session option, the rule's own (slot PLUGIN_SESSION): never
// shared, freed with the rule.
struct SessionOptionData {
    uint32_t mode;  // SESSION_*
};

void SessionOptionSetup();
// One per rule.
void SessionOptionInit(char* args, OptTreeNode* rule, int protocol);
void SessionOptionParse(const char* args, SessionOptionData* data);
// Writes the payload to the conversation's file; answers 1.
int SessionOptionEval(void* option_data, Packet* packet);
// The conversation's file opened for appending, or nullptr (a fragment, no
// IPv4 header, or a directory or file that cannot be made).
FILE* OpenSessionFile(Packet* packet);
// Writes the payload in the mode: printable drops bytes other than line
// feed, carriage return and 0x20 to 0x7E; binary writes it as it is; all
// (and any other mode) doubles backslashes and writes every other byte
// outside that set as a backslash and two upper-case hex digits.
void SessionWritePayload(FILE* file, const Packet* packet, uint32_t mode);
uint32_t SessionOptionHash(const void* data);
int SessionOptionCompare(const void* a, const void* b);
