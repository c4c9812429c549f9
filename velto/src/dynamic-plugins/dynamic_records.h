// The interface records handed to outside libraries (dynamic_interface.h),
// built right before each initialisation call, and what fills them.
#pragma once

#include "dynamic-plugins/dynamic_interface.h"

// Slot values owned by subsystems beside this one (HTTP inspection's
// buffers, the payload obfuscation map), set by the driver with the engine's
// other hooks.  A slot stays empty while its source is unset.
struct DynamicRecordSources {
    HttpBuffer* http_buffers[DYNAMIC_HTTP_BUFFER_COUNT];  // in HttpBufferId order
    PayloadObfuscationApi* const* obfuscation_api;        // read when a record is built
};
extern DynamicRecordSources dynamic_record_sources;

// Handed out by address; libraries may write them, the engine never does.
extern char* debug_file_name;  // "unknown"
extern int debug_line_number;

// `dump_directory` is copied into the record (the copy lives on: a library
// may keep the pointer).
DynamicEngineInterface BuildEngineInterface(const char* dump_directory);
DynamicPreprocessorInterface BuildPreprocessorInterface();
