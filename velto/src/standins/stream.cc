// Stand-in for the stream_size option (see stream.h).
#include "standins/stream.h"

void StreamSizeSetup() {}
