// Closing the standard streams at exit.  A utility that exits with status 0
// although its output was lost (a full disk, a closed pipe) lies to its
// caller, so both programs register an at-exit handler that closes the
// streams explicitly and turns a failure into "write error" (or "error closing
// file") and exit_failure_status.  install's handler also leaves a seekable
// standard input positioned just after the last byte it consumed, so that a
// parent sharing the descriptor reads on from there.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>

// At-exit handlers.  After a failure they end the process with _exit and
// exit_failure_status, so no later handler can change the status.
void stdin_close_at_exit();
void stdout_close_at_exit();

// Names put in front of the messages (none by default); not copied.
void stdin_close_set_name(const char* name);
void stdout_close_set_name(const char* name);
// When set, a standard-output close failing with EPIPE is no error.
void stdout_close_ignore_epipe(bool ignore);

// Closes `stream`: 0, or EOF with errno (0 when the only failure was an
// earlier error indicator).  A close failing with EBADF counts as success
// when nothing was pending and no error had occurred.
int stream_close_checked(FILE* stream);
// fclose after synchronising a reading stream's descriptor offset with its
// logical position; 0 or EOF with errno.
int stream_fclose_synced(FILE* stream);
// fflush (nullptr: all streams) after dropping a push-back area; 0 or EOF.
int stream_flush_synced(FILE* stream);
// Bytes buffered for reading (push-back included); 0 when output is pending.
size_t stream_pending_read_bytes(FILE* stream);
// Like fseeko, but moves the descriptor directly when nothing is buffered;
// 0 or -1 with errno.
int stream_seek_synced(FILE* stream, off_t offset, int whence);
