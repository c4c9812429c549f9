// Stand-in for IP defragmentation and stream tracking: their registration
// entry points and the services the core calls.  Without them no session or
// fragment tracker ever exists, so every query answers "none".  Replaced by
// stream and fragment reassembly.
#pragma once

struct StreamInterface;
struct Packet;
struct OptTreeNode;

void Frag3Register();
void Stream5Register();

// The stream service table; nullptr until stream tracking is configured.
extern StreamInterface* stream_interface;

int Frag3MarkDrop(Packet* packet);
int Frag3IsAlerted(Packet* packet, OptTreeNode* rule);
int Frag3AddAlert(Packet* packet, OptTreeNode* rule);
