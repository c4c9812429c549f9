// Stand-in for the hard-link source map: install only initialises it before
// the file roads.  The map comes with its own unit; this file goes away then.
#pragma once

void srcmap_init();
