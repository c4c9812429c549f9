// The HTTP buffers (see http_buffers.h): filled by HTTP inspection, read by
// detection.
#include "http_buffers.h"

HttpBuffer http_buffers[HTTP_BUFFER_COUNT];
