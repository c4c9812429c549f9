// Stand-in for the hard-link source map; see source_map.h.
#include "source_map.h"

void srcmap_init() {}
