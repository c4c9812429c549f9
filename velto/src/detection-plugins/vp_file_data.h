// The file_data rule option: moves the detection cursor to the start of the
// file data (the response body) HTTP inspection marked for the packet, so
// that later relative options search the body.  It has no record and is
// never merged with another rule's.
#pragma once

#include <cstdint>

struct OptTreeNode;
struct Packet;

void FileDataOptionSetup();
// Refuses any argument; appends a node of kind 21 without data.
void FileDataOptionInit(char* args, OptTreeNode* rule, int protocol);
void FileDataOptionParse(const char* args);
// 1 with the cursor at the file data; 0 without file data, payload, IPv4
// header, or for a protocol other than TCP and UDP.
int FileDataOptionEval(void* option_data, Packet* packet);
