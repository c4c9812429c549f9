// Stand-in for what the packet loop calls further down the packet road and
// is not built yet: payload replacement.  It does the least its caller
// relies on (nothing).  Replaced by the replace option.
#pragma once

// Per-packet reset of intrusion-detection mode.
void ReplaceQueueReset();
