// Stand-in for payload replacement (see filters.h): nothing acts.
#include "standins/filters.h"

void ReplaceQueueApply(Packet*) {}
