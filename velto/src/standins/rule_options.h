// Stand-in for the session-aware rule options not built yet: the set-ups of
// flow and flowbits register nothing, so their keywords are unknown to the
// rule builder.  Replaced by the rule options.
#pragma once

void FlowOptionSetup();
void FlowBitsOptionSetup();
