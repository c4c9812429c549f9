// Stand-in for the part of stream reassembly not built yet: the stream_size
// rule option, whose set-up registers nothing.  Replaced by the
// session-aware rule options.
#pragma once

void StreamSizeSetup();
