// The ftpbounce rule option: after a content that matched an FTP PORT
// command, reads the four address numbers at the detection cursor and
// matches when they name another host than the packet's source (an FTP
// bounce).  The port numbers are not read and the cursor is not moved.
#pragma once

struct OptTreeNode;
struct Packet;

void FtpBounceOptionSetup();
// No argument; any number per rule; never merged with another rule's.
void FtpBounceOptionInit(char* args, OptTreeNode* rule, int protocol);
void FtpBounceOptionParse(const char* args);
int FtpBounceOptionEval(void* option_data, Packet* packet);
