// The GNU C library's stream record, read and adjusted in one place; see
// stream_state.h.
#include "stream_state.h"

#include <stdio_ext.h>

namespace {

// Flag bits of the GNU C library's FILE::_flags.
constexpr int kEndOfFileSeen = 0x10;
constexpr int kInPushBackArea = 0x100;

}  // namespace

bool stream_was_reading(FILE* stream) {
    return __freading(stream) != 0;
}

size_t stream_unwritten_bytes(FILE* stream) {
    return __fpending(stream);
}

size_t stream_read_ahead_bytes(FILE* stream) {
    size_t bytes = static_cast<size_t>(stream->_IO_read_end - stream->_IO_read_ptr);
    // While reading the push-back area, the main buffer's unread rest is kept
    // in the save pointers.
    if (stream_has_push_back(stream)) {
        bytes += static_cast<size_t>(stream->_IO_save_end - stream->_IO_save_base);
    }
    return bytes;
}

bool stream_has_push_back(FILE* stream) {
    return (stream->_flags & kInPushBackArea) != 0;
}

bool stream_buffers_empty(FILE* stream) {
    return stream->_IO_read_end == stream->_IO_read_ptr &&
           stream->_IO_write_ptr == stream->_IO_write_base && stream->_IO_save_base == nullptr;
}

void stream_note_descriptor_seek(FILE* stream, off_t offset) {
    stream->_flags &= ~kEndOfFileSeen;
    stream->_offset = offset;
}
