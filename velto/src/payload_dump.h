// Payload dumps that end the packet printouts of packet-dump mode: a
// hex-and-text listing (PrintNetData) or plain characters (PrintCharData),
// the choice of what is dumped (payload, whole frame, decompressed data), and
// the printing of a masked payload copy.
//
// A dump is built in one process-wide buffer and written with one write, so
// no stream call is made per byte.  The buffer is allocated at the first dump
// in the size of the largest hex dump and grows only when a dump needs more.
// Nothing here is reentrant: the engine prints from its one thread.
#pragma once

#include <cstdint>
#include <cstdio>

struct Packet;

// The dump buffer: its size (0 until the first allocation) and the length of
// the last dump written from it.
extern char* data_dump_buffer;
extern size_t data_dump_buffer_size;
extern size_t data_dump_length;

// Allocates the dump buffer (a size still 0 becomes the size of a 65536-byte
// hex dump under the current output flags).  Fatal when it cannot be had.
void AllocDumpBuf();
// Frees the buffer (nothing without one) and sets the last dump length to 0;
// the size is kept so that a regrown buffer is allocated in it.
void FreeDumpBuf();

// Hex-and-text listing of `length` bytes, 16 a line, with offsets when the
// output flags ask for the dump from the link layer.  Length 0 writes a line
// end; absent bytes and lengths above 65535 are reported on standard output
// (the latter dumps 16 bytes).  Fatal only when no buffer can be had.
void PrintNetData(FILE* stream, const uint8_t* bytes, int length);
// The bytes as characters, 64 a line, non-printable ones as '.'.  Nothing
// for absent bytes.  Fatal only when no buffer can be had.
void PrintCharData(FILE* stream, const uint8_t* bytes, int length);

// The payload dump the output flags select: the whole frame, the payload as
// characters or as hex, or nothing.  With `with_decompressed`, the
// decompressed data of the packet follows a payload dump (IPv4 packets).
void PrintPayloadDump(FILE* stream, const Packet* packet, bool with_decompressed);

// Prints the masked copy of the payload (or the frame up to the payload and
// the masked copy) as the output flags select, then the separator line, and
// marks the packet printed: 0.  -1 without printing when no masked copy
// could be had.  The copy is released here.
int PrintObfuscatedPayload(FILE* stream, Packet* packet);

// The seam to the payload obfuscation map of the outputs (its isRequired and
// getObfuscatedPayload operations).  The map is not built yet, so these point
// at defaults that never require masking and never give a copy; the outputs
// point them at their map's operations when it lands, and nothing else here
// changes.  `obfuscated_payload` returns 0 with a new copy (released with
// free) and its length, 1 on failure with nothing to release.
using ObfuscationRequiredFn = int (*)(Packet* packet);
using ObfuscatedPayloadFn = int (*)(Packet* packet, uint8_t** copy, uint16_t* length);
extern ObfuscationRequiredFn payload_obfuscation_required;
extern ObfuscatedPayloadFn payload_obfuscated_copy;
