// Definitions of the buffers described in vp_standins.h.
#include "detection-plugins/vp_standins.h"

uint8_t decode_buffer[DECODE_BUFFER_SIZE];
HttpBuffer http_buffers[HTTP_BUFFER_MAX];
const uint8_t* file_data_ptr = nullptr;
