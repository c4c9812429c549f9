// Stand-in for the session-aware rule options (see rule_options.h).
#include "standins/rule_options.h"

void FlowOptionSetup() {}
void FlowBitsOptionSetup() {}
