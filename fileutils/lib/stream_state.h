// Reads of the C library's stream record that standard C does not offer:
// pending output, read-ahead (with the push-back area), whether the last
// operation was a read, and the bookkeeping after seeking the descriptor
// directly.  They rely on the GNU C library's FILE layout (<stdio_ext.h> and
// the read and write pointers); they live in this one unit, with tests of
// their own, so that a change of that layout shows up here first.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>

// True when the stream's last operation was a read (or it is read-only).
bool stream_was_reading(FILE* stream);
// Output bytes written to the stream but not yet to its descriptor.
size_t stream_unwritten_bytes(FILE* stream);
// Bytes buffered for reading and not yet consumed, push-back area included.
size_t stream_read_ahead_bytes(FILE* stream);
// True while the stream reads from its push-back area (after ungetc of a
// byte other than the one just read).
bool stream_has_push_back(FILE* stream);
// True when nothing is buffered either way and no push-back area exists, so
// that the descriptor's offset is the stream's position.
bool stream_buffers_empty(FILE* stream);
// Records that the descriptor was moved to `offset` behind the stream's back:
// clears end of file and sets the stream's idea of its offset.
void stream_note_descriptor_seek(FILE* stream, off_t offset);
