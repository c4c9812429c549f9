// Stand-in for capture and the packet loop: the least the driver calls
// before the capture code exists.  Opening a capture is refused, so every
// mode that needs packets ends with a clear fatal error instead of a run
// that pretends to have read nothing.  Replaced by the capture code.
#pragma once

struct pcap;  // pcap_t

// Data-link type, snapshot length, handle and interface of the capture in use.
extern int capture_datalink;
extern int capture_snaplen;
extern struct pcap* capture_handle;
extern const char* capture_interface;

// Opens the capture source (test_only: open, prove it works, close).
void PrepareCaptureSource(int test_only);
