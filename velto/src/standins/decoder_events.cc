// Stand-in for decoder events and decoder drops (see decode_events.h): the
// decoder action queue does not exist yet, so findings are accepted and
// forgotten.  Replaced by the decoder action queue.
#include "decode_events.h"

void RaiseDecoderEvent(Packet*, uint32_t, const char*) {}

void QueueDecoderEvent(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const char*, void*) {}

void QueueDecoderDrop(Packet*, DecoderDropKind) {}
