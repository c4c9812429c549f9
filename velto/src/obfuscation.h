// The payload obfuscation map: ranges of a packet's payload that must be
// masked before the packet is written out, and the operations that produce
// the masked payload, either as a new copy or as a stream of chunks handed to
// a writer.
//
// The map is one process-wide table of 512 entries (at most
// 504 ranges and 8 end-of-payload entries, one per packet), so adding and
// walking never allocate; only getObfuscatedPayload allocates the copy it
// returns.  Single-threaded, like the rest of the engine.
//
// Every operation is reached through `obfuscation_api` (obfuscation_api.h),
// whose record is also handed to loaded libraries: its slot order is part of
// that interface.
#pragma once

#include "obfuscation_api.h"

// The map's operations (obfuscation.cc), which the driver installs as
// obfuscation_api.
extern PayloadObfuscationApi obfuscation_table;
