// Stand-in for stream and fragment reassembly (see stream.h).
#include "standins/stream.h"

StreamInterface* stream_interface = nullptr;

void Frag3Register() {}
void Stream5Register() {}
int Frag3MarkDrop(Packet*) {
    return 0;
}
int Frag3IsAlerted(Packet*, OptTreeNode*) {
    return 0;
}
int Frag3AddAlert(Packet*, OptTreeNode*) {
    return 0;
}
