// Stand-in for IP defragmentation: its registration entry point and the
// services the core calls.  Without it no fragment tracker ever exists, so
// every query answers "none".  Replaced by fragment reassembly.
#pragma once

struct Packet;
struct OptTreeNode;

void Frag3Register();

int Frag3MarkDrop(Packet* packet);
int Frag3IsAlerted(Packet* packet, OptTreeNode* rule);
int Frag3AddAlert(Packet* packet, OptTreeNode* rule);
