// Stand-in for the HTTP inspection buffers (see http_buffers.h).
#include "standins/http_buffers.h"

HttpBuffer http_buffers[HTTP_BUFFER_COUNT];
