// Stand-in for fragment reassembly (see stream.h).
#include "standins/stream.h"

void Frag3Register() {}
int Frag3MarkDrop(Packet*) {
    return 0;
}
int Frag3IsAlerted(Packet*, OptTreeNode*) {
    return 0;
}
int Frag3AddAlert(Packet*, OptTreeNode*) {
    return 0;
}
