// The at-exit stream handlers and the synchronised stream operations they
// rest on; see stream_close.h.
#include "stream_close.h"

#include <error.h>
#include <unistd.h>

#include <cerrno>

#include "i18n.h"
#include "messages.h"
#include "quote.h"
#include "stream_state.h"

namespace {

const char* stdin_name = nullptr;
const char* stdout_name = nullptr;
bool ignore_epipe = false;

}  // namespace

void stdin_close_set_name(const char* name) {
    stdin_name = name;
}
void stdout_close_set_name(const char* name) {
    stdout_name = name;
}
void stdout_close_ignore_epipe(bool ignore) {
    ignore_epipe = ignore;
}

size_t stream_pending_read_bytes(FILE* stream) {
    if (stream_unwritten_bytes(stream) > 0) {
        return 0;
    }
    return stream_read_ahead_bytes(stream);
}

int stream_seek_synced(FILE* stream, off_t offset, int whence) {
    if (stream_buffers_empty(stream)) {
        off_t position = lseek(fileno(stream), offset, whence);
        if (position == -1) {
            return -1;
        }
        stream_note_descriptor_seek(stream, position);
        return 0;
    }
    return fseeko(stream, offset, whence);
}

int stream_flush_synced(FILE* stream) {
    if (stream != nullptr && stream_was_reading(stream) && stream_has_push_back(stream)) {
        // Seeking to the logical position drops the push-back area, which
        // fflush alone would not account for.
        stream_seek_synced(stream, 0, SEEK_CUR);
    }
    return fflush(stream);
}

int stream_fclose_synced(FILE* stream) {
    int fd = fileno(stream);
    if (fd < 0) {
        return fclose(stream);
    }
    int flush_errno = 0;
    if ((!stream_was_reading(stream) || lseek(fd, 0, SEEK_CUR) != -1) &&
        stream_flush_synced(stream) != 0) {
        flush_errno = errno;
    }
    int result = fclose(stream);
    if (flush_errno != 0) {
        errno = flush_errno;
        result = EOF;
    }
    return result;
}

int stream_close_checked(FILE* stream) {
    bool was_pending = stream_unwritten_bytes(stream) != 0;
    bool had_error = ferror(stream) != 0;
    bool close_failed = stream_fclose_synced(stream) != 0;
    // A program started with the descriptor closed that wrote nothing has
    // lost nothing.
    if (had_error || (close_failed && (was_pending || errno != EBADF))) {
        if (!close_failed) {
            errno = 0;
        }
        return EOF;
    }
    return 0;
}

void stdout_close_at_exit() {
    if (stream_close_checked(stdout) != 0 && !(ignore_epipe && errno == EPIPE)) {
        const char* message = _("write error");
        if (stdout_name != nullptr) {
            error(0, errno, "%s: %s", quote_with_colon(stdout_name), message);
        } else {
            error(0, errno, "%s", message);
        }
        _exit(exit_failure_status);
    }
    // Standard error is gone when its close fails: nothing can be said.
    if (stream_close_checked(stderr) != 0) {
        _exit(exit_failure_status);
    }
}

void stdin_close_at_exit() {
    bool fail = false;
    // Hand the unconsumed read-ahead back to whoever shares the descriptor.
    if (stream_pending_read_bytes(stdin) > 0 && stream_seek_synced(stdin, 0, SEEK_CUR) == 0 &&
        stream_flush_synced(stdin) != 0) {
        fail = true;
    }
    if (stream_close_checked(stdin) != 0) {
        fail = true;
    }
    if (fail) {
        const char* message = _("error closing file");
        if (stdin_name != nullptr) {
            error(0, errno, "%s: %s", quote_with_colon(stdin_name), message);
        } else {
            error(0, errno, "%s", message);
        }
    }
    stdout_close_at_exit();
    if (fail) {
        _exit(exit_failure_status);
    }
}
